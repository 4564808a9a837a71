// Quitting while operations wait for the user, wait for a slot or run a program tells
// the Worker no less than a crash does: each operation the quit ends gets the state,
// side effect and error that the next start's recovery gives it after a kill, and the
// quit reports it at once, on the connection that stands, where the kill leaves it to
// the next start's reconcile.

#include "e2e/connected_device.h"
#include "execution/execution_test_support.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

enum class Ending { quit, kill };

struct PendingEnd {
  std::string operation_id;
  std::string state;
  std::string side_effect_state;
  JsonValue error;
};

// How each pending operation ends, whichever way the application goes.
const std::vector<PendingEnd>& expected_ends() {
  static const JsonValue expired = {{"code", "APPROVAL_EXPIRED"},
                                    {"message", "Desktop process restart expired pending authorization"}};
  static const std::vector<PendingEnd> ends = {
      // Waiting for the user: a write_file and a run_command.
      {"op-w", "approval_expired", "none", expired},
      {"op-c", "approval_expired", "none", expired},
      // Running a program.
      {"op-r", "interrupted", "possible",
       {{"code", "OPERATION_INTERRUPTED"}, {"message", "Desktop process restart occurred during operation execution"}}},
      // Waiting for the folder that op-r holds.
      {"op-q", "interrupted", "none",
       {{"code", "OPERATION_INTERRUPTED"}, {"message", "Desktop process restart interrupted pending operation"}}},
  };
  return ends;
}

class QuitWithPendingOperations : public ConnectedDevice, public ::testing::WithParamInterface<Ending> {
 protected:
  fs::path root() const { return fs::canonical(work_dir() / "root"); }
  JsonValue run_in(const std::string& command, const fs::path& cwd) const {
    return {{"command", command}, {"args", JsonValue::array()}, {"cwd", cwd.string()}};
  }
  test::BuildScratchDir programs_;

  // The messages of the ended connection about the operation, besides control results.
  static std::vector<WireMessage> terminals_of(const WorkerLink& link, const std::string& operation_id) {
    std::vector<WireMessage> terminals;
    for (WireMessage& message : link.messages_of(operation_id))
      if (message.type() == "operation_terminal") terminals.push_back(std::move(message));
    return terminals;
  }
  static void expect_end(const JsonValue& record, const PendingEnd& end) {
    EXPECT_EQ(record["state"], end.state) << record.dump();
    EXPECT_EQ(record["side_effect_state"], end.side_effect_state) << record.dump();
    EXPECT_EQ(record["error"], end.error) << record.dump();
  }
};

TEST_P(QuitWithPendingOperations, EndsTheOperationsAsTheNextStartWouldAndTellsTheWorker) {
  start_connected();
  set_capability_policy("write_file", "ask");
  set_capability_policy("run_command", "ask");
  const fs::path written = root() / "a.txt";
  test::write_text(written, "old\n");
  // op-r, once allowed, runs until the test ends; op-q waits for its folder.
  const fs::path never = root() / "never";
  const fs::path lasting = programs_.make_program(
      "lasting", "#!/bin/sh\ni=0; while [ ! -e '" + never.string() + "' ] && [ $i -lt 3000 ]; do sleep 0.02; "
                 "i=$((i+1)); done\n");
  worker().send(dispatch_message("op-r", "req-op-r", "run_command", run_in(lasting.string(), root())));
  std::optional<JsonValue> asked = wait_for_pending_approval("req-op-r");
  ASSERT_TRUE(asked);
  ok_of(respond(*asked, "allow_once"));
  ASSERT_TRUE(worker().wait_for_operation("op-r", "operation_state:running"));
  worker().send(dispatch_message("op-q", "req-op-q", "run_command", run_in("true", root())));
  ASSERT_TRUE(worker().wait_for_operation("op-q", "operation_state:queued"));

  worker().send(dispatch_message("op-w", "req-op-w", "write_file", {{"path", written.string()}, {"content", "x\n"}}));
  fs::create_directories(root() / "other");
  worker().send(dispatch_message("op-c", "req-op-c", "run_command", run_in("true", root() / "other")));
  for (const char* operation_id : {"op-w", "op-c"}) {
    ASSERT_TRUE(worker().wait_for_operation(operation_id, "operation_state:waiting_approval")) << operation_id;
    ASSERT_TRUE(wait_for_pending_approval(std::string("req-") + operation_id)) << operation_id;
  }

  const WorkerLink first = worker();
  if (GetParam() == Ending::quit) {
    EXPECT_EQ(process_->finish(), 0);
  } else {
    process_->kill();
  }
  ASSERT_TRUE(first.connection().wait_until_ended());
  EXPECT_EQ(test::read_text(written), "old\n");

  // The quit told the Worker before its connection ended; the kill could not.
  for (const PendingEnd& end : expected_ends()) {
    SCOPED_TRACE(end.operation_id);
    const std::vector<WireMessage> terminals = terminals_of(first, end.operation_id);
    if (GetParam() == Ending::kill) {
      EXPECT_TRUE(terminals.empty());
      continue;
    }
    ASSERT_EQ(terminals.size(), 1u);
    expect_end(terminals[0].json, end);
  }

  // The next start reports what the quit could not, and stores the same either way.
  start();
  std::optional<WorkerLink> second = connect_link(1);
  ASSERT_TRUE(second);
  std::vector<JsonValue> stored;
  for (const PendingEnd& end : expected_ends()) {
    const std::string control_id = "ctl-get-" + end.operation_id;
    second->send(control_message(control_id, "get", end.operation_id));
    std::optional<WireMessage> answer = second->wait_for_control_result(control_id);
    ASSERT_TRUE(answer) << end.operation_id;
    stored.push_back(answer->json["operation"]);
  }
  std::vector<JsonValue> reconciled;
  for (const WireMessage& message : second->messages())
    if (message.type() == "operation_reconcile")
      for (const JsonValue& operation : message.json["operations"]) reconciled.push_back(operation);
  if (GetParam() == Ending::quit) {
    EXPECT_TRUE(reconciled.empty()) << "the quit told the Worker already";
  } else {
    ASSERT_EQ(reconciled.size(), expected_ends().size());
  }
  for (std::size_t i = 0; i < expected_ends().size(); ++i) {
    const PendingEnd& end = expected_ends()[i];
    SCOPED_TRACE(end.operation_id);
    expect_end(stored[i], end);
    for (const JsonValue& operation : reconciled)
      if (operation["operation_id"] == end.operation_id) expect_end(operation, end);
  }
  EXPECT_EQ(test::read_text(written), "old\n");
  EXPECT_EQ(process_->finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, QuitWithPendingOperations, ::testing::Values(Ending::quit, Ending::kill),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return info.param == Ending::quit ? std::string("Quit") : std::string("Kill");
                         });

}  // namespace
}  // namespace tessarune::testing
