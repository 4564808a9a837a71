// The event journal at 1,000 and at 1,000,000 events: appending one event and
// reading one page (the newest of a task, one in the middle of a task's history in
// each direction, the newest of a workspace) and the newest event of a task. The
// small journal, measured in the same run, is the baseline: with the paging reads
// on the (task_id, event_seq) and (workspace_id, event_seq) indexes the large one
// costs about the same, a ratio near 1.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "checked.h"
#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "size_comparison.h"
#include "support/temp_dir.h"
#include "support/workspace_rows.h"

namespace tessarune {
namespace {

using bench::checked;

constexpr int kWorkspaces = 10;
constexpr int kTasksPerWorkspace = 10;
constexpr int kRounds = 200;

std::string workspace_id(int w) { return "ws_" + std::to_string(w); }
std::string task_id(int w, int t) { return "task_" + std::to_string(w) + "_" + std::to_string(t); }

JournalEventInput event_of(int i) {
  JournalEventInput in;
  const int w = i % kWorkspaces;
  in.workspace_id = workspace_id(w);
  in.task_id = task_id(w, (i / kWorkspaces) % kTasksPerWorkspace);
  in.kind = i % 3 == 0 ? EventKind::mutation : EventKind::read;
  in.tool_name = "read_file";
  in.request_id = "req-" + std::to_string(i);
  in.target_refs = {"src/file_" + std::to_string(i % 500) + ".cpp"};
  in.duration_ms = static_cast<std::uint64_t>(i % 97);
  in.summary = "read_file 'src/file_" + std::to_string(i % 500) + ".cpp' (1200 bytes)";
  return in;
}

// A harness database holding `events` events spread over the workspaces and tasks.
struct Journal {
  test::ScratchDir dir;
  HarnessDb db;
  int events = 0;

  explicit Journal(int count) : events(count) {
    db = checked(open_harness_db(dir / "harness.db"));
    checked(with_harness_db(db, [&](SqliteConnection& c) -> Result<int> {
      if (!c.execute_batch("BEGIN IMMEDIATE")) return fail("begin failed");
      for (int w = 0; w < kWorkspaces; ++w) {
        testing::insert_workspace_row(c, {workspace_id(w), "w", "/bench/" + std::to_string(w)});
        for (int t = 0; t < kTasksPerWorkspace; ++t) testing::insert_task_row(c, task_id(w, t), workspace_id(w));
      }
      for (int i = 0; i < count; ++i) checked(append_journal_event(c, event_of(i)));
      if (!c.execute_batch("COMMIT")) return fail("commit failed");
      return 0;
    }));
  }
};

std::vector<bench::SizedStep<Journal>> measures() {
  const auto page = [](Journal& j, std::optional<std::string> task, std::optional<std::string> workspace,
                       std::optional<std::int64_t> before, std::optional<std::int64_t> after) {
    const auto events = checked(with_db_get_task_history(
        j.db, {.task_id = task, .workspace_id = workspace, .before_seq = before, .after_seq = after}));
    if (events.empty()) throw std::runtime_error("empty page");
  };
  return {
      {"append one event",
       [](Journal& j, int r) { checked(with_db_append_journal_event(j.db, event_of(j.events + r))); }},
      {"newest page of a task",
       [=](Journal& j, int) { page(j, task_id(3, 4), std::nullopt, std::nullopt, std::nullopt); }},
      {"page before the middle of a task",
       [=](Journal& j, int) { page(j, task_id(3, 4), std::nullopt, j.events / 2, std::nullopt); }},
      {"page after the middle of a task",
       [=](Journal& j, int) { page(j, task_id(3, 4), std::nullopt, std::nullopt, j.events / 2); }},
      {"newest page of a workspace with a task",
       [=](Journal& j, int) { page(j, task_id(3, 4), workspace_id(3), std::nullopt, std::nullopt); }},
      {"page before the middle of a workspace",
       [=](Journal& j, int) { page(j, std::nullopt, workspace_id(5), j.events / 2, std::nullopt); }},
      {"newest event of a task",
       [](Journal& j, int) {
         checked(with_harness_db(j.db, [](SqliteConnection& c) { return get_last_event(c, task_id(7, 1)); }));
       }},
  };
}

}  // namespace
}  // namespace tessarune

int main() {
  using namespace tessarune;
  bench::compare_sizes<Journal>({1'000, 1'000'000, "journals", "events"}, kRounds, measures());
  return 0;
}
