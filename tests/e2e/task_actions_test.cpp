// The task and checkpoint actions end to end, from the test Worker through the
// headless driver to the harness database and back: the life cycle with one task in
// progress per workspace on both request roads, the events and checkpoints each
// step leaves, paging by cursor both ways, and stored rows that do not read.

#include "e2e/harness_requests.h"
#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune::testing {
namespace {

// Sends task and checkpoint actions from the test Worker to a connected driver and checks the
// answers, events and checkpoints they leave. ok_result, failure and run make a request and give
// its outcome, while dispatch_message with wait_for_terminal follows an operation to its final
// state. start_with_workspaces has to come first, because it connects the driver and fills the
// database handle and workspace ids that the rest relies on. That handle works on the driver's own
// file, so corrupt() can change rows under the running driver and the next request shows how it
// copes.
class TaskActionsEndToEnd : public HarnessRequests {
 protected:
  // Connects, then registers two folders inside the Allowed Root as workspaces,
  // writing to the file the driver has open (as a second process would).
  void start_with_workspaces() {
    start_connected();
    const std::string root = (work_dir() / "root").string();
    std::filesystem::create_directories(work_dir() / "root" / "alpha");
    std::filesystem::create_directories(work_dir() / "root" / "beta");
    Result<HarnessDb> db = open_harness_db(product_dir() / "harness.db");
    // The ASSERT macros return without a value on failure, so a function that uses them has to be
    // void.
    ASSERT_TRUE(db) << db.error();
    db_ = *db;
    // The ids come from the registration, so they are kept here for the requests to name their
    // workspace.
    alpha_ = with_db_register_workspace(db_, root + "/alpha", std::nullopt, {root}).value().workspace_id;
    beta_ = with_db_register_workspace(db_, root + "/beta", std::nullopt, {root}).value().workspace_id;
  }

  // Takes the SQL without a closing semicolon, since one is added. Several assignments can go into
  // one call when they must take effect together.
  void corrupt(const std::string& sql) {
    ASSERT_TRUE(with_harness_db(db_, [&](SqliteConnection& c) -> Result<int> {
      // With the check constraints off, SQLite accepts values that a CHECK in the schema would
      // refuse. The setting belongs to the connection, so it is put back for whoever uses it next.
      auto done =
          c.execute_batch("PRAGMA ignore_check_constraints = ON; " + sql + "; PRAGMA ignore_check_constraints = OFF;");
      if (!done) return fail(done.error().display());
      return 0;
    }));
  }
  // Keeps the order of the records, so a comparison with its result also checks how a page is
  // sorted.
  static std::vector<std::int64_t> numbers(const JsonValue& records, const std::string& key) {
    std::vector<std::int64_t> out;
    for (const JsonValue& record : records) out.push_back(record[key].get<std::int64_t>());
    return out;
  }
  // Both ends are included: range(7, 26) gives 20 numbers. A first number above the last gives
  // none.
  static std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
  }

  HarnessDb db_;
  std::string alpha_;
  std::string beta_;
};

