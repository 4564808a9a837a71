#pragma once
// What the session does with one text frame from the Worker: a frame that is no JSON
// becomes an error activity; "command", "operation_dispatch" and "operation_control"
// reach their handlers; anything else is ignored.

#include <string_view>

#include "bridge/bridge_host.h"
#include "operations/outbound/outbound_queue.h"
#include "page_events/page_events.h"

namespace tessarune {

void handle_inbound_text(std::string_view text, PageEvents& events, BridgeHost& host, const OutboundSender& outbound);

}  // namespace tessarune
