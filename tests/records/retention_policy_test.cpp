/*
 * Checks how a RetentionPolicy is written and read, as text in declared key order and as a
 * JsonValue with sorted keys. The seven day counts are optional and leave no key when absent; the
 * two booleans must be present when reading. read_text and read_value send the same input through
 * the two readers and reduce the outcome to "read" or an error, so the tables can show where the
 * readers differ. A governance record that wraps a policy is checked for its key count and its
 * optional label.
 */
#include "records/retention_policy.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

constexpr std::string_view kDefaultPolicyText =
    R"({"candidate_memory_ttl_days":30,"superseded_memory_ttl_days":90,"archived_memory_ttl_days":180,)"
    R"("completed_task_ttl_days":90,"abandoned_task_ttl_days":30,"checkpoint_ttl_days":90,"event_ttl_days":180,)"
    R"("protect_referenced_evidence":true,"hard_delete_enabled":false})";

// The smallest object that reads: both required booleans and no day counts.
constexpr std::string_view kBooleansOnly = R"({"protect_referenced_evidence":true,"hard_delete_enabled":false})";

TEST(RetentionPolicyTest, DefaultPolicyTextIsExact) {
  std::string text = serialize_retention_policy_text(default_retention_policy());
  // The separate length check shows at once whether a mismatch in the next comparison adds or
  // drops characters.
  EXPECT_EQ(text.size(), 262u);
  EXPECT_EQ(text, kDefaultPolicyText);
  EXPECT_EQ(deserialize_retention_policy_text(text).value(), default_retention_policy());
}

TEST(RetentionPolicyTest, BooleansOnlyPolicyRoundTrips) {
  auto policy = deserialize_retention_policy_text(kBooleansOnly);
  ASSERT_TRUE(policy) << policy.error();
  // Equality with RetentionPolicy{} shows that absent day counts stay empty and are not filled in
  // from the default policy.
  EXPECT_EQ(*policy, (RetentionPolicy{}));
  EXPECT_EQ(serialize_retention_policy_text(*policy), kBooleansOnly);
  EXPECT_EQ(to_json_text(serialize_retention_policy(*policy)),
            R"({"hard_delete_enabled":false,"protect_referenced_evidence":true})");
}

TEST(RetentionPolicyTest, ValueFormSortsKeysAndLeavesOutAbsentDays) {
  RetentionPolicy policy = default_retention_policy();
  // An absent count and a count of zero must stay distinct: event_ttl_days disappears from the
  // output, while checkpoint_ttl_days is written as 0.
  policy.event_ttl_days.reset();
  policy.checkpoint_ttl_days = 0;
  EXPECT_EQ(to_json_text(serialize_retention_policy(policy)),
            R"({"abandoned_task_ttl_days":30,"archived_memory_ttl_days":180,"candidate_memory_ttl_days":30,)"
            R"("checkpoint_ttl_days":0,"completed_task_ttl_days":90,"hard_delete_enabled":false,)"
            R"("protect_referenced_evidence":true,"superseded_memory_ttl_days":90})");
  // The record has ten members but gives nine keys, because client_label is nullopt and left out.
  // An empty label set further down is still a value and is written as "".
  GovernancePolicyRecord record{"default", "ws_1", 0, policy, "d", "", "", std::nullopt, "why", false};
  JsonValue value = serialize_governance_policy_record(record);
  EXPECT_EQ(value.size(), 9u);
  EXPECT_FALSE(value.contains("client_label"));
  EXPECT_EQ(value["policy"], serialize_retention_policy(policy));
  record.client_label = "";
  EXPECT_EQ(serialize_governance_policy_record(record)["client_label"], "");
}

std::string read_text(std::string_view text) {
  auto policy = deserialize_retention_policy_text(text);
  return policy ? std::string("read") : policy.error();
}

// The prefix tells a failure of the JSON parser from one of the policy reader, so a table row also
// shows which step refused the text.
std::string read_value(std::string_view text) {
  auto value = parse_json_text(text);
  if (!value) return "unparsable: " + value.error();
  auto policy = deserialize_retention_policy(*value);
  return policy ? std::string("read") : policy.error();
}

