/*
 * Checks that change records survive the trip between struct and JSON text, and that bad input is
 * refused with an exact message and position. One sample record feeds the writing tests, compact
 * and indented, alone and inside an array. The reading tests pass raw text to the reader and turn
 * each outcome into one string, the record written back or the error, so a single comparison
 * covers both. Whole strings are compared, so key order, spacing and null handling are all pinned.
 */
#include "records/change_record.h"

#include "records/record_text.h"

#include <gtest/gtest.h>

#include "record_test_helpers.h"

namespace tessarune {
namespace {

// Leaves before_sha256 and backup_file unset, so the writers have absent optionals to show as
// null, while removed_lines is a real 0 that has to stay 0 and not turn into null.
ChangeRecord new_file_change() {
  ChangeRecord record;
  record.change_id = "chg_1";
  record.tool = "create_file";
  record.path = "C:\\work\\a.txt";
  record.after_sha256 = "ab";
  record.added_lines = 3;
  record.removed_lines = 0;
  record.created_at = 1700000000000;
  return record;
}

TEST(ChangeRecord, WrittenWithAllNineKeysInBothLayouts) {
  ChangeRecord record = new_file_change();
  EXPECT_EQ(serialize_change_record(record),
            R"({"change_id":"chg_1","tool":"create_file","path":"C:\\work\\a.txt","before_sha256":null,)"
            R"("after_sha256":"ab","backup_file":null,"added_lines":3,"removed_lines":0,"created_at":1700000000000})");
  // Swaps which optionals are present: the two that were null now hold text and added_lines
  // becomes empty. Between them the two layouts show these three fields in both states.
  record.before_sha256 = "cd";
  record.backup_file = "/h/chg_1.bak";
  record.added_lines.reset();
  EXPECT_EQ(serialize_change_record_pretty(record),
            "{\n"
            "  \"change_id\": \"chg_1\",\n"
            "  \"tool\": \"create_file\",\n"
            "  \"path\": \"C:\\\\work\\\\a.txt\",\n"
            "  \"before_sha256\": \"cd\",\n"
            "  \"after_sha256\": \"ab\",\n"
            "  \"backup_file\": \"/h/chg_1.bak\",\n"
            "  \"added_lines\": null,\n"
            "  \"removed_lines\": 0,\n"
            "  \"created_at\": 1700000000000\n"
            "}");
}

TEST(ChangeRecord, IndentedAsElementsOfTheIndexArray) {
  JsonTextWriter w(JsonLayout::indented);
  ASSERT_TRUE(write_record_list(w, std::vector<ChangeRecord>{new_file_change()}, write_change_record));
  // The record sits one level deep here, so its braces are indented by two blanks and its keys by
  // four, against none and two when it is written alone.
  EXPECT_TRUE(w.text().starts_with("[\n  {\n    \"change_id\": \"chg_1\",\n"));
  EXPECT_TRUE(w.text().ends_with("    \"created_at\": 1700000000000\n  }\n]"));
  auto read = read_change_record_list(w.text());
  // An assertion rather than an expectation, because the next line dereferences the result and
  // needs it to hold a value.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::vector<ChangeRecord>{new_file_change()});
}

TEST(ChangeRecord, ReadingCases) {
  // Absent optionals read as null and unknown keys such as extra are skipped, nested content
  // included. An array is taken by position and needs all nine elements. A missing field is
  // reported at the closing brace, as in column 58 of a 58-character object, and a duplicate at
  // the end of its second key, column 45.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"change_id":"c","tool":"t","path":"p","after_sha256":"a","removed_lines":2,"created_at":5})",
       R"(ok: {"change_id":"c","tool":"t","path":"p","before_sha256":null,"after_sha256":"a","backup_file":null,)"
       R"("added_lines":null,"removed_lines":2,"created_at":5})"},
      {R"({"change_id":"c","tool":"t","path":"p","after_sha256":"a","created_at":5,"extra":[{}],"backup_file":null})",
       R"(ok: {"change_id":"c","tool":"t","path":"p","before_sha256":null,"after_sha256":"a","backup_file":null,)"
       R"("added_lines":null,"removed_lines":null,"created_at":5})"},
      {R"(["c","t","p","b","a","k",1,2,3])",
       R"(ok: {"change_id":"c","tool":"t","path":"p","before_sha256":"b","after_sha256":"a","backup_file":"k",)"
       R"("added_lines":1,"removed_lines":2,"created_at":3})"},
      {R"({"change_id":"c","tool":"t","path":"p","after_sha256":"a"})",
       "error: missing field `created_at` at line 1 column 58"},
      {R"({"change_id":"c","path":"p","after_sha256":"a"})", "error: missing field `tool` at line 1 column 47"},
      {R"({"change_id":"c","tool":"t","path":"p","path":"q","after_sha256":"a","created_at":5})",
       "error: duplicate field `path` at line 1 column 45"},
      {R"(["c","t","p",null,"a",null,1,2])",
       "error: invalid length 8, expected struct ChangeRecord with 9 elements at line 1 column 30"},
      {R"({"change_id":"c","tool":"t","path":"p","after_sha256":"a","added_lines":-1,"created_at":5})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 74"},
      {"true", "error: invalid type: boolean `true`, expected struct ChangeRecord at line 1 column 4"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(test::read_outcome(deserialize_change_record(text), serialize_change_record), expected) << text;
}

TEST(ChangeRecord, ListReadingCases) {
  auto count = [](const std::vector<ChangeRecord>& records) { return std::to_string(records.size()); };
  const std::string good = R"({"change_id":"c","tool":"t","path":"p","after_sha256":"a","created_at":5})";
  // Columns count from the start of the whole list, not of the element. The good object is 73
  // characters, so with the bracket, the comma and the 17 characters of the short object the error
  // falls at 1 + 73 + 1 + 17 = 92. That object lacks several fields, and the first in record
  // order, tool, is the one named.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "ok: 0"},
      {" [\n" + good + ",\n" + good + "\n] ", "ok: 2"},
      {"[" + good + R"(,{"change_id":"c"}])", "error: missing field `tool` at line 1 column 92"},
      {good, "error: invalid type: map, expected a sequence at line 1 column 1"},
      {"null", "error: invalid type: null, expected a sequence at line 1 column 4"},
      {"[" + good, "error: EOF while parsing a list at line 1 column 74"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(test::read_outcome(read_change_record_list(text), count), expected) << text;
}

}  // namespace
}  // namespace tessarune
