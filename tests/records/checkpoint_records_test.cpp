/*
 * Pins the JSON form of checkpoint records, of the pages that hold them, and of the trigger kind
 * texts. The serializers build a JSON value whose keys come out sorted, and that value is checked
 * by size, by member and as text. Optional members are left out rather than written as null, so
 * the key count changes with the content.
 */
#include "records/checkpoint_records.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

// The sequence number also forms the id, so checkpoint(1) and checkpoint(2) differ in both.
// client_note stays unset, which the key count of eleven relies on.
CheckpointRecord checkpoint(std::int64_t seq) {
  CheckpointRecord record;
  record.checkpoint_id = "chk_" + std::to_string(seq);
  record.workspace_id = "ws_1";
  record.task_id = "task_1";
  record.checkpoint_seq = seq;
  record.trigger_kind = TriggerKind::manual;
  record.snapshot_schema_version = 1;
  record.dev_state.observed_at = 5;
  record.journal_event_seq = 0;
  record.journal_health = "healthy";
  record.observed_summary = "Manual checkpoint";
  record.created_at = "1700000000";
  return record;
}

TEST(CheckpointRecordsTest, RecordWithoutNoteHasElevenKeysAndItsDevState) {
  JsonValue value = serialize_checkpoint_record(checkpoint(1));
  EXPECT_EQ(value.size(), 11u);
  // Absence is tested with contains, since indexing a non-const JSON object with a missing key
  // would insert a null member and change its size.
  EXPECT_FALSE(value.contains("client_note"));
  EXPECT_EQ(value["dev_state"], serialize_dev_state(checkpoint(1).dev_state));
  EXPECT_EQ(value["trigger_kind"], "manual");
  std::string text = to_json_text(value);
  EXPECT_TRUE(
      text.starts_with(R"({"checkpoint_id":"chk_1","checkpoint_seq":1,"created_at":"1700000000","dev_state":{)"))
      << text;
  EXPECT_TRUE(text.ends_with(
      R"("journal_event_seq":0,"journal_health":"healthy","observed_summary":"Manual checkpoint",)"
      R"("snapshot_schema_version":1,"task_id":"task_1","trigger_kind":"manual","workspace_id":"ws_1"})"))
      << text;

  CheckpointRecord noted = checkpoint(2);
  noted.client_note = "before refactor";
  EXPECT_EQ(serialize_checkpoint_record(noted)["client_note"], "before refactor");
}

TEST(CheckpointRecordsTest, PageLeavesOutTheCursorWhenThereIsNoMore) {
  // The members are the records, the total count, has_more and the cursor, in that order. With no
  // cursor, three keys remain.
  CheckpointPage page{{checkpoint(1), checkpoint(2)}, 2, false, std::nullopt};
  JsonValue value = serialize_checkpoint_page(page);
  EXPECT_EQ(value.size(), 3u);
  EXPECT_FALSE(value.contains("next_cursor"));
  EXPECT_EQ(value["checkpoints"], convert_checkpoint_records_to_json_array(page.checkpoints));
  EXPECT_EQ(value["checkpoints"][1]["checkpoint_seq"], 2);

  page.has_more = true;
  page.next_cursor = 2;
  EXPECT_EQ(serialize_checkpoint_page(page)["next_cursor"], 2);
  // An empty page still writes all three fixed keys, with an empty array rather than null.
  EXPECT_EQ(to_json_text(serialize_checkpoint_page(CheckpointPage{})),
            R"({"checkpoints":[],"has_more":false,"total_count":0})");
}

TEST(CheckpointRecordsTest, TriggerKindTextsParseExactly) {
  EXPECT_EQ(parse_trigger_kind("task_start"), TriggerKind::task_start);
  EXPECT_EQ(parse_trigger_kind("task_abandon"), TriggerKind::task_abandon);
  // Matching is exact: a hyphen for the underscore, a capital, an empty text or a trailing blank
  // each give no value.
  for (std::string_view text : {"task-start", "Task_start", "", "manual "})
    EXPECT_FALSE(parse_trigger_kind(text)) << text;
  EXPECT_EQ(format_trigger_kind(TriggerKind::task_finish), "task_finish");
}

}  // namespace
}  // namespace tessarune
