/*
 * Tests where the settings file is looked for, how it is loaded and how it is saved. Loading and
 * saving follow the same choice between the product file and the legacy one, so settings found in
 * the legacy place are also written back there. Loading has no error result: text it cannot use
 * gives defaults with a fresh device id and leaves the disk as it was. Saving does report errors,
 * with the system's own text where the file system refuses.
 */
#include "state/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/default_settings.h"
#include "state/data_paths.h"
#include "support/file_size_limit.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScopedFileSizeLimit;
using test::ScopedNoUserFolders;
using test::ScopedUserFolders;
using test::write_text;

// A fixed id lets the tests tell loaded settings from defaults, whose id is drawn anew.
constexpr const char* kDeviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";

AppConfig sample_config(std::string device_name = "build-host") {
  return make_default_app_config(device_name, kDeviceId);
}

// The names in a folder, to show that nothing was written.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // With an error code, a folder that does not exist gives an empty list instead of an exception.
  // The load test relies on this in its "no file" case.
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) names.push_back(entry.path().string());
  // Directory order is unspecified, so two lists can be compared only once they are sorted.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DataPaths, SettingsFileIsTheProductOneUnlessOnlyTheLegacyOneExists) {
  ScopedUserFolders folders;
  const fs::path product = folders.product_dir() / "config.json";
  const fs::path legacy = folders.legacy_dir() / "config.json";
  struct Case {
    bool product_file;
    bool legacy_file;
    fs::path expected;
  };
  const Case cases[] = {
      {false, false, product},
      {false, true, legacy},
      {true, true, product},
      {true, false, product},
  };
  for (const Case& c : cases) {
    // Without this, the last case would still have the legacy file of the case before it and would
    // test the same thing twice.
    fs::remove_all(folders.config_dir());
    if (c.product_file) write_text(product, "{}");
    if (c.legacy_file) write_text(legacy, "{}");
    EXPECT_EQ(settings_path(), c.expected) << c.product_file << c.legacy_file;
  }
  // The last case left a product folder behind, which would make the final check fail.
  fs::remove_all(folders.config_dir());
  EXPECT_EQ(harness_db_path(), folders.product_dir() / "harness.db");
  EXPECT_EQ(legacy_token_path(), folders.product_dir() / "auth.token");
  EXPECT_FALSE(fs::exists(folders.product_dir())) << "working out the paths creates nothing";
}

TEST(DataPaths, NoUserFolder) {
  ScopedNoUserFolders none;
  EXPECT_EQ(settings_path().error(), "No config directory");
  EXPECT_EQ(legacy_token_path().error(), "No config directory");
  EXPECT_EQ(harness_db_path().error(),
            "PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory");
}

TEST(SettingsFile, LoadsAValidFileAndTakesUnsavedDefaultsForAnythingElse) {
  ScopedUserFolders folders;
  const fs::path file = folders.product_dir() / "config.json";
  const std::string valid = serialize_app_config_pretty(sample_config("from-file"));
  std::string not_utf8 = valid;
  // Replaces the hyphen by the byte ff. The literal is split because a hex escape takes in every
  // hex digit that follows, so it would swallow the f of "file".
  not_utf8.replace(not_utf8.find("from-file"), 9, "from\xff""file");
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool loads;
  };
  const Case cases[] = {
      {"valid", valid, true},
      {"followed by line breaks and blanks", valid + "\r\n\n \t", true},
      {"compact", serialize_app_config(sample_config("from-file")), true},
      {"followed by other text", valid + " x", false},
      {"no file", std::nullopt, false},
      {"empty", "", false},
      {"not JSON", "settings", false},
      {"not UTF-8", not_utf8, false},
      {"a wrong field", R"({"worker_url":1,"device_id":"d","device_name":"n","allowed_roots":[]})", false},
      {"a missing field", R"({"worker_url":"u","device_id":"d","device_name":"n"})", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(folders.config_dir());
    if (c.content) write_text(file, *c.content);
    // Taken after the case's own file is written, so that a difference can come only from
    // load_settings.
    auto before = names_in(folders.config_dir());
    AppConfig loaded = load_settings();
    if (c.loads) {
      EXPECT_EQ(loaded, sample_config("from-file")) << c.name;
    } else {
      EXPECT_EQ(loaded.worker_url, kDefaultWorkerUrl) << c.name;
      EXPECT_NE(loaded.device_id, kDeviceId) << c.name << ": a fresh device id";
      EXPECT_EQ(loaded.device_id.size(), 36u) << c.name;
    }
    EXPECT_EQ(names_in(folders.config_dir()), before) << c.name << ": loading writes nothing";
    // Equal names would not reveal a file rewritten in place, so the content is compared as well.
    if (c.content) {
      EXPECT_EQ(read_text(file), *c.content) << c.name;
    }
  }
}

