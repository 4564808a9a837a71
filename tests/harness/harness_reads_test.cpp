// The reads that place a request (the workspace rows, a task, a workspace's active
// task, its trust policy) on the harness database's reader connection: they never
// wait behind the harness lock, they read the latest commit, their caller's flush mark
// covers every harness commit they could have seen (from the moment it began), and a
// poisoned harness lock fails them as it fails every harness operation.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "harness/harness_commits.h"
#include "harness/held_harness_lock.h"
#include "harness/task_store_fixture.h"
#include "harness/tasks/task_access.h"
#include "harness/workspace/workspace_access.h"
#include "support/controlled_syncs.h"
#include "trust/trust_policy_store.h"

namespace tessarune::test {
namespace {

using namespace std::chrono_literals;

class HarnessReads : public TaskStore {
 protected:
  // Each read, its outcome as text ("ok: <what it found>" or the error).
  std::vector<std::pair<std::string, std::function<std::string()>>> reads() {
    return {
        {"workspace rows",
         [this] {
           auto rows = with_db_list_workspace_rows(db_);
           if (!rows) return rows.error();
           std::string ids = "ok:";
           for (const WorkspaceRecord& row : *rows) ids += " " + row.workspace_id;
           return ids;
         }},
        {"task",
         [this] {
           auto task = with_db_get_task(db_, "task_1");
           return task ? "ok: " + task->task_id : task.error();
         }},
        {"active task",
         [this] {
           auto task = with_db_get_active_task(db_, "ws_a");
           if (!task) return task.error();
           return *task ? "ok: " + (*task)->task_id : std::string("ok: none");
         }},
        {"trust policy",
         [this] {
           auto policy = load_workspace_trust_policy(db_, "ws_a", root() / "alpha");
           return policy ? "ok: " + policy->workspace_id : policy.error();
         }},
    };
  }

  void add_active_task() {
    run([](SqliteConnection& c) { testing::insert_task_row(c, "task_1", "ws_a", "in_progress"); });
  }
};

TEST_F(HarnessReads, NeverWaitBehindTheHarnessLock) {
  add_active_task();
  HeldHarnessLock held(db_);
  for (auto& [name, read] : reads()) {
    std::future<std::string> outcome = std::async(std::launch::async, read);
    if (outcome.wait_for(20s) != std::future_status::ready) {
      held.release();  // lets the read end, so that the test does
      ADD_FAILURE() << name << " waited for the harness lock";
      continue;
    }
    EXPECT_TRUE(outcome.get().starts_with("ok: ")) << name;
  }
}

TEST_F(HarnessReads, ReadTheLatestCommit) {
  const std::vector<std::string> before = {"ok: ws_a ws_b", "TASK_NOT_FOUND", "ok: none", "ok: ws_a"};
  const std::vector<std::string> after = {"ok: ws_a ws_b", "ok: task_1", "ok: task_1", "ok: ws_a"};
  auto list = reads();
  for (std::size_t i = 0; i < list.size(); ++i)
    EXPECT_TRUE(list[i].second().starts_with(before[i])) << list[i].first << ": " << list[i].second();
  add_active_task();
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].second(), after[i]) << list[i].first;
}

TEST_F(HarnessReads, TheCallersFlushMarkCoversWhatTheReadCouldHaveSeen) {
  testing::ControlledSyncs syncs;
  syncs.hold();
  add_active_task();  // committed, not yet flushed
  for (auto& [name, read] : reads()) {
    FlushMark mark;
    std::thread reader([&, read = read] {
      forget_harness_flush_mark();
      EXPECT_TRUE(read().starts_with("ok: ")) << name;
      mark = harness_flush_mark();
    });
    reader.join();
    ASSERT_TRUE(mark.gated()) << name << ": a reply reporting this read waits for the commit it saw";
    EXPECT_EQ(mark.progress(), CommitFlusher::Progress::pending) << name;
  }
  syncs.release();
}

TEST_F(HarnessReads, ACommitIsCoveredFromTheMomentItIsMadeBeforeItsOperationEnds) {
  std::promise<void> inserted, read_done;
  FlushMark writer_mark, reader_mark;
  std::string seen;
  std::thread writer([&] {
    forget_harness_flush_mark();
    (void)with_harness_db(db_, [&](SqliteConnection& c) -> Result<void> {
      testing::insert_task_row(c, "task_1", "ws_a", "in_progress");
      inserted.set_value();
      // The operation (and the lock) goes on while another connection reads the row.
      read_done.get_future().wait();
      return {};
    });
    writer_mark = harness_flush_mark();
  });
  inserted.get_future().wait();
  std::thread reader([&] {
    forget_harness_flush_mark();
    auto task = with_db_get_active_task(db_, "ws_a");
    seen = task && *task ? (*task)->task_id : "none";
    reader_mark = harness_flush_mark();
  });
  reader.join();
  read_done.set_value();
  writer.join();
  EXPECT_EQ(seen, "task_1");
  ASSERT_TRUE(reader_mark.gated());
  EXPECT_GE(reader_mark.position, writer_mark.position) << "the read's mark covers the commit it saw";
}

TEST_F(HarnessReads, APoisonedHarnessLockFailsThemAndAnEscapingExceptionPoisonsIt) {
  Result<int> thrown = with_harness_read(db_, [](SqliteConnection&) -> Result<int> {
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "DB_LOCK_ERROR: Database mutex poisoned");
  EXPECT_TRUE(db_.connection->poisoned()) << "as an exception on the harness connection would";
  for (auto& [name, read] : reads()) EXPECT_EQ(read(), "DB_LOCK_ERROR: Database mutex poisoned") << name;
}

}  // namespace
}  // namespace tessarune::test
