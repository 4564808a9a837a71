// The parts of the page's snapshot that are kept between snapshots (the token's
// presence, the change-history index): every snapshot still shows them as they are.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "mutation/history_index.h"
#include "records/change_record.h"
#include "records/record_text.h"
#include "state/app_state.h"
#include "state/bridge_token.h"
#include "state/state_test_support.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::bare_state;
using test::MemoryCredentialStore;

// The memory store, counting the look-ups that reach it.
class CountingCredentialStore final : public CredentialStore {
 public:
  Result<std::string> read_secret(std::string_view service, std::string_view account) override {
    // Counted before the call is passed on, so a look-up that finds nothing counts too.
    ++reads;
    return inner.read_secret(service, account);
  }
  Result<void> write_secret(std::string_view service, std::string_view account, std::string_view label,
                            std::string_view secret) override {
    return inner.write_secret(service, account, label, secret);
  }
  Result<void> delete_secret(std::string_view service, std::string_view account) override {
    return inner.delete_secret(service, account);
  }

  MemoryCredentialStore inner;
  std::atomic<int> reads{0};
};

TEST(SnapshotKeptParts, AFoundTokenIsLookedUpAgainOnlyAfterItIsStoredOrDeleted) {
  test::ScopedUserFolders folders;
  auto store = std::make_shared<CountingCredentialStore>();
  AppState state = bare_state(std::make_shared<MemoryCredentialStore>(), folders.history_dir());
  // bare_state accepts only a MemoryCredentialStore, which the counting store wraps but does not
  // derive from, so it is put in afterwards.
  state.credentials = store;

  EXPECT_FALSE(snapshot_app_state(state).authenticated);
  EXPECT_EQ(store->reads, 0) << "without a login the answer is false either way";

  ASSERT_TRUE(update_github_login(state, "octocat"));
  ASSERT_TRUE(store_bridge_token(*store, test::kTestDeviceId, "tok"));
  struct Step {
    const char* name;
    std::function<void()> change;
    bool authenticated;
    int reads;  // look-ups the snapshot makes
  };
  // The steps build on each other, so their order matters. Storing costs the next snapshot one
  // look-up and the snapshot after it none. After the delete, two snapshots in a row cost one
  // look-up each, because only a found token is remembered. Replacing a token also forces a new
  // look-up, although the answer stays true.
  const Step steps[] = {
      {"stored", [] {}, true, 1},
      {"unchanged", [] {}, true, 0},
      {"deleted", [&] { delete_bridge_token(*store, test::kTestDeviceId); }, false, 1},
      {"a miss is not kept", [] {}, false, 1},
      {"stored again", [&] { ASSERT_TRUE(store_bridge_token(*store, test::kTestDeviceId, "tok2")); }, true, 1},
      {"replaced", [&] { ASSERT_TRUE(store_bridge_token(*store, test::kTestDeviceId, "tok3")); }, true, 1},
      {"kept", [] {}, true, 0},
  };
  for (const Step& step : steps) {
    step.change();
    // Read after the change, so that look-ups made while storing or deleting are not charged to
    // the snapshot.
    const int before = store->reads;
    EXPECT_EQ(snapshot_app_state(state).authenticated, step.authenticated) << step.name;
    EXPECT_EQ(store->reads - before, step.reads) << step.name;
  }
}

ChangeRecord change_record(const char* hex_digit) {
  ChangeRecord change;
  // Only the first character is used: "a" gives chg_ followed by 32 times a, so records made from
  // different digits have different ids.
  change.change_id = "chg_" + std::string(32, hex_digit[0]);
  change.tool = "create_file";
  change.path = "/w/a.txt";
  change.after_sha256 = "ab";
  change.created_at = 5;
  return change;
}

TEST(SnapshotKeptParts, TheHistoryIndexShownIsTheFileAsItIsNow) {
  test::ScopedUserFolders folders;
  const fs::path history = folders.history_dir();
  const fs::path index = history / "index.json";
  fs::create_directories(history);
  AppState state = bare_state(std::make_shared<MemoryCredentialStore>(), history);
  // Makes the text of an index without save_history_index, so that a step can change the file
  // behind the program's back.
  auto text_of = [](const std::vector<ChangeRecord>& records) {
    JsonTextWriter w(JsonLayout::indented);
    (void)write_record_list(w, records, write_change_record);
    return w.text();
  };
  // Written from outside: in place, or renamed into place as a new file.
  auto write_in_place = [&](const std::string& text) { test::write_text(index, text); };
  // A rename puts a different file under the name, while writing in place keeps the same file and
  // changes its content. A kept index has to notice both.
  auto rename_into_place = [&](const std::string& text) {
    test::write_text(history / "outside.tmp", text);
    fs::rename(history / "outside.tmp", index);
  };

  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<ChangeRecord> shown;
  };
  // Each step starts from the file that the one before it left. An index that is missing, is not
  // JSON or is a symbolic link shows as an empty list, not as an error, and the next good save
  // brings the records back.
  const Step steps[] = {
      {"no index", [] {}, {}},
      {"saved", [&] { ASSERT_TRUE(save_history_index(history, {change_record("a")})); }, {change_record("a")}},
      {"unchanged", [] {}, {change_record("a")}},
      {"saved again", [&] { ASSERT_TRUE(save_history_index(history, {change_record("b")})); }, {change_record("b")}},
      {"rewritten in place", [&] { write_in_place(text_of({change_record("c"), change_record("b")})); },
       {change_record("c"), change_record("b")}},
      {"renamed into place", [&] { rename_into_place(text_of({change_record("d")})); }, {change_record("d")}},
      {"not json", [&] { write_in_place("not json"); }, {}},
      {"removed", [&] { fs::remove(index); }, {}},
      {"a link", [&] {
         test::write_text(history / "elsewhere.json", text_of({change_record("e")}));
         // The link can be made only because the step before removed index.json. Its target holds
         // a valid record, so the empty list expected here comes from the link not being followed,
         // not from bad content.
         fs::create_symlink(history / "elsewhere.json", index);
       },
       {}},
      {"saved over the link", [&] { ASSERT_TRUE(save_history_index(history, {change_record("f")})); },
       {change_record("f")}},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(snapshot_app_state(state).change_history, step.shown) << step.name;
    // The first snapshot had to notice the change. This second one, with nothing changed in
    // between, may use what was kept and must still agree with a direct read of the file.
    EXPECT_EQ(snapshot_app_state(state).change_history, load_history_index(history)) << step.name;
  }
}

}  // namespace
}  // namespace tessarune
