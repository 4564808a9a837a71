// Checkpoints on a real harness database: the manual checkpoint and its journal
// boundary, note handling, the summary line, paging both ways, and stored rows
// that do not read.

#include <gtest/gtest.h>

#include "harness/checkpoints/checkpoint_queries.h"
#include "harness/checkpoints/checkpoint_rows.h"
#include "harness/tasks/task_access.h"
#include "harness/task_store_fixture.h"

namespace tessarune {
namespace {

// Seeds two workspaces and tasks in the three states the tests need: in progress and paused, which
// accept a checkpoint, and completed, which refuses one. Helpers take checkpoints either through
// the full database call or as bare rows.
class Checkpoints : public test::TaskStore {
 protected:
  // The base SetUp has to run first, because the rows are inserted through the run helper
  // inherited from it.
  void SetUp() override {
    TaskStore::SetUp();
    run([](SqliteConnection& c) {
      testing::insert_task_row(c, "task_1", "ws_a", "in_progress");
      testing::insert_task_row(c, "task_2", "ws_a", "paused");
      testing::insert_task_row(c, "task_done", "ws_a", "completed");
      testing::insert_task_row(c, "task_b", "ws_b", "paused");
    });
  }
  // Takes the full path, with its task checks and journal event. The workspace defaults to ws_a,
  // so naming task_b without another workspace is enough to provoke a mismatch.
  Result<CheckpointRecord> manual(const std::string& task_id, std::optional<std::string> note = std::nullopt,
                                  const std::string& workspace = "ws_a") {
    return with_db_create_checkpoint(db_, workspace, task_id, note, roots());
  }
  // `n` checkpoints of the task, written directly.
  void fill(const std::string& task_id, int n) {
    // Calling create_checkpoint_row skips the task checks and the journal event of the full path.
    // A failed ASSERT_TRUE leaves only this lambda, so the calling test goes on with fewer rows.
    run([&](SqliteConnection& c) {
      for (int i = 0; i < n; ++i)
        ASSERT_TRUE(
            create_checkpoint_row(c, "ws_a", task_id, DevState{}, TriggerKind::manual, 0, "healthy", std::nullopt));
    });
  }
  std::vector<std::int64_t> seqs(const CheckpointPage& page) {
    std::vector<std::int64_t> out;
    for (const CheckpointRecord& c : page.checkpoints) out.push_back(c.checkpoint_seq);
    return out;
  }
  // Both ends are included: range(26, 45) holds 20 numbers.
  static std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
  }
  // A refused listing is recorded as a failure and gives an empty page, so the calling test can
  // carry on without reading a missing value.
  CheckpointPage page(const std::string& task_id, std::optional<std::uint64_t> limit,
                      std::optional<std::int64_t> before, std::optional<std::int64_t> after) {
    Result<CheckpointPage> listed = with_db_list_checkpoints(db_, task_id, limit, before, after, roots());
    EXPECT_TRUE(listed) << listed.error();
    return listed.value_or(CheckpointPage{});
  }
};

TEST_F(Checkpoints, TakesAManualCheckpointWithItsJournalBoundary) {
  // A task without events: the boundary is 0, and the event comes after it.
  Result<CheckpointRecord> first = manual("task_1", std::string("before the refactor"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->checkpoint_id.starts_with("chk_"));
  // The "chk_" prefix takes 4 characters and leaves 32 for the unique part.
  EXPECT_EQ(first->checkpoint_id.size(), 36u);
  EXPECT_EQ(first->checkpoint_seq, 1);
  EXPECT_EQ(first->trigger_kind, TriggerKind::manual);
  EXPECT_EQ(first->snapshot_schema_version, 1);
  EXPECT_EQ(first->journal_event_seq, 0);
  EXPECT_EQ(first->observed_summary, "Checkpoint #1 (manual) at no-head [clean]");
  EXPECT_EQ(first->client_note, std::optional<std::string>("before the refactor"));
  std::vector<JournalEvent> events = task_events("task_1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].tool_name, "create_checkpoint");
  EXPECT_EQ(events[0].checkpoint_id, first->checkpoint_id);
  EXPECT_EQ(events[0].client_note, first->client_note);
  EXPECT_EQ(text("SELECT latest_checkpoint_id FROM tasks WHERE task_id = 'task_1'"), first->checkpoint_id);
  // 1700000000 is the time the seeded row starts with, so any other value shows that the
  // checkpoint touched the task.
  EXPECT_NE(text("SELECT updated_at FROM tasks WHERE task_id = 'task_1'"), "1700000000");

  // The next one covers that event; another task's checkpoints number on their own.
  Result<CheckpointRecord> second = manual("task_1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->checkpoint_seq, 2);
  // The first checkpoint's own event is the latest one in the task's journal when the second is
  // taken, so it becomes the second's boundary.
  EXPECT_EQ(second->journal_event_seq, events[0].event_seq);
  EXPECT_FALSE(second->client_note);
  EXPECT_EQ(manual("task_2")->checkpoint_seq, 1);
  // Read back, the stored row is the returned record.
  EXPECT_EQ(with_db_get_checkpoint(db_, "task_1", second->checkpoint_id, roots()).value(), second.value());
}

TEST_F(Checkpoints, RedactsAndCutsTheNote) {
  // The limit is 1000 characters with the dots counted in: 1000 pass untouched, while 1500 are cut
  // to 997 plus "...".
  EXPECT_EQ(manual("task_1", std::string(1000, 'n'))->client_note, std::string(1000, 'n'));
  EXPECT_EQ(manual("task_1", std::string(1500, 'n'))->client_note, std::string(997, 'n') + "...");
  EXPECT_EQ(manual("task_1", std::string("key api_key=123 used"))->client_note,
            std::optional<std::string>("key [REDACTED] used"));
  // Multi-byte text is never cut inside a character.
  std::string wide;
  // The letter takes two bytes in UTF-8, so 1200 of them make 2400 bytes. The limit counts
  // characters, not bytes: 997 letters stay, giving 997 * 2 + 3 = 1997 bytes.
  for (int i = 0; i < 1200; ++i) wide += "\u00fc";
  const std::optional<std::string> note = manual("task_1", wide)->client_note;
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->ends_with("\u00fc..."));
  EXPECT_EQ(note->size(), 997u * 2 + 3);
}

// Each refusal has its own code: a task of another workspace, a finished task, an unknown task,
// and an unknown workspace even though the task exists. The count at the end shows that none of
// them left a row behind.
TEST_F(Checkpoints, RefusesTheWrongWorkspaceAndFinishedTasks) {
  Result<CheckpointRecord> refused = manual("task_b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "TASK_WORKSPACE_MISMATCH: Task 'task_b' belongs to workspace 'ws_b', not 'ws_a'");
  refused = manual("task_done");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "INVALID_TASK_STATE: Cannot create checkpoint for task in terminal state 'completed' (must be in_progress "
            "or paused)");
  EXPECT_EQ(manual("task_x").error(), "TASK_NOT_FOUND: Task 'task_x' does not exist");
  EXPECT_EQ(manual("task_1", std::nullopt, "ws_x").error(),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_x' not found in registry");
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoints"), 0);
}

// The checkpoint, its journal event and the task's update stand or fall together. With inserts
// into events refused, no checkpoint row remains, and the task keeps its empty latest checkpoint
// and its seeded time.
TEST_F(Checkpoints, AFailedJournalAppendLeavesNoCheckpoint) {
  refuse_inserts_into("events");
  Result<CheckpointRecord> refused = manual("task_1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "DB_ERROR: Failed to append checkpoint event: DB_ERROR: Failed to append journal event: refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoints"), 0);
  EXPECT_EQ(text("SELECT latest_checkpoint_id FROM tasks WHERE task_id = 'task_1'"), std::nullopt);
  EXPECT_EQ(text("SELECT updated_at FROM tasks WHERE task_id = 'task_1'"), "1700000000");
}

TEST_F(Checkpoints, RecordsTheJournalHealthItIsGiven) {
  // The full path takes the health from this shared flag, while create_checkpoint_row below is
  // handed it as text.
  db_.journal_degraded->store(true);
  EXPECT_EQ(manual("task_1")->journal_health, "degraded");
  run([](SqliteConnection& c) {
    // Text that is not a known health is stored as "healthy" instead of being refused; the match
    // is exact, so "Degraded" with a capital does not count as degraded.
    EXPECT_EQ(create_checkpoint_row(c, "ws_a", "task_1", DevState{}, TriggerKind::manual, 0, "", std::nullopt)
                  ->journal_health,
              "healthy");
    EXPECT_EQ(create_checkpoint_row(c, "ws_a", "task_1", DevState{}, TriggerKind::manual, 0, "Degraded", std::nullopt)
                  ->journal_health,
              "healthy");
  });
}

// The head is shortened to 7 characters, and a shorter one such as "abc" is shown whole. The
// number of files appears for a dirty tree; for an unknown state the summary says just that,
// without the message "E: x".
TEST_F(Checkpoints, SummarisesTheRepositoryState) {
  const std::string head = "1a2b3c4d5e6f";
  EXPECT_EQ(build_observed_summary(TriggerKind::manual, 3, head, GitWorktreeStatus::dirty(), 2),
            "Checkpoint #3 (manual) at 1a2b3c4 [2 dirty]");
  EXPECT_EQ(build_observed_summary(TriggerKind::task_finish, 12, std::string("abc"), GitWorktreeStatus::dirty(), 12),
            "Checkpoint #12 (task_finish) at abc [12 dirty]");
  EXPECT_EQ(build_observed_summary(TriggerKind::task_start, 1, std::nullopt, GitWorktreeStatus::unknown("E: x"), 0),
            "Checkpoint #1 (task_start) at no-head [unknown]");
}

TEST_F(Checkpoints, PagesBothWays) {
  // Without a limit a page holds 20 checkpoints, starting from the newest but listed in ascending
  // order. The cursor is the lowest number shown, 26, and before_seq excludes it, so the next page
  // is 6 to 25 with nothing repeated or skipped.
  fill("task_1", 45);
  fill("task_2", 3);
  CheckpointPage first = page("task_1", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(seqs(first), range(26, 45));
  EXPECT_EQ(first.total_count, 45u);
  EXPECT_TRUE(first.has_more);
  EXPECT_EQ(first.next_cursor, 26);
  CheckpointPage older = page("task_1", std::nullopt, 26, std::nullopt);
  EXPECT_EQ(seqs(older), range(6, 25));
  EXPECT_EQ(older.next_cursor, 6);
  CheckpointPage oldest = page("task_1", std::nullopt, 6, std::nullopt);
  EXPECT_EQ(seqs(oldest), range(1, 5));
  EXPECT_FALSE(oldest.has_more);
  EXPECT_FALSE(oldest.next_cursor);

  // Going forward the cursor is the highest number shown: after 40 with a limit of 3 come 41 to
  // 43, and after 43 the remaining 44 and 45.
  CheckpointPage newer = page("task_1", 3, std::nullopt, 40);
  EXPECT_EQ(seqs(newer), range(41, 43));
  EXPECT_TRUE(newer.has_more);
  EXPECT_EQ(newer.next_cursor, 43);
  CheckpointPage newest = page("task_1", 3, std::nullopt, 43);
  EXPECT_EQ(seqs(newest), range(44, 45));
  EXPECT_FALSE(newest.has_more);

  // The first call returns all 45 because there are no more; with 80 added there are 125, and the
  // requested 500 is capped at 100.
  EXPECT_EQ(page("task_1", 500, std::nullopt, std::nullopt).checkpoints.size(), 45u);
  fill("task_1", 80);
  EXPECT_EQ(page("task_1", 500, std::nullopt, std::nullopt).checkpoints.size(), 100u);
  // A limit of 0 is allowed and asks only whether there is more. No row is shown, so there is no
  // cursor to give; after 10 more rows follow, after 125, the last one, none do.
  CheckpointPage empty = page("task_1", 0, std::nullopt, 10);
  EXPECT_TRUE(empty.checkpoints.empty());
  EXPECT_TRUE(empty.has_more);
  EXPECT_FALSE(empty.next_cursor);
  EXPECT_FALSE(page("task_1", 0, std::nullopt, 125).has_more);

  // The task does not exist, yet the error is about the two cursors: the arguments are checked
  // before the task is looked up.
  Result<CheckpointPage> both = with_db_list_checkpoints(db_, "task_none", std::nullopt, 1, 2, roots());
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "INVALID_ARGUMENT: Cannot specify both 'before_seq' and 'after_seq' simultaneously");
  EXPECT_EQ(with_db_list_checkpoints(db_, "task_none", std::nullopt, std::nullopt, std::nullopt, roots()).error(),
            "TASK_NOT_FOUND: Task 'task_none' not found");
}

// A checkpoint of another task is an empty answer, not an error, so callers must check both the
// result and the optional inside it. An unknown task is an error.
TEST_F(Checkpoints, FindsACheckpointOnlyUnderItsTask) {
  const CheckpointRecord other = manual("task_2").value();
  auto found = with_db_get_checkpoint(db_, "task_1", other.checkpoint_id, roots());
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_EQ(with_db_get_checkpoint(db_, "task_none", other.checkpoint_id, roots()).error(),
            "TASK_NOT_FOUND: Task 'task_none' not found");
}

// One stored row is damaged in one column at a time, read both singly and through the list, and
// then restored for the next case.
TEST_F(Checkpoints, ReportsStoredRowsThatDoNotRead) {
  const CheckpointRecord stored = manual("task_1").value();
  const std::string id = stored.checkpoint_id;
  struct Case {
    std::string corruption, error;
  };
  // The expected texts are prefixes, since what follows them may vary. 'task-start' differs from
  // the valid task_start only by its hyphen, and X'41' is a blob where text is expected.
  const std::vector<Case> cases = {
      {"snapshot_schema_version = 2",
       "UNSUPPORTED_SNAPSHOT_SCHEMA_VERSION: Checkpoint '" + id + "' has snapshot schema version 2, expected 1"},
      {"dev_state_json = '{}'", "CHECKPOINT_SNAPSHOT_CORRUPT: Failed to deserialize DevState snapshot in checkpoint '" +
                                    id + "': missing field"},
      {"trigger_kind = 'task-start'",
       "CHECKPOINT_CORRUPT: Invalid trigger_kind 'task-start' in checkpoint '" + id + "'"},
      {"journal_health = 'fine'", "CHECKPOINT_CORRUPT: Invalid journal_health 'fine' in checkpoint '" + id + "'"},
      {"observed_summary = X'41'", "DB_ERROR: Failed to read observed_summary: "},
  };
  for (const Case& c : cases) {
    // Check constraints are switched off around the update so that values the schema might refuse
    // still reach the table. The untouched row is copied to saved beforehand.
    execute(
        "PRAGMA ignore_check_constraints = ON; CREATE TABLE saved AS SELECT * FROM checkpoints; "
        "UPDATE checkpoints SET " +
        c.corruption + "; PRAGMA ignore_check_constraints = OFF;");
    auto got = with_db_get_checkpoint(db_, "task_1", id, roots());
    ASSERT_FALSE(got) << c.corruption;
    EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    Result<CheckpointPage> listed =
        with_db_list_checkpoints(db_, "task_1", std::nullopt, std::nullopt, std::nullopt, roots());
    ASSERT_FALSE(listed);
    // One unreadable row fails the whole listing with the same error as the single read; it is not
    // skipped, so a page never silently lacks a checkpoint.
    EXPECT_EQ(listed.error(), got.error());
    // Putting the good row back and dropping the copy lets the next case damage a single column
    // again and create saved anew.
    execute("DELETE FROM checkpoints; INSERT INTO checkpoints SELECT * FROM saved; DROP TABLE saved;");
  }
}

}  // namespace
}  // namespace tessarune
