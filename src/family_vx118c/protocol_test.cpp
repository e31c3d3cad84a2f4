/*
 * Checks the VX118C template's invariants and boundary steps. It then tests swap_treatment on that
 * template for lengths, the joins between copied and generated records, the compiled mark and
 * flash form, refusals, and that the template is left unchanged.
 */
#include "family_vx118c/protocol.h"

#include <gtest/gtest.h>

#include "family_vx118c/swap.h"
#include "link/identify.h"

namespace pemf::vx118c {
namespace {

// Every row is the same sample row of 2 minutes, with repeats 1 and polarity A at 100 µA.
TreatmentRecord single(size_t rows, std::string name = "Test") {
  TreatmentRecord t;
  t.name = std::move(name);
  t.repeats = int64_t{1};
  t.polarity = "A";
  t.current = int64_t{100};
  t.rows =
      std::vector<FrequencyRow>(rows, FrequencyRow{{200, 94, 970, 124, 321, 9, 49, 49, 84, 0}, 2});
  return t;
}

TEST(Vx118cTemplate, Invariants) {
  const OpList& t = VX118C_PROTOCOL;
  ASSERT_EQ(t.size(), 1846u);
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].op_num, static_cast<int64_t>(i));
    EXPECT_EQ(t[i].stage, i <= 85 ? 1 : 2);
    ASSERT_TRUE(t[i].delay_before_ms.has_value());
    // Template SET_TIMEOUTS records carry kTimeoutField and no read_total. Generated ones carry
    // read_total 500.
    if (*t[i].action == "SET_TIMEOUTS") {
      EXPECT_EQ(t[i].timeout, kTimeoutField);
      EXPECT_FALSE(t[i].read_total.has_value());
    }
  }
  // The first 60 actions equal STAGE1_INIT_OPS.
  for (size_t i = 0; i < 60; ++i) EXPECT_EQ(t[i].action, STAGE1_INIT_OPS[i].action) << i;
  EXPECT_EQ(t[0].value, 11390);
  EXPECT_EQ(t[38].value, 4294965248);
  EXPECT_EQ(t[14].delay_before_ms, 1);
  // The READ 'Z' steps the skip rule relies on hold 90, and a PURGE follows them.
  for (size_t i : {70u, 85u, 307u, 557u, 624u, 646u, 668u, 1845u}) {
    EXPECT_EQ(*t[i].action, "READ") << i;
    EXPECT_EQ(t[i].value, 90) << i;
  }
  EXPECT_EQ(*t[625].action, "PURGE");
  EXPECT_TRUE(t[559].j_command);
  EXPECT_EQ(t[559].value, 'j');
}

TEST(Vx118cTemplate, BoundariesNameTheirSteps) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"I_cmd_start", "PURGE"},         {"I_data_start", "WRITE"},  {"I_data_end", "READ"},
      {"I_z_response", "SET_TIMEOUTS"}, {"i_cmd_start", "PURGE"},   {"i_data_start", "WRITE"},
      {"i_data_end", "READ"},           {"i_del_start", "PURGE"},   {"i_z_response", "READ"},
      {"j_cmd_start", "PURGE"},         {"j_response_end", "READ"}, {"R_cmd_start", "PURGE"},
      {"R_data_start", "WRITE"},        {"R_data_end", "READ"},     {"R_z_response", "READ"},
      {"P_cmd_start", "PURGE"},         {"P_data_start", "WRITE"},  {"P_data_end", "READ"},
      {"P_z_response", "READ"},         {"W_cmd_start", "PURGE"},   {"W_data_start", "WRITE"},
      {"W_data_end", "READ"},           {"finale_start", "PURGE"},  {"protocol_end", "READ"}};
  // Keeps the table and BOUNDARIES the same size, so a boundary added to one is checked.
  ASSERT_EQ(expected.size(), BOUNDARIES.size());
  for (const auto& [key, action] : expected)
    EXPECT_EQ(*VX118C_PROTOCOL[static_cast<size_t>(boundary(key))].action, action) << key;
  // These are the SET_TIMEOUTS records that follow the R and P placeholders.
  EXPECT_EQ(*VX118C_PROTOCOL[645].action, "SET_TIMEOUTS");
  EXPECT_EQ(*VX118C_PROTOCOL[667].action, "SET_TIMEOUTS");
}

TEST(Vx118cSwap, Lengths) {
  // 692 records plus 192 for each row's 48 characters.
  for (size_t n : {0u, 1u, 6u})
    EXPECT_EQ(swap_treatment(VX118C_PROTOCOL, single(n)).size(), 692 + 192 * n);
  TreatmentRecord compiled = single(2);
  compiled.is_compiled = true;
  compiled.treatment_names = std::vector<std::string>{"One", "Two", "Three"};
  // 2 rows give 1076 records. The other 720 are the three member names at 240 records each.
  EXPECT_EQ(swap_treatment(VX118C_PROTOCOL, compiled).size(), 1796u);
}

