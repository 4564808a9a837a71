// The product folder as a start-up and the first changes leave it: private to the
// user whatever the umask, and a settings file that could not be read is kept, not
// overwritten without a trace.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mutation/history_index.h"
#include "state/create_app_state.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::MemoryCredentialStore;
using test::read_text;
using test::ScopedUserFolders;
using test::write_text;

// Sets the umask for a scope. The call that sets a mask also returns the one before it, which the
// destructor puts back. The umask belongs to the whole process, so files made by other threads in
// that time are affected too.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : earlier_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(earlier_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t earlier_;
};

// A symbolic link is not followed, so it would show its own mode and not that of its target. The
// mask 07777 drops the file type bits, and a path that cannot be examined gives 0, which equals
// neither of the modes expected below.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// The order of directory entries is unspecified, so the tests check that there is exactly one kept
// file before they use kept[0]. A missing folder makes the iterator throw.
std::vector<fs::path> kept_files(const fs::path& folder) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("config.json.unreadable-")) kept.push_back(entry.path());
  return kept;
}

TEST(ProductFiles, AreTheUsersAloneWhateverTheUmask) {
  // Mask 0 takes no bits away, so private modes must be asked for when the files are made. Mask
  // 022 alone would turn 0666 into 0644, which others can still read.
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    ScopedUserFolders folders;
    ScopedUmask umask(mask);
    AppState state = create_app_state(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(state.harness_db) << state.harness_db.error();
    // Start-up saves no settings, so it is this change that creates config.json for the checks
    // below.
    ASSERT_TRUE(update_worker_settings(state, "https://worker.example.com", "pc"));
    ASSERT_TRUE(save_history_index(folders.history_dir(), {}));

    EXPECT_EQ(mode_of(folders.product_dir()), 0700u) << mask;
    EXPECT_EQ(mode_of(folders.history_dir()), 0700u) << mask;
    // SQLite normally deletes the -wal and -shm files when the last connection closes, so the
    // state has to stay alive until this loop is done.
    for (const char* name : {"config.json", "harness.db", "harness.db-wal", "harness.db-shm", "history/index.json"}) {
      const fs::path file = folders.product_dir() / name;
      ASSERT_TRUE(fs::exists(file)) << name;
      EXPECT_EQ(mode_of(file), 0600u) << name << " under umask " << mask;
    }
  }
}

TEST(ProductFiles, ASettingsFileThatCannotBeReadIsKeptAndReported) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The contents fail for different reasons: the syntax, the type of worker_url, and the encoding,
  // since the byte ff never occurs in UTF-8.
  const Case cases[] = {
      {"not JSON", "{ this is not json"},
      {"a wrong field", R"({"worker_url":1,"device_id":"d","device_name":"n","allowed_roots":[]})"},
      {"not UTF-8", "{\"worker_url\":\"\xff\"}"},
  };
  for (const Case& c : cases) {
    ScopedUserFolders folders;
    const fs::path file = folders.product_dir() / "config.json";
    write_text(file, c.content);

    AppState state = create_app_state(std::make_shared<MemoryCredentialStore>());
    // Looked up before any change is saved, which shows that building the state is enough to set
    // the file aside.
    std::vector<fs::path> kept = kept_files(folders.product_dir());
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(read_text(kept[0]), c.content) << c.name;
    // The page is told once, in the error line it shows.
    std::optional<std::string> notice = snapshot_app_state(state).last_error;
    ASSERT_TRUE(notice) << c.name;
    EXPECT_TRUE(notice->starts_with("Settings file " + file.string() + " could not be read (")) << *notice;
    EXPECT_TRUE(notice->ends_with("); default settings are in use and the file was kept as " + kept[0].string()))
        << *notice;

    // The defaults replace the file at the next change; the kept one stays as it was.
    ASSERT_TRUE(update_worker_settings(state, "https://worker.example.com", "pc"));
    EXPECT_NE(read_text(file), c.content) << c.name;
    EXPECT_EQ(read_text(kept[0]), c.content) << c.name;
    // Still one: the save finds nothing more to set aside.
    EXPECT_EQ(kept_files(folders.product_dir()).size(), 1u) << c.name;
  }
}

TEST(ProductFiles, AMissingOrGoodSettingsFileIsNoNotice) {
  ScopedUserFolders folders;
  AppState fresh = create_app_state(std::make_shared<MemoryCredentialStore>());
  EXPECT_FALSE(snapshot_app_state(fresh).last_error);
  ASSERT_TRUE(update_worker_settings(fresh, "https://worker.example.com", "pc"));
  // The second start reads the file that the first one saved, so this covers a good file, as the
  // first covered a missing one.
  AppState again = create_app_state(std::make_shared<MemoryCredentialStore>());
  EXPECT_FALSE(snapshot_app_state(again).last_error);
  EXPECT_EQ(current_config(again).worker_url, "https://worker.example.com");
  EXPECT_TRUE(kept_files(folders.product_dir()).empty());
}

}  // namespace
}  // namespace tessarune
