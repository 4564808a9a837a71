/*
 * Checks how workspace trust policies are saved, loaded and listed in an SQLite database. Saves
 * take typed values, so store_raw_policy puts in the texts that the parsers refuse. A workspace
 * has to be registered before a policy can be saved for it, which SetUp does for ws_1. Loading
 * reads the row or falls back to the Guarded default, and the view functions report the same
 * errors for an unreadable row.
 */
#include "trust/trust_policy_store.h"

#include <gtest/gtest.h>

#include "harness/query_single_row.h"
#include "platform/clock.h"
#include "trust/trust_policy_lookup.h"
#include "trust/trust_test_support.h"

namespace tessarune {
namespace {

using testing::HarnessFixture;

// Matching is exact: case counts, and an empty text is refused rather than read as a default. The
// error quotes the refused text, such as devices, one letter away from the valid device.
TEST(TrustPolicyTexts, ParseExactlyTheListedTexts) {
  EXPECT_EQ(parse_trust_mode("approve_for_me"), TrustMode::approve_for_me);
  EXPECT_EQ(parse_trust_mode("Guarded").error(), "TRUST_POLICY_INVALID: Unknown trust mode 'Guarded'");
  EXPECT_EQ(parse_trust_mode("").error(), "TRUST_POLICY_INVALID: Unknown trust mode ''");
  EXPECT_EQ(parse_sandbox_scope("allowed_roots"), SandboxScope::allowed_roots);
  EXPECT_EQ(parse_sandbox_scope("devices").error(), "TRUST_POLICY_INVALID: Unknown sandbox scope 'devices'");
  EXPECT_EQ(parse_credential_policy("local_broker"), CredentialPolicy::local_broker);
  EXPECT_EQ(parse_credential_policy("vault").error(), "TRUST_POLICY_INVALID: Unknown credential policy 'vault'");
}

class TrustPolicyStore : public HarnessFixture {
 protected:
  std::filesystem::path root = temp.make_dir("work");
  void SetUp() override { register_workspace("ws_1", "Work", root); }

