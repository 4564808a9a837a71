#pragma once
// What a cancel from the Worker reaches while a durable operation runs: the
// cancellation token of a running run_command and the commit boundary of a running
// file mutation. The operation task registers them under the operation's id in the
// coordinator's registries and installs them in task-local slots, where the command
// runner and the file writer find them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/runtime/poisonable_mutex.h"
#include "platform/runtime/task_local.h"
#include "platform/runtime/wake_signal.h"
#include "records/result.h"

namespace tessarune {

// Two shared parts: the flag, set once by the first cancel, and the signal that the
// first cancel fires. A waiter takes a ticket, tests the flag, then waits.
struct CancellationToken {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WakeSignal> cancel_signal = std::make_shared<WakeSignal>();

  // Sets the flag; only the cancel that set it wakes the waiters. Answers whether
  // this call set it.
  bool cancel() const;
  bool is_cancelled() const { return cancelled->load(); }
};

// The commit point of one file mutation, moved only by compare-and-set.
enum class MutationBoundaryState : std::uint8_t {
  open = 0,              // nothing written yet
  cancel_requested = 1,  // a cancel came first: the mutation must not commit
  committed = 2,         // the writer passed its commit point
  written = 3,           // the file is written
};

using MutationBoundary = std::shared_ptr<std::atomic<std::uint8_t>>;

// The file mutations that run behind a commit boundary: patch_file, write_file and
// create_file (create_directory has none).
inline bool is_file_mutation(std::string_view action) {
  return action == "patch_file" || action == "write_file" || action == "create_file";
}

inline MutationBoundary make_mutation_boundary() {
  return std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(MutationBoundaryState::open));
}

// Open -> cancel_requested; a committed or written boundary stays as it is.
// Answers whether the cancel took the boundary.
bool request_mutation_cancel(const MutationBoundary& boundary);

// A file mutation's point of no return, just before its rename: open -> committed;
// committed or written pass as they are; a boundary a cancel took fails with
// "MUTATION_CANCELLED_BEFORE_COMMIT: Operation was cancelled before the mutation commit
// boundary", any other value with "MUTATION_BOUNDARY_INVALID: Unknown mutation commit
// boundary state".
Result<void> commit_mutation_boundary(const MutationBoundary& boundary);
// After the rename: committed -> written.
void mark_mutation_written(const MutationBoundary& boundary);

// What the command runner watches while a durable run_command runs.
struct OperationControls {
  CancellationToken token;
};

struct MutationBoundaryTag;
using OperationControlsSlot = TaskLocal<OperationControls>;
using MutationBoundarySlot = TaskLocal<MutationBoundary, MutationBoundaryTag>;

// The installed values; none outside a durable operation's call that needs them.
std::optional<OperationControls> current_operation_controls();
std::optional<MutationBoundary> current_mutation_boundary();

template <class Value>
using OperationRegistry = PoisonableMutex<std::unordered_map<std::string, Value>>;
using CancellationRegistry = OperationRegistry<CancellationToken>;
using MutationBoundaryRegistry = OperationRegistry<MutationBoundary>;

// One registration in a registry, removed again when the guard goes (the entry is
// left alone when the registry's lock is poisoned). An empty guard does nothing.
template <class Value>
class OperationRegistration {
 public:
  OperationRegistration() = default;
  OperationRegistration(std::shared_ptr<OperationRegistry<Value>> registry, std::string operation_id)
      : registry_(std::move(registry)), operation_id_(std::move(operation_id)) {}
  OperationRegistration(OperationRegistration&& other) noexcept
      : registry_(std::move(other.registry_)), operation_id_(std::move(other.operation_id_)) {}
  OperationRegistration& operator=(OperationRegistration&& other) noexcept {
    if (this != &other) {
      release();
      registry_ = std::move(other.registry_);
      operation_id_ = std::move(other.operation_id_);
    }
    return *this;
  }
  OperationRegistration(const OperationRegistration&) = delete;
  OperationRegistration& operator=(const OperationRegistration&) = delete;
  ~OperationRegistration() { release(); }

  void release() {
    if (!registry_) return;
    (void)registry_->run([&](auto& map) { map.erase(operation_id_); });
    registry_.reset();
  }

 private:
  std::shared_ptr<OperationRegistry<Value>> registry_;
  std::string operation_id_;
};

using CancellationRegistration = OperationRegistration<CancellationToken>;
using MutationBoundaryRegistration = OperationRegistration<MutationBoundary>;

// Inserts (replacing any older entry) and answers the guard that removes it; none
// when the registry's lock is poisoned.
template <class Value>
std::optional<OperationRegistration<Value>> register_operation(
    const std::shared_ptr<OperationRegistry<Value>>& registry, const std::string& operation_id, Value value) {
  auto inserted = registry->run([&](auto& map) { map.insert_or_assign(operation_id, std::move(value)); });
  if (!inserted) return std::nullopt;
  return OperationRegistration<Value>(registry, operation_id);
}

}  // namespace tessarune
