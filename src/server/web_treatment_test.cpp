/*
 * Checks the web treatment conversion: defaults for absent keys, values kept as received, and the
 * exact refusal messages. Bodies are parsed beforehand, so each case tests only the conversion.
 */
#include "server/web_treatment.h"

#include <gtest/gtest.h>

namespace pemf::server {
namespace {

using Json = nlohmann::ordered_json;

TEST(WebTreatment, DefaultsApplyToAbsentKeys) {
  const Tq40Input tq = convert_web_format_tq40(Json::parse(R"({"lines": [{}]})"));
  EXPECT_EQ(tq.name, "Unknown Treatment");
  EXPECT_EQ(tq.repeats, RepeatValue{int64_t{0}});
  ASSERT_EQ(tq.rows.size(), 1u);
  // A row with no keys becomes seven zero frequencies lasting 1.
  EXPECT_EQ(tq.rows[0], (FrequencyRow{{0, 0, 0, 0, 0, 0, 0}, 1}));

  const auto vx =
      convert_web_format_vx118c(Json::parse(R"({"name": "N", "channels": [{"ch2": 5}]})"));
  EXPECT_EQ(vx.polarity, "A");
  EXPECT_EQ(vx.current, RepeatValue{int64_t{100}});
  // A VX118C row holds ten values: ch2 is 5, pump takes its default 7.8, and the rest are 0.
  EXPECT_EQ((*vx.rows)[0], (FrequencyRow{{0, 5, 0, 0, 0, 0, 0, 7.8, 0, 0}, 1}));
  EXPECT_FALSE(vx.is_compiled);
  EXPECT_FALSE(vx.treatment_names.has_value());
  // An object with neither channels nor lines gives no rows.
  EXPECT_TRUE(convert_web_format_tq40(Json::object()).rows.empty());
}

TEST(WebTreatment, ValuesAsReceived) {
  const auto vx = convert_web_format_vx118c(Json::parse(
      R"({"settings": {"repeats": "3", "polarity": "p", "current": 150.0},
          "channels": [], "lines": [{"ch1": 1}],
          "ignored": true})"));
  EXPECT_TRUE(vx.rows->empty());  // channels wins, even when empty
  // Settings keep their received form: the text "3" stays text, "p" stays lowercase, and 150.0
  // stays a double.
  EXPECT_EQ(vx.repeats, RepeatValue{std::string("3")});
  EXPECT_EQ(vx.polarity, "p");
  EXPECT_EQ(vx.current, RepeatValue{150.0});

  const auto tq = convert_web_format_tq40(Json::parse(
      R"({"lines": [{"ch1": "12.5", "duration": 2.9, "pump": 99, "elec1": "x"},
                    {"duration": "3"}, {"duration": -2.5}]})"));
  EXPECT_EQ(tq.rows[0].frequencies[0], 12.5);
  // Durations in text form are read as whole numbers, and fractional numbers are truncated.
  EXPECT_EQ(tq.rows[0].duration, 2);
  EXPECT_EQ(tq.rows[0].frequencies.size(), 7u);  // pump and electrodes are not read
  EXPECT_EQ(tq.rows[1].duration, 3);
  EXPECT_EQ(tq.rows[2].duration, -2);
}

TEST(WebTreatment, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([1, 2])", "The treatment must be a JSON object"},
      {R"(null)", "The treatment must be a JSON object"},
      {R"({"name": null})", "Treatment name must be a text"},
      {R"({"name": 5})", "Treatment name must be a text"},
      {R"({"settings": null})", "settings must be an object"},
      {R"({"channels": null})", "channels must be a list"},
      {R"({"lines": [null]})", "Line 1 must be an object"},
      {R"({"lines": [{}, {"ch3": null}]})", "Line 2: ch3 is not a number: null"},
      {R"({"lines": [{"ch1": "abc"}]})", "Line 1: ch1 is not a number: \"abc\""},
      {R"({"lines": [{"ch1": "nan"}]})", "Line 1: ch1 is not a number: \"nan\""},
      {R"({"lines": [{"duration": "2.5"}]})", "Line 1: duration is not a whole number: \"2.5\""},
      {R"({"lines": [{"duration": null}]})", "Line 1: duration is not a whole number: null"},
      {R"({"lines": [{"duration": 1e300}]})", "Line 1: duration is out of range"},
      {R"({"settings": {"repeats": [1]}})", "settings.repeats must be a number or a text"},
  };
  // Each body must throw invalid_argument with exactly its message; returning normally is a
  // failure.
  for (const auto& [body, message] : cases) {
    try {
      convert_web_format_tq40(Json::parse(body));
      ADD_FAILURE() << body;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message) << body;
    }
  }
  // Only the VX118C conversion reads polarity and pump, so these refusals are checked there.
  EXPECT_THROW(convert_web_format_vx118c(Json::parse(R"({"settings": {"polarity": null}})")),
               std::invalid_argument);
  EXPECT_THROW(convert_web_format_vx118c(Json::parse(R"({"lines": [{"pump": false}]})")),
               std::invalid_argument);
}

}  // namespace
}  // namespace pemf::server
