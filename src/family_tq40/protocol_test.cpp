/*
 * Checks the TQ40 template's shape and what swap_treatment makes from it. It covers numbering and
 * stages, agreement with the identification table, the step each boundary names, and the layout
 * and lengths of swapped lists. It also covers how repeat counts and names are encoded or refused,
 * and that swapping leaves the template untouched.
 */
#include "family_tq40/protocol.h"

#include <gtest/gtest.h>

#include "family_tq40/swap.h"
#include "link/identify.h"

namespace pemf::tq40 {
namespace {

// Valid because the template's op_num equals its position.
size_t index_of(int64_t op) { return static_cast<size_t>(op); }

TEST(Tq40Template, Invariants) {
  const OpList& t = TQ40_PROTOCOL;
  ASSERT_EQ(t.size(), 1831u);
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].op_num, static_cast<int64_t>(i));
    EXPECT_EQ(t[i].stage, i <= 85 ? 1 : 2);
    ASSERT_TRUE(t[i].delay_before_ms.has_value());
    const std::string& a = *t[i].action;
    if (a == "SET_TIMEOUTS") {
      // Every SET_TIMEOUTS carries kTimeoutField and no read_total; every READ and WRITE has a
      // value whose display character is stored in ch.
      EXPECT_EQ(t[i].timeout, kTimeoutField);
      EXPECT_FALSE(t[i].read_total.has_value());
    }
    if (a == "WRITE" || a == "READ") {
      ASSERT_TRUE(t[i].value.has_value());
      EXPECT_EQ(t[i].ch, display_char(*t[i].value));
    }
  }
  // Steps 0-59 hold the identification table's actions and values.
  for (size_t i = 0; i < 60; ++i) {
    EXPECT_EQ(t[i].action, STAGE1_INIT_OPS[i].action) << i;
    EXPECT_EQ(t[i].value, STAGE1_INIT_OPS[i].value) << i;
  }
}

TEST(Tq40Template, BoundariesNameTheirSteps) {
  const OpList& t = TQ40_PROTOCOL;
  // A value of 90 marks a 'Z' answer read, such as the read('Z') at op 796.
  const std::vector<std::tuple<std::string, std::string, std::optional<int64_t>>> expected = {
      {"I_cmd_start", "PURGE", {}},  {"I_data_start", "WRITE", {}},
      {"I_data_end", "READ", {}},    {"I_z_response", "SET_TIMEOUTS", {}},
      {"i_cmd_start", "PURGE", {}},  {"i_star_end", "PURGE", {}},
      {"i_data_start", "WRITE", {}}, {"i_data_end", "PURGE", {}},
      {"i_del_start", "WRITE", 127}, {"i_z_response", "READ", 90},
      {"j_cmd_start", "PURGE", {}},  {"j_response_end", "READ", 90},
      {"R_cmd_start", "PURGE", {}},  {"R_data_start", "WRITE", {}},
      {"R_data_end", "READ", {}},    {"R_z_response", "SET_TIMEOUTS", {}},
      {"W_cmd_start", "PURGE", {}},  {"W_data_start", "WRITE", {}},
      {"W_data_end", "READ", {}},    {"finale_start", "PURGE", {}},
      {"protocol_end", "READ", 90}};
  ASSERT_EQ(expected.size(), BOUNDARIES.size());
  for (const auto& [key, action, value] : expected) {
    const Operation& op = t[index_of(boundary(key))];
    EXPECT_EQ(*op.action, action) << key << " at " << boundary(key);
    if (value) {
      EXPECT_EQ(op.value, *value) << key;
    }
  }
  EXPECT_EQ(t[797 + 1].value, 'j');
  EXPECT_TRUE(t[798].j_command);
  EXPECT_EQ(t[801].value, '*');
  EXPECT_EQ(t[921].value, 127);
  // Delays of the readback READs: 23rd, 61st, 83rd, 84th, 89th and 121st.
  int64_t sum = 0;
  for (size_t i = 801; i <= 921; ++i) sum += *t[i].delay_before_ms;
  EXPECT_EQ(sum, 14 + 16 + 1 + 13 + 1 + 16);
  // Op 823 is the 23rd readback read (801 + 22), the one given 14 ms.
  EXPECT_EQ(t[801 + 22].delay_before_ms, 14);
}

TEST(Tq40Swap, LayoutAndLengths) {
  const FrequencyRow row{{200, 94, 970, 124, 321, 9, 49}, 4};
  for (size_t n : {0u, 1u, 6u}) {
    const OpList ops = swap_treatment(TQ40_PROTOCOL, "Test", RepeatValue{int64_t{1}},
                                      std::vector<FrequencyRow>(n, row));
    // The size grows by 144 records per row, matching the 36 four-record character cycles of a
    // row. For example, 6 rows give 973 + 864 = 1837.
    ASSERT_EQ(ops.size(), 973 + 144 * n);
    size_t stage1 = 0, with_285 = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
      EXPECT_EQ(ops[i].op_num, static_cast<int64_t>(i));
      stage1 += ops[i].stage == 1;
      with_285 += ops[i].delay_before_ms == 285;
    }
    EXPECT_EQ(stage1, 86u);
    EXPECT_EQ(with_285, n > 0 ? 1u : 0u);
    if (n > 0) {
      EXPECT_EQ(ops[954].delay_before_ms, 285);
      EXPECT_EQ(*ops[954].action, "WRITE");
      EXPECT_EQ(ops[954].value, '0');
    }
    // The finale closes the list; after the last row two PURGEs stand in a row.
    EXPECT_EQ(ops[954 + 144 * n].value, std::nullopt);
    EXPECT_EQ(*ops[953 + 144 * n].action, "PURGE");
    EXPECT_EQ(*ops[954 + 144 * n].action, "PURGE");
    EXPECT_EQ(ops[955 + 144 * n].value, 'V');
  }
  // The template's readback READs reappear unchanged (positions shift by 2).
  const OpList ops =
      swap_treatment(TQ40_PROTOCOL, "A very different name", RepeatValue{int64_t{9}}, {});
  for (size_t i = 801; i <= 921; ++i) {
    Operation copy = TQ40_PROTOCOL[i];
    copy.op_num = static_cast<int64_t>(i + 2);
    EXPECT_EQ(ops[i + 2], copy);
  }
}

