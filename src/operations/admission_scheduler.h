#pragma once
// The admission scheduler: which durable operations hold one of the device's four
// execution slots, under which resource claims, and which were last refused and why.
// It lives only in memory, behind the coordinator's scheduler lock; the functions
// here expect the caller to hold that lock and never wait.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "operations/resource_keys.h"

namespace tessarune {

// At most this many operations hold a slot at the same time.
inline constexpr std::size_t kDeviceConcurrencyLimit = 4;

enum class QueueReason { device_concurrency_limit, resource_locked };

std::string_view queue_reason_text(QueueReason reason);

// One refused admission.
struct QueueEntry {
  std::string operation_id;
  ResourceKey resource_key;  // as asked
  std::optional<std::string> blocked_by_operation_id;  // none for the device limit
  QueueReason queue_reason = QueueReason::device_concurrency_limit;

  bool operator==(const QueueEntry&) const = default;
};

struct OperationScheduler {
  std::unordered_map<std::string, ResourceKey> running;  // operation_id -> claim held
  std::vector<QueueEntry> waiting;                       // oldest first, one entry per operation
};

// Admitted with the claim under which the operation now holds its slot, or queued
// with a copy of the entry appended to the waiting list.
struct AdmissionDecision {
  std::optional<ResourceKey> admitted;
  std::optional<QueueEntry> queued;

  bool is_admitted() const { return admitted.has_value(); }
};

// An operation that holds a slot already is admitted again unchanged. Otherwise its
// older waiting entry goes; a shared claim does not overtake an exclusive claim
// waiting for the same key; a claim conflicting with a running one is refused as
// resource_locked; then the device limit decides.
AdmissionDecision try_admit_operation(OperationScheduler& scheduler, std::string operation_id, ResourceKey key);

// The id of a running operation whose claim conflicts with `key`: equal key texts
// (byte for byte) with at least one of the two claims exclusive.
std::optional<std::string> find_resource_conflict(const OperationScheduler& scheduler, const ResourceKey& key);

// Removes the operation's waiting entries; answers whether there were any.
bool remove_waiting_entries(OperationScheduler& scheduler, std::string_view operation_id);

// The waiting operations that would be admitted if they asked again now, oldest
// first: as many as there are free slots, each judged as try_admit_operation would
// judge it with the ones before it admitted. Only these need waking after a release;
// the others would only be refused again.
std::vector<std::string> admittable_waiting_operations(const OperationScheduler& scheduler);

// Whom to wake once `ended_operation_id` has stopped holding or waiting for a slot:
// the admittable waiting operations, then those whose latest refusal named it as
// their blocker, which must ask again to be admitted or to name their blocker now.
// Each at most once, oldest first within each group; the others stay asleep.
std::vector<std::string> waiting_operations_to_wake(const OperationScheduler& scheduler,
                                                    std::string_view ended_operation_id);

}  // namespace tessarune
