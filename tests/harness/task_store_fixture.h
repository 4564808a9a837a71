#pragma once
// A harness database with two registered workspaces in real folders, for the tests
// of tasks, checkpoints and the task state summary.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "support/temp_dir.h"
#include "support/workspace_rows.h"

namespace tessarune::test {

class TaskStore : public ::testing::Test {
 protected:
  template <class F>
  auto run(F&& f) {
    return db_.connection->run(std::forward<F>(f)).value();
  }

  void SetUp() override {
    std::filesystem::create_directories(root() / "alpha");
    std::filesystem::create_directories(root() / "beta");
    Result<HarnessDb> opened = open_harness_db(scratch_ / "harness.db");
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
    run([&](SqliteConnection& c) {
      testing::insert_workspace_row(c, {"ws_a", "alpha", (root() / "alpha").string()});
      testing::insert_workspace_row(c, {"ws_b", "beta", (root() / "beta").string()});
    });
  }

  std::filesystem::path root() const { return scratch_ / "work"; }
  std::vector<std::string> roots() const { return {root().string()}; }

  void execute(const std::string& sql) {
    run([&](SqliteConnection& c) {
      auto done = c.execute_batch(sql);
      ASSERT_TRUE(done) << done.error().display() << "\n" << sql;
    });
  }
  std::int64_t count(const std::string& sql) {
    return run([&](SqliteConnection& c) {
      auto statement = c.prepare(sql);
      (void)statement->step();
      return statement->row().int64(0).value();
    });
  }
  std::optional<std::string> text(const std::string& sql) {
    return run([&](SqliteConnection& c) {
      auto statement = c.prepare(sql);
      (void)statement->step();
      return statement->row().optional_text(0).value();
    });
  }
  std::vector<JournalEvent> task_events(const std::string& task_id) {
    return with_db_get_task_history(db_, {.task_id = task_id, .limit = 100}).value();
  }
  // Appends a plain event of ws_a to the journal; answers its sequence number.
  std::int64_t append_plain_event() {
    return run([](SqliteConnection& c) {
      JournalEventInput event;
      event.workspace_id = "ws_a";
      event.tool_name = "t";
      event.summary = "s";
      return append_journal_event(c, event).value().event_seq;
    });
  }
  // A trigger that refuses every insert into `table` with the message "refused".
  void refuse_inserts_into(const std::string& table) {
    execute("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table +
            " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  void allow_inserts_into(const std::string& table) { execute("DROP TRIGGER refuse_" + table); }

  ScratchDir scratch_;
  HarnessDb db_;
};

}  // namespace tessarune::test
