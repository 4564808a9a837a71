// Opening and migrating harness.db: a fresh file, and a version-6 file holding
// 100,000 journal events with memories whose history the repair must read.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "harness/db_open.h"
#include "harness/migrations.h"
#include "harness/sqlite_connection.h"
#include "harness/sqlite_transaction.h"

namespace tessarune {
namespace {

constexpr int kEvents = 100'000;
constexpr int kMemoryKeys = 500;  // each with a promoted, a superseded and an archived memory

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessarune-bench-XXXXXX").string();
  // mkdtemp writes the unique name over the X characters in place, so it needs the string's own
  // writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void check(const DbResult<void>& done) {
  if (!done) throw std::runtime_error(done.error().display());
}
// A second overload because execute() returns a number on success, while execute_batch() and
// commit() return nothing; callers here need just the failure.
void check(const DbResult<std::int64_t>& done) {
  if (!done) throw std::runtime_error(done.error().display());
}

// A version-6 file: one workspace, one task, 100,000 events of which a few
// thousand are memory tool events, and three memories per key.
void build_version_6_file(const std::filesystem::path& path) {
  auto opened = SqliteConnection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!opened) throw std::runtime_error(opened.error().display());
  SqliteConnection& c = *opened;
  // Stops at version 6, so the later migrations are left for the timed open.
  check(run_migrations_up_to(c, 6));
  // One transaction holds all the inserts; committing each of the 100,000 events by itself would
  // make the setup far slower.
  auto transaction = SqliteTransaction::begin_immediate(c);
  if (!transaction) throw std::runtime_error(transaction.error().display());
  // Inserted first, because the memories and events below name ws1 and t1.
  check(c.execute_batch(
      "INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, instruction_refs_json, "
      "created_at, last_seen_at) VALUES ('ws1', 'bench', '/bench', 'git', '[]', '[]', '1', '1');"
      "INSERT INTO tasks (task_id, workspace_id, title, objective, status, baseline_git_state_json, started_by_json, "
      "created_at, updated_at) VALUES ('t1', 'ws1', 'T', 'O', 'in_progress', '{}', '{}', '1', '1');"));
  int event = 0;
  // The running number serves as both event id and timestamp, so the journal's times follow the
  // order of insertion.
  auto add_event = [&](const std::string& tool, const std::string& summary, const std::string& refs) {
    ++event;
    check(c.execute("INSERT INTO events (event_id, workspace_id, task_id, timestamp, kind, tool_name, status, "
                    "target_refs_json, summary) VALUES (?1, 'ws1', 't1', ?2, 'discovery', ?3, 'succeeded', ?4, ?5)",
                    {"evt_" + std::to_string(event), std::to_string(event), tool, refs, summary}));
  };
  // Each key adds five events, 2,500 for the 500 keys, and the loop after this one fills the
  // remaining 97,500 with read_file events.
  for (int k = 0; k < kMemoryKeys; ++k) {
    const std::string key = "key" + std::to_string(k);
    const std::string label = "[general]: '" + key + "'";
    const std::string a = "mem_" + key + "_a", b = "mem_" + key + "_b", cand = "mem_" + key + "_c";
    // For key7 and its first memory this gives ["general:key7","mem_key7_a"], naming both the key
    // and the exact memory.
    auto refs = [&](const std::string& id) { return "[\"general:" + key + "\",\"" + id + "\"]"; };
    // One statement inserts the three rows, with b as the active one. Times are spaced by three
    // per key, so key2 gets 6, 7 and 8 and no two memories share a time.
    check(c.execute("INSERT INTO memories (memory_id, workspace_id, category, key, content, is_active, created_at, "
                    "updated_at) VALUES (?1, 'ws1', 'general', ?4, 'c', 0, ?5, ?5), (?2, 'ws1', 'general', ?4, 'c', 1, "
                    "?6, ?6), (?3, 'ws1', 'general', ?4, 'c', 0, ?7, ?7)",
                    {a, b, cand, key, std::to_string(3 * k), std::to_string(3 * k + 1), std::to_string(3 * k + 2)}));
    // These five events tell the story the rows alone do not: a is promoted, b is promoted and
    // supersedes a, and the third is proposed but never promoted. In the table, a and the third
    // both just have is_active 0.
    add_event("remember_memory", "Proposed candidate memory " + label, refs(a));
    add_event("promote_memory", "Promoted memory " + label + " to active", refs(a));
    add_event("remember_memory", "Proposed candidate memory " + label, refs(b));
    add_event("promote_memory", "Promoted memory " + label + " to active (supersedes '" + a + "')", refs(b));
    add_event("remember_memory", "Proposed candidate memory " + label, refs(cand));
  }
  while (event < kEvents) add_event("read_file", "Read src/file.cpp", "[\"src/file.cpp\"]");
  check(transaction->commit());
}

void BM_OpenAndMigrateFreshFile(benchmark::State& state) {
  const auto dir = make_temp_dir();
  int round = 0;
  for (auto _ : state) {
    // A new name each turn, as opening an existing file again would find it already migrated.
    const auto path = dir / ("fresh" + std::to_string(++round) + ".db");
    auto db = open_harness_db(path);
    if (!db) state.SkipWithError(db.error().c_str());
    benchmark::DoNotOptimize(db);
  }
  // The files are removed after the loop, so deleting them does not count in the timing.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenAndMigrateFreshFile)->Unit(benchmark::kMillisecond);

void BM_MigrateVersion6FileWith100kEvents(benchmark::State& state) {
  const auto dir = make_temp_dir();
  const auto source = dir / "v6.db";
  // Built once before the loop, since filling 100,000 events is setup and not part of the
  // measurement.
  build_version_6_file(source);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = dir / ("copy" + std::to_string(++round) + ".db");
    // Migrating changes the file, so each turn works on its own copy and the source stays at
    // version 6. The copy is made while the clock is paused.
    std::filesystem::copy_file(source, path);
    state.ResumeTiming();
    auto db = open_harness_db(path);
    if (!db) state.SkipWithError(db.error().c_str());
    benchmark::DoNotOptimize(db);
    state.PauseTiming();
    // Assigning an empty result drops the handle while the timing is paused, so closing is not
    // measured here.
    db = Result<HarnessDb>();  // close before removing the files
    std::filesystem::remove(path);
    // Removing a file that does not exist is not an error, so it does not matter whether closing
    // has already deleted the WAL and its index.
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    state.ResumeTiming();
  }
  state.counters["events"] = kEvents;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MigrateVersion6FileWith100kEvents)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessarune

BENCHMARK_MAIN();
