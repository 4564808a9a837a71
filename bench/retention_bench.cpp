// Retention planning and execution over one workspace with 10,000 candidate memories
// and 100,000 journal events, every one past its time limit: the plan judges and
// digests 110,000 records and stores them; the execution re-verifies each, archives
// the 10,000 memories, tombstones the 100,000 events and records 110,000 action rows.
//
// The baseline, measured in the same run on copies of the same database, is a bare
// SQLite program making the same reads and writes with statements prepared once: the
// candidate queries, one row read per record, the run and its action rows in one
// transaction; then in one BEGIN IMMEDIATE the plan's rows, one row read and one
// tombstone lookup per record, the archive updates, tombstones, execution action rows,
// execution row and event. Its ids and digests are as long as the real ones, so both
// write rows of the same size.
//
// Besides the time of each step, a probe thread on its own connection tries
// BEGIN IMMEDIATE without waiting, over and over, and reports the longest span in
// which it could not: how long the step held the database's write lock, during which
// every other writer (another process included) waits.

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "harness/governance/governance_access.h"
#include "support/temp_dir.h"
#include "support/workspace_rows.h"

namespace tessarune {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMemories = 10'000;
constexpr int kEvents = 100'000;
constexpr int kRounds = 3;
constexpr const char* kWorkspace = "ws_bench";
// Long after every stamp: each record is past its time limit.
constexpr const char* kEvaluatedAt = "4000000000";

template <class T>
T checked(Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The template database: one workspace whose folder exists, its memories and events.
void fill(const std::filesystem::path& file, const std::filesystem::path& root) {
  const HarnessDb db = checked(open_harness_db(file));
  checked(with_harness_db(db, [&](SqliteConnection& c) -> Result<int> {
    if (!c.execute_batch("BEGIN IMMEDIATE")) return fail("begin failed");
    testing::insert_workspace_row(c, {kWorkspace, "bench", root.string()});
    for (int i = 0; i < kMemories; ++i) {
      auto inserted = c.execute(
          "INSERT INTO memories (memory_id, workspace_id, category, key, content, tags_json, lifecycle_state, "
          "is_active, created_at, updated_at) VALUES (?1, ?2, 'general', ?3, ?4, '[\"bench\"]', 'candidate', 0, "
          "'1700000000', '1700000000')",
          {"mem_" + std::to_string(i), std::string(kWorkspace), "key " + std::to_string(i),
           "an ordinary note, number " + std::to_string(i)});
      if (!inserted) return fail(inserted.error().display());
    }
    for (int i = 0; i < kEvents; ++i) {
      JournalEventInput event;
      event.workspace_id = kWorkspace;
      event.kind = EventKind::mutation;
      event.tool_name = "write_file";
      event.target_refs = {"src/file_" + std::to_string(i % 500) + ".cpp"};
      event.summary = "write_file 'src/file_" + std::to_string(i % 500) + ".cpp' (1200 bytes)";
      event.duration_ms = 3;
      checked(append_journal_event(c, event));
    }
    if (!c.execute_batch("COMMIT")) return fail("commit failed");
    if (!c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)")) return fail("checkpoint failed");
    return 0;
  }));
}

// A fresh copy of the template, as a standalone file.
void copy_database(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::remove(to);
  std::filesystem::remove(to.string() + "-wal");
  std::filesystem::remove(to.string() + "-shm");
  std::filesystem::copy_file(from, to);
}

// The longest span in which BEGIN IMMEDIATE on a connection of its own failed.
class WriteLockProbe {
 public:
  explicit WriteLockProbe(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("probe open failed");
    sqlite3_busy_timeout(db_, 0);
    thread_ = std::thread([this] { run(); });
  }
  ~WriteLockProbe() {
    stop();
    sqlite3_close(db_);
  }
  // Stops the probe; the longest span, in milliseconds.
  double stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
    }
    return longest_ms_;
  }

 private:
  void run() {
    std::optional<Clock::time_point> blocked_since;
    while (!stopping_) {
      if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (blocked_since) longest_ms_ = std::max(longest_ms_, ms_since(*blocked_since));
        blocked_since.reset();
      } else if (!blocked_since) {
        blocked_since = Clock::now();
      }
      // A try a millisecond: the spans measured last seconds, and a busier probe
      // would slow the step it watches.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (blocked_since) longest_ms_ = std::max(longest_ms_, ms_since(*blocked_since));
  }

  sqlite3* db_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  double longest_ms_ = 0;
};

// The bare program's run and execution ids and its digest, as long as real ones.
const std::string kBareRun = "'run_00000000000000000000000000000000'";
const std::string kBareExecution = "'exec_00000000000000000000000000000000'";
const std::string kBareDigest = "'" + std::string(64, 'd') + "'";

// One prepared statement of the bare program.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement& bind(int index, const std::string& text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  // Steps through every row, calling `row` on each; resets for the next use.
  void run(const std::function<void(sqlite3_stmt*)>& row = {}) {
    int rc;
    while ((rc = sqlite3_step(statement_)) == SQLITE_ROW)
      if (row) row(statement_);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(statement_)));
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

