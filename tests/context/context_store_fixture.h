/*
 * Brings the database into a chosen state, partly through the program's own calls and partly
 * through plain SQL. Tasks, checkpoints and events go through the with_db functions, so a test has
 * to use the ids and sequence numbers they return. Memories, tombstones and instruction references
 * are written as rows, which lets a test choose their ids and states. A task has to exist before
 * its checkpoints and events, because they take its id.
 */
#pragma once
// A harness database with two registered workspaces in real folders and helpers that
// write tasks, checkpoints, journal events, memories and tombstones, for the tests
// of the context bundle and the resume view.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness/events/event_journal.h"
#include "harness/task_store_fixture.h"
#include "harness/tasks/task_access.h"
#include "records/json/value.h"

namespace tessarune::test {

class ContextStore : public TaskStore {
 protected:
  // A failure is recorded and an empty id returned, so the test runs on and later calls that use
  // the id may fail as well.
  std::string start_task(const std::string& workspace_id, const std::string& title = "Task",
                         const std::string& objective = "Fix the flaky build") {
    Result<TaskRecord> task = with_db_start_task(db_, workspace_id, title, objective, {}, roots());
    EXPECT_TRUE(task) << task.error();
    return task ? task->task_id : std::string();
  }
  std::string checkpoint(const std::string& workspace_id, const std::string& task_id) {
    Result<CheckpointRecord> made = with_db_create_checkpoint(db_, workspace_id, task_id, std::nullopt, roots());
    EXPECT_TRUE(made) << made.error();
    return made ? made->checkpoint_id : std::string();
  }
  // With a checkpoint id the event is tied to that checkpoint; the resume tests rely on such an
  // event staying out of the delta counted from it.
  JournalEvent event(const std::string& workspace_id, const std::string& task_id, const std::string& summary,
                     std::optional<std::string> checkpoint_id = std::nullopt) {
    JournalEventInput input;
    input.workspace_id = workspace_id;
    input.task_id = task_id;
    input.kind = EventKind::mutation;
    input.tool_name = "write_file";
    input.summary = summary;
    input.checkpoint_id = std::move(checkpoint_id);
    Result<JournalEvent> appended = with_db_append_journal_event(db_, input);
    EXPECT_TRUE(appended) << appended.error();
    return appended ? *appended : JournalEvent{};
  }
  // All rows get the same timestamps, so a test cannot tell memories apart by age in seconds. The
  // is_active column is derived from state: "active" gives 1 and any other state 0, which keeps
  // the two columns in step.
  void memory(const std::string& workspace_id, const std::string& memory_id, const std::string& key,
              const std::string& content, const std::string& category = "general", double confidence = 1.0,
              const std::string& tags_json = "[]", const std::string& state = "active") {
    run([&](SqliteConnection& c) {
      auto done = c.execute(
          "INSERT INTO memories (memory_id, workspace_id, category, key, content, tags_json, confidence, "
          "lifecycle_state, is_active, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
          "'1700000000', '1700000000')",
          {memory_id, workspace_id, category, key, content, tags_json, confidence, state,
           static_cast<std::int64_t>(state == "active" ? 1 : 0)});
      // Leaves just the lambda when it fails; the calling test goes on.
      ASSERT_TRUE(done) << done.error().display();
    });
  }
  // A tombstone row as retention execution leaves it (the execution itself is not needed here).
  void tombstone(const std::string& workspace_id, const std::string& type, const std::string& record_id) {
    execute("PRAGMA foreign_keys = OFF; INSERT INTO evidence_tombstones (workspace_id, record_type, record_id, "
            "execution_id, tombstoned_at, reason_code) VALUES ('" + workspace_id + "', '" + type + "', '" + record_id +
            "', 'exec_test', '1700000000', 'RETENTION_EXPIRED'); PRAGMA foreign_keys = ON;");
  }
  // Takes the complete JSON array as text, without single quotes, and replaces the earlier list.
  void set_instruction_refs(const std::string& workspace_id, const std::string& refs_json) {
    execute("UPDATE workspaces SET instruction_refs_json = '" + refs_json + "' WHERE workspace_id = '" + workspace_id +
            "'");
  }
  void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line endings as given. The temporary stream closes at the end of the
    // statement, so the content can be read once this returns; an existing file is overwritten.
    std::ofstream(path, std::ios::binary) << content;
  }
  // Sets the flag directly, so no write has to fail first. It holds until it is set again.
  void set_journal_degraded(bool degraded) { db_.journal_degraded->store(degraded); }
};

}  // namespace tessarune::test
