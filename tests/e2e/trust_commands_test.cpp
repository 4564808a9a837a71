// The workspace trust commands end to end on the driver's own harness database,
// with workspaces registered in it directly.

#include "e2e/e2e_support.h"
#include "harness/query_single_row.h"
#include "support/workspace_rows.h"

namespace tessarune::testing {
namespace {

class TrustCommands : public HeadlessTest {
 protected:
  std::filesystem::path database() const { return product_dir() / "harness.db"; }
  std::int64_t stored_policy_count() {
    SqliteConnection db = open_database_file(database());
    auto count = query_single_row(db, "SELECT COUNT(*) FROM workspace_trust_policies", {}, first_column_int64);
    return count ? *count : -1;
  }
};

TEST_F(TrustCommands, SetsPoliciesUnderTheResolvedWorkspaceAndListsThem) {
  std::filesystem::create_directories(work_dir() / "roots" / "alpha");
  std::filesystem::create_directories(work_dir() / "elsewhere" / "beta");
  const std::string alpha = (work_dir() / "roots" / "alpha").string();
  const std::string beta = (work_dir() / "elsewhere" / "beta").string();
  HeadlessProcess& headless = start();
  ok_of(headless.call("add_allowed_root", {{"path", (work_dir() / "roots").string()}}));
  EXPECT_EQ(ok_of(headless.call("list_workspace_trust_policies")), JsonValue::array());
  {
    SqliteConnection db = open_database_file(database());
    insert_workspace_row(db, {"ws_alpha", "Alpha", alpha, "1700000002"});
    insert_workspace_row(db, {"ws_beta", "Beta", beta, "1700000001"});
  }

  // A folder path names the workspace; the policy is stored under its id.
  JsonValue entry = ok_of(headless.call(
      "set_workspace_trust_policy",
      {{"workspaceId", "roots/alpha/"}, {"mode", "full_access"}, {"sandboxScope", "allowed_roots"}}));
  EXPECT_EQ(entry, JsonValue({{"workspace_id", "ws_alpha"},
                              {"workspace_name", "Alpha"},
                              {"canonical_root", alpha},
                              {"mode", "full_access"},
                              {"sandbox_scope", "allowed_roots"},
                              {"credential_policy", "local_broker"}}));
  entry = ok_of(headless.call("set_workspace_trust_policy",
                              {{"workspaceId", "ws_alpha"}, {"mode", "approve_for_me"}, {"sandboxScope", "device"}}));
  EXPECT_EQ(entry["mode"], "approve_for_me");

  EXPECT_EQ(error_of(headless.call("set_workspace_trust_policy",
                                   {{"workspaceId", "ws_none"}, {"mode", "guarded"}, {"sandboxScope", "workspace"}})),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry");
  EXPECT_EQ(error_of(headless.call("set_workspace_trust_policy",
                                   {{"workspaceId", "ws_beta"}, {"mode", "guarded"}, {"sandboxScope", "workspace"}})),
            "WORKSPACE_NOT_ACCESSIBLE: PATH_OUTSIDE_ALLOWED_ROOT: Workspace path '" + beta +
                "' is outside configured Allowed Roots");
  EXPECT_TRUE(error_of(headless.call("set_workspace_trust_policy",
                                     {{"workspaceId", "ws_alpha"}, {"mode", "guarded"}, {"sandboxScope", "all"}}))
                  .starts_with("Invalid argument 'sandboxScope'"));

  // Most recently seen first; a workspace without a stored policy shows the default.
  JsonValue listed = ok_of(headless.call("list_workspace_trust_policies"));
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0]["workspace_id"], "ws_alpha");
  EXPECT_EQ(listed[0]["mode"], "approve_for_me");
  EXPECT_EQ(listed[0]["sandbox_scope"], "device");
  EXPECT_EQ(listed[1]["workspace_id"], "ws_beta");
  EXPECT_EQ(listed[1]["mode"], "guarded");
  EXPECT_EQ(listed[1]["sandbox_scope"], "workspace");
  EXPECT_EQ(headless.finish(), 0);

  SqliteConnection db = open_database_file(database());
  auto stored = query_single_row(db, "SELECT workspace_id || ' ' || mode || ' ' || sandbox_scope FROM "
                                     "workspace_trust_policies", {}, first_column_text);
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(*stored, "ws_alpha approve_for_me device");
  EXPECT_EQ(stored_policy_count(), 1);
}

TEST_F(TrustCommands, AnswerTheStoredFailureWhenTheDatabaseDidNotOpen) {
  // Without a user folder there is no place for the database.
  HeadlessOptions options = user_options({{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}});
  process_ = std::make_unique<HeadlessProcess>(options);
  const std::string unavailable = "PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory";
  EXPECT_EQ(error_of(process_->call("list_workspace_trust_policies")), unavailable);
  EXPECT_EQ(error_of(process_->call("set_workspace_trust_policy",
                                    {{"workspaceId", "ws_a"}, {"mode", "guarded"}, {"sandboxScope", "workspace"}})),
            unavailable);
  // The other commands work without it.
  EXPECT_EQ(ok_of(process_->call("get_state"))["connection_state"], "disconnected");
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
