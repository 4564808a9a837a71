#pragma once
// The harness lock held by a thread of its own, for tests of what waits for it.

#include <future>
#include <stdexcept>
#include <thread>

#include "harness/db_open.h"

namespace tessarune::test {

// Holds the harness lock on a thread of its own until released; every harness
// operation waits meanwhile. With `poison`, the holder then throws, which poisons it.
class HeldHarnessLock {
 public:
  explicit HeldHarnessLock(const HarnessDb& db, bool poison = false) {
    holder_ = std::thread([this, db, poison] {
      (void)db.connection->run([&](SqliteConnection&) -> bool {
        held_.set_value();
        release_.get_future().wait();
        if (poison) throw std::runtime_error("boom");
        return true;
      });
    });
    held_.get_future().wait();
  }
  ~HeldHarnessLock() { release(); }
  HeldHarnessLock(const HeldHarnessLock&) = delete;
  HeldHarnessLock& operator=(const HeldHarnessLock&) = delete;
  void release() {
    if (!holder_.joinable()) return;
    release_.set_value();
    holder_.join();
  }

 private:
  std::promise<void> held_;
  std::promise<void> release_;
  std::thread holder_;
};

}  // namespace tessarune::test
