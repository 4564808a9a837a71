#include "support/busy_wait_watch.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

namespace tessarune::testing {
namespace {

std::atomic<BusyWaitWatch*> active_watch{nullptr};
int (*system_sleep)(sqlite3_vfs*, int) = nullptr;

}  // namespace

BusyWaitWatch::BusyWaitWatch() {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  BusyWaitWatch* none = nullptr;
  if (vfs == nullptr || !active_watch.compare_exchange_strong(none, this)) std::abort();  // one at a time
  // The default layer's own record: every connection, open or opened later, sleeps
  // through it.
  system_sleep = vfs->xSleep;
  vfs->xSleep = &BusyWaitWatch::sleep_and_count;
}

BusyWaitWatch::~BusyWaitWatch() {
  sqlite3_vfs_find(nullptr)->xSleep = system_sleep;
  active_watch.store(nullptr);
}

// Counted as the sleep begins: the connection has found the lock taken and waits.
int BusyWaitWatch::sleep_and_count(sqlite3_vfs* vfs, int microseconds) {
  if (BusyWaitWatch* watch = active_watch.load()) {
    {
      std::lock_guard lock(watch->mutex_);
      watch->total_ += std::chrono::microseconds(microseconds);
      watch->sleeps_.emplace_back(microseconds);
    }
    watch->slept_.notify_all();
  }
  return system_sleep(vfs, microseconds);
}

std::chrono::microseconds BusyWaitWatch::slept() {
  std::lock_guard lock(mutex_);
  return total_;
}

std::vector<std::chrono::microseconds> BusyWaitWatch::sleeps() {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

bool BusyWaitWatch::wait_for_sleep_beyond(std::chrono::microseconds total, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return slept_.wait_for(lock, timeout, [&] { return total_ > total; });
}

}  // namespace tessarune::testing
