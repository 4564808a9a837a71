/*
 * Pins down the form of change ids and the index file that lists change records. Saving goes
 * through a temporary file and a rename inside the history folder, and loading turns the same JSON
 * back into equal records. The two sides treat trouble differently: a save returns an error naming
 * the failed step, while a load answers with an empty list.
 */
#include "mutation/history_index.h"

#include <gtest/gtest.h>

#include "mutation/history_test_support.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::change_id;
using test::read_text;
using test::ScratchDir;
using test::write_text;

TEST(ChangeIdForm, PrefixAndThirtyTwoLowerCaseHexDigits) {
  const std::string digits = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    bool valid;
  };
  // The upper-case and trailing-slash cases have the right prefix and 32 characters after it, so
  // the length alone cannot reject them.
  const Case cases[] = {
      {"chg_" + digits, true},
      {"chg_" + digits.substr(1), false},
      {"chg_" + digits + "0", false},
      {"chg_0123456789ABCDEF0123456789abcdef", false},
      {"chk_" + digits, false},
      {"chg_../../../../../../../etc/passwd", false},
      {"chg_0123456789abcdef0123456789abcde/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_change_id(c.text), c.valid) << c.text;
}

TEST(HistoryIndex, SavedIndentedWithNoFinalLineBreakAndLoadedBack) {
  ScratchDir dir;
  ASSERT_TRUE(save_history_index(dir.path(), {}));
  EXPECT_EQ(read_text(dir / "index.json"), "[]");
  EXPECT_TRUE(load_history_index(dir.path()).empty());

  ChangeRecord created = test::change_record(change_id(1), "create_file", "/w/a.txt", std::nullopt, "a", dir.path(), 7);
  // With the count cleared, this record covers the null form of each optional field: a created
  // file has no earlier digest and no backup either.
  created.added_lines.reset();
  ASSERT_TRUE(save_history_index(dir.path(), {created}));
  EXPECT_EQ(read_text(dir / "index.json"),
            "[\n"
            "  {\n"
            "    \"change_id\": \"chg_00000000000000000000000000000001\",\n"
            "    \"tool\": \"create_file\",\n"
            "    \"path\": \"/w/a.txt\",\n"
            "    \"before_sha256\": null,\n"
            "    \"after_sha256\": \"ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb\",\n"
            "    \"backup_file\": null,\n"
            "    \"added_lines\": null,\n"
            "    \"removed_lines\": 0,\n"
            "    \"created_at\": 7\n"
            "  }\n"
            "]");
  ChangeRecord written = test::change_record(change_id(2), "write_file", "/w/b.txt", "x", "y", dir.path(), 9);
  // The records come back in the order they were given, here newest first.
  ASSERT_TRUE(save_history_index(dir.path(), {written, created}));
  EXPECT_EQ(load_history_index(dir.path()), (std::vector<ChangeRecord>{written, created}));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "index.json") << "no temporary file is left";
}

TEST(HistoryIndex, AnUnusableIndexReadsAsEmpty) {
  ScratchDir dir;
  const std::string good = serialize_change_record(test::change_record(change_id(1), "write_file", "/p", "a", "b", "/h"));
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::size_t count;
  };
  // One bad element discards the whole list, including the good record before it. Text after the
  // closing bracket does the same.
  const Case cases[] = {
      {"missing", std::nullopt, 0},
      {"not JSON", "index", 0},
      {"an object", good, 0},
      {"an element that is no record", "[" + good + ",1]", 0},
      {"a record missing a field", R"([{"change_id":"chg_1"}])", 0},
      {"followed by text", "[" + good + "] x", 0},
      {"one record", "[" + good + "]", 1},
  };
  for (const Case& c : cases) {
    // Clears the previous case's file, so that "missing" really has none; removing an absent file
    // is no error.
    fs::remove(dir / "index.json");
    if (c.content) write_text(dir / "index.json", *c.content);
    EXPECT_EQ(load_history_index(dir.path()).size(), c.count) << c.name;
  }
}

TEST(HistoryIndex, AFailedSaveNamesTheStepAndKeepsTheOldIndex) {
  ScratchDir dir;
  EXPECT_EQ(save_history_index(dir / "missing", {}).error(),
            "ROLLBACK_SNAPSHOT_FAILED: Failed to create temp index file: No such file or directory");

  // Makes index.json a folder with a file in it. The temporary file can still be created, but a
  // file cannot be renamed onto a folder, so the second step fails.
  write_text(dir / "index.json" / "inside", "old");
  EXPECT_EQ(save_history_index(dir.path(), {}).error(),
            "ROLLBACK_SNAPSHOT_FAILED: Failed to atomic rename index file: Is a directory");
  EXPECT_EQ(read_text(dir / "index.json" / "inside"), "old");
  int temp_files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    // The size is ".index." with 7 characters, an id of 32 and ".tmp" with 4, 43 in all.
    if (name.starts_with(".index.") && name.ends_with(".tmp") && name.size() == 7 + 32 + 4) ++temp_files;
  }
  EXPECT_EQ(temp_files, 1) << "the temporary file of a failed step is left";
}

}  // namespace
}  // namespace tessarune
