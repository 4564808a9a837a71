// What a waiting operation tells the Worker about its blocker, end to end: when the
// operation it named ends, it asks again, and either runs or names the operation that
// holds it back now.

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

class AdmissionBlockers : public ConnectedDevice {
 protected:
  // A program that runs until it is cancelled, in the Allowed Root: every such run
  // claims that folder for itself.
  JsonValue sleeper() const {
    return {{"command", "sleep"}, {"args", {"600"}}, {"cwd", std::filesystem::canonical(work_dir() / "root").string()}};
  }
  void dispatch(const std::string& operation_id) {
    worker().send(dispatch_message(operation_id, "req-" + operation_id, "run_command", sleeper()));
  }
  // The operation's "queued" message that names `blocker`.
  std::optional<WireMessage> queued_behind(const std::string& operation_id, const std::string& blocker) const {
    return worker().wait_for([&](const WireMessage& m) {
      return m.kind() == "operation_state:queued" && m.json.value("operation_id", "") == operation_id &&
             m.json.value("blocked_by_operation_id", "") == blocker;
    });
  }
  void cancel(const std::string& operation_id) {
    worker().send(control_message("ctl-" + operation_id, "cancel", operation_id));
    std::optional<WireMessage> terminal = worker().wait_for_terminal(operation_id);
    ASSERT_TRUE(terminal) << operation_id;
    EXPECT_EQ(terminal->json["state"], "cancelled") << terminal->text;
  }
};

TEST_F(AdmissionBlockers, AWaiterWhoseBlockerEndedNamesTheOneThatHoldsItBackNow) {
  start_connected();
  set_capability_policy("run_command", "allow");
  dispatch("op-a");
  ASSERT_TRUE(worker().wait_for_operation("op-a", "operation_state:running"));
  dispatch("op-b");
  ASSERT_TRUE(queued_behind("op-b", "op-a"));
  dispatch("op-c");
  ASSERT_TRUE(queued_behind("op-c", "op-a"));

  // Both named op-a. Once it ends, one of them gets the folder and the other says
  // that this one holds it back now.
  cancel("op-a");
  std::optional<WireMessage> started = worker().wait_for([](const WireMessage& m) {
    const std::string id = m.json.value("operation_id", "");
    return m.kind() == "operation_state:running" && (id == "op-b" || id == "op-c");
  });
  ASSERT_TRUE(started);
  const std::string runner = started->json["operation_id"];
  const std::string waiter = runner == "op-b" ? "op-c" : "op-b";
  EXPECT_TRUE(queued_behind(waiter, runner)) << waiter << " still names op-a, which has ended";

  // And when that one ends too, the waiter runs.
  cancel(runner);
  EXPECT_TRUE(worker().wait_for_operation(waiter, "operation_state:running"));
  cancel(waiter);
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
