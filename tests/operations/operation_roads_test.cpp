// The two request roads end to end: requests from the test Worker over a real
// bridge connection, into the application state's coordinator, through scripted
// actions behind the executor seam, and the answers back on the wire.

#include <gtest/gtest.h>

#include <set>

#include "harness/db_open.h"
#include "operations/road_harness.h"
#include "permissions/approval_registry.h"
#include "support/busy_wait_watch.h"

namespace tessarune::test {
namespace {

// Sends dispatch, control and command messages through a RoadHarness, then checks the replies on
// the wire against what the store, the scheduler and the scripted actions hold. kinds_of condenses
// messages into type:state strings, so a test can compare the whole exchange about one operation
// in order. gated names a gate in the params at which the scripted action blocks, letting a test
// hold an operation in a chosen state without sleeping. Tests that use a gate wait until the
// action is seen there, act, and open it before waiting for the outcome. Reversing those steps
// would let the operation finish before the situation under test exists.
std::vector<std::string> kinds_of(const std::vector<JsonValue>& messages) {
  std::vector<std::string> kinds;
  for (const JsonValue& message : messages) {
    std::string kind = RoadHarness::json_type(message);
    if (kind == "operation_state") kind += ":" + message.value("state", "");
    if (kind == "operation_terminal") kind += ":" + message.value("state", "");
    if (kind == "operation_accepted") kind += ":" + message.value("state", "");
    kinds.push_back(kind);
  }
  return kinds;
}

// The params are taken by value, so adding the gate leaves the caller's object alone. The default
// is an empty object, for actions that need no other parameter.
JsonValue gated(const std::string& gate, JsonValue params = JsonValue::object()) {
  params["gate"] = gate;
  return params;
}

TEST(OperationRoads, AnOperationIsAcceptedRunsAndEndsInThatOrder) {
  RoadHarness road;
  road.send(dispatch_message("op-1", "req-1", "get_device_info"));
  // Messages arrive from other threads, so the list is read only after the terminal message, the
  // last one expected for this operation.
  std::optional<JsonValue> terminal = road.wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);

  // No queued state appears here. The store does pass through queued, but with a free slot and no
  // conflict the Worker hears of running next.
  EXPECT_EQ(kinds_of(road.messages_of("op-1")),
            (std::vector<std::string>{"operation_accepted:created", "operation_state:running",
                                      "operation_terminal:completed"}));
  const JsonValue accepted = road.messages_of("op-1")[0];
  EXPECT_EQ(accepted["request_id"], "req-1");
  EXPECT_EQ(accepted["accepted_at"], 1000);
  const JsonValue running = road.messages_of("op-1")[1];
  // This action names no file and is keyed on the device's workspace; the file actions below are
  // keyed on "file:" plus their path.
  EXPECT_EQ(running["resource_key"], "workspace:device");
  EXPECT_EQ(running["side_effect_state"], "none");
  EXPECT_FALSE(running.contains("queue_reason"));

  EXPECT_EQ((*terminal)["side_effect_state"], "none");
  EXPECT_TRUE((*terminal)["error"].is_null());
  EXPECT_EQ((*terminal)["result_snapshot"], (*terminal)["result"]);
  EXPECT_EQ((*terminal)["result_snapshot"]["ok"], true);
  EXPECT_EQ((*terminal)["result_snapshot"]["authorization"]["source"], "base_policy")
      << "the recorded decision is kept with the snapshot";

