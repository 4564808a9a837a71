/*
 * Checks the JSON written for file, directory, search, command and workspace results, and the
 * reading of structured edits. The written values come out with sorted keys, but the records
 * differ in how they show an absent member: some write null, others drop the key. Edits go the
 * other way, from parsed JSON values into structs. Because those readers work on a value and not
 * on text, their errors carry no line or column.
 */
#include "records/tool_results.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

TEST(ToolResultsTest, FileReadResultWritesUnknownTimeAsNull) {
  FileReadResult result{"/w/a.txt", "hi", 2, "8f4", std::nullopt};
  EXPECT_EQ(to_json_text(serialize_file_read_result(result)),
            R"({"bytes":2,"content":"hi","modified_at":null,"path":"/w/a.txt","sha256":"8f4"})");
  // A known time is written as a number under the same key, so a caller has to handle both null
  // and a number.
  result.modified_at = 1700000000;
  EXPECT_EQ(serialize_file_read_result(result)["modified_at"], 1700000000);
}

TEST(ToolResultsTest, StatAndEntryLeaveOutAbsentMembers) {
  // All four optional members are unset, which leaves name, readable and type. The flag readable
  // is written even when false, since it is not optional.
  DirectoryEntry bare{"a", "symlink", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt};
  EXPECT_EQ(to_json_text(record_json_value(bare)), R"({"name":"a","readable":false,"type":"symlink"})");
  FileStat stat{"/w/a.env", "file", 10, "env", 5, false, "Sensitive file"};
  EXPECT_EQ(to_json_text(serialize_file_stat(stat)),
            R"({"blocked_reason":"Sensitive file","extension":"env","modified_at":5,"path":"/w/a.env",)"
            R"("readable":false,"size":10,"type":"file"})");
  // A file stat drops an unknown time, while the file read result above writes it as null.
  FileStat unknown_time{"/w/b", "other", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt};
  EXPECT_FALSE(serialize_file_stat(unknown_time).contains("modified_at"));
}

TEST(ToolResultsTest, ListingAndSearch) {
  DirectoryListing listing{
      "/w", {DirectoryEntry{"x", "file", 1, std::nullopt, std::nullopt, true, std::nullopt}}, true};
  EXPECT_EQ(to_json_text(serialize_directory_listing(listing)),
            R"({"entries":[{"name":"x","readable":true,"size":1,"type":"file"}],"path":"/w","truncated":true})");
  // The match has no size, so that key is missing from its entry. scanned_count is independent of
  // the matches: 40 were scanned and one is listed.
  SearchResult search{"/w", "x", {SearchMatch{"/w/x", "x", "directory", std::nullopt, true}}, 40, false};
  EXPECT_EQ(to_json_text(serialize_search_result(search)),
            R"({"matches":[{"path":"/w/x","readable":true,"relative_path":"x","type":"directory"}],"query":"x",)"
            R"("root":"/w","scanned_count":40,"truncated":false})");
  EXPECT_EQ(to_json_text(serialize_directory_listing(DirectoryListing{"/e", {}, false})),
            R"({"entries":[],"path":"/e","truncated":false})");
}

TEST(ToolResultsTest, CommandRunResultAlwaysHasTenKeys) {
  // A run that timed out has no exit code, and the key stays with null. Below, -1 is written as a
  // real code, so null and -1 must be kept apart.
  CommandRunResult result{"git", "/usr/bin/git", {"status"}, "/w", std::nullopt, "out", "err", 15, true, false};
  EXPECT_EQ(to_json_text(serialize_command_run_result(result)),
            R"({"args":["status"],"cwd":"/w","duration_ms":15,"exit_code":null,"program":"git",)"
            R"("resolved_binary":"/usr/bin/git","stderr":"err","stdout":"out","timed_out":true,"truncated":false})");
  result.exit_code = -1;
  EXPECT_EQ(serialize_command_run_result(result)["exit_code"], -1);
}

