// Starting programs for run_command, against a bare posix_spawn measured in the same
// run: the cost of starting /bin/true and waiting for it (bare: posix_spawn and
// waitpid; runner: the filtered environment, the pipes, the process group and the
// collection), and the throughput of a child writing 100 MB to stdout (bare: one
// pipe read to its end into a reused buffer; runner: drained, capped and dropped
// past the cap). Each benchmark reports the ratio runner / bare.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "execution/runner/child_env.h"
#include "execution/runner/process_runner.h"

extern char** environ;

namespace tessarune {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHundredMegabytes = "head -c 100000000 /dev/zero";

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::abort();
  }
}

double bare_true() {
  const Clock::time_point start = Clock::now();
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  check(::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0, "posix_spawn");
  check(::waitpid(pid, nullptr, 0) == pid, "waitpid");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double runner_run(const ChildCommand& command) {
  const Clock::time_point start = Clock::now();
  Result<RunningChild> child = RunningChild::start(command);
  check(child.has_value(), "RunningChild::start");
  CollectionOutcome outcome = child->collect(CollectLimits{std::chrono::seconds(120)});
  check(outcome.end == CollectionEnd::completed, "collect");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double bare_hundred_megabytes() {
  const Clock::time_point start = Clock::now();
  int fds[2];
  check(::pipe(fds) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char program[] = "/bin/sh";
  char flag[] = "-c";
  std::string script = kHundredMegabytes;
  char* argv[] = {program, flag, script.data(), nullptr};
  pid_t pid = -1;
  check(::posix_spawn(&pid, program, &actions, nullptr, argv, environ) == 0, "posix_spawn");
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::vector<char> buffer(8192);
  std::size_t total = 0;
  for (ssize_t count; (count = ::read(fds[0], buffer.data(), buffer.size())) > 0;) total += count;
  ::close(fds[0]);
  check(::waitpid(pid, nullptr, 0) == pid && total == 100'000'000, "bare read");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both sides in every iteration, so that the ratio compares like with like.
template <class Bare>
void compare(benchmark::State& state, Bare bare_run, const ChildCommand& command) {
  double bare_seconds = 0;
  double runner_seconds = 0;
  for (auto _ : state) {
    bare_seconds += bare_run();
    runner_seconds += runner_run(command);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = 1000.0 * bare_seconds / iterations;
  state.counters["runner_ms"] = 1000.0 * runner_seconds / iterations;
  state.counters["ratio"] = runner_seconds / bare_seconds;
}

void BM_StartTrivialProgram(benchmark::State& state) {
  compare(state, bare_true, ChildCommand{"/bin/true", {}, "/", build_child_env(std::nullopt)});
}
BENCHMARK(BM_StartTrivialProgram)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HundredMegabytesToStdout(benchmark::State& state) {
  compare(state, bare_hundred_megabytes,
          ChildCommand{"/bin/sh", {"-c", kHundredMegabytes}, "/", build_child_env(std::nullopt)});
  state.counters["bare_MB_per_s"] = 100'000.0 / state.counters["bare_ms"];
  state.counters["runner_MB_per_s"] = 100'000.0 / state.counters["runner_ms"];
}
BENCHMARK(BM_HundredMegabytesToStdout)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tessarune

BENCHMARK_MAIN();