  auto stored = road.coordinator()->store()->get_operation("op-1");
  // The outer check is that the read succeeded, the inner one that the operation exists.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->state, OperationState::completed);
  EXPECT_TRUE((*stored)->started_at.has_value());
  EXPECT_TRUE(road.scheduler_state().running.empty()) << "the slot is given back";
}

TEST(OperationRoads, TheSameRequestTwiceRunsTheActionOnce) {
  RoadHarness road;
  JsonValue dispatch = dispatch_message("op-1", "req-1", "read_file", gated("g", {{"path", "/tmp/a.txt"}}));
  road.send(dispatch);
  // The repeat must arrive while the action is running. Sent earlier, it could be answered with
  // created or queued instead.
  ASSERT_TRUE(road.actions->wait_for_waiting("g", 1));

  road.send(dispatch);  // while it runs: answered with its current state
  // The gate stays closed until this answer is in; otherwise the operation might finish first and
  // the repeat would get the terminal record.
  ASSERT_TRUE(road.wait_for([](const JsonValue& m) {
    return m.value("type", "") == "operation_accepted" && m.value("state", "") == "running";
  }));
  road.actions->open_gate("g");
  ASSERT_TRUE(road.wait_for_terminal("op-1"));

  road.send(dispatch);  // once finished: answered from the stored record
  // The count is needed because one terminal message is already there. Five are expected:
  // accepted, running, accepted again for the repeat, the terminal, and the terminal repeated for
  // the third dispatch.
  ASSERT_TRUE(road.wait_for([&](const JsonValue&) { return road.messages_of("op-1").size() == 5; }));
  auto terminals = road.messages_of("op-1");
  EXPECT_EQ(kinds_of(terminals), (std::vector<std::string>{"operation_accepted:created", "operation_state:running",
                                                           "operation_accepted:running", "operation_terminal:completed",
                                                           "operation_terminal:completed"}));
  EXPECT_EQ(terminals[3], terminals[4]) << "the repeated answer is the stored outcome";
  EXPECT_EQ(road.actions->calls("req-1"), 1);
}

TEST(OperationRoads, TheSameRequestIdWithOtherParamsIsRefused) {
  RoadHarness road;
  road.send(dispatch_message("op-1", "req-1", "read_file", {{"path", "/tmp/a.txt"}}));
  ASSERT_TRUE(road.wait_for_terminal("op-1"));
  // A new operation id does not help: the request id is already taken, and the other path gives a
  // different fingerprint. The first operation has finished by now, so the key outlasts the run.
  road.send(dispatch_message("op-2", "req-1", "read_file", {{"path", "/tmp/b.txt"}}));
  // The refusal carries no operation id, so it has to be found by its type and not through
  // messages_of.
  std::optional<JsonValue> refused = road.wait_for([](const JsonValue& m) { return m.value("type", "") == "error"; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(to_json_text(*refused),
            R"({"error":{"code":"OPERATION_ACCEPT_REJECTED","message":"IDEMPOTENCY_CONFLICT: request_id was already )"
            R"(used with a different request fingerprint"},"type":"error"})");
  // Calls are counted per request id, so a run of op-2 would have raised this to 2.
  EXPECT_EQ(road.actions->calls("req-1"), 1);
}

TEST(OperationRoads, AFifthOperationWaitsForTheDeviceLimit) {
  RoadHarness road;
  for (int i = 1; i <= 5; ++i) {
    std::string n = std::to_string(i);
    // Every operation gets its own file and its own gate. With no file shared, the device limit is
    // the only thing that can hold the fifth one back.
    road.send(dispatch_message("op-" + n, "req-" + n, "read_file", gated("g" + n, {{"path", "/tmp/f" + n}})));
    // The tasks race for the slots: the fifth goes once the first four hold theirs.
    if (i == 4) {
      for (int j = 1; j <= 4; ++j) ASSERT_TRUE(road.actions->wait_for_waiting("g" + std::to_string(j), 1));
    }
  }
  std::optional<JsonValue> queued = road.wait_for_state("op-5", "queued");
  ASSERT_TRUE(queued);
  EXPECT_EQ((*queued)["queue_reason"], "device_concurrency_limit");
  // A full device has no single operation to blame, so no blocker is named, unlike the file
  // conflict in the next test.
  EXPECT_FALSE(queued->contains("blocked_by_operation_id"));
  EXPECT_EQ((*queued)["resource_key"], "file:/tmp/f5");
  EXPECT_EQ(road.actions->calls("req-5"), 0) << "it has not run";

  // Gate g5 may be opened before op-5 reaches it, so this relies on an opened gate staying open
  // for later arrivals.
  for (int i = 1; i <= 5; ++i) road.actions->open_gate("g" + std::to_string(i));
  for (int i = 1; i <= 5; ++i) {
    std::optional<JsonValue> terminal = road.wait_for_terminal("op-" + std::to_string(i));
    ASSERT_TRUE(terminal);
    EXPECT_EQ((*terminal)["state"], "completed");
  }
  EXPECT_TRUE(road.scheduler_state().running.empty());
  EXPECT_TRUE(road.scheduler_state().waiting.empty());
}