TEST(RetentionPolicyTest, DayCountReading) {
  // The text before the inserted value is 18 characters long, so a refused value ends at column 18
  // plus its own length: the ten digits of 4294967296 give column 28, and -1 gives column 20.
  auto with_day = [](std::string_view value) {
    return R"({"event_ttl_days":)" + std::string(value) +
           R"(,"protect_referenced_evidence":true,"hard_delete_enabled":false})";
  };
  // A null reads as an absent count, while 0 is kept. 4294967295 is the largest value an unsigned
  // 32-bit count can hold.
  EXPECT_FALSE(deserialize_retention_policy_text(with_day("null")).value().event_ttl_days);
  EXPECT_EQ(deserialize_retention_policy_text(with_day("0")).value().event_ttl_days, 0u);
  EXPECT_EQ(deserialize_retention_policy_text(with_day("4294967295")).value().event_ttl_days, 4294967295u);
  struct Case {
    std::string_view day;
    std::string text_error;
    std::string value_error;
  };
  // One above the limit and a negative number are invalid values; a number with a fraction part is
  // an invalid type, even 30.0, which is whole. A quoted number is not converted.
  const Case cases[] = {
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 28",
       "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 20",
       "invalid value: integer `-1`, expected u32"},
      {"30.0", "invalid type: floating point `30.0`, expected u32 at line 1 column 22",
       "invalid type: floating point `30.0`, expected u32"},
      {"1.5", "invalid type: floating point `1.5`, expected u32 at line 1 column 21",
       "invalid type: floating point `1.5`, expected u32"},
      {R"("30")", "invalid type: string \"30\", expected u32 at line 1 column 22",
       "invalid type: string \"30\", expected u32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_text(with_day(c.day)), c.text_error) << c.day;
    EXPECT_EQ(read_value(with_day(c.day)), c.value_error) << c.day;
  }
}

TEST(RetentionPolicyTest, ReadingOutcomes) {
  struct Case {
    std::string text;
    std::string text_result;
    std::string value_result;
  };
  // Keys must match exactly, so `Event_ttl_days` and the key with a leading space are skipped as
  // unknown. The paths part on duplicates: the text reader sees the second key and fails at column
  // 36, while the parsed object no longer shows the repetition, so reading goes on to the missing
  // boolean. With ten elements the text reader stops at the extra one, but the value reader
  // reports the length.
  const Case cases[] = {
      {R"({"candidate_memory_ttl_days":1,"superseded_memory_ttl_days":1,"archived_memory_ttl_days":1,)"
       R"("completed_task_ttl_days":1,"abandoned_task_ttl_days":1,"checkpoint_ttl_days":1,"event_ttl_days":1})",
       "missing field `protect_referenced_evidence` at line 1 column 190",
       "missing field `protect_referenced_evidence`"},
      {R"({"protect_referenced_evidence":true})", "missing field `hard_delete_enabled` at line 1 column 36",
       "missing field `hard_delete_enabled`"},
      {R"({"protect_referenced_evidence":null,"hard_delete_enabled":false})",
       "invalid type: null, expected a boolean at line 1 column 35", "invalid type: null, expected a boolean"},
      {R"({"Event_ttl_days":5," event_ttl_days":6,"protect_referenced_evidence":true,"hard_delete_enabled":false})",
       "read", "read"},
      {R"({"event_ttl_days":1,"event_ttl_days":2})", "duplicate field `event_ttl_days` at line 1 column 36",
       "missing field `protect_referenced_evidence`"},
      {"[30,90,180,90,30,90,180,true,false]", "read", "read"},
      {"[30,90,180,90,30,90,180,true]",
       "invalid length 8, expected struct RetentionPolicy with 9 elements at line 1 column 28",
       "invalid length 8, expected struct RetentionPolicy with 9 elements"},
      {"[]", "invalid length 0, expected struct RetentionPolicy with 9 elements at line 1 column 1",
       "invalid length 0, expected struct RetentionPolicy with 9 elements"},
      {"[30,90,180,90,30,90,180,true,false,1]", "trailing characters at line 1 column 36",
       "invalid length 10, expected fewer elements in array"},
      {"[30,90,180,90,30,90,180,true,false,]", "trailing comma at line 1 column 36",
       "unparsable: trailing comma at line 1 column 36"},
      {R"("policy")", "invalid type: string \"policy\", expected struct RetentionPolicy at line 1 column 8",
       "invalid type: string \"policy\", expected struct RetentionPolicy"},
      {"7", "invalid type: integer `7`, expected struct RetentionPolicy at line 1 column 1",
       "invalid type: integer `7`, expected struct RetentionPolicy"},
      {"true", "invalid type: boolean `true`, expected struct RetentionPolicy at line 1 column 4",
       "invalid type: boolean `true`, expected struct RetentionPolicy"},
      {"null", "invalid type: null, expected struct RetentionPolicy at line 1 column 4",
       "invalid type: null, expected struct RetentionPolicy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_text(c.text), c.text_result) << c.text;
    EXPECT_EQ(read_value(c.text), c.value_result) << c.text;
  }
}

TEST(RetentionPolicyTest, ObjectValueMembersAreReadInKeyOrder) {
  // abandoned_task_ttl_days sorts before superseded_memory_ttl_days, so its error comes first.
  EXPECT_EQ(read_value(R"({"superseded_memory_ttl_days":-2,"abandoned_task_ttl_days":-1,)"
                       R"("protect_referenced_evidence":true,"hard_delete_enabled":false})"),
            "invalid value: integer `-1`, expected u32");
  // The text reader follows the written order, so the superseded count fails first, with its last
  // digit at column 32. The booleans missing from this text are not reported, because reading has
  // already stopped.
  EXPECT_EQ(read_text(R"({"superseded_memory_ttl_days":-2,"abandoned_task_ttl_days":-1})"),
            "invalid value: integer `-2`, expected u32 at line 1 column 32");
}

}  // namespace
}  // namespace tessarune
