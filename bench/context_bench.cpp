// Building a context bundle of a workspace with 100 active memories of 8 KB and 100
// journal events since the anchor checkpoint, at the largest budget (32,000 tokens)
// and at the smallest (200 tokens, where every fitting stage runs). The baseline,
// measured in the same run, is the bundle of a workspace with one task and nothing
// else at the largest budget.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "checked.h"
#include "harness/checkpoints/checkpoint_queries.h"
#include "harness/context_builder/context_access.h"
#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "harness/tasks/task_access.h"
#include "median_timing.h"
#include "support/temp_dir.h"
#include "support/workspace_rows.h"

namespace tessarune {
namespace {

using bench::checked;

constexpr int kRounds = 50;

std::string memory_content(int m) {
  std::string content;
  while (content.size() < 8 * 1024) content += "Line " + std::to_string(m) + ": build with care, test twice.\n";
  return content.substr(0, 8 * 1024);
}

// A harness database with one registered workspace (a real folder) and one task in
// progress, filled with `memories` memories and `events` events after its checkpoint.
struct Workspace {
  test::ScratchDir dir;
  HarnessDb db;
  std::vector<std::string> roots;

  Workspace(int memories, int events) {
    std::filesystem::create_directories(dir / "root" / "ws");
    roots = {(dir / "root").string()};
    db = checked(open_harness_db(dir / "harness.db"));
    checked(with_harness_db(db, [&](SqliteConnection& c) -> Result<int> {
      testing::insert_workspace_row(c, {"ws_1", "bench", (dir / "root" / "ws").string()});
      return 0;
    }));
    const TaskRecord task = checked(with_db_start_task(db, "ws_1", "Bench", "Build the flaky pipeline", {}, roots));
    checked(with_db_create_checkpoint(db, "ws_1", task.task_id, std::nullopt, roots));
    checked(with_harness_db(db, [&](SqliteConnection& c) -> Result<int> {
      for (int m = 0; m < memories; ++m) {
        auto inserted = c.execute(
            "INSERT INTO memories (memory_id, workspace_id, category, key, content, tags_json, confidence, "
            "lifecycle_state, is_active, created_at, updated_at) VALUES (?1, 'ws_1', 'gotcha', ?2, ?3, "
            "'[\"build\",\"ci\"]', 0.8, 'active', 1, '1700000000', '1700000000')",
            {"mem_" + std::to_string(m), "key-" + std::to_string(m), memory_content(m)});
        if (!inserted) return fail(inserted.error().display());
      }
      for (int e = 0; e < events; ++e) {
        JournalEventInput input;
        input.workspace_id = "ws_1";
        input.task_id = task.task_id;
        input.kind = EventKind::mutation;
        input.tool_name = "write_file";
        input.summary = "write_file 'src/file_" + std::to_string(e) + ".cpp' (1200 bytes)";
        checked(append_journal_event(c, input));
      }
      return 0;
    }));
  }

  void build(std::uint64_t budget) const {
    BuildContextRequest request;
    request.workspace_id = "ws_1";
    request.budget_tokens = budget;
    request.query = "build";
    request.include_disclosure = true;
    const ContextBundle bundle = checked(with_db_build_context(db, request, roots));
    if (bundle.sections.empty()) throw std::runtime_error("empty bundle");
  }
};

}  // namespace
}  // namespace tessarune

int main() {
  using namespace tessarune;
  const Workspace empty(0, 0);
  const Workspace full(100, 100);
  const double base = bench::median_us(kRounds, [&](int) { empty.build(32000); });
  std::printf("%-52s %12s %8s\n", "median of 50 builds", "time (us)", "ratio");
  std::printf("%-52s %12.1f %8.2f\n", "baseline: one task, nothing else, 32,000 tokens", base, 1.0);
  const double large = bench::median_us(kRounds, [&](int) { full.build(32000); });
  std::printf("%-52s %12.1f %8.2f\n", "100 memories of 8 KB, 100 events, 32,000 tokens", large, large / base);
  const double small = bench::median_us(kRounds, [&](int) { full.build(200); });
  std::printf("%-52s %12.1f %8.2f\n", "100 memories of 8 KB, 100 events, 200 tokens", small, small / base);
  return 0;
}