TEST(OperationRoads, TwoWritersOfOneFileQueueBehindEachOther) {
  RoadHarness road;
  road.send(dispatch_message("op-a", "req-a", "write_file", gated("a", {{"path", "/tmp/same.txt"}})));
  // The first writer must hold the file before the second is sent; otherwise the two tasks would
  // race and op-b could be the one that runs.
  ASSERT_TRUE(road.actions->wait_for_waiting("a", 1));
  road.send(dispatch_message("op-b", "req-b", "write_file", gated("b", {{"path", "/tmp/same.txt"}})));
  std::optional<JsonValue> queued = road.wait_for_state("op-b", "queued");
  ASSERT_TRUE(queued);
  // The whole message is compared as text to pin its exact fields. Only updated_at cannot be known
  // in advance, so it is taken from the message itself.
  EXPECT_EQ(to_json_text(*queued), R"({"blocked_by_operation_id":"op-a","operation_id":"op-b","protocol_version":1,)"
                                   R"("queue_reason":"resource_locked","resource_key":"file:/tmp/same.txt",)"
                                   R"("side_effect_state":"none","state":"queued","type":"operation_state",)"
                                   R"("updated_at":)" +
                                       std::to_string((*queued)["updated_at"].get<std::int64_t>()) + "}");

  road.actions->open_gate("a");
  road.actions->open_gate("b");
  std::optional<JsonValue> first = road.wait_for_terminal("op-a");
  std::optional<JsonValue> second = road.wait_for_terminal("op-b");
  ASSERT_TRUE(first && second);
  // A finished write is reported as confirmed, where the device query in the first test reports
  // none.
  EXPECT_EQ((*first)["side_effect_state"], "confirmed");
  EXPECT_EQ(kinds_of(road.messages_of("op-b")),
            (std::vector<std::string>{"operation_accepted:created", "operation_state:queued", "operation_state:running",
                                      "operation_terminal:completed"}));
}

TEST(OperationRoads, ACancelWhileQueuedEndsTheOperationWithoutRunningIt) {
  RoadHarness road;
  road.send(dispatch_message("op-a", "req-a", "write_file", gated("a", {{"path", "/tmp/k.txt"}})));
  ASSERT_TRUE(road.actions->wait_for_waiting("a", 1));
  // This writer has no gate, so if it ever ran it would finish at once and show up in the call
  // count checked at the end.
  road.send(dispatch_message("op-b", "req-b", "write_file", {{"path", "/tmp/k.txt"}}));
  ASSERT_TRUE(road.wait_for_state("op-b", "queued"));
  // A reader of the same file queues behind the waiting writer.
  road.send(dispatch_message("op-c", "req-c", "read_file", {{"path", "/tmp/k.txt"}}));
  std::optional<JsonValue> behind = road.wait_for_state("op-c", "queued");
  ASSERT_TRUE(behind);
  // The blocker is the waiting writer op-b, not op-a, which holds the file. A reader does not
  // overtake a writer that queued before it, so cancelling op-b must also remove its entry from
  // the queue.
  EXPECT_EQ((*behind)["blocked_by_operation_id"], "op-b");

  road.send(control_message("ctl-1", "cancel", "op-b"));
  // The reply comes while op-a is still held at its gate, so cancelling a queued operation does
  // not wait for the file to become free.
  std::optional<JsonValue> control = road.wait_for_control_result("ctl-1");
  ASSERT_TRUE(control);
  EXPECT_EQ((*control)["ok"], true);
  EXPECT_EQ((*control)["operation"]["state"], "cancelled");
  EXPECT_EQ((*control)["operation"]["error"]["code"], "CANCELLED");

  road.actions->open_gate("a");
  // A cancel in the queue is reported twice, in the control reply and again as a terminal message.
  // The later tests that cancel during approval or before running expect the reply alone.
  std::optional<JsonValue> cancelled = road.wait_for_terminal("op-b");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["state"], "cancelled");
  EXPECT_EQ((*cancelled)["error"]["code"], "CANCELLED");
  std::optional<JsonValue> reader = road.wait_for_terminal("op-c");
  ASSERT_TRUE(reader) << "the cancelled writer's waiting entry holds nobody back";
  EXPECT_EQ((*reader)["state"], "completed");
  EXPECT_EQ(road.actions->calls("req-b"), 0);
  EXPECT_TRUE(road.scheduler_state().waiting.empty());
}