TEST(SettingsFile, SavedTextIsIndentedByTwoBlanksWithNoFinalLineBreak) {
  ScopedUserFolders folders;
  ASSERT_TRUE(save_settings_file(sample_config()));  // creates the product folder too
  // The golden text holds the default name and id of sample_config(), so changing either one
  // breaks this comparison.
  std::string golden = read_text(fs::path(TESSARUNE_SOURCE_DIR) / "tests/records/golden/config_default.json");
  EXPECT_EQ(read_text(folders.product_dir() / "config.json"), golden);
  EXPECT_EQ(golden.back(), '}');
  EXPECT_EQ(names_in(folders.product_dir()).size(), 1u) << "no temporary file is left";
  EXPECT_EQ(load_settings(), sample_config());
}

TEST(SettingsFile, LegacyFileIsReadAndWrittenBackUntilAProductFileExists) {
  ScopedUserFolders folders;
  const fs::path legacy = folders.legacy_dir() / "config.json";
  write_text(legacy, serialize_app_config_pretty(sample_config("legacy")));
  EXPECT_EQ(load_settings().device_name, "legacy");
  // While there is only a legacy file, the save goes to it and does not start a product file.
  ASSERT_TRUE(save_settings_file(sample_config("saved")));
  EXPECT_EQ(read_text(legacy), serialize_app_config_pretty(sample_config("saved")));
  EXPECT_FALSE(fs::exists(folders.product_dir() / "config.json"));

  // From here on the product file wins, although the legacy one still holds "saved".
  write_text(folders.product_dir() / "config.json", serialize_app_config_pretty(sample_config("product")));
  EXPECT_EQ(load_settings().device_name, "product");
}

TEST(SettingsFile, AFailedSaveLeavesThePreviousFileWhole) {
  ScopedUserFolders folders;
  const fs::path file = folders.product_dir() / "config.json";
  ASSERT_TRUE(save_settings_file(sample_config("before")));
  const std::string previous = read_text(file);
  {
    ScopedFileSizeLimit disk_full(100);  // the new text is far longer
    auto saved = save_settings_file(sample_config("after"));
    ASSERT_FALSE(saved);
    // This is the text of EFBIG, which a write beyond the size limit gives. A disk that is really
    // full would give the text of ENOSPC instead.
    EXPECT_EQ(saved.error(), "File too large");
  }
  EXPECT_EQ(read_text(file), previous);
  EXPECT_EQ(names_in(folders.product_dir()).size(), 1u) << "the partial temporary file is removed";
  EXPECT_EQ(load_settings(), sample_config("before")) << "the next start still finds the settings";
}

TEST(SettingsFile, SaveFailures) {
  {
    ScopedNoUserFolders none;
    EXPECT_EQ(save_settings_file(sample_config()).error(), "No config directory");
  }
  ScopedUserFolders folders;
  // write_text makes the parent folders, so config.json becomes a folder here, and a file cannot
  // take its place.
  write_text(folders.product_dir() / "config.json" / "inside", "");
  EXPECT_EQ(save_settings_file(sample_config()).error(), "Is a directory");
  // The product folder made above has to go before a plain file can take its name.
  fs::remove_all(folders.config_dir());
  write_text(folders.config_dir() / "tessarune", "a file where the folder belongs");
  EXPECT_EQ(save_settings_file(sample_config()).error(), "Not a directory");
}

}  // namespace
}  // namespace tessarune
