#pragma once
// A page that records every event it is sent, for tests to wait on and inspect.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "page_events/page_events.h"

namespace tessarune::testing {

struct PageEvent {
  std::string name;
  std::string payload;
};

class RecordingPageEvents final : public PageEvents {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::move(payload_json)});
    }
    changed_.notify_all();
  }

  std::vector<PageEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `done(events)` holds; answers whether it did before the time ran out.
  bool wait_until(const std::function<bool(const std::vector<PageEvent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }

  // Waits for an event of that name whose payload contains `needle`.
  bool wait_for(std::string_view name, std::string_view needle,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_until(
        [&](const std::vector<PageEvent>& events) {
          for (const PageEvent& event : events) {
            if (event.name == name && event.payload.find(needle) != std::string::npos) return true;
          }
          return false;
        },
        timeout);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<PageEvent> events_;
};

}  // namespace tessarune::testing
