#pragma once
// The meeting point of a tool call that waits for the user and the page where the
// user answers: the pending approval requests, the one-shot answer channel of each,
// and the short-lived operation grants that approvals inside durable operations
// leave behind. Created once at start-up and shared by every request task.
//
// Each of the three parts has its own mutex and no function holds two of them at
// once: register takes responders then pending; answer and discard take pending
// then responders; reset takes pending, responders, then grants.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "permissions/approval_decision.h"
#include "permissions/request_connection.h"
#include "platform/runtime/one_shot.h"
#include "records/approval_request.h"
#include "records/capability.h"
#include "records/grant_scope.h"
#include "records/result.h"

namespace tessarune {

using ApprovalAnswerSender = OneShot<ApprovalDecision>::Sender;
using ApprovalAnswerReceiver = OneShot<ApprovalDecision>::Receiver;

// A permission for one request and capability of one durable operation, valid for
// 60,000 ms after created_at. It never leaves the registry.
struct OperationGrant {
  GrantScope scope;
  std::string operation_id;
  std::string request_id;
  std::int64_t created_at = 0;  // Unix milliseconds
  Capability capability = Capability::get_device_info;
};

// A pending request with what the registry keeps beside it.
struct PendingApproval {
  ApprovalRequest request;
  std::uint64_t sequence = 0;  // registration order
  // The connection of the request that asked (0: none), and its durable operation.
  ConnectionGeneration generation = 0;
  std::optional<std::string> operation_id;
};

// Use the functions below; they keep the lock order described above.
struct ApprovalRegistry {
  std::mutex responders_mutex;
  std::unordered_map<std::string, ApprovalAnswerSender> responders;  // by approval_id
  std::mutex pending_mutex;
  std::unordered_map<std::string, PendingApproval> pending;  // by approval_id
  std::uint64_t next_sequence = 0;
  // The connection whose requests may ask the user now (0: none). Requests of any
  // other connection are refused; requests outside a connection are not checked.
  ConnectionGeneration open_generation = 0;
  std::mutex grants_mutex;
  std::vector<OperationGrant> operation_grants;  // in insertion order
};

using SharedApprovalRegistry = std::shared_ptr<ApprovalRegistry>;

SharedApprovalRegistry create_approval_registry();

// A registered request and the receiving end of its answer.
struct RegisteredApproval {
  ApprovalRequest request;
  ApprovalAnswerReceiver receiver;
};

inline constexpr std::string_view kApprovalConnectionEnded =
    "CONNECTION_CLOSED: The connection this request came on has ended";

// Makes the request (new approval_id, created_at now, tool_name and is_mutation from
// the capability), stores its answer channel's sending end, then the request as
// pending, with the calling task's connection and durable operation. Fails when no
// random identifier can be made, and with "CONNECTION_CLOSED: The connection this
// request came on has ended" for a task whose connection is not the open one.
Result<RegisteredApproval> register_approval_request(ApprovalRegistry& registry, Capability capability,
                                                     std::string target, GrantScope scope, std::string request_id,
                                                     std::string requester_login, ApprovalDetails details);

// Registers a new request with every field of `earlier` except approval_id and
// created_at, which are new. The earlier entry is left as it is.
Result<RegisteredApproval> reissue_approval_request(ApprovalRegistry& registry, const ApprovalRequest& earlier);

inline constexpr std::string_view kApprovalNotFound = "Approval request not found or already handled";

// The answered request and the decision that was sent to its waiter.
struct AnsweredApproval {
  ApprovalRequest request;
  // The connection of the request that asked (0: none): a session grant made of the
  // answer belongs to it.
  ConnectionGeneration generation = 0;
  // The user's decision as it takes effect: allow_session for run_command becomes
  // allow_once (a command is never granted for the session). Make a session grant
  // only when this is allow_session.
  ApprovalDecision decision = ApprovalDecision::deny;
};

// Removes the pending request and sends the decision to its waiter, if one is left.
// Fails with "Approval request not found or already handled" when no such request
// is pending; nothing changes then.
Result<AnsweredApproval> answer_pending_approval(ApprovalRegistry& registry, std::string_view approval_id,
                                                 ApprovalDecision decision);

// Removes the pending request and drops its answer channel, so a waiter still
// listening sees it closed. Unknown ids are ignored.
void discard_pending_approval(ApprovalRegistry& registry, std::string_view approval_id);

// Discards every pending request of the durable operation (it has ended: nobody
// must be asked about it any more).
void discard_operation_approvals(ApprovalRegistry& registry, std::string_view operation_id);

// Copies of the pending requests, oldest first, ready for the page: a scope path
// that is no valid UTF-8 is given with its invalid bytes replaced, so the page's
// state can always be written.
std::vector<ApprovalRequest> list_pending_approvals(ApprovalRegistry& registry);

// From now on the requests of this connection may ask the user.
void open_approval_connection(ApprovalRegistry& registry, ConnectionGeneration generation);

// Empties the pending requests, drops every answer channel (each waiter ends as
// unavailable), empties the operation grants and closes the open connection: its
// requests can no longer ask. Harmless when called again.
void reset_approval_registry(ApprovalRegistry& registry);

}  // namespace tessarune
