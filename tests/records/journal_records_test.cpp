/*
 * Covers the JSON form of journal events, their redaction metadata and the texts of their
 * enumerations. Events are only written here, through a JSON value with sorted keys, while
 * redaction metadata is also read back from text. One bare event serves as the base for most
 * writing tests and is extended where optional members matter. Absent members follow two rules,
 * null for some and no key for others, and the key counts hold those rules in place.
 */
#include "records/journal_records.h"

#include <gtest/gtest.h>

#include "support/read_case.h"

namespace tessarune {
namespace {

// Sets none of the optional members. Changing a value here also changes the full text expected in
// the next test.
JournalEvent bare_event() {
  JournalEvent event;
  event.event_seq = 7;
  event.event_id = "evt_1";
  event.workspace_id = "ws_1";
  event.timestamp = "1700000000";
  event.kind = EventKind::mutation;
  event.tool_name = "write_file";
  event.status = EventStatus::succeeded;
  event.duration_ms = 12;
  event.summary = "Wrote a.txt";
  event.observed_summary = "Wrote a.txt";
  return event;
}

TEST(JournalRecordsTest, EventWithoutOptionalsHasEighteenKeysInSortedOrder) {
  JsonValue value = serialize_journal_event(bare_event());
  // Six absent members are still written as null: both hashes, change_id, exit_code, request_id
  // and task_id. The others are left out, so a consumer cannot treat all absent members alike.
  EXPECT_EQ(value.size(), 18u);
  EXPECT_EQ(to_json_text(value),
            R"({"after_sha256":null,"before_sha256":null,"change_id":null,"duration_ms":12,"event_id":"evt_1",)"
            R"("event_seq":7,"exit_code":null,"kind":"mutation","observed_summary":"Wrote a.txt",)"
            R"("redaction":{"applied":false},"request_id":null,"status":"succeeded","summary":"Wrote a.txt",)"
            R"("target_refs":[],"task_id":null,"timestamp":"1700000000","tool_name":"write_file",)"
            R"("workspace_id":"ws_1"})");
}

TEST(JournalRecordsTest, EventWithEveryFieldHasTwentyOneKeys) {
  JournalEvent event = bare_event();
  event.task_id = "task_1";
  event.request_id = "req";
  event.operation_id = "op";
  event.target_refs = {"a.txt"};
  event.change_id = "chg_1";
  event.checkpoint_id = "chk_1";
  event.before_sha256 = "b";
  event.after_sha256 = "a";
  event.exit_code = -3;
  event.client_note = "note";
  event.redaction = {true, "Sensitive token or credential redacted from journal entry"};
  JsonValue value = serialize_journal_event(event);
  // operation_id, checkpoint_id and client_note add three keys to the 18. The six former nulls
  // only change value.
  EXPECT_EQ(value.size(), 21u);
  EXPECT_EQ(value["exit_code"], JsonValue(-3));
  // Both checks are needed, since is_number_integer is also true for unsigned numbers.
  EXPECT_TRUE(value["exit_code"].is_number_integer() && !value["exit_code"].is_number_unsigned());
  EXPECT_EQ(to_json_text(value["redaction"]),
            R"({"applied":true,"reason":"Sensitive token or credential redacted from journal entry"})");
  EXPECT_EQ(to_json_text(value["target_refs"]), R"(["a.txt"])");
  EXPECT_EQ(value["operation_id"], "op");
  EXPECT_EQ(value["checkpoint_id"], "chk_1");
}

TEST(JournalRecordsTest, RedactionTextIsTheStoredForm) {
  // Without a reason the key is dropped, not set to null. The direct text form and the form built
  // through a JSON value have to agree.
  EXPECT_EQ(serialize_redaction_metadata_text({}), R"({"applied":false})");
  EXPECT_EQ(serialize_redaction_metadata_text({true, "why"}), R"({"applied":true,"reason":"why"})");
  EXPECT_EQ(to_json_text(serialize_redaction_metadata({})), R"({"applied":false})");
}

TEST(JournalRecordsTest, EnumTextsParseExactly) {
  EXPECT_EQ(parse_event_kind("read"), EventKind::read);
  // Pins the numeric value too, so a new kind placed before this one would fail here.
  EXPECT_EQ(static_cast<int>(*parse_event_kind("read")), 4);
  for (std::string_view text : {"Read", " read", "read ", ""}) EXPECT_FALSE(parse_event_kind(text)) << text;
  EXPECT_EQ(parse_event_status("timed_out"), EventStatus::timed_out);
  EXPECT_FALSE(parse_event_status("timed-out"));
  EXPECT_EQ(format_event_kind(EventKind::task_lifecycle), "task_lifecycle");
  EXPECT_EQ(format_event_status(EventStatus::cancelled), "cancelled");
  // Walks the text table and requires the text at index i to parse to the kind with value i. The
  // order of the table must therefore follow the enumeration, and no text may appear twice.
  for (std::size_t i = 0; i < EnumTexts<EventKind>::texts.size(); ++i)
    EXPECT_EQ(parse_event_kind(EnumTexts<EventKind>::texts[i]), static_cast<EventKind>(i));
}

TEST(JournalRecordsTest, RedactionReadingOutcomes) {
  // As an object the reason may be missing or null, but the array form needs both elements. Too
  // few is a length error at the last element read, column 5 of [true]. A third element is
  // reported as trailing characters at its own start, column 11 of [true,"a","b"], because reading
  // stops after two.
  expect_read_cases<RedactionMetadata>(
      {
          {R"({"applied":true,"other":[1,{"x":2}]})", RedactionMetadata{true, std::nullopt}, ""},
          {R"({"applied":false,"reason":null})", RedactionMetadata{false, std::nullopt}, ""},
          {R"( [true,"why"] )", RedactionMetadata{true, "why"}, ""},
          {R"({"reason":"x"})", std::nullopt, "missing field `applied` at line 1 column 14"},
          {R"({"applied":true,"applied":false})", std::nullopt, "duplicate field `applied` at line 1 column 25"},
          {R"([true])", std::nullopt,
           "invalid length 1, expected struct RedactionMetadata with 2 elements at line 1 column 5"},
          {R"([true,"a","b"])", std::nullopt, "trailing characters at line 1 column 11"},
          {R"("applied")", std::nullopt,
           "invalid type: string \"applied\", expected struct RedactionMetadata at line 1 column 9"},
          {R"({"applied":1})", std::nullopt, "invalid type: integer `1`, expected a boolean at line 1 column 12"},
          {R"({"applied":true} x)", std::nullopt, "trailing characters at line 1 column 18"},
      },
      deserialize_redaction_metadata);
}

TEST(JournalRecordsTest, ListsAndOptionalEventValues) {
  EXPECT_EQ(convert_journal_events_to_json_array({}), JsonValue::array());
  JsonValue array = convert_journal_events_to_json_array({bare_event(), bare_event()});
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[0], serialize_journal_event(bare_event()));
  JsonValue object = JsonValue::object();
  // An absent event still gets its key, with null as the value. The second call uses the same key
  // and has to replace that null.
  insert_optional_journal_event_value_field(object, "last_event", std::nullopt);
  EXPECT_EQ(to_json_text(object), R"({"last_event":null})");
  insert_optional_journal_event_value_field(object, "last_event", bare_event());
  EXPECT_EQ(object["last_event"], serialize_journal_event(bare_event()));
}

}  // namespace
}  // namespace tessarune
