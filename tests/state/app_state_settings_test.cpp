// The settings operations of the application state and the page's snapshot.

#include <gtest/gtest.h>

#include "mutation/history_index.h"
#include "state/app_state.h"
#include "state/bridge_token.h"
#include "state/settings_file.h"
#include "state/state_test_support.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::bare_state;
using test::MemoryCredentialStore;
using test::read_text;

class AppStateSettingsTest : public ::testing::Test {
 protected:
  test::ScopedUserFolders folders;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  AppState state = bare_state(store, folders.history_dir());
  fs::path settings_file = folders.product_dir() / "config.json";

  // The operation's answer is the settings in memory and in the file.
  void expect_saved(const Result<AppConfig>& answer, const char* label) {
    ASSERT_TRUE(answer) << label << ": " << answer.error();
    EXPECT_EQ(*answer, current_config(state)) << label;
    EXPECT_EQ(read_text(settings_file), serialize_app_config_pretty(*answer)) << label;
  }
};

TEST_F(AppStateSettingsTest, EachOperationChangesTheSettingsAndRewritesTheFile) {
  expect_saved(update_worker_settings(state, "https://worker.example", "laptop"), "worker");
  EXPECT_EQ(current_config(state).worker_url, "https://worker.example");
  EXPECT_EQ(current_config(state).device_name, "laptop");
  expect_saved(update_github_login(state, "octocat"), "login");
  EXPECT_EQ(current_config(state).github_login, "octocat");
  expect_saved(clear_github_login(state), "clear login");
  EXPECT_EQ(current_config(state).github_login, std::nullopt);

  // Roots: appended in order, kept once, removed by equal text; every call saves.
  struct Step {
    bool add;
    const char* root;
    std::vector<std::string> roots;
  };
  const Step steps[] = {
      {true, "/w/a", {"/w/a"}},
      {true, "/w/b", {"/w/a", "/w/b"}},
      {true, "/w/a", {"/w/a", "/w/b"}},
      {true, "/w/a/", {"/w/a", "/w/b", "/w/a/"}},
      {false, "/w/a", {"/w/b", "/w/a/"}},
      {false, "/w/absent", {"/w/b", "/w/a/"}},
  };
  for (const Step& s : steps) {
    fs::remove(settings_file);
    auto answer = s.add ? add_allowed_root_to_settings(state, s.root) : remove_allowed_root_from_settings(state, s.root);
    expect_saved(answer, s.root);
    EXPECT_EQ(current_config(state).allowed_roots, s.roots) << s.root;
  }
  EXPECT_EQ(load_settings(), current_config(state)) << "the next start reads what was saved";
}

TEST_F(AppStateSettingsTest, AFailedSaveKeepsTheChangeInMemory) {
  fs::create_directories(settings_file / "inside");  // a folder where the file belongs
  EXPECT_EQ(update_worker_settings(state, "https://new.example", "laptop").error(), "Is a directory");
  EXPECT_EQ(current_config(state).worker_url, "https://new.example");
  EXPECT_EQ(update_permission_policy(state, Capability::read_file, PermissionPolicy::deny).error(), "Is a directory");
  EXPECT_EQ(current_config(state).permissions.policy(Capability::read_file), PermissionPolicy::deny);

  fs::remove_all(settings_file);
  ASSERT_TRUE(add_allowed_root_to_settings(state, "/w"));
  AppConfig saved = load_settings();
  EXPECT_EQ(saved.worker_url, "https://new.example") << "the next successful save carries the earlier change";
  EXPECT_EQ(saved.permissions.policy(Capability::read_file), PermissionPolicy::deny);
}

TEST_F(AppStateSettingsTest, PermissionPolicyAnswersASnapshot) {
  auto snapshot = update_permission_policy(state, Capability::run_command, PermissionPolicy::allow);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->config.permissions.policy(Capability::run_command), PermissionPolicy::allow);
  EXPECT_EQ(snapshot->config, current_config(state));
  EXPECT_EQ(read_text(settings_file), serialize_app_config_pretty(snapshot->config));
}

TEST_F(AppStateSettingsTest, AuthenticatedNeedsATokenAndALogin) {
  struct Case {
    bool token;
    bool login;
    bool authenticated;
  };
  for (Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}, Case{false, false, false}}) {
    delete_bridge_token(*store, test::kTestDeviceId);
    if (c.token) {
      ASSERT_TRUE(store_bridge_token(*store, test::kTestDeviceId, "tok"));
    }
    ASSERT_TRUE(c.login ? update_github_login(state, "octocat") : clear_github_login(state));
    EXPECT_EQ(snapshot_app_state(state).authenticated, c.authenticated) << c.token << c.login;
  }
}

TEST_F(AppStateSettingsTest, SnapshotCopiesTheStateAndReadsTheHistoryIndex) {
  ChangeRecord change;
  change.change_id = "chg_0123456789abcdef0123456789abcdef";
  change.tool = "create_file";
  change.path = "/w/a.txt";
  change.after_sha256 = "ab";
  change.created_at = 5;
  EXPECT_TRUE(snapshot_app_state(state).change_history.empty()) << "no index yet";
  fs::create_directories(folders.history_dir());
  ASSERT_TRUE(save_history_index(folders.history_dir(), {change}));
  SessionGrant grant;
  grant.id = "g";
  add_session_grant(state, grant);
  set_connection_state(state, ConnectionState::reconnecting, "Connection lost");
  auto pending = register_approval_request(*state.approvals, Capability::write_file, "/w/a", GrantScope::device(),
                                           "req", "octocat", {});
  ASSERT_TRUE(pending);

  BridgeState snapshot = snapshot_app_state(state);
  EXPECT_EQ(snapshot.config, current_config(state));
  EXPECT_EQ(snapshot.connection_state, ConnectionState::reconnecting);
  EXPECT_EQ(snapshot.last_error, "Connection lost");
  ASSERT_EQ(snapshot.session_grants.size(), 1u);
  EXPECT_EQ(snapshot.session_grants[0].id, "g");
  ASSERT_EQ(snapshot.pending_approvals.size(), 1u);
  EXPECT_EQ(snapshot.pending_approvals[0].approval_id, pending->request.approval_id);
  EXPECT_EQ(snapshot.change_history, std::vector<ChangeRecord>{change});
  EXPECT_TRUE(serialize_bridge_state(snapshot));
}

}  // namespace
}  // namespace tessarune
