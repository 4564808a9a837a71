#pragma once
// The application without its window: the same start-up state, command dispatcher
// and platform layers, driven by request lines on an input stream, with the answers
// and the page's events written as lines in the order they happen.

#include <cstdio>
#include <istream>
#include <memory>
#include <mutex>
#include <string>

#include "commands/command_runtime.h"
#include "state/app_state.h"

namespace tessarune {

// Whole lines to one output, one writer at a time, each flushed at once.
class HeadlessOutput {
 public:
  explicit HeadlessOutput(std::FILE* out) : out_(out) {}
  void write_line(const std::string& line);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

// Answers every request line of `in` (sign-in tasks and bridges run beside it).
// At the end of the input the application quits: waits for the sign-in tasks'
// answers, quits the requests (quit_requests.h: running programs and pending
// approvals end, the Worker is told, the bridge is stopped) and waits for the
// bridge to end. `runtime` gives the time-outs and bridge options; its task and
// bridge hooks are the driver's own. The page's events go to `out` for as long as
// anything holds the page. Answers whether every request task has ended; when not,
// the process must end without tearing anything down.
bool run_headless_driver(std::istream& in, const std::shared_ptr<HeadlessOutput>& out, const AppState& state,
                         CommandRuntime runtime);

}  // namespace tessarune
