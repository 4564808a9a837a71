/*
 * Runs the command core from request lines: each line is parsed, dispatched and answered on a
 * shared output, where the page's events are written too. Answers carry the request's id because
 * they may come later and from other threads. When the input ends, the kept threads are joined in
 * two groups, before and after the requests are quit.
 */
#include "headless/headless_driver.h"

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "commands/command_arguments.h"
#include "commands/dispatch.h"
#include "headless/headless_protocol.h"
#include "state/quit_requests.h"

namespace tessarune {
namespace {

class HeadlessPageEvents final : public PageEvents {
 public:
  explicit HeadlessPageEvents(std::shared_ptr<HeadlessOutput> out) : out_(std::move(out)) {}
  void emit(std::string_view event, std::string payload_json) override {
    out_->write_line(headless_event_line(event, payload_json));
  }

 private:
  std::shared_ptr<HeadlessOutput> out_;
};

// The threads the driver must wait for before it ends: sign-in tasks and bridges.
class KeptThreads {
 public:
  void keep_task(std::thread thread) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(thread));
  }
  void keep_bridge(BridgeThread bridge) {
    std::lock_guard lock(mutex_);
    bridges_.push_back(std::move(bridge));
  }
  void join_tasks() {
    for (std::thread& task : take(tasks_))
      if (task.joinable()) task.join();
  }
  void join_bridges() {
    for (BridgeThread& bridge : take(bridges_)) bridge.join();
  }

 private:
  template <class T>
  std::vector<T> take(std::vector<T>& kept) {
    // The list is emptied under the lock and joined after it is released, so a thread being waited
    // for can still call keep_task or keep_bridge.
    std::lock_guard lock(mutex_);
    return std::exchange(kept, {});
  }
  std::mutex mutex_;
  std::vector<std::thread> tasks_;
  std::vector<BridgeThread> bridges_;
};

}  // namespace

void HeadlessOutput::write_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

bool run_headless_driver(std::istream& in, const std::shared_ptr<HeadlessOutput>& out, const AppState& state,
                         CommandRuntime runtime) {
  auto kept = std::make_shared<KeptThreads>();
  runtime.start_task = [kept](std::function<void()> task) { kept->keep_task(std::thread(std::move(task))); };
  runtime.keep_bridge = [kept](BridgeThread bridge) { kept->keep_bridge(std::move(bridge)); };
  PageEventsHandle page = std::make_shared<HeadlessPageEvents>(out);

  std::string line;
  while (std::getline(in, line)) {
    Result<HeadlessRequest> request = parse_headless_request(line);
    if (!request) {
      // The id is null even when the line held one: {"id":7} is refused for its missing command
      // and answered with id null.
      out->write_line(headless_answer_line(JsonValue(nullptr), fail(request.error())));
      continue;
    }
    JsonValue id = request->id;
    // The captures are copies, since the answer may come after the loop has moved on to another
    // line.
    auto respond = [out, id](Result<JsonText> answer) { out->write_line(headless_answer_line(id, answer)); };
    if (!dispatch_invoke_command(request->command, request->args, page, state, respond, runtime))
      respond(fail(unknown_command_error(request->command)));
  }

  // Sign-in tasks are joined first so that their answers precede the quit. Bridges come last
  // because quit_requests stops a running one; joining it earlier could wait without end.
  kept->join_tasks();
  const bool settled = quit_requests(state);
  kept->join_bridges();
  return settled;
}

}  // namespace tessarune
