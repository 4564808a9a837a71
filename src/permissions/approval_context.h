#pragma once
// The approval context of a durable operation's tool call: the operation's
// identifier, the operation coordinator's lifecycle check and approval hooks, and
// the registries in which the operation received operation grants. The
// coordinator builds the callbacks; the decision engine and the approval wait
// call them. A call outside a durable operation has no context: no operation
// grants, no lifecycle check, no hooks.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "permissions/approval_registry.h"
#include "permissions/decision_sink.h"
#include "platform/runtime/task_local.h"
#include "records/approval_request.h"
#include "records/result.h"

namespace tessarune {

// Called before a call is allowed: success to proceed, or the refusal text.
using OperationLifecycleCheck = std::function<Result<void>()>;
// Called with a copy of the request before the wait for the user begins (the
// operation waits for approval and gives its running slot back); an error ends the
// wait at once.
using ApprovalWaitingHook = std::function<Result<void>(ApprovalRequest request)>;

// What the coordinator answers after the user approved.
enum class ApprovalResumeAnswer : std::uint8_t {
  proceed,    // the operation was admitted again: the call goes on
  ask_again,  // the approval went stale: put a fresh request to the user
};
// Called with a copy of the approved request and the approval time (Unix ms); it
// may block until the operation is admitted again.
using ApprovalApprovedHook = std::function<Result<ApprovalResumeAnswer>(ApprovalRequest request, std::int64_t approved_at)>;

// The registries holding operation grants of one operation (one entry per approval).
struct GrantedRegistryList {
  std::mutex mutex;
  std::vector<SharedApprovalRegistry> registries;
};
using SharedGrantedRegistryList = std::shared_ptr<GrantedRegistryList>;

struct OperationApprovalContext {
  std::string operation_id;
  OperationLifecycleCheck lifecycle_check;
  ApprovalWaitingHook on_waiting;
  ApprovalApprovedHook on_approved;
  SharedGrantedRegistryList granted_registries;
};

using ApprovalContextSlot = TaskLocal<OperationApprovalContext>;

// A copy of the installed context, or none.
std::optional<OperationApprovalContext> current_approval_context();

// Notes that the operation received an operation grant in `registry`.
void note_granted_registry(const OperationApprovalContext& context, SharedApprovalRegistry registry);

// Revokes the operation's grants in every registry it received one in.
void revoke_granted_operation_grants(const OperationApprovalContext& context);

// What run_in_approval_scope returns: the body's output and the latest decision
// recorded while it ran (none when nothing was recorded).
template <class Output>
struct ApprovalScopeResult {
  Output output;
  std::optional<TrustDecision> decision;
};

// Runs `body` (a tool call) with a fresh decision sink installed and, inside it, the
// operation's approval context. When the body ends, normally or by an exception,
// the operation's grants are revoked in every registry that holds one, before the
// context and the sink are removed.
template <class Body>
auto run_in_approval_scope(std::string operation_id, OperationLifecycleCheck lifecycle_check,
                           ApprovalWaitingHook on_waiting, ApprovalApprovedHook on_approved,
                           SharedGrantedRegistryList granted_registries, Body&& body)
    -> ApprovalScopeResult<std::invoke_result_t<Body>> {
  using Output = std::invoke_result_t<Body>;
  DecisionSink sink = std::make_shared<DecisionSinkCell>();
  if (!granted_registries) granted_registries = std::make_shared<GrantedRegistryList>();
  std::optional<Output> output;
  {
    DecisionSinkSlot::Scope sink_scope(sink);
    ApprovalContextSlot::Scope context_scope(OperationApprovalContext{std::move(operation_id),
                                                                      std::move(lifecycle_check),
                                                                      std::move(on_waiting), std::move(on_approved),
                                                                      std::move(granted_registries)});
    struct RevokeOnExit {
      const OperationApprovalContext& context;
      ~RevokeOnExit() { revoke_granted_operation_grants(context); }
    } revoke_on_exit{context_scope.value()};
    output.emplace(std::forward<Body>(body)());
  }
  return {std::move(*output), recorded_trust_decision(sink)};
}

}  // namespace tessarune