TEST(OperationRoads, ApprovalMovesTheOperationThroughWaitingAndApproved) {
  RoadHarness road;
  road.send(dispatch_message("op-1", "req-1", "write_file", {{"path", "/tmp/x.txt"}, {"ask", true}}));
  ASSERT_TRUE(road.wait_for_state("op-1", "waiting_approval"));
  EXPECT_TRUE(road.scheduler_state().running.empty()) << "no slot while the user is asked";
  std::vector<ApprovalRequest> pending = list_pending_approvals(*road.state.approvals);
  ASSERT_EQ(pending.size(), 1u);
  // The answer is given by the approval id taken from the registry, the same entry a user's
  // decision would settle.
  ASSERT_TRUE(answer_pending_approval(*road.state.approvals, pending[0].approval_id, ApprovalDecision::allow_once));

  std::optional<JsonValue> terminal = road.wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  // Running comes only after approved, which fits the empty slot list above: the slot is taken
  // once the user has agreed.
  EXPECT_EQ(kinds_of(road.messages_of("op-1")),
            (std::vector<std::string>{"operation_accepted:created", "operation_state:waiting_approval",
                                      "operation_state:approved", "operation_state:running",
                                      "operation_terminal:completed"}));
  // The recorded source names the user's answer, where an action allowed without asking records
  // base_policy.
  EXPECT_EQ((*terminal)["result"]["authorization"]["source"], "user_approval");
}

