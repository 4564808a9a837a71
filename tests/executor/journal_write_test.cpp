// The executor's journal write: where an action's event is filed, how its targets
// are shown, and how a journal problem becomes a warning instead of a failure.

#include <gtest/gtest.h>

#include "executor/executor_test_support.h"
#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "harness/tasks/task_access.h"
#include "harness/workspace/workspace_access.h"
#include "operations/executor/journal_write.h"
#include "support/recording_page_events.h"
#include "support/temp_dir.h"
#include "support/workspace_rows.h"

namespace tessarune {
namespace {

// Each test gets its own database file holding one workspace, ws_a, and one task in progress,
// task_1. record() sends an entry through record_journal_event, and a test then looks at both
// places it can leave a trace: events() reads the journal back from the database, activities() the
// payloads sent to the page. A recorded event shows in the first only, a problem in the second
// only, and a skipped one in neither.
class JournalWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<HarnessDb> opened = open_harness_db(scratch_ / "harness.db");
    // The assertion ends SetUp on a failed open, before the result is dereferenced.
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
    (void)db_.connection->run([&](SqliteConnection& c) {
      // These rows give workspace_context() ids that exist: the journal refuses an event whose
      // workspace has no row, as the ws_gone case below shows.
      testing::insert_workspace_row(c, {"ws_a", "a", root()});
      testing::insert_task_row(c, "task_1", "ws_a", "in_progress");
    });
  }
  std::string root() const { return (scratch_ / "work").string(); }

  RequestWorkspaceContext workspace_context() const { return RequestWorkspaceContext{"ws_a", "task_1", root(), false}; }
  // A denied mutation with a change id and a duration, so that a test can tell stored values from
  // defaults.
  static ActionJournalEntry entry(std::vector<std::string> targets) {
    ActionJournalEntry e;
    e.kind = EventKind::mutation;
    e.status = EventStatus::denied;
    e.target_refs = std::move(targets);
    e.change_id = "chg_1";
    e.duration_ms = 5;
    e.summary = "write_file 'src/a.txt'";
    return e;
  }
  // Takes the Result rather than the database, so that a failed open can be passed in as well. The
  // request id is set and the operation id left out; the redaction test does it the other way
  // round.
  JournalOutcome record(const Result<HarnessDb>& db, const RequestWorkspaceContext& context,
                        std::vector<std::string> targets = {}) {
    return record_journal_event(page_, db, context, "write_file", std::string("req-1"), std::nullopt,
                                entry(std::move(targets)));
  }
  // Reads the events of ws_a only; the limit is far above what one test stores.
  std::vector<JournalEvent> events() {
    return with_db_get_task_history(db_, {.workspace_id = "ws_a", .limit = 100}).value();
  }
  std::vector<std::string> activities() const {
    std::vector<std::string> out;
    for (const testing::PageEvent& event : page_.events()) out.push_back(event.payload);
    return out;
  }

  test::ScratchDir scratch_;
  HarnessDb db_;
  testing::RecordingPageEvents page_;
};

TEST_F(JournalWrite, FilesTheEventUnderTheContextWithRelativeTargets) {
  // One target for each case: a path below the root loses the root and its slash, the root itself
  // becomes ".", and a path elsewhere stays absolute. The last one ends in "workshop/c": it begins
  // with the same text as the root but is a sibling folder, so matching the bare prefix without
  // the slash would wrongly shorten it.
  const JournalOutcome outcome =
      record(db_, workspace_context(), {root() + "/src/a.txt", root(), "/elsewhere/b", root() + "shop/c"});
  EXPECT_EQ(outcome.kind, JournalOutcome::Kind::recorded);
  EXPECT_FALSE(outcome.warning());
  EXPECT_TRUE(activities().empty());

  const std::vector<JournalEvent> stored = events();
  ASSERT_EQ(stored.size(), 1u);
  const JournalEvent& event = stored[0];
  EXPECT_EQ(event.target_refs, (std::vector<std::string>{"src/a.txt", ".", "/elsewhere/b", root() + "shop/c"}));
  EXPECT_EQ(event.task_id, "task_1");
  EXPECT_EQ(event.tool_name, "write_file");
  EXPECT_EQ(event.request_id, "req-1");
  EXPECT_FALSE(event.operation_id);
  EXPECT_EQ(event.status, EventStatus::denied);
  EXPECT_EQ(event.kind, EventKind::mutation);
  EXPECT_EQ(event.change_id, "chg_1");
  EXPECT_FALSE(event.checkpoint_id);
  EXPECT_FALSE(event.client_note);
  EXPECT_EQ(event.duration_ms, 5u);
}

