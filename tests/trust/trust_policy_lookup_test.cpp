/*
 * Checks which policy and folders a request is confined to, given its workspace context and the
 * Allowed Roots passed in. resolve_trust_policy reports trouble as an error; resolve_request_trust
 * turns that error into a Guarded scope with an activity text, or into no scope when no workspace
 * is known. The tests set up rows through the fixture and read them back through these functions,
 * and some then try single paths against the resulting authority.
 */
#include "trust/trust_policy_lookup.h"

#include <gtest/gtest.h>

#include "trust/effective_roots.h"
#include "trust/trust_policy_store.h"
#include "trust/trust_test_support.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using testing::HarnessFixture;

class TrustPolicyLookup : public HarnessFixture {
 protected:
  fs::path root = temp.make_dir("work");
  fs::path other_root = temp.make_dir("other");
  // Has to see what is done through the fixture's db: tests save policies and poison the lock
  // there and read the effect here. The Result type lets a failed open be passed in the same
  // place.
  Result<HarnessDb> harness = db;
  RequestWorkspaceContext in_work{"ws_1", std::nullopt, root.string(), false};

  void SetUp() override { register_workspace("ws_1", "Work", root); }
};

TEST_F(TrustPolicyLookup, NoWorkspaceOrNoStorage) {
  // A task without a workspace is no error: there is no policy to look up, so both functions
  // succeed with no scope.
  RequestWorkspaceContext task_only{std::nullopt, "task_1", std::nullopt, false};
  EXPECT_EQ(resolve_trust_policy(harness, task_only, {}).value(), std::nullopt);
  // The mark in the context is enough to give the error; the harness itself works here.
  RequestWorkspaceContext unavailable{std::nullopt, std::nullopt, std::nullopt, true};
  EXPECT_EQ(resolve_trust_policy(harness, unavailable, {}).error(),
            "TRUST_POLICY_STORAGE_UNAVAILABLE: Harness storage is unavailable");

  RequestTrust trust = resolve_request_trust(harness, unavailable, {root.string()});
  EXPECT_FALSE(trust.scope);  // no workspace is known, so none can be confined to
  EXPECT_EQ(trust.fail_closed_activity,
            "TRUST_POLICY_FAIL_CLOSED: TRUST_POLICY_STORAGE_UNAVAILABLE: Harness storage is unavailable; using "
            "Guarded behavior");
  RequestTrust none = resolve_request_trust(harness, task_only, {});
  EXPECT_FALSE(none.scope);
  EXPECT_FALSE(none.fail_closed_activity);
}

// other_root is offered too but has to be left out, because the default scope is the workspace and
// not the Allowed Roots.
TEST_F(TrustPolicyLookup, AWorkspaceWithoutAPolicyIsConfinedToItsRoot) {
  auto scope = resolve_trust_policy(harness, in_work, {root.string(), other_root.string()});
  ASSERT_TRUE(scope) << scope.error();
  ASSERT_TRUE(*scope);
  EXPECT_EQ((*scope)->policy, default_workspace_trust_policy("ws_1", root));
  EXPECT_EQ((*scope)->authority.roots, std::vector<fs::path>{root});
  EXPECT_EQ((*scope)->authority.workspace_root, root);
}

TEST_F(TrustPolicyLookup, AnAllowedRootsPolicyFollowsTheRootsAtTheTimeOfTheCall) {
  ASSERT_TRUE(save_workspace_trust_policy(db, "ws_1", TrustMode::approve_for_me, SandboxScope::allowed_roots));
  auto before = resolve_trust_policy(harness, in_work, {root.string()}).value();
  EXPECT_EQ(before->authority.roots, std::vector<fs::path>{root});
  // The same saved row gives two roots now: the save stored only the kind of scope, and the
  // folders come from the list passed in.
  auto after = resolve_trust_policy(harness, in_work, {root.string(), other_root.string()}).value();
  EXPECT_EQ(after->authority.roots, (std::vector<fs::path>{root, other_root}));
  EXPECT_EQ(after->policy.mode, TrustMode::approve_for_me);
}

TEST_F(TrustPolicyLookup, FailuresFallBackToTheWorkspacesGuardedScope) {
  // An unreadable stored policy: never the wider reach of every Allowed Root.
  store_raw_policy("ws_1", "full", "allowed_roots", "local_broker");
  EXPECT_EQ(resolve_trust_policy(harness, in_work, {root.string(), other_root.string()}).error(),
            "TRUST_POLICY_INVALID: Unknown trust mode 'full'");
  // The stored scope would have covered both folders. Since the mode cannot be read, that scope is
  // not used either: a file in other_root is refused and one in root is admitted.
  RequestTrust trust = resolve_request_trust(harness, in_work, {root.string(), other_root.string()});
  ASSERT_TRUE(trust.scope);
  EXPECT_EQ(trust.scope->policy.mode, TrustMode::guarded);
  EXPECT_EQ(trust.scope->authority.roots, std::vector<fs::path>{root});
  EXPECT_EQ(trust.fail_closed_activity,
            "TRUST_POLICY_FAIL_CLOSED: TRUST_POLICY_INVALID: Unknown trust mode 'full'; using Guarded behavior");
  EXPECT_FALSE(resolve_path_in_scope(trust.scope->authority, other_root / "a.txt"));
  EXPECT_TRUE(resolve_path_in_scope(trust.scope->authority, root / "a.txt"));

  // A workspace folder deleted since registration: its scope cannot be built, and
  // the fail-closed scope admits no path at all.
  fs::path gone = temp.make_dir("gone");
  register_workspace("ws_gone", "Gone", gone);
  // Removed only after registration, so the workspace is known while its folder cannot be
  // resolved.
  fs::remove(gone);
  RequestWorkspaceContext in_gone{"ws_gone", std::nullopt, gone.string(), false};
  EXPECT_EQ(resolve_trust_policy(harness, in_gone, {root.string()}).error(),
            "SCOPE_CONFIG_INVALID: Directory '" + gone.string() +
                "' cannot be resolved: No such file or directory (os error 2)");
  RequestTrust closed = resolve_request_trust(harness, in_gone, {root.string()});
  ASSERT_TRUE(closed.scope);
  EXPECT_TRUE(closed.scope->authority.roots.empty());
  EXPECT_FALSE(resolve_path_in_scope(closed.scope->authority, root / "a.txt"));
  EXPECT_FALSE(resolve_path_in_scope(closed.scope->authority, gone / "a.txt"));
  // The call's roots are still the workspace's own, so that resolving the workspace
  // tells why its folder cannot be used.
  poll_executor_in_trust_scope(*closed.scope, [&] {
    EXPECT_EQ(list_effective_roots({root.string()}), std::vector<std::string>{gone.string()});
  });

  // A lock that is poisoned.
  poison_the_lock();
  EXPECT_EQ(resolve_trust_policy(harness, in_work, {}).error(), "DB_LOCK_ERROR: Database mutex poisoned");
  Result<HarnessDb> failed_open = fail("PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory");
  // A failed open reaches the caller with its own text unchanged.
  EXPECT_EQ(resolve_trust_policy(failed_open, in_work, {}).error(),
            "PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory");
}

}  // namespace
}  // namespace tessarune
