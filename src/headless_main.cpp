// The application without its window, for end-to-end tests: request lines on
// standard input, answers and page events as lines on standard output (see
// headless/headless_protocol.h). It keeps its files where the application does,
// under HOME and XDG_CONFIG_HOME, and the bridge token in the Secret Service. Like
// the application, it ends at once, with status 1, when another instance uses that
// data folder, and goes on without the folder when it cannot claim it.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "headless/headless_driver.h"
#include "mutation/mutation_steps.h"
#include "platform/data_folder_claim_state.h"
#include "state/create_app_state.h"
#include "state/data_folder_claim.h"
#include "state/process_start.h"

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

// Tests of a cancel around the commit boundary hold the first mutation that reaches
// one step: the program creates "paused" in the named folder and goes on once the
// test has created "resume" there (or after a minute, so that it never hangs).
std::optional<tessarune::MutationStep> g_pause_at;
std::filesystem::path g_pause_dir;
std::atomic<bool> g_paused_once{false};

void hold_until_resumed() {
  std::ofstream(g_pause_dir / "paused").put('\n');
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(g_pause_dir / "resume") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void at_test_step(tessarune::MutationStep step) {
  if (g_kill_at == step) std::raise(SIGKILL);
  if (g_pause_at == step && !g_paused_once.exchange(true)) hold_until_resumed();
}

std::optional<tessarune::MutationStep> step_from_env(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? std::nullopt : tessarune::parse_mutation_step(text);
}

void install_test_steps() {
  g_kill_at = step_from_env("TESSARUNE_TEST_KILL_AT_MUTATION_STEP");
  if (const char* dir = std::getenv("TESSARUNE_TEST_PAUSE_DIR")) {
    g_pause_dir = dir;
    g_pause_at = step_from_env("TESSARUNE_TEST_PAUSE_AT_MUTATION_STEP");
  }
  if (g_kill_at || g_pause_at) tessarune::set_mutation_step_observer(at_test_step);
}

}  // namespace

int main() {
  tessarune::secure_process_start();
  install_test_steps();
  // One instance per data folder: nothing in it is opened beside a running one, nor
  // by a start that cannot claim it.
  tessarune::DataFolderClaim claim = tessarune::DataFolderClaim::take();
  if (claim.held_elsewhere()) {
    std::fprintf(stderr, "%s\n", claim.refusal_text().c_str());
    return tessarune::kAnotherInstanceExitStatus;
  }
  if (claim.held()) {
    tessarune::set_data_folder_claimed(true);
  } else {
    claim.go_on_without_folder();
  }
  // A reader that goes away must not end the program in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  tessarune::AppState state = tessarune::create_app_state();
  tessarune::CommandRuntime runtime;
  if (auto timeout = test_http_timeout()) runtime.sign_in_timeouts = {*timeout, *timeout};
  auto out = std::make_shared<tessarune::HeadlessOutput>(stdout);
  if (!tessarune::run_headless_driver(std::cin, out, state, std::move(runtime))) {
    // A request task still runs and may use the state and the program's static
    // objects: the process ends without destroying them.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
