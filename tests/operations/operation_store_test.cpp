// The operations store on a real harness.db: idempotent creation, reads, the
// compare-and-set transitions, cancellation, finishing, and the storage failures.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "operation_test_support.h"
#include "harness/sqlite_transaction.h"
#include "support/busy_wait_watch.h"

namespace tessarune::test {
namespace {

using enum OperationState;

// Flattens a result into one string, so that the table-driven cases can compare success and
// failure with a single check. A success shows just the state, as in "ok: queued"; the record's
// other fields have to be checked separately.
std::string outcome_text(const Result<OperationRecord>& result) {
  return result ? "ok: " + std::string(operation_state_text(result->state)) : result.error();
}

class OperationStoreTest : public StoreFixture {};

TEST_F(OperationStoreTest, CreateInsertsAFreshOperationAndItsRequestKey) {
  NewOperation operation = new_operation("op-1", "req-1");
  // Differs from the helper's default of 1, so the comparison below proves that the passed version
  // is stored.
  operation.protocol_version = 7;
  operation.action = "Not_An_Action";  // stored as dispatched
  auto outcome = store_->create_operation(operation);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->created());
  // Members not named here keep their defaults, so the whole-record comparison also fails if
  // creation fills in something it was not given. Both times are 1000 because the helper's
  // created_at also becomes the first updated_at.
  const OperationRecord expected{
      .operation_id = "op-1",
      .request_id = "req-1",
      .device_id = "device-1",
      .action = "Not_An_Action",
      .protocol_version = 7,
      .authority = OperationAuthority::desktop,
      .state = created,
      .side_effect_state = SideEffectState::none,
      .created_at = 1000,
      .updated_at = 1000,
      .request_fingerprint = operation.request_fingerprint,
  };
  EXPECT_EQ(outcome->record, expected);
  EXPECT_EQ(store_->get_operation("op-1").value(), expected);
  // Read through the second connection, so the key row must already be committed to the file and
  // not merely be visible inside the store.
  EXPECT_EQ(query_rows(raw(), "SELECT device_id, request_id, operation_id, request_fingerprint, created_at "
                              "FROM operation_request_keys"),
            std::vector<std::string>{"device-1|req-1|op-1|" + operation.request_fingerprint + "|1000"});
  // An unknown id is a successful read with an empty value, not an error. The calls that change an
  // operation answer OPERATION_NOT_FOUND instead.
  EXPECT_EQ(store_->get_operation("op-unknown").value(), std::nullopt);
}

TEST_F(OperationStoreTest, CreateCanQueueANewOperationInTheSameCommit) {
  const std::uint64_t commits_before = store_->flusher()->committed();
  // The second argument asks for queueing and gives its time. The outcome then carries two
  // snapshots: record is the operation as created, with updated_at 1000, and queued is the same
  // operation after the move, with updated_at 5000.
  auto outcome = store_->create_operation(new_operation("op-1", "req-1"), 5000);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(store_->flusher()->committed(), commits_before + 1) << "one commit for both";
  EXPECT_EQ(outcome->record.state, created);
  EXPECT_EQ(outcome->record.updated_at, 1000);
  ASSERT_TRUE(outcome->queued);
  OperationRecord expected = outcome->record;
  expected.state = queued;
  expected.updated_at = 5000;
  EXPECT_EQ(*outcome->queued, expected);
  EXPECT_EQ(store_->get_operation("op-1").value(), expected);

  // A known request is answered as stored; nothing is moved.
  auto again = store_->create_operation(new_operation("op-1", "req-1"), 6000);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_FALSE(again->created());
  // The answer is the stored, already queued record. The time 6000 leaves no trace: updated_at
  // stays 5000, queued is empty, and the commit count does not rise.
  EXPECT_EQ(again->record, expected);
  EXPECT_EQ(again->queued, std::nullopt);
  EXPECT_EQ(store_->flusher()->committed(), commits_before + 1);
}

TEST_F(OperationStoreTest, CreateKeepsWorkspaceAndTaskAndRefusesUnknownOnes) {
  // The parent rows must exist before the operation, because its workspace and task are foreign
  // keys. The workspace goes in first since the task refers to it.
  exec(raw(), "INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, "
              "instruction_refs_json, created_at, last_seen_at) VALUES ('ws_1', 'w', '/w', 'none', '[]', '[]', '0', '0');"
              "INSERT INTO tasks (task_id, workspace_id, title, objective, status, baseline_git_state_json, "
              "started_by_json, created_at, updated_at) VALUES ('task_1', 'ws_1', 't', 'o', 'in_progress', '{}', '{}', '0', '0');");
  NewOperation operation = new_operation("op-1", "req-1");
  operation.workspace_id = "ws_1";
  operation.task_id = "task_1";
  const OperationRecord record = create(operation);
  EXPECT_EQ(record.workspace_id, "ws_1");
  EXPECT_EQ(record.task_id, "task_1");

  NewOperation unknown = new_operation("op-2", "req-2");
  unknown.workspace_id = "ws_missing";
  // The foreign key failure must undo the whole creation. The counts below stay at 1 in both
  // tables, so neither an operation nor a request key is left behind that would block a later
  // attempt with req-2.
  auto refused = store_->create_operation(unknown);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "OPERATION_STORAGE_UNAVAILABLE: Database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(count("operations"), 1);
  EXPECT_EQ(count("operation_request_keys"), 1);
}

TEST_F(OperationStoreTest, CreateIsIdempotentByDeviceAndRequest) {
  struct Case {
    std::string name;
    NewOperation second;
    std::string outcome;  // "created <id>", "existing <id>" or the error text
  };
  // Each case stores this operation first. The helper derives the fingerprint from the request id,
  // so new_operation("op-9", "req-1") has the same fingerprint as this one although its operation
  // id differs.
  const NewOperation first = new_operation("op-1", "req-1");
  NewOperation other_fingerprint = new_operation("op-2", "req-1");
  // fingerprint_of maps each character to the hex digit of its low four bits and pads with zeros
  // to 64. "req-1" gives 251d1 followed by zeros, "different" gives 4966525e4 followed by zeros,
  // so the same request id now arrives with other content.
  other_fingerprint.request_fingerprint = fingerprint_of("different");
  NewOperation reused_id_other_request = new_operation("op-1", "req-2");
  // device-2 has no key for req-1, so the request key cannot settle this case. The clash is on the
  // operation id, which is why the expected error is a state conflict and not the idempotency
  // conflict.
  NewOperation reused_id_other_fingerprint = new_operation("op-1", "req-1", "device-2");
  reused_id_other_fingerprint.request_fingerprint = fingerprint_of("different");
  const std::vector<Case> cases = {
      {"same request again", new_operation("op-1", "req-1"), "existing op-1"},
      {"same request under another operation id", new_operation("op-9", "req-1"), "existing op-1"},
      {"same request id with other content", other_fingerprint,
       "IDEMPOTENCY_CONFLICT: request_id was already used with a different request fingerprint"},
      {"another device reusing the operation id", new_operation("op-1", "req-1", "device-2"), "existing op-1"},
      {"another device with a new operation id", new_operation("op-3", "req-1", "device-3"), "created op-3"},
      {"known operation id for another request", reused_id_other_request,
       "OPERATION_STATE_CONFLICT: Operation ID 'op-1' already exists with conflicting identity"},
      {"known operation id with other content", reused_id_other_fingerprint,
       "OPERATION_STATE_CONFLICT: Operation ID 'op-1' already exists with conflicting identity"},
  };
  for (const Case& c : cases) {
    // A fresh database for each case, so that the second call meets just the one stored operation
    // and the row counts need no correction for earlier cases.
    TempDir dir;
    auto connection = open_operations_db(dir.file("harness.db"));
    ASSERT_TRUE(connection.has_value());
    OperationStore store(*connection);
    const OperationRecord stored = store.create_operation(first).value().record;
    auto second = store.create_operation(c.second);
    std::string outcome = second.has_value()
                              ? std::string(second->created() ? "created " : "existing ") + second->record.operation_id
                              : second.error();
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // An existing operation must come back exactly as first stored, not as a mix with the values
    // of the second call.
    if (second.has_value() && !second->created()) {
      EXPECT_EQ(second->record, stored) << c.name;
    }
    SqliteConnection look = open_raw(dir.file("harness.db"));
    // Rows are added only when something was created. That includes the device-2 case answered
    // with "existing op-1": it gets the stored operation, but no second request key is written for
    // that device.
    const std::int64_t expected_rows = second.has_value() && second->created() ? 2 : 1;
    EXPECT_EQ(query_int(look, "SELECT COUNT(*) FROM operations"), expected_rows) << c.name;
    EXPECT_EQ(query_int(look, "SELECT COUNT(*) FROM operation_request_keys"), expected_rows) << c.name;
  }
}

TEST_F(OperationStoreTest, APurgedRequestCanBeCreatedAgain) {
  create(new_operation("op-1", "req-1"));
  // The helper uses 0 both as completion time and as update time. Purging at
  // kOperationRetentionMillis + 1 therefore puts the operation one millisecond past the retention
  // period.
  finish("op-1", completed, 0);
  ASSERT_EQ(store_->purge_operations(kOperationRetentionMillis + 1).value(), 1u);
  // The key must go together with its operation. If it stayed behind, req-1 could not be used for
  // op-2 below.
  EXPECT_EQ(count("operation_request_keys"), 0);
  auto again = store_->create_operation(new_operation("op-2", "req-1"));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(again->created());
  EXPECT_EQ(again->record.operation_id, "op-2");
}

TEST_F(OperationStoreTest, TransitionsAreCheckedAgainstTheRuleAndTheStoredState) {
  struct Case {
    std::string name;
    std::vector<OperationState> path;  // moves made first, from created
    // The state the caller believes the operation is in. It may differ from the stored one, which
    // is how the stale cases are built.
    OperationState from;
    OperationState to;
    std::string outcome;
  };
  // The cases also fix the order of the checks. Equal from and to are answered first, so completed
  // to completed succeeds although completed is terminal. A terminal from is refused before the
  // stored state is compared, so cancelled to queued reports the terminal state although the
  // operation is really queued.
  const std::vector<Case> cases = {
      {"created to queued", {}, created, queued, "ok: queued"},
      {"created to approval_expired", {}, created, approval_expired,
       "OPERATION_STATE_CONFLICT: Invalid transition from 'created' to 'approval_expired'"},
      {"queued to completed", {queued}, queued, completed,
       "OPERATION_STATE_CONFLICT: Invalid transition from 'queued' to 'completed'"},
      {"running to queued", {queued, running}, running, queued,
       "OPERATION_STATE_CONFLICT: Invalid transition from 'running' to 'queued'"},
      {"running to completed", {queued, running}, running, completed, "ok: completed"},
      {"completed to failed", {completed}, completed, failed,
       "OPERATION_STATE_CONFLICT: Cannot transition from terminal state 'completed'"},
      {"completed to completed", {completed}, completed, completed, "ok: completed"},
      {"same state answers the stored record whatever it is", {queued}, created, created, "ok: queued"},
      {"stale from", {queued}, created, queued,
       "OPERATION_STATE_CONFLICT: Operation 'op-1' is in state 'queued', expected 'created'"},
      {"stale from, terminal rule first", {queued}, cancelled, queued,
       "OPERATION_STATE_CONFLICT: Cannot transition from terminal state 'cancelled'"},
      {"approval round trip", {queued, waiting_approval, approved}, approved, queued, "ok: queued"},
      {"waiting_approval to approval_expired", {queued, waiting_approval}, waiting_approval, approval_expired,
       "ok: approval_expired"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    OperationStore store(open_operations_db(dir.file("harness.db")).value());
    ASSERT_TRUE(store.create_operation(new_operation("op-1", "req-1")).has_value());
    OperationState at = created;
    // The preparing moves use 2000, 2001 and so on, well away from the 9000 of the tested call, so
    // updated_at tells whether that call wrote anything.
    std::int64_t now = 2000;
    for (OperationState next : c.path) {
      ASSERT_TRUE(store.transition_operation("op-1", at, next, now++).has_value()) << c.name;
      at = next;
    }
    const OperationRecord before = store.get_operation("op-1").value().value();
    auto moved = store.transition_operation("op-1", c.from, c.to, 9000);
    EXPECT_EQ(outcome_text(moved), c.outcome) << c.name;
    const OperationRecord after = store.get_operation("op-1").value().value();
    // A move to the same state succeeds without writing, so success alone does not mean that
    // updated_at changed. Such a call falls into the branch that expects an untouched record.
    if (moved.has_value() && c.from != c.to) {
      EXPECT_EQ(after.updated_at, 9000) << c.name;
      EXPECT_EQ(*moved, after) << c.name;
    } else {
      EXPECT_EQ(after, before) << c.name;  // nothing written
      if (moved.has_value()) {
        EXPECT_EQ(*moved, before) << c.name;
      }
    }
  }
}

TEST_F(OperationStoreTest, StartedAtIsWrittenOnlyOnTheFirstEntryIntoRunning) {
  create(new_operation("op-1", "req-1"));
  EXPECT_EQ(move("op-1", created, queued, 2000).started_at, std::nullopt);
  // started_at takes the time of the move itself, here 3000. Queueing before it left the field
  // empty.
  EXPECT_EQ(move("op-1", queued, running, 3000).started_at, 3000);
  // Put it back before running, as only a changed file could, and run it again.
  exec(raw(), "UPDATE operations SET state = 'approved' WHERE operation_id = 'op-1'");
  const OperationRecord again = move("op-1", approved, running, 4000);
  EXPECT_EQ(again.started_at, 3000);
  EXPECT_EQ(again.updated_at, 4000);
  // Leaving running keeps the start time too, so a finished operation still tells when it first
  // began.
  EXPECT_EQ(move("op-1", running, failed, 5000).started_at, 3000);
}

TEST_F(OperationStoreTest, UnknownOperationsAreNotFound) {
  const std::string not_found = "OPERATION_NOT_FOUND: Operation 'ghost' not found";
  EXPECT_EQ(store_->transition_operation("ghost", created, queued, 1).error(), not_found);
  // Equal states do not bypass the lookup: the operation must exist even when there is nothing to
  // change.
  EXPECT_EQ(store_->transition_operation("ghost", queued, queued, 1).error(), not_found);
  EXPECT_EQ(store_->cancel_pending_operation("ghost", 1).error(), not_found);
  EXPECT_EQ(store_->finish_operation("ghost", OperationFinish{.state = failed}, 1).error(), not_found);
}

TEST_F(OperationStoreTest, CancelEndsOnlyPendingOperationsThatAreNotRunning) {
  struct Case {
    std::vector<OperationState> path;
    std::string outcome;
  };
  // Everything before running can be cancelled, an approved operation included. The two refusals
  // have different messages, one for an operation that is running and one for an operation that
  // has already ended, and denied counts as ended.
  const std::vector<Case> cases = {
      {{}, "ok: cancelled"},
      {{queued}, "ok: cancelled"},
      {{queued, waiting_approval}, "ok: cancelled"},
      {{queued, waiting_approval, approved}, "ok: cancelled"},
      {{queued, running}, "CANCEL_TOO_LATE: Operation is already running and cannot be cancelled synchronously"},
      {{queued, running, completed}, "CANCEL_TOO_LATE: Operation is already in a terminal state"},
      {{denied}, "CANCEL_TOO_LATE: Operation is already in a terminal state"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // All cases share the fixture's store, so each needs its own operation id and request id. The
    // first case uses op-1 with req-op-1.
    const std::string id = "op-" + std::to_string(++n);
    create(new_operation(id, "req-" + id));
    OperationState at = created;
    for (OperationState next : c.path) at = move(id, at, next, 2000).state;
    const OperationRecord before = store_->get_operation(id).value().value();
    auto cancelled = store_->cancel_pending_operation(id, 7000);
    EXPECT_EQ(outcome_text(cancelled), c.outcome) << id;
    if (!cancelled.has_value()) {
      // A refused cancellation must leave the record as it was, updated_at included.
      EXPECT_EQ(store_->get_operation(id).value().value(), before) << id;
      continue;
    }
    EXPECT_EQ(cancelled->side_effect_state, SideEffectState::none);
    EXPECT_EQ(cancelled->completed_at, 7000);
    EXPECT_EQ(cancelled->updated_at, 7000);
    EXPECT_EQ(cancelled->started_at, before.started_at);
    EXPECT_EQ(cancelled->result_snapshot_json, std::nullopt);
    // Cancelling also records a fixed error, so a reader of the record finds the reason without a
    // separate finish call.
    EXPECT_EQ(cancelled->error_json, R"({"code":"CANCELLED","message":"Operation was cancelled before execution"})");
  }
}

TEST_F(OperationStoreTest, FinishWritesTheOutcomeOnceFromAnyPendingState) {
  create(new_operation("op-1", "req-1"));
  move("op-1", created, queued, 2000);
  // completed_at is 5000 while the call below passes 5001 as its own time. The different values
  // show that the two land in separate fields. A result and an error are given together to show
  // that both are stored, even for a completed operation.
  const OperationFinish outcome{
      .state = completed,
      .side_effect_state = SideEffectState::confirmed,
      .completed_at = 5000,
      .result_snapshot_json = R"({"ok":true})",
      .error = OperationError{.code = "X", .message = "m", .details = JsonValue::parse(R"({"b":1,"a":2})")},
  };
  auto finished = store_->finish_operation("op-1", outcome, 5001);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->state, completed);  // queued to completed: the transition rule is not consulted
  EXPECT_EQ(finished->side_effect_state, SideEffectState::confirmed);
  EXPECT_EQ(finished->completed_at, 5000);
  EXPECT_EQ(finished->updated_at, 5001);
  EXPECT_EQ(finished->result_snapshot_json, R"({"ok":true})");
  // The details were parsed with b before a and are stored with a before b, so their keys are
  // sorted. The outer object keeps the order code, message, details.
  EXPECT_EQ(finished->error_json, R"({"code":"X","message":"m","details":{"a":2,"b":1}})");

  // The first outcome is final. Even another terminal state is refused, and the stored record must
  // still equal the one returned by the first finish.
  auto again = store_->finish_operation("op-1", OperationFinish{.state = failed, .completed_at = 6000}, 6000);
  EXPECT_EQ(again.error(), "OPERATION_STATE_CONFLICT: Operation 'op-1' is already in terminal state 'completed'");
  EXPECT_EQ(store_->get_operation("op-1").value().value(), *finished);

  create(new_operation("op-2", "req-2"));
  // Finishes straight from created, without a result or an error. Both stay empty rather than
  // becoming empty JSON texts.
  const OperationRecord bare = finish("op-2", interrupted, 7000);
  EXPECT_EQ(bare.result_snapshot_json, std::nullopt);
  EXPECT_EQ(bare.error_json, std::nullopt);
}

TEST_F(OperationStoreTest, FinishRefusesAStateThatIsNotTerminalBeforeTakingTheLock) {
  create(new_operation("op-1", "req-1"));
  // With the lock poisoned, a call that reached it would answer "Mutex poisoned". Getting the
  // state error instead proves that the state is checked first.
  poison();
  for (OperationState state : {created, queued, waiting_approval, approved, running}) {
    auto refused = store_->finish_operation("op-1", OperationFinish{.state = state}, 1);
    EXPECT_EQ(refused.error(), "OPERATION_STATE_CONFLICT: Finish requires a terminal state, got '" +
                                   std::string(operation_state_text(state)) + "'");
  }
}

TEST_F(OperationStoreTest, APoisonedLockFailsEveryCall) {
  // Must come before poison(), since create() throws once the store refuses calls.
  create(new_operation("op-1", "req-1"));
  poison();
  const std::string poisoned = "OPERATION_STORAGE_UNAVAILABLE: Mutex poisoned";
  EXPECT_EQ(store_->create_operation(new_operation("op-2", "req-2")).error(), poisoned);
  // Reads fail as well, although they do not wait for the store's connection while it is merely
  // busy.
  EXPECT_EQ(store_->get_operation("op-1").error(), poisoned);
  EXPECT_EQ(store_->transition_operation("op-1", created, queued, 1).error(), poisoned);
  // The answer for equal states needs the stored record, so this call cannot avoid the poisoned
  // lock either.
  EXPECT_EQ(store_->transition_operation("op-1", created, created, 1).error(), poisoned);
  EXPECT_EQ(store_->cancel_pending_operation("op-1", 1).error(), poisoned);
  EXPECT_EQ(store_->finish_operation("op-1", OperationFinish{.state = failed}, 1).error(), poisoned);
  EXPECT_EQ(store_->purge_operations(1).error(), poisoned);
  EXPECT_EQ(store_->recover_operations_after_restart(1).error(), poisoned);
}

TEST_F(OperationStoreTest, AReadIsAnsweredWhileTheStoresConnectionIsBusy) {
  // One task's read of its operation does not queue behind another task's write: it
  // answers the latest commit, with a flush mark that covers every commit so far.
  create(new_operation("op-1", "req-1"));
  move("op-1", created, queued, 2000);
  std::promise<void> held;
  std::promise<void> released;
  std::thread writer([&] {
    (void)connection_->run([&](SqliteConnection&) {
      held.set_value();
      released.get_future().wait();
    });
  });
  // Without this wait the read could run before the writer has the connection, and the test would
  // pass without showing anything.
  held.get_future().wait();
  auto read = std::async(std::launch::async, [&] {
    // The record is read before the mark is taken, so the mark covers the commit that the record
    // came from.
    auto record = store_->get_operation("op-1");
    return std::pair(std::move(record), store_->flush_mark().position);
  });
  const bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The writer must be released and joined before the assertion. A failing ASSERT returns at once,
  // and destroying a thread that is still joinable ends the whole program.
  released.set_value();
  writer.join();
  ASSERT_TRUE(answered) << "the read waited for the store's connection";
  auto [record, position] = read.get();
  EXPECT_EQ(record.value().value().state, queued);
  EXPECT_EQ(position, store_->flusher()->committed());
}

TEST_F(OperationStoreTest, AStoredTextThatNoParserAcceptsIsADatabaseError) {
  struct Case {
    std::string column;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"state", "Running", "OPERATION_STORAGE_UNAVAILABLE: Database error: Unknown OperationState 'Running'"},
      {"authority", "Desktop", "OPERATION_STORAGE_UNAVAILABLE: Database error: Unknown OperationAuthority 'Desktop'"},
      {"side_effect_state", "maybe", "OPERATION_STORAGE_UNAVAILABLE: Database error: Unknown SideEffectState 'maybe'"},
  };
  for (const Case& c : cases) {
    const std::string id = "op-" + c.column;
    create(new_operation(id, "req-" + c.column));
    // The table's CHECK constraints would refuse these texts, so they are switched off on the raw
    // connection for this one update and then restored. Matching is exact: "Running" is not
    // accepted for running.
    exec(raw(), "PRAGMA ignore_check_constraints = ON; UPDATE operations SET " + c.column + " = '" + c.text +
                    "' WHERE operation_id = '" + id + "'; PRAGMA ignore_check_constraints = OFF;");
    EXPECT_EQ(store_->get_operation(id).error(), c.error);
    // Cancelling has to read the row before it can decide, so it reports the same error instead of
    // overwriting the unreadable value.
    EXPECT_EQ(store_->cancel_pending_operation(id, 1).error(), c.error);
  }
}

TEST_F(OperationStoreTest, AWriteLockHeldElsewhereMakesTheStoreBusy) {
  create(new_operation("op-1", "req-1"));
  // Takes the file's write lock without changing anything, so the rollback below has only the lock
  // to give up.
  exec(raw(), "BEGIN IMMEDIATE");
  // Waits out the busy timeout, then reports the busy store; nothing was written.
  EXPECT_EQ(store_->create_operation(new_operation("op-2", "req-2")).error(),
            "OPERATION_STORAGE_BUSY: Operation store is busy");
  // Reads go on beside the other connection's write lock.
  EXPECT_TRUE(store_->get_operation("op-1").value().has_value());
  exec(raw(), "ROLLBACK");
  EXPECT_TRUE(store_->create_operation(new_operation("op-2", "req-2")).has_value());
}

TEST_F(OperationStoreTest, OnlyOneOfTwoRacingTransitionsWins) {
  // Which thread gets there first varies from run to run, so the race is repeated with a new
  // operation each round.
  for (int round = 0; round < 20; ++round) {
    const std::string id = "op-" + std::to_string(round);
    create(new_operation(id, "req-" + id));
    move(id, created, queued, 2000);
    std::atomic<int> wins = 0;
    // Each racer writes just its own slot and the slots are read after the joins, so the strings
    // need no lock. The winner's slot stays empty.
    std::vector<std::string> losses(2);
    std::vector<std::thread> racers;
    const OperationState targets[2] = {running, cancelled};
    for (int i = 0; i < 2; ++i) {
      racers.emplace_back([&, i] {
        auto moved = store_->transition_operation(id, queued, targets[i], 3000);
        if (moved) ++wins;
        else losses[i] = moved.error();
      });
    }
    for (std::thread& racer : racers) racer.join();
    EXPECT_EQ(wins.load(), 1);
    const std::string loss = losses[0].empty() ? losses[1] : losses[0];
    // The winner may be either move, so the loser may find running or cancelled. The comparison
    // therefore stops just before the state name.
    EXPECT_TRUE(loss.starts_with("OPERATION_STATE_CONFLICT: Operation '" + id + "' is in state '")) << loss;
  }
}

TEST_F(OperationStoreTest, AWriteOnTheOtherConnectionIsWaitedForInsteadOfFailingTheCall) {
  // The harness connection holds the write lock and commits a change once the
  // store's call (each reads, then writes) is seen waiting for it. A transaction that
  // read before the other commit could not write afterwards; the store's calls take
  // the write lock before they read, so they wait and then succeed.
  testing::BusyWaitWatch busy_waits;
  create(new_operation("op-1", "req-1"));
  auto harness = open_harness_db(dir_.file("harness.db"));
  ASSERT_TRUE(harness.has_value()) << harness.error();
  using Call = std::function<std::string()>;
  // The order matters for op-1: the transition needs it in created, and finish then takes it from
  // queued to completed, which the last check expects.
  const std::vector<std::pair<std::string, Call>> calls = {
      {"create", [&] { auto r = store_->create_operation(new_operation("op-2", "req-2"));
                       return r ? std::string("ok") : r.error(); }},
      {"transition", [&] { return outcome_text(store_->transition_operation("op-1", created, queued, 2)); }},
      {"finish", [&] { return outcome_text(store_->finish_operation(
                           "op-1", OperationFinish{.state = completed, .completed_at = 3}, 3)); }},
  };
  int round = 0;
  for (const auto& [name, call] : calls) {
    std::promise<void> locked;
    std::atomic<bool> writer_ok = false;
    std::atomic<bool> call_waited = false;
    // The watch's total keeps growing over the rounds. Taking the value before the writer starts
    // makes sure that only a wait from this round counts.
    const std::chrono::microseconds slept_before = busy_waits.slept();
    std::thread writer([&, round] {
      (void)harness->connection->run([&](SqliteConnection& db) {
        auto transaction = SqliteTransaction::begin_immediate(db);
        // If the transaction could not begin, the insert is skipped and written is false. That
        // also guards the commit below from using a transaction that does not exist.
        const bool written =
            transaction.has_value() &&
            db.execute("INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, "
                       "instruction_refs_json, created_at, last_seen_at) "
                       "VALUES (?1, 'w', ?1, 'none', '[]', '[]', '0', '0')",
                       {"ws_" + std::to_string(round)})
                .has_value();
        locked.set_value();  // always, so the test cannot hang
        // The write lock is kept until the store's call is seen sleeping on it, so the two are
        // certain to meet instead of depending on timing.
        call_waited = busy_waits.wait_for_sleep_beyond(slept_before);
        writer_ok = written && transaction->commit().has_value();
      });
    });
    // The call may start only once the writer has tried for the lock; otherwise it could finish
    // before there is anything to wait for.
    locked.get_future().wait();
    const std::string outcome = call();
    writer.join();
    EXPECT_TRUE(call_waited.load()) << name << ": the call did not meet the other connection's write";
    EXPECT_TRUE(writer_ok.load()) << name;
    EXPECT_TRUE(outcome.starts_with("ok")) << name << ": " << outcome;
    ++round;
  }
  // One workspace per call, ws_0 to ws_2, so each of the writer's commits survived beside the
  // store's own.
  EXPECT_EQ(count("workspaces"), 3);
  EXPECT_EQ(store_->get_operation("op-1").value().value().state, completed);
}

}  // namespace
}  // namespace tessarune::test