TEST(Tq40Swap, GeneratedRegions) {
  // The repeat text " 7" goes into the i data as written, while the R field parses it to 7.
  const OpList ops = swap_treatment(TQ40_PROTOCOL, "Test", RepeatValue{std::string(" 7")}, {});
  // I data: 216 records from 91; first WRITE is 'T' shifted ('t').
  EXPECT_EQ(ops[91].value, 't');
  EXPECT_EQ(*ops[306].action, "PURGE");
  EXPECT_EQ(*ops[307].action, "SET_TIMEOUTS");
  // i data from 318, 119 byte cycles: "Test, 7".
  std::string plain;
  // A stride of 4 lands on the WRITE of each byte cycle.
  for (size_t i = 318; i < 794; i += 4) plain += static_cast<char>(*ops[i].value);
  EXPECT_EQ(plain.substr(0, 8), "Test, 7 ");
  EXPECT_EQ(ops[794].value, 127);
  // R data "0007" at 931-946.
  std::string r;
  for (size_t i = 931; i < 947; i += 4) r += static_cast<char>(*ops[i].value);
  EXPECT_EQ(r, "0007");
}

TEST(Tq40Swap, RepeatCountForms) {
  const auto r_data = [](const RepeatValue& count) {
    const OpList ops = swap_treatment(TQ40_PROTOCOL, "N", count, {});
    std::string r;
    for (size_t i = 931; i < ops.size() && *ops[i].action != "SET_TIMEOUTS"; i += 4)
      r += static_cast<char>(*ops[i].value);
    return std::make_pair(r, ops.size());
  };
  EXPECT_EQ(r_data(RepeatValue{int64_t{0}}).first, "0000");
  EXPECT_EQ(r_data(RepeatValue{std::string("0")}).first, "0000");
  EXPECT_EQ(r_data(RepeatValue{std::string("")}).first, "0000");
  EXPECT_EQ(r_data(RepeatValue{2.5}).first, "0002");
  // "10000" adds one more four-record character cycle, so 973 + 4 = 977.
  EXPECT_EQ(r_data(RepeatValue{int64_t{65536}}), std::make_pair(std::string("10000"), size_t{977}));
  for (const RepeatValue& bad :
       {RepeatValue{std::string("abc")}, RepeatValue{std::string("2.5")}, RepeatValue{}})
    EXPECT_THROW(swap_treatment(TQ40_PROTOCOL, "N", bad, {}), std::invalid_argument);
}

TEST(Tq40Swap, RefusesWhatCannotBeSent) {
  const auto message = [](const std::string& name, std::vector<FrequencyRow> rows) {
    try {
      swap_treatment(TQ40_PROTOCOL, name, RepeatValue{int64_t{1}}, rows);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // é (233) and € shift past 255, so the swap refuses them and names the character in UTF-8.
  EXPECT_EQ(message("Caf\xC3\xA9", {}), "Name character '\xC3\xA9' cannot be sent to a TQ40");
  EXPECT_EQ(message("\xE2\x82\xAC", {}), "Name character '\xE2\x82\xAC' cannot be sent to a TQ40");
  EXPECT_EQ(message("ok", {{{6553.6}, 1}}), "Row should be 36 chars, got 37");
  // rfind with position 0 checks that the message starts with this text.
  EXPECT_EQ(message("bad \xC3", {}).rfind("Treatment name is not valid UTF-8", 0), 0u);
  EXPECT_EQ(message("\xC3\x88", {}), "no error");  // È (200) shifts to 232 and is fine
}

// Two swaps with the same inputs give equal lists, and changing one result leaves TQ40_PROTOCOL
// unchanged.
TEST(Tq40Swap, TemplateUnchangedAndSwapsEqual) {
  const OpList before = TQ40_PROTOCOL;
  const std::vector<FrequencyRow> rows = {{{1, 2, 3}, 1}, {{4}, 2}};
  OpList a = swap_treatment(TQ40_PROTOCOL, "Same", RepeatValue{int64_t{3}}, rows);
  const OpList b = swap_treatment(TQ40_PROTOCOL, "Same", RepeatValue{int64_t{3}}, rows);
  EXPECT_EQ(a, b);
  a[0].op_num = 99;
  a[100].value = 1;
  EXPECT_EQ(TQ40_PROTOCOL, before);
}

}  // namespace
}  // namespace pemf::tq40
