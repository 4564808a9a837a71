#pragma once
// The syncs of the commit flusher (fdatasync of the database's write-ahead log), held
// back or failed by a test through the file-sync seam, for as long as this lives.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file_sync.h"

namespace tessarune::testing {

class ControlledSyncs {
 public:
  ControlledSyncs()
      : seam_([this](int) -> Result<void> {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return !held_ || failure_; });
          if (failure_) return fail(*failure_);
          return {};
        }) {}
  ~ControlledSyncs() { release(); }

  // Every sync waits from now on, until release() or fail_with().
  void hold() {
    set([&] { held_ = true; });
  }
  void release() {
    set([&] { held_ = false; });
  }
  // Every sync from now on (and every one held) fails with `text`.
  void fail_with(std::string text) {
    set([&] { failure_ = std::move(text); });
  }

 private:
  void set(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::optional<std::string> failure_;
  ScopedFileSync seam_;
};

}  // namespace tessarune::testing
