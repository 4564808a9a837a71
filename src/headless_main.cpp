// The application without its window, for end-to-end tests: request lines on
// standard input, answers and page events as lines on standard output (see
// headless/headless_protocol.h). It keeps its files where the application does,
// under HOME and XDG_CONFIG_HOME, and the bridge token in the Secret Service.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "headless/headless_driver.h"
#include "mutation/mutation_steps.h"
#include "state/create_app_state.h"

namespace {

// Tests shorten both sign-in time-outs to this many milliseconds.
std::optional<std::chrono::milliseconds> test_http_timeout() {
  const char* text = std::getenv("TESSARUNE_TEST_HTTP_TIMEOUT_MS");
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

// Tests of crash safety name one step of a file mutation where the program is to
// die at once (as by a power cut): "snapshot", "temp", "rename" or "index".
std::optional<tessarune::MutationStep> g_kill_at;

void kill_at_chosen_step(tessarune::MutationStep step) {
  if (g_kill_at == step) std::raise(SIGKILL);
}

void install_test_kill_step() {
  const char* text = std::getenv("TESSARUNE_TEST_KILL_AT_MUTATION_STEP");
  if (text == nullptr) return;
  g_kill_at = tessarune::parse_mutation_step(text);
  if (g_kill_at) tessarune::set_mutation_step_observer(kill_at_chosen_step);
}

}  // namespace

int main() {
  install_test_kill_step();
  // A reader that goes away must not end the program in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  tessarune::AppState state = tessarune::create_app_state();
  tessarune::CommandRuntime runtime;
  if (auto timeout = test_http_timeout()) runtime.sign_in_timeouts = {*timeout, *timeout};
  auto out = std::make_shared<tessarune::HeadlessOutput>(stdout);
  tessarune::run_headless_driver(std::cin, out, state, std::move(runtime));
  return 0;
}