TEST(ToolResultsTest, WorkspaceAuthority) {
  // The three permissions are positional: create_file "ask", create_directory "allow" and
  // run_command "deny". They are written as a nested object whose sorted keys put create_directory
  // first.
  WorkspaceAuthority authority{"ws_1", "proj", "guarded", "workspace", {"ask", "allow", "deny"}, false};
  EXPECT_EQ(to_json_text(serialize_workspace_authority(authority)),
            R"({"permissions":{"create_directory":"allow","create_file":"ask","run_command":"deny"},)"
            R"("remote_mutation_allowed":false,"sandbox_scope":"workspace","trust_mode":"guarded",)"
            R"("workspace_id":"ws_1","workspace_name":"proj"})");
}

// Turns a list of edits into one string, with [old|new|count] for each edit, or returns the error.
// The input must be valid JSON, because the parsed value is used right after the check and a
// failed EXPECT_TRUE does not stop the function.
std::string read_edits(std::string_view text) {
  auto value = parse_json_text(text);
  EXPECT_TRUE(value) << value.error();
  auto edits = parse_structured_edits(*value);
  if (!edits) return edits.error();
  std::string out;
  for (const auto& edit : *edits) {
    out += "[" + edit.old_text + "|" + edit.new_text + "|";
    // A dash marks an absent count, which keeps it apart from an expected count of 0.
    out += edit.expected_occurrences ? std::to_string(*edit.expected_occurrences) : "-";
    out += "]";
  }
  return out;
}

TEST(ToolResultsTest, StructuredEditReadingOutcomes) {
  struct Case {
    std::string_view text;
    std::string result;
  };
  // A null count equals an absent one, and 3.0 is refused although it is whole. A repeated
  // old_text gives "c", the last value, where the text readers of other records report a duplicate
  // field. In array form the count may be left out, so two elements are enough; one or none is too
  // short, and four is too many with a message of its own. An empty list is valid and gives an
  // empty string.
  const Case cases[] = {
      {R"([{"old_text":"a","new_text":"b"}])", "[a|b|-]"},
      {R"([{"old_text":"a","new_text":"b","expected_occurrences":0}])", "[a|b|0]"},
      {R"([{"old_text":"a","new_text":"b","expected_occurrences":null}])", "[a|b|-]"},
      {R"([{"old_text":"a","new_text":"b","expected_occurrences":2.5}])",
       "invalid type: floating point `2.5`, expected u64"},
      {R"([{"old_text":"a","new_text":"b","expected_occurrences":3.0}])",
       "invalid type: floating point `3.0`, expected u64"},
      {R"([{"old_text":"a","new_text":"b","expected_occurrences":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"old_text":"a","new_text":"b","expected_occurrences":"2"}])", "invalid type: string \"2\", expected u64"},
      {R"([{"old_text":"a","new_text":"b","comment":{"x":[1]}}])", "[a|b|-]"},
      {R"([{"old_text":"a","old_text":"c","new_text":"b"}])", "[c|b|-]"},
      {R"([["a","b"],["c","d",4]])", "[a|b|-][c|d|4]"},
      {R"([["a"]])", "invalid length 1, expected struct StructuredEdit with 3 elements"},
      {R"([[]])", "invalid length 0, expected struct StructuredEdit with 3 elements"},
      {R"([["a","b",1,2]])", "invalid length 4, expected fewer elements in array"},
      {R"([{"new_text":"b"}])", "missing field `old_text`"},
      {R"([{"old_text":"a"}])", "missing field `new_text`"},
      {R"([{"old_text":1,"new_text":"b"}])", "invalid type: integer `1`, expected a string"},
      {R"([{"old_text":"a","new_text":"b"},"edit"])", "invalid type: string \"edit\", expected struct StructuredEdit"},
      {R"({"old_text":"a","new_text":"b"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"[]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_edits(c.text), c.result) << c.text;
}

TEST(ToolResultsTest, SingleEditReader) {
  auto edit =
      deserialize_structured_edit(JsonValue::parse(R"({"old_text":"a","new_text":"b","expected_occurrences":2})"));
  ASSERT_TRUE(edit) << edit.error();
  EXPECT_EQ(*edit, (StructuredEdit{"a", "b", 2}));
  // Taken alone, a value of the wrong type gives the same message as an element inside a list.
  EXPECT_EQ(deserialize_structured_edit(JsonValue(3)).error(),
            "invalid type: integer `3`, expected struct StructuredEdit");
}

}  // namespace
}  // namespace tessarune
