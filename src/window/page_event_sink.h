#pragma once
// Events to the page: a script run in the page's main frame, on the main loop.

#include <memory>

#include <webkit2/webkit2.h>

#include "page_events/page_events.h"

namespace tessarune {

// The view that events go to; set and cleared on the main thread only.
struct PageTarget {
  WebKitWebView* view = nullptr;
};

// Delivers each event to the target's page from any thread, without blocking: the
// delivery is queued on the main loop. Events whose payload is not valid UTF-8, or
// that arrive while there is no page, are dropped.
class WebViewPageEvents final : public PageEvents {
 public:
  explicit WebViewPageEvents(std::shared_ptr<PageTarget> target) : target_(std::move(target)) {}
  void emit(std::string_view event, std::string payload_json) override;

 private:
  std::shared_ptr<PageTarget> target_;
};

}  // namespace tessarune
