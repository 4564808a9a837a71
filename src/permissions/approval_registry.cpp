/*
 * Keeps approval requests from registration until they are answered, discarded or reset. Each
 * request lives in two maps under the same id: the request itself for listing and the sending end
 * of a one-shot channel for its waiter, each map with its own lock. Registration stores the
 * sending end first and the request second, while removal takes the request first, so a request
 * that can be found already has its channel. No two of the registry's locks are held at once, and
 * channels are used or closed outside them.
 */
#include "permissions/approval_registry.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "permissions/approval_context.h"
#include "permissions/page_safe_scope.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace tessarune {
namespace {

// Removes and returns the entry under `approval_id`, holding `mutex` only for that.
template <class Value>
std::optional<Value> take_entry(std::mutex& mutex, std::unordered_map<std::string, Value>& map,
                                std::string_view approval_id) {
  std::lock_guard lock(mutex);
  auto found = map.find(std::string(approval_id));
  if (found == map.end()) return std::nullopt;
  // Moved out before the erase, so the value outlives its map node and is destroyed by the caller,
  // after the lock is released.
  Value value = std::move(found->second);
  map.erase(found);
  return value;
}

std::optional<PendingApproval> take_pending(ApprovalRegistry& registry, std::string_view approval_id) {
  return take_entry(registry.pending_mutex, registry.pending, approval_id);
}

std::optional<ApprovalAnswerSender> take_responder(ApprovalRegistry& registry, std::string_view approval_id) {
  return take_entry(registry.responders_mutex, registry.responders, approval_id);
}

// Stores the sending end (responders lock), then the request (pending lock); a
// request of a connection that is not open takes its sending end out again.
Result<RegisteredApproval> store_new_request(ApprovalRegistry& registry, ApprovalRequest request) {
  // Id and time are set here for new and reissued requests alike, overwriting what a copied
  // request carried.
  request.approval_id = TRY(random_uuid_v4());
  request.created_at = unix_millis_now();
  // The sequence 0 is provisional; the real one is given under the pending lock. Generation 0
  // marks a request made outside any connection.
  PendingApproval entry{request, 0, current_request_generation().value_or(0), std::nullopt};
  if (const OperationApprovalContext* context = ApprovalContextSlot::current()) entry.operation_id = context->operation_id;
  auto [sender, receiver] = OneShot<ApprovalDecision>::make();
  {
    std::lock_guard lock(registry.responders_mutex);
    // Were the request stored first, an answer arriving in between would take it, find no sending
    // end and leave the waiter without the decision.
    registry.responders.insert_or_assign(request.approval_id, std::move(sender));
  }
  bool stored = false;
  {
    std::lock_guard lock(registry.pending_mutex);
    // Checked under the same lock that opening and resetting take, so the connection cannot change
    // between check and insert. With generation 4 open, a request of generation 3 is refused and
    // one of generation 0 is accepted. After a reset the open generation is 0, which refuses every
    // request that has a nonzero one.
    if (entry.generation == 0 || entry.generation == registry.open_generation) {
      entry.sequence = registry.next_sequence++;
      registry.pending.insert_or_assign(request.approval_id, std::move(entry));
      stored = true;
    }
  }
  if (!stored) {
    take_responder(registry, request.approval_id);
    return fail(std::string(kApprovalConnectionEnded));
  }
  return RegisteredApproval{std::move(request), std::move(receiver)};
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
  // Assigns only the details base of the request, leaving the fields set above as they are.
  static_cast<ApprovalDetails&>(request) = std::move(details);
  request.is_mutation = is_mutation_capability(capability);
  return store_new_request(registry, std::move(request));
}

Result<RegisteredApproval> reissue_approval_request(ApprovalRegistry& registry, const ApprovalRequest& earlier) {
  // The earlier request is copied and keeps its content, but gets a new id, a new place in the
  // order and a new channel.
  return store_new_request(registry, earlier);
}

Result<AnsweredApproval> answer_pending_approval(ApprovalRegistry& registry, std::string_view approval_id,
                                                 ApprovalDecision decision) {
  // Taking the request out decides who answers it: of two answers to one id, the second finds
  // nothing and fails.
  std::optional<PendingApproval> pending = take_pending(registry, approval_id);
  if (!pending) return fail(std::string(kApprovalNotFound));
  ApprovalDecision effective = effective_approval_decision(pending->request.capability, decision);
  // The send happens outside the lock; a waiter that is gone simply drops it.
  if (std::optional<ApprovalAnswerSender> responder = take_responder(registry, approval_id))
    responder->send(effective);
  return AnsweredApproval{std::move(pending->request), pending->generation, effective};
}

void discard_pending_approval(ApprovalRegistry& registry, std::string_view approval_id) {
  take_pending(registry, approval_id);
  // Dropped here, outside the lock: the waiter sees the channel closed.
  std::optional<ApprovalAnswerSender> responder = take_responder(registry, approval_id);
}

void discard_operation_approvals(ApprovalRegistry& registry, std::string_view operation_id) {
  std::vector<std::string> discarded;
  {
    std::lock_guard lock(registry.pending_mutex);
    std::erase_if(registry.pending, [&](const auto& item) {
      // A request registered outside an operation has no operation id, which compares unequal to
      // any text, so it stays.
      if (item.second.operation_id != operation_id) return false;
      discarded.push_back(item.first);
      return true;
    });
  }
  // Dropped outside the lock: each waiter sees its channel closed.
  for (const std::string& approval_id : discarded) take_responder(registry, approval_id);
}

std::vector<ApprovalRequest> list_pending_approvals(ApprovalRegistry& registry) {
  // The pointers lead into the map and hold only under the lock, so the requests are copied before
  // it is released. Sorting by sequence restores registration order, which the unordered map does
  // not keep.
  std::vector<const PendingApproval*> ordered;
  std::vector<ApprovalRequest> requests;
  {
    std::lock_guard lock(registry.pending_mutex);
    ordered.reserve(registry.pending.size());
    for (const auto& [id, pending] : registry.pending) ordered.push_back(&pending);
    std::ranges::sort(ordered, {}, &PendingApproval::sequence);
    requests.reserve(ordered.size());
    for (const PendingApproval* pending : ordered) requests.push_back(pending->request);
  }
  // Only the copies are changed; the stored requests keep their full scope.
  for (ApprovalRequest& request : requests) request.scope = page_safe_grant_scope(std::move(request.scope));
  return requests;
}

void open_approval_connection(ApprovalRegistry& registry, ConnectionGeneration generation) {
  std::lock_guard lock(registry.pending_mutex);
  registry.open_generation = generation;
}

void reset_approval_registry(ApprovalRegistry& registry) {
  {
    std::lock_guard lock(registry.pending_mutex);
    registry.pending.clear();
    // Cleared together with the requests, so a registration of the old connection that already
    // stored its sending end is refused at its generation check and cannot slip in behind the
    // reset.
    registry.open_generation = 0;
  }
  // Declared outside the locked block so that the swapped-out channels outlive the lock.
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