std::string column_text(sqlite3_stmt* statement, int index) {
  const unsigned char* text = sqlite3_column_text(statement, index);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// Reads every column of the row, as a digest would.
void read_row(sqlite3_stmt* statement) {
  for (int i = 0; i < sqlite3_column_count(statement); ++i) (void)sqlite3_column_text(statement, i);
}

struct Record {
  std::string type;
  std::string id;
};

class BareProgram {
 public:
  explicit BareProgram(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("open failed");
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON");
  }
  ~BareProgram() { sqlite3_close(db_); }

  void plan() {
    std::vector<Record> records;
    Statement memories(db_,
                       "SELECT memory_id, lifecycle_state, created_at, updated_at, archived_at, task_id, checkpoint_id, "
                       "source_event_seq, supersedes_memory_id FROM memories WHERE workspace_id = ?1 ORDER BY memory_seq");
    memories.bind(1, std::string(kWorkspace)).run([&](sqlite3_stmt* s) { records.push_back({"memory", column_text(s, 0)}); });
    Statement events(db_, "SELECT event_seq, event_id, task_id, timestamp FROM events WHERE workspace_id = ?1 ORDER BY event_seq");
    events.bind(1, std::string(kWorkspace)).run([&](sqlite3_stmt* s) { records.push_back({"event", column_text(s, 0)}); });
    read_each(records);
    exec("BEGIN IMMEDIATE");
    Statement run(db_,
                  "INSERT INTO retention_runs (run_id, workspace_id, policy_id, effective_policy_version, "
                  "effective_policy_sha256, effective_policy_json, policy_persisted, mode, started_at, completed_at, "
                  "authenticated_account, cutoff_time, result_summary_json, plan_schema_version, plan_sha256) "
                  "VALUES (" + kBareRun + ", ?1, 'default', 0, " + kBareDigest + ", '{}', 0, 'plan', '1', '1', 'bench', ?2, "
                  "'{}', 1, " + kBareDigest + ")");
    run.bind(1, std::string(kWorkspace)).bind(2, std::string(kEvaluatedAt)).run();
    Statement action(db_,
                     "INSERT INTO retention_actions (run_id, record_type, record_id, lifecycle_state, decision, "
                     "reason_code, protected_by_refs_json, executed, expected_state_sha256) VALUES (" + kBareRun +
                         ", ?1, ?2, NULL, 'eligible', 'TTL_EXPIRED', '[]', 0, " + kBareDigest + ")");
    for (const Record& record : records) action.bind(1, record.type).bind(2, record.id).run();
    exec("COMMIT");
  }

  void execute() {
    exec("BEGIN IMMEDIATE");
    Statement run(db_, "SELECT * FROM retention_runs WHERE run_id = " + kBareRun);
    run.run(read_row);
    std::vector<Record> records;
    Statement actions(db_, "SELECT record_type, record_id FROM retention_actions WHERE run_id = " + kBareRun +
                               " ORDER BY action_seq");
    actions.run([&](sqlite3_stmt* s) { records.push_back({column_text(s, 0), column_text(s, 1)}); });
    read_each(records);
    Statement tombstoned(db_,
                         "SELECT 1 FROM evidence_tombstones WHERE workspace_id = ?1 AND record_type = ?2 AND record_id = ?3");
    for (const Record& record : records) tombstoned.bind(1, std::string(kWorkspace)).bind(2, record.type).bind(3, record.id).run();
    Statement header(db_,
                     "INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, "
                     "source_plan_sha256, authenticated_account, request_id, executed_at, result_summary_json) "
                     "VALUES (" + kBareExecution + ", ?1, " + kBareRun + ", " + kBareDigest + ", 'bench', 'req', '2', '{}')");
    header.bind(1, std::string(kWorkspace)).run();
    Statement archive(db_,
                      "UPDATE memories SET lifecycle_state = 'archived', is_active = 0, archived_at = '2', "
                      "updated_at = '2', archive_reason = 'retention_policy' WHERE workspace_id = ?1 AND memory_id = ?2");
    Statement tombstone(db_,
                        "INSERT INTO evidence_tombstones (workspace_id, record_type, record_id, execution_id, "
                        "tombstoned_at, reason_code) VALUES (?1, ?2, ?3, " + kBareExecution + ", '2', 'TTL_EXPIRED')");
    Statement action(db_,
                     "INSERT INTO retention_execution_actions (execution_id, source_plan_run_id, source_action_seq, "
                     "record_type, record_id, mutation_kind, before_state_sha256, after_state_sha256, tombstone_id) "
                     "VALUES (" + kBareExecution + ", " + kBareRun + ", ?1, ?2, ?3, ?4, " + kBareDigest + ", " + kBareDigest +
                         ", ?5)");
    std::int64_t seq = 0;
    for (const Record& record : records) {
      if (record.type == "memory") {
        archive.bind(1, std::string(kWorkspace)).bind(2, record.id).run();
        action.bind(1, ++seq).bind(2, record.type).bind(3, record.id).bind(4, std::string("archive_memory")).run();
      } else {
        tombstone.bind(1, std::string(kWorkspace)).bind(2, record.type).bind(3, record.id).run();
        action.bind(1, ++seq).bind(2, record.type).bind(3, record.id).bind(4, std::string("tombstone_overlay"))
            .bind(5, sqlite3_last_insert_rowid(db_)).run();
      }
    }
    Statement summary(db_, "UPDATE retention_executions SET result_summary_json = '{\"n\":1}' WHERE execution_id = " +
                               kBareExecution);
    summary.run();
    Statement event(db_,
                    "INSERT INTO events (event_id, workspace_id, timestamp, kind, tool_name, status, target_refs_json, "
                    "duration_ms, summary, redaction_json) VALUES ('evt_bare', ?1, '2', 'mutation', "
                    "'execute_retention', 'succeeded', '[]', 0, 'Executed', '{}')");
    event.bind(1, std::string(kWorkspace)).run();
    exec("COMMIT");
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  // One full row read per record, as the state digests make.
  void read_each(const std::vector<Record>& records) {
    Statement memory(db_, "SELECT * FROM memories WHERE workspace_id = ?1 AND memory_id = ?2");
    Statement event(db_, "SELECT * FROM events WHERE workspace_id = ?1 AND event_seq = ?2");
    for (const Record& record : records) {
      if (record.type == "memory") {
        memory.bind(1, std::string(kWorkspace)).bind(2, record.id).run(read_row);
      } else {
        event.bind(1, std::string(kWorkspace)).bind(2, std::int64_t{std::stoll(record.id)}).run(read_row);
      }
    }
  }

  sqlite3* db_ = nullptr;
};

struct Timing {
  double total_ms = 0;
  double lock_ms = 0;
};

// Runs `step` with the probe watching the file.
Timing measured(const std::filesystem::path& file, const std::function<void()>& step) {
  WriteLockProbe probe(file);
  const auto start = Clock::now();
  step();
  Timing timing{ms_since(start), 0};
  timing.lock_ms = probe.stop();
  return timing;
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace tessarune

int main() {
  using namespace tessarune;
  test::ScratchDir dir;
  const std::filesystem::path root = dir / "work" / "proj";
  std::filesystem::create_directories(root);
  const std::vector<std::string> roots = {(dir / "work").string()};
  const std::filesystem::path template_file = dir / "template.db";
  std::printf("filling %d memories and %d events...\n", kMemories, kEvents);
  const auto fill_start = Clock::now();
  fill(template_file, root);
  std::printf("filled in %.1f s\n\n", ms_since(fill_start) / 1000);

  std::vector<double> plan_ms, plan_lock, exec_ms, exec_lock, bare_plan_ms, bare_plan_lock, bare_exec_ms, bare_exec_lock;
  for (int round = 0; round < kRounds; ++round) {
    const std::filesystem::path ours = dir / "ours.db";
    copy_database(template_file, ours);
    {
      const HarnessDb db = checked(open_harness_db(ours));
      std::string run_id;
      Timing plan = measured(ours, [&] {
        const RetentionPlanRequest request{std::string(kEvaluatedAt), "bench", std::nullopt, std::string("req")};
        const RetentionPlan made = checked(with_db_plan_retention(db, kWorkspace, request, roots));
        if (made.summary.eligible != kMemories + kEvents) throw std::runtime_error("unexpected plan");
        run_id = made.run_id;
      });
      Timing execution = measured(ours, [&] {
        const RetentionExecutionRecord record =
            checked(with_db_execute_retention(db, kWorkspace, {run_id, "bench", std::nullopt, "req"}, roots));
        if (record.result_summary.memories_archived != static_cast<std::uint64_t>(kMemories))
          throw std::runtime_error("unexpected execution");
      });
      plan_ms.push_back(plan.total_ms);
      plan_lock.push_back(plan.lock_ms);
      exec_ms.push_back(execution.total_ms);
      exec_lock.push_back(execution.lock_ms);
    }
    const std::filesystem::path bare_file = dir / "bare.db";
    copy_database(template_file, bare_file);
    {
      BareProgram bare(bare_file);
      Timing plan = measured(bare_file, [&] { bare.plan(); });
      Timing execution = measured(bare_file, [&] { bare.execute(); });
      bare_plan_ms.push_back(plan.total_ms);
      bare_plan_lock.push_back(plan.lock_ms);
      bare_exec_ms.push_back(execution.total_ms);
      bare_exec_lock.push_back(execution.lock_ms);
    }
  }

  std::printf("median of %d rounds, 110,000 records   %12s %14s %8s\n", kRounds, "bare SQLite", "tessarune", "ratio");
  const auto line = [](const char* name, const std::vector<double>& base, const std::vector<double>& ours) {
    const double b = median(base), o = median(ours);
    std::printf("%-38s %9.1f ms %11.1f ms %8.2f\n", name, b, o, o / b);
  };
  line("plan: total", bare_plan_ms, plan_ms);
  line("plan: write lock held", bare_plan_lock, plan_lock);
  line("execute: total", bare_exec_ms, exec_ms);
  line("execute: write lock held", bare_exec_lock, exec_lock);
  return 0;
}
