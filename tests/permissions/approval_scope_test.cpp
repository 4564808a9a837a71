/*
 * Checks that state set up for one operation lasts only as long as the callable handed to
 * run_in_approval_scope. The scope fills per-thread slots, runs the callable, hands back its
 * return value with the last trust decision recorded inside, and empties the slots again.
 * Operation grants follow the same lifetime: registries noted on the current context lose the
 * operation's grants on normal return and on an exception alike. The last test nests a trust scope
 * in an approval scope and starts a second thread to show that neither reaches it.
 */
#include "permissions/approval_context.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "permissions/decision_sink.h"
#include "permissions/operation_grants.h"
#include "permissions/permission_test_support.h"
#include "platform/clock.h"
#include "trust/trust_scope.h"

namespace tessarune {
namespace {

using C = Capability;
using testing::describe;

// Fixes the first three fields so that describe begins with ask|guarded|routine, which leaves the
// text and the source as the only parts a test can see change.
TrustDecision decision(std::string text, std::string source) {
  return TrustDecision{PermissionPolicy::ask, TrustMode::guarded, RiskClass::routine, std::move(text),
                       std::move(source)};
}

TEST(ApprovalScope, ReturnsTheLatestRecordAndRestoresTheSlots) {
  EXPECT_EQ(ApprovalContextSlot::current(), nullptr);
  auto scoped = run_in_approval_scope("op-1", nullptr, nullptr, nullptr, nullptr, [] {
    EXPECT_EQ(current_approval_context()->operation_id, "op-1");
    amend_trust_decision("denied", "operation_lifecycle");  // nothing recorded yet: no effect
    record_trust_decision(decision("approval_required", "interactive_approval"));
    record_trust_decision(decision("allowed", "base_policy"));
    // The amendment rewrites the newer record's text and source: allowed|base_policy becomes
    // denied|operation_lifecycle, while policy, mode and risk keep their recorded values.
    amend_trust_decision("denied", "operation_lifecycle");
    return 5;
  });
  EXPECT_EQ(scoped.output, 5);
  EXPECT_EQ(describe(scoped.decision), "ask|guarded|routine|denied|operation_lifecycle");
  EXPECT_EQ(ApprovalContextSlot::current(), nullptr);
  EXPECT_EQ(DecisionSinkSlot::current(), nullptr);

  auto nothing = run_in_approval_scope("op-2", nullptr, nullptr, nullptr, nullptr, [] { return 0; });
  EXPECT_FALSE(nothing.decision);
  record_trust_decision(decision("allowed", "base_policy"));  // outside a sink: dropped, no crash
}

TEST(ApprovalScope, GrantsAreRevokedWhenTheCallEndsOrIsCancelled) {
  auto registry = create_approval_registry();
  auto other_registry = create_approval_registry();
  // Must run inside an approval scope, because it dereferences the current context. Adding the
  // grant and noting the registry are separate steps; the second ties the registry to the scope
  // whose end revokes the grant.
  auto grant_in = [](const SharedApprovalRegistry& target) {
    add_operation_grant(*target, "op-1", "req-1", C::get_device_info, GrantScope::device(), unix_millis_now());
    note_granted_registry(*current_approval_context(), target);
  };
  // Differs from the other grants only in its operation id, so its survival shows that revocation
  // goes by operation and does not clear the registry.
  add_operation_grant(*registry, "op-2", "req-1", C::get_device_info, GrantScope::device(), unix_millis_now());

  run_in_approval_scope("op-1", nullptr, nullptr, nullptr, nullptr, [&] {
    grant_in(registry);
    grant_in(other_registry);
    EXPECT_TRUE(find_operation_grant(*registry, "op-1", "req-1", C::get_device_info, std::nullopt));
    return 0;
  });
  EXPECT_FALSE(find_operation_grant(*registry, "op-1", "req-1", C::get_device_info, std::nullopt));
  EXPECT_FALSE(find_operation_grant(*other_registry, "op-1", "req-1", C::get_device_info, std::nullopt));
  EXPECT_TRUE(find_operation_grant(*registry, "op-2", "req-1", C::get_device_info, std::nullopt));

  // A call that ends by an exception (a cancelled call) revokes them too.
  EXPECT_THROW(run_in_approval_scope("op-1", nullptr, nullptr, nullptr, nullptr,
                                     [&]() -> int {
                                       grant_in(registry);
                                       throw std::runtime_error("cancelled");
                                     }),
               std::runtime_error);
  EXPECT_FALSE(find_operation_grant(*registry, "op-1", "req-1", C::get_device_info, std::nullopt));
  EXPECT_EQ(ApprovalContextSlot::current(), nullptr);
}

TEST(TrustScopeSlot, IsSeenOnlyByTheCallsOwnThread) {
  TrustScope scope;
  scope.policy = default_workspace_trust_policy("ws_1", "/w");
  scope.policy.mode = TrustMode::full_access;
  EXPECT_FALSE(current_trust_scope());
  // Each flag starts at the opposite of its expected value, so the test fails if the callable or
  // the helper thread never runs.
  bool seen_inside = false;
  bool seen_by_helper = true;
  bool context_seen_by_helper = true;
  run_in_approval_scope("op-1", nullptr, nullptr, nullptr, nullptr, [&] {
    return poll_executor_in_trust_scope(scope, [&] {
      seen_inside = current_trust_scope().has_value() && current_trust_scope()->policy.mode == TrustMode::full_access;
      std::thread helper([&] {
        seen_by_helper = current_trust_scope().has_value();
        context_seen_by_helper = current_approval_context().has_value();
      });
      helper.join();
      return 0;
    });
  });
  EXPECT_TRUE(seen_inside);
  EXPECT_FALSE(seen_by_helper);
  EXPECT_FALSE(context_seen_by_helper);
  EXPECT_FALSE(current_trust_scope());
}

}  // namespace
}  // namespace tessarune
