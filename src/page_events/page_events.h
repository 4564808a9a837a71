#pragma once
// Events to the page ("bridge-state", "bridge-activity", "activity-event"). The window
// shell and the headless driver each implement this; the core only emits.

#include <memory>
#include <string>
#include <string_view>

namespace tessarune {

class PageEvents {
 public:
  virtual ~PageEvents() = default;
  // Delivers `payload_json` (one JSON text) under the event name. Fire and forget:
  // callable from any thread, never blocks the caller; a failed delivery is dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// The handle that the bridge, the tool executor and the page commands hold.
using PageEventsHandle = std::shared_ptr<PageEvents>;

// Drops every event (for callers that have no page).
class NoPageEvents final : public PageEvents {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace tessarune