TEST(OperationRoads, ACancelWhileWaitingForApprovalEndsTheOperation) {
  RoadHarness road;
  road.send(dispatch_message("op-1", "req-1", "write_file", {{"path", "/tmp/x.txt"}, {"ask", true}}));
  ASSERT_TRUE(road.wait_for_state("op-1", "waiting_approval"));
  road.send(control_message("ctl-1", "cancel", "op-1"));
  std::optional<JsonValue> control = road.wait_for_control_result("ctl-1");
  ASSERT_TRUE(control);
  EXPECT_EQ((*control)["operation"]["state"], "cancelled");

  // Nobody is asked about an operation that has ended: its request is gone, and the
  // call stops waiting at once.
  EXPECT_TRUE(list_pending_approvals(*road.state.approvals).empty());
  // No terminal message will come to wait for. Once the tasks are idle nothing more can be sent by
  // them, so the message list below can be checked for what it lacks.
  ASSERT_TRUE(road.host->tasks().wait_until_idle(20s));
  std::optional<JsonValue> answer = road.actions->answer("req-1");
  ASSERT_TRUE(answer);
  // This is what the call itself returned, as kept by the scripted actions; it fails because no
  // approval was ever given.
  EXPECT_EQ((*answer)["ok"], false);
  EXPECT_EQ(kinds_of(road.messages_of("op-1")),
            (std::vector<std::string>{"operation_accepted:created", "operation_state:waiting_approval"}))
      << "the cancel's reply carries the outcome; no further state or terminal message";
  auto stored = road.coordinator()->store()->get_operation("op-1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->state, OperationState::cancelled);
  EXPECT_TRUE(road.scheduler_state().running.empty());
  EXPECT_TRUE(road.scheduler_state().waiting.empty());
}

// The operation has its slot and was read as queued, but its call is not judged yet:
// a cancel now ends it in the store, the move to running finds it ended, and its
// action never runs. The cancel's reply is the only report of the outcome.
TEST(OperationRoads, ACancelAfterAdmissionBeforeRunningEndsTheOperationWithoutRunningIt) {
  RoadHarness road;
  // This gate stops the call before the permission decision, whereas the plain gate used elsewhere
  // holds an action that is already running.
  road.send(dispatch_message("op-1", "req-1", "write_file",
                             {{"path", "/tmp/admitted.txt"}, {"gate_before_judging", "judge"}}));
  ASSERT_TRUE(road.actions->wait_for_waiting("judge", 1));
  auto admitted = road.coordinator()->store()->get_operation("op-1");
  ASSERT_TRUE(admitted && *admitted);
  // Queued in the store does not mean waiting for a slot: the state stays queued until the move to
  // running, even though the scheduler already counts the operation as running.
  EXPECT_EQ((*admitted)->state, OperationState::queued);
  EXPECT_EQ(road.scheduler_state().running.size(), 1u) << "the operation holds its slot";

  road.send(control_message("ctl-1", "cancel", "op-1"));
  std::optional<JsonValue> control = road.wait_for_control_result("ctl-1");
  ASSERT_TRUE(control);
  EXPECT_EQ((*control)["ok"], true);
  EXPECT_EQ((*control)["operation"]["state"], "cancelled");
  EXPECT_EQ((*control)["operation"]["side_effect_state"], "none");
  EXPECT_EQ((*control)["operation"]["error"]["code"], "CANCELLED");

  // Only now does the call go on to its move to running, which finds the operation ended and
  // refuses the write.
  road.actions->open_gate("judge");
  ASSERT_TRUE(road.host->tasks().wait_until_idle(20s));
  std::optional<JsonValue> answer = road.actions->answer("req-1");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], false);
  EXPECT_EQ((*answer)["error"],
            "OPERATION_LIFECYCLE: OPERATION_TERMINAL: Operation 'op-1' became terminal before authorized execution")
      << "the write is refused before it starts";

  // Anything the task had queued for the Worker goes out before this later reply.
  road.send(control_message("ctl-2", "get", "op-1"));
  std::optional<JsonValue> got = road.wait_for_control_result("ctl-2");
  ASSERT_TRUE(got);
  // The whole operation is compared, times included, so a late write by the refused task would
  // show here.
  EXPECT_EQ((*got)["operation"], (*control)["operation"]) << "the stored outcome is the cancel's";
  EXPECT_EQ(kinds_of(road.messages_of("op-1")), (std::vector<std::string>{"operation_accepted:created"}))
      << "no running state and no second report of the outcome";
  EXPECT_TRUE(road.scheduler_state().running.empty());
  EXPECT_TRUE(road.scheduler_state().waiting.empty());
  // The refused write must leave no entry in the mutation boundaries. If the map cannot be
  // reached, value_or(false) turns that into a failed check.
  EXPECT_TRUE(road.coordinator()->mutation_boundaries()->run([](auto& map) { return map.empty(); }).value_or(false));
}

