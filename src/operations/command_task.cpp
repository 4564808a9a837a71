#include "operations/command_task.h"

#include <utility>

#include "harness/harness_commits.h"
#include "operations/executor/result_envelope.h"
#include "operations/request_scope.h"
#include "platform/runtime/application_quit.h"
#include "records/json/text_writer.h"

namespace tessarune {

void run_legacy_command_task(CommandTaskRequest request) {
  forget_harness_flush_mark();
  adopt_harness_flush_mark(request.placement_mark);
  auto execute = [&] {
    return request.run_action(request.events, request.context, request.request_id, request.action, std::nullopt,
                              request.params);
  };
  JsonValue envelope =
      request.trust_scope ? poll_executor_in_trust_scope(std::move(*request.trust_scope), execute) : execute();
  // What the action wrote to the harness (its journal event, a task, a memory), or read
  // of it, is reported only once it is durable.
  if (!application_quit().is_cancelled()) {
    request.outbound.push(to_json_text(envelope), harness_flush_mark());
    return;
  }
  // During the quit the answer goes out before the connection ends, if it can in time.
  request.outbound.push_watched(to_json_text(envelope), harness_flush_mark())
      ->wait_written_until(std::chrono::steady_clock::now() + kQuitDeliveryTime);
}

void start_legacy_command(const PageEventsHandle& events, const OperationsContext& context, CommandRequest command,
                          OutboundSender outbound, const ExecutorSeam& seam, DetachedTasks& tasks) {
  DetachedTasks::Place place = tasks.reserve();
  if (!place) {
    outbound.push(to_json_text(error_envelope(command.request_id, too_many_requests_text(tasks.limit()))));
    return;
  }
  RequestScope scope = resolve_request_scope(events, context, command.params ? &*command.params : nullptr);
  CommandTaskRequest request{events,
                             context,
                             std::move(outbound),
                             std::move(command.request_id),
                             std::move(command.action),
                             std::move(command.params),
                             std::move(scope.trust_scope),
                             seam.run_action,
                             // Covers the latest harness commit, whatever the placement saw.
                             harness_flush_mark()};
  const std::string request_id = request.request_id;
  OutboundSender replies = request.outbound;
  if (!tasks.spawn(std::move(place),
                   [request = std::move(request)]() mutable { run_legacy_command_task(std::move(request)); }))
    replies.push(to_json_text(error_envelope(request_id, kTaskStartFailed)));
}

}  // namespace tessarune
