/*
 * Parses one frame, reads its type and hands it to the host; replies go into `outbound`, not
 * straight to the socket. A frame of another type than a dispatch first waits for the host to
 * record earlier dispatches, so a control message can find an operation dispatched just before it.
 */
#include "bridge/inbound_messages.h"

#include "bridge/operation_control.h"
#include "page_events/bridge_page_events.h"
#include "records/json/record_reader.h"

namespace tessarune {
namespace {

CommandRequest read_command(const JsonValue& message) {
  CommandRequest request;
  request.request_id = json_member_text(message, "request_id");
  request.action = json_member_text(message, "action");
  if (auto params = message.find("params"); params != message.end()) request.params = *params;
  return request;
}

}  // namespace

void handle_inbound_text(std::string_view text, PageEvents& events, BridgeHost& host, const OutboundSender& outbound) {
  Result<JsonValue> parsed = parse_json_text(text);
  // Text that fails to parse leaves the type empty and so takes the waiting path below too.
  std::string type = parsed ? json_member_text(*parsed, "type") : std::string();
  // Dispatches keep their order among themselves; everything else follows them.
  if (type != "operation_dispatch") host.wait_for_dispatches_recorded();
  if (!parsed) {
    emit_bridge_activity(events, "error", "Invalid JSON payload: " + parsed.error());
    return;
  }
  const JsonValue& message = *parsed;
  if (type == "command") {
    host.start_command(read_command(message), outbound);
  } else if (type == "operation_dispatch") {
    host.handle_worker_request(message, outbound);
  } else if (type == "operation_control") {
    // Answered before the flush mark is read, so the mark can cover what a cancel has just
    // written.
    std::string reply = answer_operation_control(message, host);
    // A reply about a stored operation leaves once what it reports is durable.
    outbound.push(std::move(reply), host.operations_flush_mark());
  }
}

}  // namespace tessarune