TEST(OperationRoads, ACancelReachesARunningCommand) {
  RoadHarness road;
  // The gate "never" is not opened anywhere in this test, so the command can end only through the
  // cancel.
  road.send(dispatch_message("op-1", "req-1", "run_command", gated("never", {{"command", "sleep"}})));
  ASSERT_TRUE(road.actions->wait_for_waiting("never", 1));
  road.send(control_message("ctl-1", "cancel", "op-1"));
  std::optional<JsonValue> control = road.wait_for_control_result("ctl-1");
  ASSERT_TRUE(control);
  EXPECT_EQ((*control)["operation"]["state"], "running") << "the running record; the cancel takes effect later";

  std::optional<JsonValue> terminal = road.wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ((*terminal)["state"], "cancelled");
  // The command had started, so its effects cannot be ruled out; the operations cancelled before
  // running report none.
  EXPECT_EQ((*terminal)["side_effect_state"], "possible");
  EXPECT_EQ((*terminal)["error"]["code"], "EXEC_CANCELLED");
  EXPECT_EQ((*terminal)["error"]["message"], "EXEC_CANCELLED: Running command was cancelled");
  EXPECT_TRUE(road.coordinator()->cancellations()->run([](auto& map) { return map.empty(); }).value_or(false))
      << "the registration is gone";
}

TEST(OperationRoads, AFailedActionEndsAsClassified) {
  RoadHarness road;
  road.send(dispatch_message("op-1", "req-1", "write_file",
                             {{"path", "/tmp/x.txt"}, {"fail", "WRITE_TOO_LARGE: Content exceeds 1 MB limit"}}));
  std::optional<JsonValue> terminal = road.wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ((*terminal)["state"], "failed");
  EXPECT_EQ((*terminal)["side_effect_state"], "possible");
  // The code is the part of the failure text before the colon, while the message keeps the whole
  // text, code included.
  EXPECT_EQ(to_json_text((*terminal)["error"]),
            R"({"code":"WRITE_TOO_LARGE","message":"WRITE_TOO_LARGE: Content exceeds 1 MB limit"})");
}