TEST_F(TaskActionsEndToEnd, KeepsOneTaskInProgressPerWorkspaceOnBothRoads) {
  start_with_workspaces();
  // Taken before the request, so that only the events it causes are looked at afterwards.
  std::size_t from = mark();
  const JsonValue first = ok_result("start_task", {{"workspace_id", alpha_}, {"title", "First"}, {"objective", "o"}});
  const std::string first_id = first["task_id"];
  EXPECT_EQ(first["started_by"]["authenticated_account"], kLogin);
  EXPECT_EQ(activities(events_since(from)),
            std::vector<std::string>{"info: Started task 'First' on workspace " + alpha_});

  // The refusal names the task in the way by id and title, so the caller knows what to pause or
  // finish.
  EXPECT_EQ(failure("start_task", {{"workspace_id", alpha_}, {"title", "Second"}}),
            "ACTIVE_TASK_EXISTS: Workspace '" + alpha_ + "' already has an active in_progress task '" + first_id +
                "' ('First'). Pause or finish it first.");
  // Pausing frees the workspace, and the second task can start at once.
  ok_result("pause_task", {{"task_id", first_id}, {"reason", "switching"}});
  const std::string second_id = ok_result("start_task", {{"workspace_id", alpha_}, {"title", "Second"}})["task_id"];
  // Resuming is held to the same rule as starting, now with the second task in the way. Its
  // message is worded slightly differently.
  EXPECT_EQ(failure("resume_task", {{"task_id", first_id}}), "ACTIVE_TASK_EXISTS: Workspace '" + alpha_ +
                                                                 "' already has active task '" + second_id +
                                                                 "' ('Second'). Pause or finish it first.");
  // The other workspace is free all along.
  ok_result("start_task", {{"workspace_id", beta_}, {"title", "Elsewhere"}});

  // The durable road: the second task finishes, the first resumes.
  worker().send(dispatch_message("op-finish", "req-finish", "finish_task",
                                 {{"task_id", second_id}, {"outcome", "shipped"}, {"summary", "all done"}}));
  // The final state has to be awaited before the first task is resumed, because the second one
  // holds the workspace until it is finished.
  std::optional<WireMessage> finished = worker().wait_for_terminal("op-finish");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->json["state"], "completed");
  // The outer state belongs to the operation and this inner status to the task. The client's own
  // word "shipped" is kept beside it and does not replace it.
  EXPECT_EQ(finished->json["result"]["result"]["status"], "completed");
  EXPECT_EQ(finished->json["result"]["result"]["client_outcome"], "shipped");
  EXPECT_EQ(ok_result("resume_task", {{"task_id", first_id}})["status"], "in_progress");

  // A refused step fails the operation with the store's code.
  worker().send(dispatch_message("op-again", "req-again", "pause_task", {{"task_id", second_id}}));
  std::optional<WireMessage> refused = worker().wait_for_terminal("op-again");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->json["state"], "failed");
  EXPECT_EQ(refused->json["error"]["code"], "INVALID_TASK_STATE");
  // The message repeats the code in front of its text, as the answers on the other road do.
  EXPECT_EQ(refused->json["error"]["message"],
            "INVALID_TASK_STATE: Cannot pause task in 'completed' state (must be in_progress)");

  // Each step's events and checkpoints.
  const JsonValue events = ok_result("get_task_history", {{"task_id", second_id}})["events"];
  std::vector<std::string> tools;
  for (const JsonValue& event : events) tools.push_back(event["tool_name"]);
  // Starting and finishing each leave their own event, followed by one for the checkpoint taken
  // with it. The refused pause has added nothing.
  EXPECT_EQ(tools, (std::vector<std::string>{"start_task", "create_checkpoint", "finish_task", "create_checkpoint"}));
  EXPECT_EQ(events[2]["summary"], "Finished task: Second");
  EXPECT_EQ(events[2]["client_note"], "all done");
  EXPECT_FALSE(events[2].contains("operation_id")) << "the stores' events carry no request";
  const JsonValue checkpoints = ok_result("list_checkpoints", {{"task_id", second_id}})["checkpoints"];
  ASSERT_EQ(checkpoints.size(), 2u);
  EXPECT_EQ(checkpoints[0]["trigger_kind"], "task_start");
  // A checkpoint points to the event of the step that caused it, events 0 and 2 here, and not to
  // the create_checkpoint event that comes after.
  EXPECT_EQ(checkpoints[0]["journal_event_seq"], events[0]["event_seq"]);
  EXPECT_EQ(checkpoints[1]["trigger_kind"], "task_finish");
  EXPECT_EQ(checkpoints[1]["journal_event_seq"], events[2]["event_seq"]);
  EXPECT_EQ(checkpoints[1]["journal_health"], "healthy");
  EXPECT_EQ(checkpoints[1]["client_note"], "all done");

  const JsonValue tasks = ok_result("list_tasks", {{"workspace_id", alpha_}})["tasks"];
  // The first and second task. The one started in the other workspace is not listed.
  EXPECT_EQ(tasks.size(), 2u);
  const JsonValue summary = ok_result("get_task_state", {{"task_id", first_id}});
  // The start left two events, its own and the checkpoint's, and the pause and the resume one
  // each: 2 + 1 + 1 = 4. The refused resume is not counted.
  EXPECT_EQ(summary["event_count"], 4);
  EXPECT_EQ(summary["last_event"]["tool_name"], "resume_task");
  EXPECT_EQ(summary["warnings"], JsonValue::array());
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(TaskActionsEndToEnd, PagesCheckpointsAndEventsByCursorBothWays) {
  start_with_workspaces();
  const std::string task = ok_result("start_task", {{"workspace_id", alpha_}, {"title", "Long"}})["task_id"];
  // The start of the task has already taken checkpoint 1, so the first one asked for here is
  // number 2.
  for (int i = 2; i <= 26; ++i)
    EXPECT_EQ(ok_result("create_checkpoint", {{"workspace_id", alpha_}, {"task_id", task}})["checkpoint_seq"], i);

  JsonValue page = ok_result("list_checkpoints", {{"task_id", task}});
  // Without a limit a page holds the newest 20, in rising order: 26 - 20 + 1 = 7 is the first.
  // That number is also the cursor for going further back.
  EXPECT_EQ(numbers(page["checkpoints"], "checkpoint_seq"), range(7, 26));
  EXPECT_EQ(page["total_count"], 26);
  EXPECT_EQ(page["has_more"], true);
  EXPECT_EQ(page["next_cursor"], 7);
  // The cursor itself is left out, so 7 is not shown twice. Six are left, and with nothing beyond
  // them the answer has no cursor.
  page = ok_result("list_checkpoints", {{"task_id", task}, {"before_seq", 7}});
  EXPECT_EQ(numbers(page["checkpoints"], "checkpoint_seq"), range(1, 6));
  EXPECT_EQ(page["has_more"], false);
  EXPECT_FALSE(page.contains("next_cursor"));
  // Going forward, the page begins just after the cursor, and the next cursor is the last number
  // shown, not the first.
  page = ok_result("list_checkpoints", {{"task_id", task}, {"after_seq", 20}, {"limit", 3}});
  EXPECT_EQ(numbers(page["checkpoints"], "checkpoint_seq"), range(21, 23));
  EXPECT_EQ(page["next_cursor"], 23);
  EXPECT_EQ(failure("list_checkpoints", {{"task_id", task}, {"after_seq", 1}, {"before_seq", 9}}),
            "INVALID_ARGUMENT: Cannot specify both 'before_seq' and 'after_seq' simultaneously");

  // 27 events: start_task and 26 create_checkpoint events.
  const std::vector<std::int64_t> all =
      numbers(ok_result("get_task_history", {{"task_id", task}, {"limit", 100}})["events"], "event_seq");
  // The sequence numbers are read from the journal and not assumed to begin at 1. The pages below
  // are compared with slices of this full list.
  ASSERT_EQ(all.size(), 27u);
  const std::vector<std::int64_t> newest =
      numbers(ok_result("get_task_history", {{"task_id", task}, {"limit", 10}})["events"], "event_seq");
  // A limit keeps the newest ten, still sorted from old to new.
  EXPECT_EQ(newest, std::vector<std::int64_t>(all.end() - 10, all.end()));
  const std::vector<std::int64_t> older = numbers(
      ok_result("get_task_history", {{"task_id", task}, {"limit", 10}, {"before_seq", newest.front()}})["events"],
      "event_seq");
  // Of the 27 events these are the ones at index 7 to 16, directly before the newest ten, with no
  // gap and no overlap.
  EXPECT_EQ(older, std::vector<std::int64_t>(all.end() - 20, all.end() - 10));
  const std::vector<std::int64_t> newer =
      numbers(ok_result("get_task_history", {{"workspace_id", alpha_}, {"limit", 5}, {"after_seq", all[3]}})["events"],
              "event_seq");
  // Index 4 to 8, the five that follow the cursor and not the newest five. Asking by workspace
  // pages just as asking by task does.
  EXPECT_EQ(newer, std::vector<std::int64_t>(all.begin() + 4, all.begin() + 9));
  // All 27 fit without a limit, so the default page for events is larger than the 20 for
  // checkpoints.
  EXPECT_EQ(ok_result("get_task_history", {{"workspace_id", alpha_}})["events"].size(), 27u);
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(TaskActionsEndToEnd, ReportsStoredRowsThatDoNotReadWithTheirTexts) {
  start_with_workspaces();
  const JsonValue task = ok_result("start_task", {{"workspace_id", alpha_}, {"title", "T"}});
  const std::string id = task["task_id"];
  const JsonValue events = ok_result("get_task_history", {{"task_id", id}})["events"];
  // The second event is the one for the checkpoint taken at the start, and also the latest, which
  // get_task_state reports.
  const std::string event_id = events[1]["event_id"];

  corrupt("UPDATE events SET kind = 'odd' WHERE event_id = '" + event_id + "'");
  const std::string corrupt_kind = "JOURNAL_EVENT_CORRUPT: Invalid kind 'odd' in event '" + event_id + "'";
  // One row that does not read fails the whole request. It is not skipped, and the message names
  // the row.
  EXPECT_EQ(failure("get_task_history", {{"task_id", id}}), corrupt_kind);
  EXPECT_EQ(failure("get_task_state", {{"task_id", id}}), corrupt_kind);
  // Puts a readable kind back, so that the later failures come from their own change alone.
  corrupt("UPDATE events SET kind = 'task_lifecycle' WHERE event_id = '" + event_id + "'");

  const std::string checkpoint_id = task["latest_checkpoint_id"];
  // Needs no WHERE, as the start of the task has left the only checkpoint in the database.
  corrupt("UPDATE checkpoints SET snapshot_schema_version = 2");
  EXPECT_EQ(failure("get_checkpoint", {{"task_id", id}, {"checkpoint_id", checkpoint_id}}),
            "UNSUPPORTED_SNAPSHOT_SCHEMA_VERSION: Checkpoint '" + checkpoint_id +
                "' has snapshot schema version 2, expected 1");
  // The version goes back to 1 in the same statement, which leaves the health as the one value
  // that does not read.
  corrupt("UPDATE checkpoints SET snapshot_schema_version = 1, journal_health = 'fine'");
  EXPECT_EQ(failure("list_checkpoints", {{"task_id", id}}),
            "CHECKPOINT_CORRUPT: Invalid journal_health 'fine' in checkpoint '" + checkpoint_id + "'");

  corrupt("UPDATE tasks SET status = 'In_Progress'");
  const std::string corrupt_status = "TASK_RECORD_CORRUPT: Invalid status 'In_Progress' in task '" + id + "'";
  // The stored status is compared with its case, so 'In_Progress' is not taken for in_progress.
  // Pausing reads it before changing anything and reports the row as corrupt, not the task as
  // being in the wrong state.
  EXPECT_EQ(failure("pause_task", {{"task_id", id}}), corrupt_status);
  EXPECT_EQ(failure("list_tasks", {{"workspace_id", alpha_}}), corrupt_status);
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(TaskActionsEndToEnd, JournalsCommandOutcomesAndTurnsDegradedWhenOneIsLost) {
  start_with_workspaces();
  std::filesystem::create_directories(work_dir() / "root" / "alpha" / "sub");
  const std::string sub = (work_dir() / "root" / "alpha" / "sub").string();
  const std::string task = ok_result("start_task", {{"workspace_id", alpha_}, {"title", "T"}})["task_id"];

  // A refused command is filed under the task in progress, its target relative to the
  // workspace root; a credential in its summary is stored redacted.
  failure("run_command", {{"command", "perl"}, {"args", {"-e", "1"}}, {"cwd", sub}});
  failure("run_command", {{"command", "secret=abc"}, {"cwd", sub}});
  // The filter leaves out the events from starting the task, so the two refused commands stand at
  // index 0 and 1.
  const JsonValue events =
      ok_result("get_task_history", {{"task_id", task}, {"kind", "execution"}})["events"];
  ASSERT_EQ(events.size(), 2u) << events.dump();
  EXPECT_EQ(events[0]["tool_name"], "run_command");
  EXPECT_EQ(events[0]["status"], "denied");
  EXPECT_EQ(events[0]["target_refs"], JsonValue::array({"sub"}));
  EXPECT_EQ(events[0]["summary"], "Blocked 'perl' (2 args) in 'sub' -> reason_code = SECURITY_BLOCKED");
  // The history request was the last one numbered, the second command came one before it and the
  // first command two before it.
  EXPECT_EQ(events[0]["request_id"], "req-" + std::to_string(requests_ - 2));
  EXPECT_EQ(events[0]["redaction"]["applied"], false);
  // Only the beginning is compared, which leaves open the reason given for this refusal.
  EXPECT_TRUE(events[1]["summary"].get<std::string>().starts_with("Blocked '[REDACTED]' (0 args) in 'sub'"))
      << events[1].dump();
  EXPECT_EQ(events[1]["redaction"]["applied"], true);
  // A denied or redacted command is still a recorded one, so the journal stays healthy.
  EXPECT_EQ(ok_result("get_task_state", {{"task_id", task}})["journal_health"], "healthy");

  // An event that cannot be stored: a warning on the answer, and a degraded journal
  // from then on.
  corrupt("CREATE TRIGGER refuse_commands BEFORE INSERT ON events WHEN NEW.tool_name = 'run_command' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger stops inserts for run_command only. Events of other tools are still stored, which
  // the checkpoint at the end needs.
  const JsonValue lost = run("run_command", {{"command", "perl"}, {"args", {"-e", "1"}}, {"cwd", sub}});
  // A missing warning reads as an empty string here, so the check fails with the whole answer
  // printed instead of throwing.
  EXPECT_EQ(lost.value("journal_warning", std::string()), "JOURNAL_WRITE_FAILED") << lost.dump();
  const JsonValue state = ok_result("get_task_state", {{"task_id", task}});
  EXPECT_EQ(state["journal_health"], "degraded");
  EXPECT_EQ(state["warnings"],
            JsonValue::array({"JOURNAL_WRITE_FAILED: One or more previous events could not be recorded"}));
  // The task start, its checkpoint and the first two commands. The lost event is not counted.
  EXPECT_EQ(state["event_count"], 4);
  // A new checkpoint records the health of the journal at its own time, so it shows that events
  // before it may be missing.
  EXPECT_EQ(ok_result("create_checkpoint", {{"workspace_id", alpha_}, {"task_id", task}})["journal_health"],
            "degraded");
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
