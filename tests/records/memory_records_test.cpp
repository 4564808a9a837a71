/*
 * Checks how memory records, their provenance and pages of them are written as JSON, and how
 * categories, lifecycle states and provenance are read back. The record and page tests start from
 * one baseline record without optional members and set just what they examine, so a changed result
 * traces back to that member. Where whole text is compared, the order of keys is pinned along with
 * the values; rejected input is mostly compared by its exact message, since callers see that
 * wording.
 */
#include "records/memory_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/read_case.h"

namespace tessarune {
namespace {

// Tags and provenance are left empty on purpose: they still appear as [] and {}, which brings the
// eleven members set here to thirteen keys. The expected text of the first test repeats these
// values, so the two must change together.
MemoryRecord bare_memory() {
  MemoryRecord memory;
  memory.memory_seq = 3;
  memory.memory_id = "mem_1";
  memory.workspace_id = "ws_1";
  memory.category = MemoryCategory::gotcha;
  memory.key = "k";
  memory.content = "c";
  memory.confidence = 1.0;
  memory.lifecycle_state = MemoryLifecycleState::active;
  memory.is_active = true;
  memory.created_at = "1";
  memory.updated_at = "2";
  return memory;
}

TEST(MemoryRecordsTest, MemoryWithoutOptionalsHasThirteenKeysAndNoNull) {
  // Keys come out in alphabetical order, and a confidence of one is written as 1.0, so it stays a
  // floating-point number in the text.
  EXPECT_EQ(to_json_text(serialize_memory_record(bare_memory())),
            R"({"category":"gotcha","confidence":1.0,"content":"c","created_at":"1","is_active":true,"key":"k",)"
            R"("lifecycle_state":"active","memory_id":"mem_1","memory_seq":3,"provenance":{},"tags":[],)"
            R"("updated_at":"2","workspace_id":"ws_1"})");
}

TEST(MemoryRecordsTest, MemoryWithEveryFieldListsArchiveReasonFirst) {
  MemoryRecord memory = bare_memory();
  memory.task_id = "task_1";
  memory.checkpoint_id = "chk_1";
  memory.tags = {"a", "b"};
  memory.source_event_seq = 9;
  memory.provenance = {"octo", "cli"};
  memory.supersedes_memory_id = "mem_0";
  memory.archived_at = "3";
  memory.archive_reason = "retention_policy";
  JsonValue value = serialize_memory_record(memory);
  // The thirteen keys of the bare record plus six optional ones: task_id, checkpoint_id,
  // source_event_seq, supersedes_memory_id, archived_at and archive_reason. Tags and provenance
  // were already counted while empty.
  EXPECT_EQ(value.size(), 19u);
  std::string text = to_json_text(value);
  // Sorting is by byte, so archive_reason precedes archived_at: after the shared "archive", the
  // underscore (0x5F) is lower than the letter d (0x64).
  EXPECT_TRUE(text.starts_with(R"({"archive_reason":"retention_policy","archived_at":"3",)")) << text;
  EXPECT_TRUE(text.ends_with(R"("workspace_id":"ws_1"})")) << text;
  EXPECT_EQ(value["source_event_seq"], 9);
}

TEST(MemoryRecordsTest, ConfidenceIsANumberOrNull) {
  MemoryRecord memory = bare_memory();
  memory.confidence = 0.5;
  EXPECT_TRUE(serialize_memory_record(memory)["confidence"].is_number_float());
  EXPECT_NE(to_json_text(serialize_memory_record(memory)).find(R"("confidence":0.5,)"), std::string::npos);
  // JSON has no notation for NaN or infinity, so such a confidence becomes null while its key
  // stays in place.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    memory.confidence = bad;
    EXPECT_TRUE(serialize_memory_record(memory)["confidence"].is_null());
  }
}

TEST(MemoryRecordsTest, ProvenanceLeavesOutAbsentMembers) {
  EXPECT_EQ(to_json_text(serialize_memory_provenance({})), "{}");
  EXPECT_EQ(to_json_text(serialize_memory_provenance({std::nullopt, "cli"})), R"({"client_label":"cli"})");
  EXPECT_EQ(serialize_memory_provenance_text({}), "{}");
  EXPECT_EQ(serialize_memory_provenance_text({"octo", "cli"}),
            R"({"authenticated_account":"octo","client_label":"cli"})");
}

TEST(MemoryRecordsTest, PageCursors) {
  MemoryPage page{{bare_memory()}, 1, false, std::nullopt, std::nullopt};
  JsonValue value = serialize_memory_page(page);
  // With both cursors absent their keys are left out altogether, not written as null, which leaves
  // three keys.
  EXPECT_EQ(value.size(), 3u);
  EXPECT_EQ(value["memories"], convert_memory_records_to_json_array(page.memories));
  page.has_more = true;
  page.next_before_seq = 3;
  value = serialize_memory_page(page);
  EXPECT_EQ(value["next_before_seq"], 3);
  // Each cursor is written on its own: setting the before cursor does not bring in the after
  // cursor.
  EXPECT_FALSE(value.contains("next_after_seq"));
  EXPECT_EQ(convert_memory_records_to_json_array({}), JsonValue::array());
}

TEST(MemoryRecordsTest, EnumParsers) {
  EXPECT_EQ(parse_memory_category("gotcha"), MemoryCategory::gotcha);
  // Pins the numeric value as well: counting from zero in the order of the error text below,
  // gotcha follows architecture, convention, environment and decision, giving 4.
  EXPECT_EQ(static_cast<int>(*parse_memory_category("gotcha")), 4);
  // Matching is exact, so a capital letter or a hyphen in place of the underscore is enough to be
  // refused.
  for (std::string_view text : {"Gotcha", "task-lesson", ""}) EXPECT_FALSE(parse_memory_category(text)) << text;
  EXPECT_EQ(parse_memory_category("task_lesson"), MemoryCategory::task_lesson);
  EXPECT_EQ(parse_memory_lifecycle_state("archived"), MemoryLifecycleState::archived);
  EXPECT_FALSE(parse_memory_lifecycle_state("archive"));
  EXPECT_EQ(format_memory_category(MemoryCategory::general), "general");
  EXPECT_EQ(format_memory_lifecycle_state(MemoryLifecycleState::superseded), "superseded");
}

TEST(MemoryRecordsTest, CategoryReader) {
  EXPECT_EQ(deserialize_memory_category(JsonValue("decision")).value(), MemoryCategory::decision);
  EXPECT_EQ(deserialize_memory_category(JsonValue("Decision")).error(),
            "unknown variant `Decision`, expected one of `architecture`, `convention`, `environment`, `decision`, "
            "`gotcha`, `task_lesson`, `general`");
  EXPECT_EQ(deserialize_memory_category(JsonValue(5)).error(), "invalid type: integer `5`, expected string or map");
  // A categories list keeps the elements that name a category, in order.
  std::vector<MemoryCategory> kept;
  // Elements that fail to read are skipped without ending the loop: 7 has the wrong type and
  // "nothing" names no category, so one of three is kept.
  for (const auto& element : JsonValue::parse(R"(["decision", 7, "nothing"])"))
    if (auto category = deserialize_memory_category(element)) kept.push_back(*category);
  EXPECT_EQ(kept, std::vector<MemoryCategory>{MemoryCategory::decision});
}

TEST(MemoryRecordsTest, ProvenanceReadingOutcomes) {
  // An object may omit members, but an array must hold exactly two elements, null standing for an
  // absent one. Columns count from 1 and point at where reading stopped: the repeated client_label
  // key ends at column 34, and the surplus third null starts at column 12.
  expect_read_cases<MemoryProvenance>(
      {
          {"{}", MemoryProvenance{}, ""},
          {R"({"authenticated_account":null,"client_label":"cli"})", MemoryProvenance{std::nullopt, "cli"}, ""},
          {"[null,null]", MemoryProvenance{}, ""},
          {R"({"client_label":"a","client_label":"b"})", std::nullopt,
           "duplicate field `client_label` at line 1 column 34"},
          {"[null]", std::nullopt,
           "invalid length 1, expected struct MemoryProvenance with 2 elements at line 1 column 5"},
          {"[null,null,null]", std::nullopt, "trailing characters at line 1 column 12"},
          {"5", std::nullopt, "invalid type: integer `5`, expected struct MemoryProvenance at line 1 column 1"},
      },
      deserialize_memory_provenance);
}

}  // namespace
}  // namespace tessarune