TEST(OperationRoads, AFinishThatFindsTheStoreBusyIsRetried) {
  testing::BusyWaitWatch busy_waits;  // made first: the harness's connections sleep through it
  // Declared after the watch, the harness is also destroyed before it, so its connections never
  // outlive what they sleep through.
  RoadHarness road;
  // The action leaves the database's write lock held by another connection, which
  // lets it go only once the finish has waited out the store's whole busy wait,
  // given up, and is seen waiting again.
  road.send(dispatch_message("op-1", "req-1", "get_device_info", {{"hold_write_lock", true}}));
  ASSERT_TRUE(busy_waits.wait_for_sleep_beyond(std::chrono::milliseconds(kBusyTimeoutMilliseconds)));
  // Letting go any earlier would allow the first attempt to succeed within its busy wait, and the
  // retry would go untested.
  road.actions->release_write_locks();
  std::optional<JsonValue> terminal = road.wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ((*terminal)["state"], "completed");
  auto stored = road.coordinator()->store()->get_operation("op-1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->state, OperationState::completed);
  EXPECT_TRUE(road.scheduler_state().running.empty());
}

TEST(OperationRoads, ACommandAnswersWithOneResultAndWaitsForNoSlot) {
  RoadHarness road;
  for (int i = 1; i <= 4; ++i) {
    std::string n = std::to_string(i);
    // All four write the same file and share one gate, so one holds the file while the others have
    // to queue behind it.
    road.send(dispatch_message("op-" + n, "req-" + n, "write_file", gated("busy", {{"path", "/tmp/w.txt"}})));
  }
  ASSERT_TRUE(road.actions->wait_for_waiting("busy", 1));
  // The command writes the very file that is locked. Its result has to arrive while the gate is
  // still closed, which a command going through the scheduler could not manage.
  road.send(JsonValue{{"type", "command"}, {"request_id", "cmd-1"}, {"action", "write_file"},
                      {"params", {{"path", "/tmp/w.txt"}}}});
  road.send(JsonValue{{"type", "command"}, {"action", "get_device_info"}});
  std::optional<JsonValue> result = road.wait_for(
      [](const JsonValue& m) { return m.value("type", "") == "result" && m.value("request_id", "") == "cmd-1"; });
  ASSERT_TRUE(result);
  EXPECT_EQ(to_json_text(*result),
            R"({"ok":true,"request_id":"cmd-1","result":{"action":"write_file","content":"done"},"type":"result"})");
  // The default "x" keeps a result with no request_id at all from passing as one with an empty
  // request_id.
  std::optional<JsonValue> anonymous = road.wait_for(
      [](const JsonValue& m) { return m.value("type", "") == "result" && m.value("request_id", "x").empty(); });
  ASSERT_TRUE(anonymous) << "a command without request_id is answered with the empty text";

  road.actions->open_gate("busy");
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(road.wait_for_terminal("op-" + std::to_string(i)));
  // With the tasks idle no late result can still come, so the count below is final.
  ASSERT_TRUE(road.host->tasks().wait_until_idle(20s));
  int results = 0;
  for (const JsonValue& message : road.messages())
    if (message.value("type", "") == "result") ++results;
  EXPECT_EQ(results, 2) << "one result per command";
}

TEST(OperationRoads, OperationsLeftUnfinishedByAKilledProcessAreReportedAfterTheRestart) {
  // The deferred harness does not connect yet, which leaves time to write the earlier process's
  // operations before start() brings up the bridge.
  RoadHarness road{RoadHarness::Deferred{}};
  {
    // The earlier process: operations written, never finished.
    AppState earlier = create_app_state(std::make_shared<MemoryCredentialStore>());
    SharedOperationStore store = *earlier.operation_store;
    // One more than a page of 100 holds, so the report must split into pages of 100 and 1.
    for (int i = 0; i < 101; ++i) {
      std::string n = std::to_string(i);
      auto created = store->create_operation(NewOperation{.operation_id = "old-" + n,
                                                          .request_id = "old-req-" + n,
                                                          .device_id = current_config(earlier).device_id,
                                                          .action = "write_file",
                                                          .request_fingerprint = std::string(64, 'a'),
                                                          .created_at = 1000 + i});
      ASSERT_TRUE(created) << created.error();
    }
    // Only old-0 is brought to running; the other 100 stay in created. It is therefore the one
    // expected to close with possible side effects.
    ASSERT_TRUE(store->transition_operation("old-0", OperationState::created, OperationState::queued, 2000));
    ASSERT_TRUE(store->transition_operation("old-0", OperationState::queued, OperationState::running, 2001));
  }
  road.start();

  std::vector<JsonValue> pages;
  ASSERT_TRUE(road.wait_for([&](const JsonValue&) {
    // Each call goes through the full message list again, so the pages of the previous call are
    // dropped first; otherwise they would be counted twice.
    pages.clear();
    for (JsonValue& message : road.messages())
      if (message.value("type", "") == "operation_reconcile") pages.push_back(std::move(message));
    return pages.size() == 2;
  }));
  // The greeting has to go out before the report of recovered operations.
  EXPECT_EQ(RoadHarness::json_type(road.messages().front()), "hello");
  ASSERT_EQ(pages[0]["operations"].size(), 100u);
  ASSERT_EQ(pages[1]["operations"].size(), 1u);
  std::set<std::string> reported;
  for (const JsonValue& page : pages) {
    for (const JsonValue& operation : page["operations"]) {
      reported.insert(operation["operation_id"].get<std::string>());
      EXPECT_TRUE(is_terminal_operation_state(*parse_operation_state(operation["state"].get<std::string>())))
          << to_json_text(operation);
    }
  }
  // The set holds distinct ids, so 101 entries from pages of 100 and 1 mean that no operation was
  // repeated or lost at the page break.
  EXPECT_EQ(reported.size(), 101u);
  EXPECT_TRUE(reported.count("old-0"));

  // The operation that was running reads as interrupted, possibly with side effects.
  road.send(control_message("ctl-1", "get", "old-0"));
  std::optional<JsonValue> control = road.wait_for_control_result("ctl-1");
  ASSERT_TRUE(control);
  EXPECT_EQ((*control)["operation"]["state"], "interrupted");
  EXPECT_EQ((*control)["operation"]["side_effect_state"], "possible") << to_json_text(*control);
}

}  // namespace
}  // namespace tessarune::test
