#pragma once
// "bridge-state" from many request tasks at once, without one full snapshot per
// change: while one task takes the snapshot and emits it, the others only mark the
// state as changed, and the emitting task goes round once more with the state as it
// is by then. The page always ends up with the latest state; a burst of changes
// costs a few events, not one each.

#include <atomic>
#include <functional>
#include <mutex>

namespace tessarune {

class CoalescedStateEvents {
 public:
  // `emit_latest` snapshots the state and emits it; it runs on this thread or on the
  // thread of a task that is emitting already.
  void publish(const std::function<void()>& emit_latest) {
    changed_.store(true);
    for (;;) {
      std::unique_lock emitting(emitting_, std::try_to_lock);
      if (!emitting) return;  // the emitting task will see the change
      while (changed_.exchange(false)) emit_latest();
      emitting.unlock();
      // A change marked just before the unlock found the lock taken: take it up.
      if (!changed_.load()) return;
    }
  }

 private:
  std::atomic<bool> changed_{false};
  std::mutex emitting_;
};

}  // namespace tessarune