  // Counts the rows of all workspaces, so it can show both that a load wrote nothing and that a
  // second save added no row.
  std::int64_t row_count() {
    return with_harness_db(db, [](SqliteConnection& connection) -> Result<std::int64_t> {
             auto count = query_single_row(connection, "SELECT COUNT(*) FROM workspace_trust_policies", {},
                                           first_column_int64);
             if (!count) return fail(count.error().display());
             return *count;
           })
        .value();
  }
};

TEST_F(TrustPolicyStore, AWorkspaceWithoutARowIsGuardedWorkspace) {
  auto policy = load_workspace_trust_policy(db, "ws_1", root);
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(*policy, default_workspace_trust_policy("ws_1", root));
  EXPECT_EQ(policy->mode, TrustMode::guarded);
  EXPECT_EQ(policy->sandbox_scope, SandboxScope::workspace);
  EXPECT_EQ(row_count(), 0);  // the default is not written
}

TEST_F(TrustPolicyStore, SavingTwiceKeepsOneRowAndMovesUpdatedAtForward) {
  std::int64_t now = 1'000;
  // The clock reads now by reference, so assigning to it moves the time without waiting. now is
  // declared first so that it outlives the clock.
  ScopedUnixClock clock([&] { return now; });
  auto first = save_workspace_trust_policy(db, "ws_1", TrustMode::full_access, SandboxScope::allowed_roots);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (SavedWorkspaceTrustPolicy{"ws_1", 1'000, TrustMode::full_access, SandboxScope::allowed_roots}));
  now = 2'000;
  auto second = save_workspace_trust_policy(db, "ws_1", TrustMode::approve_for_me, SandboxScope::device);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->updated_at, 2'000);
  EXPECT_EQ(row_count(), 1);
  auto loaded = load_workspace_trust_policy(db, "ws_1", root).value();
  EXPECT_EQ(loaded.mode, TrustMode::approve_for_me);
  EXPECT_EQ(loaded.sandbox_scope, SandboxScope::device);
  EXPECT_EQ(loaded.canonical_root, root);
}

TEST_F(TrustPolicyStore, FailuresAndUnreadableRows) {
  EXPECT_EQ(save_workspace_trust_policy(db, "ws_unknown", TrustMode::guarded, SandboxScope::workspace).error(),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_unknown' is not registered");
  // The refused save must leave no row behind.
  EXPECT_EQ(row_count(), 0);

  struct Case {
    std::string mode, scope, credential, error;
  };
  // The first three cases spoil one column each, which ties each error to its column. The last
  // spoils all three, and the mode's error has to be the one reported.
  for (const Case& c : {Case{"Guarded", "workspace", "local_broker", "TRUST_POLICY_INVALID: Unknown trust mode 'Guarded'"},
                        Case{"full_access", "devices", "local_broker",
                             "TRUST_POLICY_INVALID: Unknown sandbox scope 'devices'"},
                        Case{"full_access", "device", "vault", "TRUST_POLICY_INVALID: Unknown credential policy 'vault'"},
                        Case{"Guarded", "devices", "vault", "TRUST_POLICY_INVALID: Unknown trust mode 'Guarded'"}}) {
    store_raw_policy("ws_1", c.mode, c.scope, c.credential);
    EXPECT_EQ(load_workspace_trust_policy(db, "ws_1", root).error(), c.error);
    EXPECT_EQ(build_workspace_trust_view(db, "ws_1", "Work", root).error(), c.error);
  }

  poison_the_lock();
  EXPECT_EQ(load_workspace_trust_policy(db, "ws_1", root).error(), "DB_LOCK_ERROR: Database mutex poisoned");
  EXPECT_EQ(save_workspace_trust_policy(db, "ws_1", TrustMode::guarded, SandboxScope::workspace).error(),
            "DB_LOCK_ERROR: Database mutex poisoned");
}

TEST_F(TrustPolicyStore, TheReadFailsWhenTheTableIsGone) {
  // The tables are dropped one at a time to show the order of steps in a save. While workspaces is
  // still there the registration check passes and the write fails; once it is gone too, the check
  // fails before the write is reached.
  sql("DROP TABLE workspace_trust_policies");
  // Finding the text at position 0 tests for a prefix and leaves the rest of the message open.
  EXPECT_EQ(load_workspace_trust_policy(db, "ws_1", root).error().rfind("TRUST_POLICY_READ_FAILED: ", 0), 0u);
  EXPECT_EQ(save_workspace_trust_policy(db, "ws_1", TrustMode::guarded, SandboxScope::workspace).error().rfind(
                "TRUST_POLICY_WRITE_FAILED: ", 0),
            0u);
  sql("DROP TABLE workspaces");
  EXPECT_EQ(save_workspace_trust_policy(db, "ws_1", TrustMode::guarded, SandboxScope::workspace).error().rfind(
                "TRUST_POLICY_WORKSPACE_CHECK_FAILED: ", 0),
            0u);
}

TEST_F(TrustPolicyStore, ThePagesListStopsAtTheFirstUnreadablePolicy) {
  // The byte E9 at the end of a text is not valid UTF-8, so the view has to show it as EF BF BD,
  // the replacement character U+FFFD.
  std::filesystem::path odd = temp.path() / "caf\xE9";
  WorkspaceRecord one{.workspace_id = "ws_1", .name = "Work", .canonical_root = root.string()};
  WorkspaceRecord two{.workspace_id = "ws_2", .name = "Odd", .canonical_root = odd.string()};
  WorkspaceRecord three{.workspace_id = "ws_3", .name = "Three", .canonical_root = (temp.path() / "three").string()};
  // Registered with a plain path while the record above holds the odd one, so the root expected in
  // the listing is the record's, not the registered one.
  register_workspace("ws_2", "Odd", temp.path() / "odd");
  register_workspace("ws_3", "Three", temp.path() / "three");
  ASSERT_TRUE(save_workspace_trust_policy(db, "ws_3", TrustMode::full_access, SandboxScope::device));

  EXPECT_TRUE(list_workspace_trust_views(db, {}).value().empty());
  auto listed = list_workspace_trust_views(db, {one, two, three});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0], (WorkspaceTrustPolicyEntry{"ws_1", "Work", root.string(), TrustMode::guarded,
                                                     SandboxScope::workspace, CredentialPolicy::local_broker}));
  EXPECT_EQ((*listed)[1].canonical_root, (temp.path() / "caf\xEF\xBF\xBD").string());  // shown lossily
  EXPECT_EQ((*listed)[2].mode, TrustMode::full_access);

  // ws_1 comes before the bad row and can still be read, but the call returns the error alone and
  // no partial list.
  store_raw_policy("ws_2", "Guarded", "workspace", "local_broker");
  EXPECT_EQ(list_workspace_trust_views(db, {one, two, three}).error(),
            "TRUST_POLICY_INVALID: Unknown trust mode 'Guarded'");
}

}  // namespace
}  // namespace tessarune
