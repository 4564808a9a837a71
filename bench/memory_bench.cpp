// The memory store with 1,000 and with 100,000 memories in one workspace:
// remembering one memory, recalling one by id and by key, listing the newest page,
// and searching (a text that only a few match, so the LIKE scans the workspace's
// rows; a common text that fills the page early). The small store, measured in the
// same run, is the baseline. Every call goes through the locked wrapper, so the
// workspace resolution (a look at its folder) is part of each figure.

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
#include "harness/memory/memory_access.h"
#include "size_comparison.h"
#include "support/temp_dir.h"
#include "support/workspace_rows.h"

namespace tessarune {
namespace {

using bench::checked;

constexpr int kRounds = 100;
constexpr const char* kWorkspace = "ws_bench";

const char* category_of(int i) {
  static const char* const kCategories[] = {"architecture", "convention",  "environment", "decision",
                                            "gotcha",       "task_lesson", "general"};
  return kCategories[i % 7];
}

// A workspace folder and a harness database holding `count` memories of it: one in
// ten active (each its own key), the rest candidates; one in 5,000 mentions "needle".
struct Store {
  test::ScratchDir dir;
  HarnessDb db;
  std::vector<std::string> roots;
  int count = 0;

  explicit Store(int memories) : count(memories) {
    std::filesystem::create_directories(dir / "work" / "proj");
    roots = {(dir / "work").string()};
    db = checked(open_harness_db(dir / "harness.db"));
    checked(with_harness_db(db, [&](SqliteConnection& c) -> Result<int> {
      if (!c.execute_batch("BEGIN IMMEDIATE")) return fail("begin failed");
      testing::insert_workspace_row(c, {kWorkspace, "proj", (dir / "work" / "proj").string()});
      for (int i = 0; i < memories; ++i) {
        const bool active = i % 10 == 0;
        const std::string content = i % 5000 == 17 ? "the needle is here" : "ordinary note number " + std::to_string(i);
        auto inserted = c.execute(
            "INSERT INTO memories (memory_id, workspace_id, category, key, content, tags_json, lifecycle_state, "
            "is_active, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, '[\"bench\"]', ?6, ?7, '1', '1')",
            {"mem_" + std::to_string(i), std::string(kWorkspace), std::string(category_of(i)),
             "key " + std::to_string(i), content, std::string(active ? "active" : "candidate"),
             std::int64_t{active ? 1 : 0}});
        if (!inserted) return fail(inserted.error().display());
      }
      if (!c.execute_batch("COMMIT")) return fail("commit failed");
      return 0;
    }));
  }
};

std::vector<bench::SizedStep<Store>> measures() {
  const auto search = [](Store& s, MemorySearchQuery query, bool expect_some) {
    const auto found = checked(with_db_search_memories(s.db, kWorkspace, s.roots, query));
    if (expect_some && found.empty()) throw std::runtime_error("nothing found");
  };
  return {
      {"remember one memory",
       [](Store& s, int r) {
         NewMemory memory;
         memory.key = "new key " + std::to_string(r);
         memory.content = "a new note, password=hunter2";
         checked(with_db_remember_memory(s.db, kWorkspace, memory, s.roots));
       }},
      {"recall by id",
       [](Store& s, int r) {
         const auto found = checked(
             with_db_recall_memory(s.db, kWorkspace, s.roots, "mem_" + std::to_string((r * 7919) % s.count), {}, {}));
         if (!found) throw std::runtime_error("not recalled");
       }},
      {"recall by category and key",
       [](Store& s, int r) {
         const int i = ((r * 7919) % s.count) / 10 * 10;  // an active one
         const auto found =
             checked(with_db_recall_memory(s.db, kWorkspace, s.roots, std::nullopt,
                                           parse_memory_category(category_of(i)), "key " + std::to_string(i)));
         if (!found) throw std::runtime_error("not recalled");
       }},
      {"newest page of active memories",
       [](Store& s, int) { checked(with_db_list_memories(s.db, kWorkspace, s.roots, {.limit = 20})); }},
      {"search a rare text", [=](Store& s, int) { search(s, {.query = "needle"}, true); }},
      {"search a common text", [=](Store& s, int) { search(s, {.query = "ordinary"}, true); }},
      {"search a tag in a category",
       [=](Store& s, int) { search(s, {.category = MemoryCategory::gotcha, .tag = "bench"}, true); }},
  };
}

}  // namespace
}  // namespace tessarune

int main() {
  using namespace tessarune;
  bench::compare_sizes<Store>({1'000, 100'000, "stores", "memories"}, kRounds, measures());
  return 0;
}
