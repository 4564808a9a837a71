// The four read actions through the executor on a generated tree of more than
// 20,000 entries, each next to a baseline measured in the same run on the same
// files: list_directory of a 500-entry folder against `find -maxdepth 1` (which
// reads each entry's metadata too) and against reading the folder in-process;
// read_file of 64 KB and 1 MB against a plain read(2) of the file; stat_file
// against stat(2); search_files, per scanned entry, against `find` walking the
// same 4,990-entry subtree for a name that matches nothing.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "baseline_counters.h"
#include "operations/executor.h"
#include "state/app_state_operations.h"
#include "state/create_app_state.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The bulk part is 30 × 500 = 15,000 files in 30 folders. With the search part, the two single
// files and the parent folders, the generated tree comes to 20,025 entries below its root.
constexpr int kBulkFolders = 30;
constexpr int kFilesPerFolder = 500;
constexpr int kSearchFolders = 10;
constexpr int kSearchFilesPerFolder = 498;  // 10 folders and 4,980 files: under the 5,000-entry bound

// Repeats one line of at most 64 bytes, newline included, until `size` bytes are out, cutting the
// last copy if needed: 16 gives one 16-byte line, 1'000'000 gives 15,625 full lines. A size of
// zero leaves an empty file, because the loop never starts.
void write_file(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string line(std::min<std::size_t>(size, 64), 'x');
  if (!line.empty()) line.back() = '\n';
  for (std::size_t written = 0; written < size; written += line.size())
    out.write(line.data(), static_cast<std::streamsize>(std::min(line.size(), size - written)));
}

struct Tree {
  Tree() {
    // Symbolic links in the scratch path are resolved once here, so the allowed root and the paths
    // later handed to the actions share the same resolved prefix.
    root = fs::canonical(scratch.path());
    for (int folder = 0; folder < kBulkFolders; ++folder) {
      fs::path dir = root / "bulk" / ("d" + std::to_string(folder));
      fs::create_directories(dir);
      for (int i = 0; i < kFilesPerFolder; ++i) write_file(dir / ("file" + std::to_string(i) + ".txt"), 16);
    }
    for (int folder = 0; folder < kSearchFolders; ++folder) {
      fs::path dir = root / "search" / ("s" + std::to_string(folder));
      fs::create_directories(dir);
      for (int i = 0; i < kSearchFilesPerFolder; ++i) write_file(dir / ("note" + std::to_string(i) + ".md"), 16);
    }
    wide = root / "bulk" / "d0";
    fs::create_directories(root / "files");
    write_file(root / "files" / "small.txt", 64 * 1024);
    write_file(root / "files" / "large.txt", 1'000'000);
    // Counts folders as well as files, but not the root itself. It runs last, so that everything
    // created above is included.
    for (const auto& entry : fs::recursive_directory_iterator(root)) (void)entry, ++entries;
  }

  test::ScratchDir scratch;
  fs::path root;
  fs::path wide;
  std::size_t entries = 0;
};

// Members are built in declaration order, so the folders and the tree exist before the constructor
// body creates the state. They are destroyed in reverse, so the scratch tree outlives the state
// that refers to it.
struct Device {
  Device() {
    state = create_app_state(std::make_shared<test::MemoryCredentialStore>());
    operations = operations_context(state);
    (void)state.data->run([&](AppStateData& data) { data.config.allowed_roots = {tree.root.string()}; });
  }
  JsonValue call(const std::string& action, const JsonValue& params) {
    return execute_action(events, operations, "req-bench", action, std::nullopt, params);
  }

  test::ScopedUserFolders folders;
  Tree tree;
  AppState state;
  OperationsContext operations;
  PageEventsHandle events = std::make_shared<NoPageEvents>();
};

// Built on first use and shared by the benchmarks. Each one reaches it before its timed loop, so
// generating the tree is not part of a measurement.
Device& device() {
  static Device instance;
  return instance;
}

