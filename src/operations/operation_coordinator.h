#pragma once
// The operation coordinator: the operations store with everything the pending
// operations of this process share besides it: the admission scheduler behind its
// lock, the wake-ups of the operations waiting for admission, and the cancellation
// and mutation-boundary registries. One is built at start-up and shared by handle.
//
// Locks: the store's, the scheduler's and each registry's are each taken alone and
// released before another is taken; none is held across a wait or a message send.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "operations/admission_scheduler.h"
#include "operations/admission_wakeups.h"
#include "operations/operation_store.h"
#include "operations/purge_batcher.h"
#include "platform/runtime/operation_controls.h"
#include "platform/runtime/poisonable_mutex.h"
#include "records/json/value.h"
#include "records/operation_messages.h"
#include "records/result.h"

namespace tessarune {

// How long after the user's approval an operation keeps trying to be admitted again.
inline constexpr std::chrono::milliseconds kApprovalResumeWindow{60000};

struct CoordinatorTimings {
  std::chrono::milliseconds approval_resume_window = kApprovalResumeWindow;
  // A finish refused because the store is busy is tried this many times in all,
  // with a delay doubling from the first to the longest between attempts.
  int finish_attempts = 8;
  std::chrono::milliseconds first_finish_retry_delay{50};
  std::chrono::milliseconds longest_finish_retry_delay{1000};
  // How long the purge asked for after an operation ends waits for others to join it.
  std::chrono::milliseconds purge_delay = PurgeBatcher::kDelay;
};

// Where a pending operation's "operation_state" messages go (the connection's
// outbound queue). Never fails; a message for a closed queue is lost.
using OperationStatusSink = std::function<void(const OperationStateMessage&)>;

class OperationCoordinator {
 public:
  explicit OperationCoordinator(SharedOperationStore store, CoordinatorTimings timings = {})
      : store_(std::move(store)),
        timings_(timings),
        purges_([store = store_](std::int64_t now) { if (store) (void)store->purge_operations(now); },
                timings.purge_delay) {}

  const SharedOperationStore& store() const { return store_; }
  PoisonableMutex<OperationScheduler>& scheduler() { return scheduler_; }
  AdmissionWakeups& admission_wakeups() { return admission_wakeups_; }
  const std::shared_ptr<CancellationRegistry>& cancellations() const { return cancellations_; }
  const std::shared_ptr<MutationBoundaryRegistry>& mutation_boundaries() const { return mutation_boundaries_; }
  const CoordinatorTimings& timings() const { return timings_; }
  // Where an ended operation asks for old operations to be purged; its result is ignored.
  PurgeBatcher& purges() { return purges_; }

  // How many changes to operations have been made from outside their own tasks (a
  // cancel from the Worker), each counted once it is written. A task that finds the
  // count unchanged since just before its own latest store call knows that the record
  // that call gave it is still the stored one.
  std::uint64_t outside_changes() const { return outside_changes_.load(std::memory_order_acquire); }
  void count_outside_change() { outside_changes_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  SharedOperationStore store_;
  CoordinatorTimings timings_;
  std::atomic<std::uint64_t> outside_changes_{0};
  PurgeBatcher purges_;
  PoisonableMutex<OperationScheduler> scheduler_;
  AdmissionWakeups admission_wakeups_;
  std::shared_ptr<CancellationRegistry> cancellations_ = std::make_shared<CancellationRegistry>();
  std::shared_ptr<MutationBoundaryRegistry> mutation_boundaries_ = std::make_shared<MutationBoundaryRegistry>();
};

using SharedOperationCoordinator = std::shared_ptr<OperationCoordinator>;

// No slot held, nothing waiting, empty registries.
SharedOperationCoordinator build_operation_coordinator(SharedOperationStore store, CoordinatorTimings timings = {});

// The stored operation; "OPERATION_NOT_FOUND: Operation '<id>' not found" when there
// is none; the store's error text unchanged.
Result<OperationRecord> load_operation(OperationCoordinator& coordinator, std::string_view operation_id);

// The wake-up of one operation waiting for admission, taken before it asks, so that
// a release between a refusal and the wait is not missed.
class AdmissionTicket {
 public:
  explicit AdmissionTicket(std::shared_ptr<WakeSignal> signal) : signal_(std::move(signal)), ticket_(signal_->ticket()) {}
  // Until a release or withdrawal makes the operation admittable.
  void wait() { signal_->wait(ticket_); }
  // The same, or until the deadline; answers whether it was woken.
  bool wait_until(std::chrono::steady_clock::time_point deadline) { return signal_->wait_until(ticket_, deadline); }

 private:
  std::shared_ptr<WakeSignal> signal_;
  std::uint64_t ticket_;
};
AdmissionTicket take_admission_ticket(OperationCoordinator& coordinator, std::string_view operation_id);

// One admission attempt under the scheduler lock, after take_admission_ticket. A
// poisoned lock: "SCHEDULER_UNAVAILABLE: scheduler lock poisoned".
Result<AdmissionDecision> attempt_admission(OperationCoordinator& coordinator, const std::string& operation_id,
                                            const ResourceKey& key);

// Gives the operation's slot back (if it holds one) and wakes the waiting
// operations that can be admitted now and those whose latest refusal named it (each
// is admitted or reports its blocker anew). A poisoned lock leaves the slot and
// wakes every waiter.
void release_operation_slot(OperationCoordinator& coordinator, std::string_view operation_id);

// For an operation that stops waiting for admission without being admitted:
// removes its waiting entries, so that a claim it no longer waits with holds
// nobody back, and wakes those that this lets in and those that it held back.
void withdraw_from_waiting(OperationCoordinator& coordinator, std::string_view operation_id);

// The checked fields of an "operation_dispatch".
struct DispatchedOperation {
  std::string operation_id;
  std::string request_id;
  std::string action;
  JsonValue params;  // null when the message had none
  std::string request_fingerprint;
  std::int64_t created_at = 0;
  std::uint32_t protocol_version = 1;
};

// Records the operation idempotently by (device, request_id); a new one is moved on
// to queued at `queue_at` in the same commit (see OperationStore::create_operation).
Result<OperationCreateOutcome> create_dispatched_operation(OperationCoordinator& coordinator,
                                                          const DispatchedOperation& dispatched,
                                                          std::string device_id,
                                                          std::optional<std::string> workspace_id,
                                                          std::optional<std::string> task_id,
                                                          std::int64_t queue_at);

// A cancel from the Worker. A terminal operation is answered unchanged; a pending
// one that is not running is cancelled in the store (then old operations are
// purged); a running one is answered as it is while its token or boundary, when it
// has one, carries the cancel to the running action.
Result<OperationRecord> cancel_operation(OperationCoordinator& coordinator, const std::string& operation_id);

}  // namespace tessarune
