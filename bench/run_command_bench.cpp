// run_command of a large program (node, about 100 MB; without node, /bin/true padded
// to 100 MB) through the executor with the policy "allow", against the same program
// started directly with posix_spawn plus run_command of `true`, all measured in the
// same run: the ratio action / (direct + action of true) shows what the command
// policy costs beyond a run of a small program. The program's digest is taken from
// the process's digest cache after the first run, so the ratio stays near 1 however
// large the program is.
//
// A second benchmark measures run_command of `true` alone, one call at a time on the
// command road, against a bare posix_spawn of /bin/true and its wait in the same
// run, with the machine's load averages beside the figures. Run it as an ordinary
// user too: setpriv --reuid=65534 --regid=65534 --clear-groups build/run_command_bench
// --benchmark_filter=True (the program's start then makes a user namespace).
//
// A third measures run_command of `git status` in a clean repository (the checks of a
// git run, the app's own listings of its configuration with the system's git, and
// the sandboxed git itself) against a bare posix_spawn of `git status` in the same
// repository, in the same run, with the load.
//
// Run: cmake --build build --target run_command_bench && build/run_command_bench
// (note the machine's load, `uptime`, beside the figures: they are timings).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "execution/execution_test_support.h"
#include "median_timing.h"
#include "operations/executor.h"
#include "state/app_state_operations.h"
#include "state/create_app_state.h"
#include "support/memory_credential_store.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"

extern char** environ;

namespace tessarune {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 30;

// The large program and its argument: node when it is installed, else /bin/true with
// 100 MB appended (the kernel maps only what the program's headers name).
struct LargeProgram {
  LargeProgram() {
    if (fs::exists("/usr/bin/node") && fs::file_size("/usr/bin/node") > 50'000'000) {
      path = "/usr/bin/node";
      args = {"--version"};
      return;
    }
    path = scratch.path() / "large-true";
    fs::copy_file("/bin/true", path);
    std::ofstream(path, std::ios::app | std::ios::binary) << std::string(100'000'000, '\0');
    fs::permissions(path, fs::perms::owner_all);
    // A digest is kept only for a file whose last change lies some seconds back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  test::BuildScratchDir scratch;
  fs::path path;
  std::vector<std::string> args;
};

struct Device {
  Device() {
    state = create_app_state(std::make_shared<test::MemoryCredentialStore>());
    operations = operations_context(state);
    root = fs::canonical(work.path());
    (void)state.data->run([&](AppStateData& data) {
      data.config.allowed_roots = {root.string()};
      data.config.permissions.set_policy(Capability::run_command, PermissionPolicy::allow);
    });
  }
  JsonValue run(const std::string& program, const std::vector<std::string>& args) {
    return execute_action(events, operations, "req-bench", "run_command", std::nullopt,
                          JsonValue{{"command", program}, {"args", args}, {"cwd", root.string()}});
  }

  test::ScopedUserFolders folders;
  test::ScratchDir work;
  fs::path root;
  AppState state;
  OperationsContext operations;
  PageEventsHandle events = std::make_shared<NoPageEvents>();
};

// The program started (in `cwd` when one is given) and waited for, its output thrown away.
void run_directly(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd = {}) {
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started == 0) ::waitpid(pid, nullptr, 0);
}

// The machine's load averages beside the figures: they are timings.
void note_load(benchmark::State& state) {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) {
    state.counters["load_1min"] = load[0];
    state.counters["load_5min"] = load[1];
  }
}

void BM_RunCommandOfALargeProgram(benchmark::State& state) {
  Device device;
  LargeProgram large;
  // The first runs read and hash the programs; the cache serves the later ones.
  for (const auto& [program, args] :
       {std::pair{large.path.string(), large.args}, std::pair{std::string("true"), std::vector<std::string>{}}}) {
    const JsonValue first = device.run(program, args);
    if (!first.value("ok", false)) {
      state.SkipWithError(first.dump().c_str());
      return;
    }
  }
  double action_us = 0;
  double direct_us = 0;
  double true_us = 0;
  for (auto _ : state) {
    action_us = bench::median_us(kRounds, [&](int) { benchmark::DoNotOptimize(device.run(large.path, large.args)); });
    direct_us = bench::median_us(kRounds, [&](int) { run_directly(large.path, large.args); });
    true_us = bench::median_us(kRounds, [&](int) { benchmark::DoNotOptimize(device.run("true", {})); });
  }
  state.counters["program_MB"] = static_cast<double>(fs::file_size(large.path)) / 1e6;
  state.counters["action_ms"] = action_us / 1000;
  state.counters["direct_ms"] = direct_us / 1000;
  state.counters["action_of_true_ms"] = true_us / 1000;
  state.counters["ratio"] = action_us / (direct_us + true_us);
}
BENCHMARK(BM_RunCommandOfALargeProgram)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RunCommandOfTrue(benchmark::State& state) {
  Device device;
  const JsonValue first = device.run("true", {});
  if (!first.value("ok", false)) {
    state.SkipWithError(first.dump().c_str());
    return;
  }
  double action_us = 0;
  double bare_us = 0;
  for (auto _ : state) {
    action_us = bench::median_us(kRounds, [&](int) { benchmark::DoNotOptimize(device.run("true", {})); });
    bare_us = bench::median_us(kRounds, [&](int) { run_directly("/bin/true", {}); });
  }
  state.counters["action_of_true_ms"] = action_us / 1000;
  state.counters["bare_spawn_ms"] = bare_us / 1000;
  state.counters["ratio"] = action_us / bare_us;
  note_load(state);
  state.counters["uid"] = static_cast<double>(::geteuid());
}
BENCHMARK(BM_RunCommandOfTrue)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RunCommandOfGitStatus(benchmark::State& state) {
  if (!fs::exists("/usr/bin/git")) {
    state.SkipWithError("no /usr/bin/git");
    return;
  }
  Device device;
  {
    test::GitFixture repository(device.root);
    repository.write("f.txt", "first\n");
    repository.commit_all("one");
  }
  const JsonValue first = device.run("git", {"status"});
  if (!first.value("ok", false) || first["result"].value("exit_code", -1) != 0) {
    state.SkipWithError(first.dump().c_str());
    return;
  }
  double action_us = 0;
  double bare_us = 0;
  for (auto _ : state) {
    action_us = bench::median_us(kRounds, [&](int) { benchmark::DoNotOptimize(device.run("git", {"status"})); });
    bare_us = bench::median_us(kRounds, [&](int) { run_directly("/usr/bin/git", {"status"}, device.root); });
  }
  state.counters["action_of_git_status_ms"] = action_us / 1000;
  state.counters["bare_spawn_ms"] = bare_us / 1000;
  state.counters["ratio"] = action_us / bare_us;
  note_load(state);
}
BENCHMARK(BM_RunCommandOfGitStatus)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tessarune

BENCHMARK_MAIN();