// Runs find to its end with its output thrown away.
void run_find(const std::vector<std::string>& args) {
  // The pointers refer to the strings in `args`, which must stay alive until the spawn returns.
  // The null pointer at the end marks the end of the argument list.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int started = ::posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly. The file actions are already destroyed here,
  // so the throw leaves nothing behind.
  if (started != 0) throw std::runtime_error("cannot start find");
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Runs the action in the benchmark's loop; reports its median next to the baseline's.
template <class Baseline>
void measure(benchmark::State& state, const std::string& action, const JsonValue& params, Baseline&& baseline,
             const char* baseline_name) {
  Device& d = device();
  // One untimed call first: a failing action skips the benchmark with its own answer as the
  // message, instead of timing errors.
  JsonValue first = d.call(action, params);
  if (!first.value("ok", false)) {
    state.SkipWithError(first.dump().c_str());
    return;
  }
  std::vector<double> times = bench::time_each_turn(state, [&] { benchmark::DoNotOptimize(d.call(action, params)); });
  // The baseline runs as often as the action did, held between 5 and 200 times: 1,000 timed turns
  // give 200 baseline runs, 50 give 50. The count must be taken before `times` is moved away
  // below.
  const double baseline_ns =
      bench::median_ns(std::max<int>(5, std::min<int>(static_cast<int>(times.size()), 200)), baseline);
  bench::report_against_baseline(state, std::move(times), baseline_ns, baseline_name);
  state.counters["tree_entries"] = static_cast<double>(d.tree.entries);
}

void BM_ListDirectory500(benchmark::State& state) {
  const fs::path wide = device().tree.wide;
  // The size test makes find read each entry's metadata, and no 16-byte file passes it, so nothing
  // is printed. `-mindepth 1` leaves out the folder itself.
  measure(state, "list_directory", {{"path", wide.string()}, {"limit", 500}},
          [&] { run_find({"find", wide.string(), "-mindepth", "1", "-maxdepth", "1", "-size", "+100M"}); },
          "find_maxdepth_1");
}

void BM_ListDirectory500InProcess(benchmark::State& state) {
  const fs::path wide = device().tree.wide;
  measure(state, "list_directory", {{"path", wide.string()}, {"limit", 500}},
          [&] {
            DIR* dir = ::opendir(wide.c_str());
            struct stat status {};
            while (const dirent* entry = ::readdir(dir)) ::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW);
            ::closedir(dir);
          },
          "readdir_fstatat");
}

void read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // One byte more than the largest file, so the buffer still has room when read returns 0 at the
  // end of the file. Allocating and filling it counts towards the baseline's time.
  std::string content(1'000'001, '\0');
  std::size_t total = 0;
  // A read may return fewer bytes than asked for, so each one continues after the bytes already
  // held.
  for (ssize_t n; (n = ::read(fd, content.data() + total, content.size() - total)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  benchmark::DoNotOptimize(content);
}

void BM_ReadFile64K(benchmark::State& state) {
  const fs::path file = device().tree.root / "files" / "small.txt";
  measure(state, "read_file", {{"path", file.string()}}, [&] { read_whole(file); }, "read_syscalls");
}

void BM_ReadFile1MB(benchmark::State& state) {
  const fs::path file = device().tree.root / "files" / "large.txt";
  measure(state, "read_file", {{"path", file.string()}}, [&] { read_whole(file); }, "read_syscalls");
}

void BM_StatFile(benchmark::State& state) {
  const fs::path file = device().tree.root / "files" / "small.txt";
  measure(state, "stat_file", {{"path", file.string()}},
          [&] {
            struct stat status {};
            benchmark::DoNotOptimize(::stat(file.c_str(), &status));
          },
          "stat_syscall");
}

void BM_SearchFilesPerScannedEntry(benchmark::State& state) {
  const fs::path subtree = device().tree.root / "search";
  const fs::path empty = device().tree.root / "files";
  const JsonValue params = {{"root", subtree.string()}, {"query", "*no-such-name*"}, {"limit", 200}};
  // An extra call outside the timing, made only to learn how many entries a search scans; that
  // count is the divisor for the per-entry figures.
  JsonValue first = device().call("search_files", params);
  const double scanned = first["result"].value("scanned_count", 0.0);
  measure(state, "search_files", params, [&] { run_find({"find", subtree.string(), "-name", "*no-such-name*"}); },
          "find_same_walk");
  // find's own start and end, measured on a folder of two files, set apart from its walk.
  const double start_ns = bench::median_ns(20, [&] { run_find({"find", empty.string(), "-name", "*no-such-name*"}); });
  // This counter and the find one are filled in during `measure`, so they can be read only after
  // it. Both are in microseconds, hence the factor of 1000.
  const double action_ns = state.counters["action_us"] * 1000;
  // With find at 6,000 us and its start at 1,000 us, the walk is 5,000,000 ns, about 1,002 ns for
  // each of 4,990 entries. The floor of 1 ns keeps the divisor below positive when the start takes
  // as long as the whole run.
  const double find_walk_ns = std::max(1.0, state.counters["find_same_walk_us"] * 1000 - start_ns);
  state.counters["scanned_entries"] = scanned;
  state.counters["action_ns_per_entry"] = action_ns / scanned;
  state.counters["find_start_us"] = start_ns / 1000;
  state.counters["find_walk_ns_per_entry"] = find_walk_ns / scanned;
  state.counters["ratio_to_find_walk"] = action_ns / find_walk_ns;
}

// The fixed iteration counts also set how many baseline runs `measure` makes.
BENCHMARK(BM_ListDirectory500)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ListDirectory500InProcess)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ReadFile64K)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_ReadFile1MB)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_StatFile)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_SearchFilesPerScannedEntry)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
}  // namespace tessarune

// Expands to the program's main function, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
