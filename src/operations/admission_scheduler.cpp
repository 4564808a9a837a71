/*
 * Decides whether an operation may run now or must wait, using the scheduler's map of running
 * operations with their keys and its ordered list of waiting entries. try_admit_operation is the
 * step that admits or queues. When an operation has ended, the wake functions only name the
 * waiting ones worth trying; they change nothing, so each of those has to ask again through
 * try_admit_operation.
 */
#include "operations/admission_scheduler.h"

#include <algorithm>
#include <utility>

namespace tessarune {
namespace {

// The entry goes to the back, so an operation that asks again and still cannot run loses its
// earlier place. The decision carries its own copy, which later changes to the list do not touch.
AdmissionDecision queue(OperationScheduler& scheduler, QueueEntry entry) {
  scheduler.waiting.push_back(entry);
  return AdmissionDecision{std::nullopt, std::move(entry)};
}

// The oldest waiting exclusive claim on the same key text, other than the one of
// `asking` (an operation's own entry goes before it asks again).
const QueueEntry* waiting_exclusive_claim(const OperationScheduler& scheduler, const ResourceKey& key,
                                          std::string_view asking = {}) {
  for (const QueueEntry& entry : scheduler.waiting) {
    if (entry.resource_key.exclusive && entry.resource_key.key == key.key && entry.operation_id != asking)
      return &entry;
  }
  return nullptr;
}

// Two shared claims on one key can be held together; one exclusive side is enough to make them
// conflict.
bool claims_conflict(const ResourceKey& held, const ResourceKey& asked) {
  return held.key == asked.key && (held.exclusive || asked.exclusive);
}

}  // namespace

std::string_view queue_reason_text(QueueReason reason) {
  switch (reason) {
    case QueueReason::device_concurrency_limit:
      return "device_concurrency_limit";
    case QueueReason::resource_locked:
      return "resource_locked";
  }
  return "device_concurrency_limit";
}

// When several shared holders block an exclusive claim, only the first one met is named.
std::optional<std::string> find_resource_conflict(const OperationScheduler& scheduler, const ResourceKey& key) {
  for (const auto& [operation_id, held] : scheduler.running) {
    if (claims_conflict(held, key)) return operation_id;
  }
  return std::nullopt;
}

std::vector<std::string> admittable_waiting_operations(const OperationScheduler& scheduler) {
  std::vector<std::string> admittable;
  // This test also protects the unsigned subtraction below, which would wrap round if more
  // operations ran than the limit allows.
  if (scheduler.running.size() >= kDeviceConcurrencyLimit) return admittable;
  std::size_t free_slots = kDeviceConcurrencyLimit - scheduler.running.size();
  // Starts with the running keys and gains the key of each operation picked, so that the picks can
  // all run together and not just one by one.
  std::vector<ResourceKey> held;
  for (const auto& [operation_id, key] : scheduler.running) held.push_back(key);
  for (const QueueEntry& entry : scheduler.waiting) {
    if (free_slots == 0) break;
    const ResourceKey& key = entry.resource_key;
    // A shared claim gives way to a waiting exclusive one wherever that stands in the list. With
    // shared A before exclusive B on a free key, A is passed over and B is picked; otherwise a
    // steady flow of shared claims could keep B out.
    if (!key.exclusive && waiting_exclusive_claim(scheduler, key, entry.operation_id)) continue;
    if (std::ranges::any_of(held, [&](const ResourceKey& other) { return claims_conflict(other, key); })) continue;
    if (std::ranges::find(admittable, entry.operation_id) != admittable.end()) continue;
    admittable.push_back(entry.operation_id);
    held.push_back(key);
    --free_slots;
  }
  return admittable;
}

std::vector<std::string> waiting_operations_to_wake(const OperationScheduler& scheduler,
                                                    std::string_view ended_operation_id) {
  std::vector<std::string> woken = admittable_waiting_operations(scheduler);
  // Adds those that named the ended operation as their blocker even if they cannot run yet, so
  // that asking again records their present blocker. Entries waiting only for a slot have no
  // blocker and never equal the id.
  for (const QueueEntry& entry : scheduler.waiting) {
    if (entry.blocked_by_operation_id != ended_operation_id) continue;
    if (std::ranges::find(woken, entry.operation_id) == woken.end()) woken.push_back(entry.operation_id);
  }
  return woken;
}

bool remove_waiting_entries(OperationScheduler& scheduler, std::string_view operation_id) {
  auto removed = std::remove_if(scheduler.waiting.begin(), scheduler.waiting.end(),
                                [&](const QueueEntry& entry) { return entry.operation_id == operation_id; });
  // Must be read before the erase, which invalidates the iterator.
  bool any = removed != scheduler.waiting.end();
  scheduler.waiting.erase(removed, scheduler.waiting.end());
  return any;
}

AdmissionDecision try_admit_operation(OperationScheduler& scheduler, std::string operation_id, ResourceKey key) {
  // A running operation that asks again gets the key it already holds; the newly passed key is
  // ignored and no second slot is taken.
  if (auto held = scheduler.running.find(operation_id); held != scheduler.running.end())
    return AdmissionDecision{held->second, std::nullopt};

  // Without this, an old exclusive entry of the same operation would hold back its own new shared
  // request.
  remove_waiting_entries(scheduler, operation_id);

  // An exclusive request skips this test and is checked against running operations only.
  if (!key.exclusive) {
    if (const QueueEntry* exclusive = waiting_exclusive_claim(scheduler, key)) {
      std::string blocker = exclusive->operation_id;
      return queue(scheduler, {std::move(operation_id), std::move(key), std::move(blocker),
                               QueueReason::resource_locked});
    }
  }
  if (std::optional<std::string> blocker = find_resource_conflict(scheduler, key))
    return queue(scheduler, {std::move(operation_id), std::move(key), std::move(blocker),
                             QueueReason::resource_locked});

  // Key conflicts are settled first, so the concurrency reason below means that the key was free
  // and only a slot was lacking.
  if (scheduler.running.size() < kDeviceConcurrencyLimit) {
    // The key is copied into the map because the next line moves it into the decision.
    scheduler.running.emplace(std::move(operation_id), key);
    return AdmissionDecision{std::move(key), std::nullopt};
  }
  return queue(scheduler,
               {std::move(operation_id), std::move(key), std::nullopt, QueueReason::device_concurrency_limit});
}

}  // namespace tessarune
