#pragma once
// Sees SQLite connections of this process wait for a lock that another connection
// holds: SQLite's busy handler sleeps between tries through the default file system
// layer, whose sleep this watch counts while it lives. Tests hold a lock until a
// call is seen waiting on it, instead of for a time they hope is long enough.
//
// One watch at a time; make it before, and drop it after, the threads that use
// SQLite under it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

struct sqlite3_vfs;

namespace tessarune::testing {

class BusyWaitWatch {
 public:
  BusyWaitWatch();
  ~BusyWaitWatch();
  BusyWaitWatch(const BusyWaitWatch&) = delete;
  BusyWaitWatch& operator=(const BusyWaitWatch&) = delete;

  // How long the busy waits so far have begun sleeping, all together.
  std::chrono::microseconds slept();
  // Each sleep begun so far, in the order begun.
  std::vector<std::chrono::microseconds> sleeps();
  // Waits until the busy waits of all connections together have begun sleeping for
  // more than `total` (zero: any sleep at all); false after `timeout`. A call that
  // gives up after its busy timeout has slept exactly that long, so a sleep beyond
  // it shows its next try waiting.
  bool wait_for_sleep_beyond(std::chrono::microseconds total,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  static int sleep_and_count(sqlite3_vfs* vfs, int microseconds);

  std::mutex mutex_;
  std::condition_variable slept_;
  std::chrono::microseconds total_{0};
  std::vector<std::chrono::microseconds> sleeps_;
};

}  // namespace tessarune::testing