TEST(Vx118cSwap, LayoutAndJoins) {
  const OpList ops = swap_treatment(VX118C_PROTOCOL, single(1));
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i].op_num, static_cast<int64_t>(i));
  for (size_t i : {0u, 50u, 90u, 306u, 312u}) {
    Operation copy = VX118C_PROTOCOL[i];
    EXPECT_EQ(ops[i], copy) << i;
  }
  EXPECT_EQ(*ops[91].action, "WRITE");
  // The ID string starts with its leading space, and the generated first WRITE has delay 0.
  EXPECT_EQ(ops[91].value, ' ');
  EXPECT_EQ(ops[91].delay_before_ms, 0);
  // R data 631-645 sends 0,0,0,1 and P data 652-666 sends 0,0,0,9; 'Z' follows at once.
  std::string r, p;
  for (size_t i = 631; i <= 645; i += 4) r += static_cast<char>(*ops[i].value);
  for (size_t i = 652; i <= 666; i += 4) p += static_cast<char>(*ops[i].value);
  EXPECT_EQ(r, "0001");
  EXPECT_EQ(p, "0009");
  EXPECT_EQ(*ops[645].action, "READ");
  EXPECT_EQ(ops[645].delay_before_ms, 16);
  EXPECT_EQ(*ops[646].action, "READ");
  EXPECT_EQ(ops[646].value, 90);
  EXPECT_EQ(*ops[666].action, "READ");
  EXPECT_EQ(ops[667].value, 90);
  // The i data's closing PURGE meets the template's PURGE at 552; the W data's meets
  // the finale's.
  EXPECT_EQ(*ops[552].action, "PURGE");
  EXPECT_EQ(*ops[553].action, "PURGE");
  // The W data starts at 673 with delay 285.
  EXPECT_EQ(ops[673].delay_before_ms, 285);
  // With one row, its 192 records end at 864, putting the finale's PURGE at 865 and 'V' at 866.
  EXPECT_EQ(*ops[864].action, "PURGE");
  EXPECT_EQ(*ops[865].action, "PURGE");
  EXPECT_EQ(ops[865].delay_before_ms, 1);
  EXPECT_EQ(ops[866].value, 'V');
  // The generated SET_TIMEOUTS carry read_total 500.
  EXPECT_EQ(ops[92].read_total, 500);
}

TEST(Vx118cSwap, CompiledMarkAndFormAreIndependent) {
  TreatmentRecord marked = single(0);
  marked.is_compiled = true;
  OpList ops = swap_treatment(VX118C_PROTOCOL, marked);
  // The compiled flag alone puts the '*' after the ID string's leading space and adds no records.
  EXPECT_EQ(ops[95].value, '*');
  EXPECT_EQ(ops.size(), 692u);
  TreatmentRecord members = single(0, "Knee");
  members.treatment_names = std::vector<std::string>{"A"};
  ops = swap_treatment(VX118C_PROTOCOL, members);
  // Member names alone leave the ID string unmarked, giving " KNEE". They switch the flash data to
  // "*" plus the lower-case name.
  EXPECT_EQ(ops[95].value, 'K');
  EXPECT_EQ(ops[313].value, '*');
  EXPECT_EQ(ops[317].value, 'k');
}

TEST(Vx118cSwap, Refusals) {
  const auto message = [](TreatmentRecord t) {
    try {
      swap_treatment(VX118C_PROTOCOL, t);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  TreatmentRecord t = single(1);
  t.polarity.reset();
  EXPECT_EQ(message(t), "Treatment is missing the field 'polarity'");
  t = single(1);
  t.rows.reset();
  EXPECT_EQ(message(t), "Treatment is missing the field 'rows'");
  t = single(1);
  // An empty RepeatValue counts as a missing current.
  t.current = RepeatValue{};
  EXPECT_EQ(message(t), "Treatment is missing the field 'current'");
  t = single(1);
  t.rows->push_back({{7000.0}, 1});
  EXPECT_EQ(message(t), "Row should be 48 chars, got 49");
  // A name character above 255 is refused, and so is one in a member name.
  EXPECT_EQ(message(single(1, "Price \xE2\x82\xAC")),
            "Name character '\xE2\x82\xAC' cannot be sent to a VX118C");
  t = single(1);
  t.treatment_names = std::vector<std::string>{"ok",
                                               "\xC5\x81\xC3\xB3"
                                               "d\xC5\xBA"};
  EXPECT_EQ(message(t), "Name character '\xC5\x81' cannot be sent to a VX118C");
  EXPECT_EQ(message(single(1, "Caf\xC3\xA9")), "no error");  // é is one byte
}

TEST(Vx118cSwap, TemplateUnchangedAndSwapsEqual) {
  const OpList before = VX118C_PROTOCOL;
  OpList a = swap_treatment(VX118C_PROTOCOL, single(3));
  // Two swaps of the same record are equal.
  EXPECT_EQ(a, swap_treatment(VX118C_PROTOCOL, single(3)));
  // Changing a returned list leaves the template as it was.
  a[5].op_num = 1234;
  EXPECT_EQ(VX118C_PROTOCOL, before);
}

}  // namespace
}  // namespace pemf::vx118c