TEST_F(JournalWrite, RedactsCredentialsInTheSummaryBeforeStoringIt) {
  // The folder name looks like a credential on purpose, to show that redaction leaves targets
  // alone.
  ActionJournalEntry leaky = entry({root() + "/token=abc/a.txt"});
  leaky.kind = EventKind::execution;
  leaky.status = EventStatus::failed;
  // A negative exit code has to come back from the database unchanged.
  leaky.exit_code = -1;
  leaky.summary = "Blocked read: curl -H 'Authorization: Bearer t0k3n' ghp_abcdef";
  EXPECT_EQ(record_journal_event(page_, db_, workspace_context(), "run_command", std::nullopt, std::string("op-1"),
                                 leaky)
                .kind,
            JournalOutcome::Kind::recorded);

  const std::vector<JournalEvent> stored = events();
  ASSERT_EQ(stored.size(), 1u);
  // The header keeps its name and closing quote while the scheme and token after it go together;
  // the bare ghp_ word is replaced whole.
  EXPECT_EQ(stored[0].summary, "Blocked read: curl -H 'Authorization: [REDACTED]' [REDACTED]");
  EXPECT_TRUE(stored[0].redaction.applied);
  // Paths are references, not free text: kept as they are, only made relative.
  EXPECT_EQ(stored[0].target_refs, std::vector<std::string>{"token=abc/a.txt"});
  EXPECT_EQ(stored[0].exit_code, -1);
  EXPECT_EQ(stored[0].operation_id, "op-1");
  EXPECT_FALSE(stored[0].request_id);
}

TEST_F(JournalWrite, SkipsAContextWithoutAWorkspace) {
  // No workspace and no storage trouble flagged: there is nowhere to file the event, which is no
  // problem to report.
  EXPECT_EQ(record(db_, RequestWorkspaceContext{}).kind, JournalOutcome::Kind::skipped);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(activities().empty());
}

