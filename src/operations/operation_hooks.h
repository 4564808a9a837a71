#pragma once
// The lifecycle hooks of one durable operation, which the decision engine calls
// while the operation's tool call is judged: the call is allowed (the operation
// starts running), the user is being asked (it gives its slot back), the user
// approved (it must be admitted again, within the resume window).

#include <cstdint>
#include <memory>
#include <string>

#include "operations/operation_coordinator.h"
#include "permissions/approval_context.h"

namespace tessarune {

// An "operation_state" message of the operation in `state`, with the record's
// protocol version and side-effect state and the claim's key text.
OperationStateMessage operation_state_message(const OperationRecord& record, OperationState state,
                                              std::int64_t updated_at, const ResourceKey& key);
// The queued message of a refused admission: reason, blocker and key from the entry.
OperationStateMessage queued_state_message(const OperationRecord& record, std::int64_t updated_at,
                                           const QueueEntry& entry);

// Queued or approved: moved to running (one running message). Running: nothing.
// Created or waiting_approval: INVALID_AUTHORIZED_STATE. Terminal: OPERATION_TERMINAL.
// With `likely` (the state the caller last saw), the move from it is tried first and
// the operation is read only when it is no longer there.
Result<void> begin_authorized_execution(OperationCoordinator& coordinator, const std::string& operation_id,
                                        const ResourceKey& key, const OperationStatusSink& sink,
                                        std::optional<OperationState> likely = std::nullopt);

// Queued: moved to waiting_approval; waiting_approval: stays. Either way the
// waiting_approval message goes out, then the slot is given back. Completes at once.
Result<void> wait_for_approval(OperationCoordinator& coordinator, const std::string& operation_id,
                               const ResourceKey& key, const OperationStatusSink& sink);

// After the user's approval at `approved_at` (Unix ms): waiting_approval moves to
// approved; then the operation is admitted again (running, answer false), or queued
// until a release, or, once the resume window has passed without a slot, put back
// to waiting_approval without a slot (answer true: ask the user again). An operation
// that became terminal meanwhile holds no slot or waiting entry afterwards and ends
// the hook with "OPERATION_TERMINAL: ...".
Result<bool> resume_after_approval(OperationCoordinator& coordinator, const std::string& operation_id,
                                   const ResourceKey& key, std::int64_t approved_at,
                                   const OperationStatusSink& sink);

// What the operation task installs for the decision engine: the three hooks bound
// to the operation, its claim, the coordinator and the status sink, and the list of
// registries that hold its operation grants.
struct OperationLifecycleHooks {
  std::string operation_id;
  OperationLifecycleCheck begin;
  ApprovalWaitingHook wait;
  ApprovalApprovedHook resume;
  SharedGrantedRegistryList granted_registries;
};

// `admitted_state` is the state the operation was read in once it held its slot.
OperationLifecycleHooks make_operation_lifecycle_hooks(SharedOperationCoordinator coordinator,
                                                       std::string operation_id, ResourceKey key,
                                                       OperationStatusSink sink,
                                                       std::optional<OperationState> admitted_state = std::nullopt);

}  // namespace tessarune
