#include "permissions/approval_registry.h"

#include <optional>
#include <utility>

#include "permissions/page_safe_scope.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace tessarune {
namespace {

// Stores the sending end (responders lock), then the request (pending lock).
Result<RegisteredApproval> store_new_request(ApprovalRegistry& registry, ApprovalRequest request) {
  request.approval_id = TRY(random_uuid_v4());
  request.created_at = unix_millis_now();
  auto [sender, receiver] = OneShot<ApprovalDecision>::make();
  {
    std::lock_guard lock(registry.responders_mutex);
    registry.responders.insert_or_assign(request.approval_id, std::move(sender));
  }
  {
    std::lock_guard lock(registry.pending_mutex);
    registry.pending.insert_or_assign(request.approval_id, request);
  }
  return RegisteredApproval{std::move(request), std::move(receiver)};
}

// Removes and returns the entry under `approval_id`, holding `mutex` only for that.
template <class Value>
std::optional<Value> take_entry(std::mutex& mutex, std::unordered_map<std::string, Value>& map,
                                std::string_view approval_id) {
  std::lock_guard lock(mutex);
  auto found = map.find(std::string(approval_id));
  if (found == map.end()) return std::nullopt;
  Value value = std::move(found->second);
  map.erase(found);
  return value;
}

std::optional<ApprovalRequest> take_pending(ApprovalRegistry& registry, std::string_view approval_id) {
  return take_entry(registry.pending_mutex, registry.pending, approval_id);
}

std::optional<ApprovalAnswerSender> take_responder(ApprovalRegistry& registry, std::string_view approval_id) {
  return take_entry(registry.responders_mutex, registry.responders, approval_id);
}

}  // namespace

SharedApprovalRegistry create_approval_registry() { return std::make_shared<ApprovalRegistry>(); }

Result<RegisteredApproval> register_approval_request(ApprovalRegistry& registry, Capability capability,
                                                     std::string target, GrantScope scope, std::string request_id,
                                                     std::string requester_login, ApprovalDetails details) {
  ApprovalRequest request;
  request.request_id = std::move(request_id);
  request.capability = capability;
  request.tool_name = std::string(capability_name(capability));
  request.target = std::move(target);
  request.scope = std::move(scope);
  request.requester_login = std::move(requester_login);
  static_cast<ApprovalDetails&>(request) = std::move(details);
  request.is_mutation = is_mutation_capability(capability);
  return store_new_request(registry, std::move(request));
}

Result<RegisteredApproval> reissue_approval_request(ApprovalRegistry& registry, const ApprovalRequest& earlier) {
  return store_new_request(registry, earlier);
}

Result<AnsweredApproval> answer_pending_approval(ApprovalRegistry& registry, std::string_view approval_id,
                                                 ApprovalDecision decision) {
  std::optional<ApprovalRequest> request = take_pending(registry, approval_id);
  if (!request) return fail(std::string(kApprovalNotFound));
  ApprovalDecision effective = effective_approval_decision(request->capability, decision);
  // The send happens outside the lock; a waiter that is gone simply drops it.
  if (std::optional<ApprovalAnswerSender> responder = take_responder(registry, approval_id))
    responder->send(effective);
  return AnsweredApproval{std::move(*request), effective};
}

void discard_pending_approval(ApprovalRegistry& registry, std::string_view approval_id) {
  take_pending(registry, approval_id);
  // Dropped here, outside the lock: the waiter sees the channel closed.
  std::optional<ApprovalAnswerSender> responder = take_responder(registry, approval_id);
}

std::vector<ApprovalRequest> list_pending_approvals(ApprovalRegistry& registry) {
  std::vector<ApprovalRequest> requests;
  {
    std::lock_guard lock(registry.pending_mutex);
    requests.reserve(registry.pending.size());
    for (const auto& [id, request] : registry.pending) requests.push_back(request);
  }
  for (ApprovalRequest& request : requests) request.scope = page_safe_grant_scope(std::move(request.scope));
  return requests;
}

void reset_approval_registry(ApprovalRegistry& registry) {
  {
    std::lock_guard lock(registry.pending_mutex);
    registry.pending.clear();
  }
  std::unordered_map<std::string, ApprovalAnswerSender> dropped;
  {
    std::lock_guard lock(registry.responders_mutex);
    dropped.swap(registry.responders);
  }
  dropped.clear();  // closes every answer channel, outside the lock
  std::lock_guard lock(registry.grants_mutex);
  registry.operation_grants.clear();
}

}  // namespace tessarune