TEST_F(JournalWrite, TurnsStorageTroubleIntoAWarning) {
  RequestWorkspaceContext unavailable;
  // Still no workspace, but the flag must win over that, or the trouble would pass as a silent
  // skip. The open db_ makes no difference either.
  unavailable.storage_unavailable = true;
  JournalOutcome outcome = record(db_, unavailable);
  EXPECT_EQ(outcome.warning(), "JOURNAL_STORAGE_UNAVAILABLE");
  ASSERT_EQ(activities().size(), 1u);
  EXPECT_NE(activities()[0].find(
                R"("kind":"error","message":"JOURNAL_STORAGE_UNAVAILABLE: Harness database is unavailable")"),
            std::string::npos)
      << activities()[0];

  // Now the context is good and the database is not: the warning code is the same, and the page
  // message carries the cause of the failed open. Messages pile up over this test, so the newest
  // is read with back().
  outcome = record(Result<HarnessDb>(fail("DB_OPEN_ERROR: disk gone")), workspace_context());
  EXPECT_EQ(outcome.warning(), "JOURNAL_STORAGE_UNAVAILABLE");
  EXPECT_NE(activities().back().find("JOURNAL_STORAGE_UNAVAILABLE: DB_OPEN_ERROR: disk gone"), std::string::npos);

  // An append that fails: the warning, the page message with the cause, and a degraded journal.
  RequestWorkspaceContext gone = workspace_context();
  // The database opens and the context names a workspace, but no row has that id, so the insert
  // itself fails on the foreign key.
  gone.workspace_id = "ws_gone";
  outcome = record(db_, gone);
  EXPECT_EQ(outcome.warning(), "JOURNAL_WRITE_FAILED");
  EXPECT_NE(activities().back().find("JOURNAL_WRITE_FAILED: Failed to record event: DB_ERROR: Failed to append journal "
                                     "event: FOREIGN KEY constraint failed"),
            std::string::npos)
      << activities().back();
  // The failed append leaves its mark on the journal, where it can be asked for after the call has
  // returned.
  EXPECT_TRUE(journal_degraded(db_));
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tessarune

namespace tessarune::test {
namespace {

// The hook the file and command actions call: the context of a path, then the event
// under the call's own action, request and operation.
class ActionJournalHook : public ExecutorTest {};

TEST_F(ActionJournalHook, FilesAnActionUnderTheWorkspaceAndTaskOfItsPath) {
  const std::filesystem::path root = scratch / "work" / "alpha";
  std::filesystem::create_directories(root / "src");
  // The allowed root is the parent of the workspace, so the relative target below shows that paths
  // are cut at the workspace root and not at the allowed one.
  set_roots({(scratch / "work").string()});
  Result<HarnessDb> db = open_harness_db(scratch / "harness.db");
  ASSERT_TRUE(db) << db.error();
  // The hook gets its database through the state; sharing this handle makes its event readable
  // below.
  state.harness_db = *db;
  const WorkspaceRecord workspace =
      with_db_register_workspace(*db, root.string(), std::nullopt, {(scratch / "work").string()}).value();
  const TaskRecord task =
      with_db_start_task(*db, workspace.workspace_id, "T", "", {}, {(scratch / "work").string()}).value();

  const std::string request_id = "req-9";
  const std::string action = "read_file";
  const std::optional<std::string> operation_id = "op-9";
  const std::optional<JsonValue> params;
  const OperationsContext operations = operations_context(state);
  const ExecutorCall call{*page, operations, request_id, action, operation_id, ActionParams(params), {}, "octo", options};

  const std::string target = (root / "src" / "a.txt").string();
  // Only a path goes in: the workspace is found from the folder it lies in, and the task from that
  // workspace. The file a.txt is never created.
  const RequestWorkspaceContext context = path_journal_context(call, target);
  EXPECT_EQ(context.workspace_id, workspace.workspace_id);
  EXPECT_EQ(context.task_id, task.task_id);
  EXPECT_EQ(journal_target_text(context, target), "src/a.txt");
  // Without a workspace there is no root to cut off, so the path stays whole.
  EXPECT_EQ(journal_target_text(RequestWorkspaceContext{}, target), target);
  EXPECT_FALSE(path_journal_context(call, (scratch / "elsewhere").string()).workspace_id);

  ActionJournalEntry entry;
  entry.kind = EventKind::read;
  entry.target_refs = {target};
  entry.summary = "read_file 'src/a.txt' (1 bytes)";
  // An empty answer means there is no warning to pass on.
  EXPECT_FALSE(journal_call_outcome(call, context, entry));
  // Filtering by task and kind makes the single hit prove that the event was filed under both.
  const std::vector<JournalEvent> events =
      with_db_get_task_history(*db, {.task_id = task.task_id, .kind = EventKind::read}).value();
  ASSERT_EQ(events.size(), 1u);
  // The entry names no tool or ids; these come from the call.
  EXPECT_EQ(events[0].tool_name, "read_file");
  EXPECT_EQ(events[0].request_id, request_id);
  EXPECT_EQ(events[0].operation_id, operation_id);
  EXPECT_EQ(events[0].target_refs, std::vector<std::string>{"src/a.txt"});
}

}  // namespace
}  // namespace tessarune::test
