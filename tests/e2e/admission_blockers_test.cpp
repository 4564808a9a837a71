// What a waiting operation tells the Worker about its blocker, end to end: when the
// operation it named ends, it asks again, and either runs or names the operation that
// holds it back now. A waiting operation that the Worker cancels ends at once.

#include "e2e/connected_device.h"
#include "execution/execution_test_support.h"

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
  // A program in the Allowed Root that ends once `file` exists (or after a minute, so
  // that it never hangs).
  JsonValue waiting_for(const std::filesystem::path& file) {
    const std::filesystem::path program = programs_.make_program(
        "until-file", "#!/bin/sh\ni=0; while [ ! -e '" + file.string() + "' ] && [ $i -lt 3000 ]; do sleep 0.02; "
                      "i=$((i+1)); done\n");
    return {{"command", program.string()},
            {"args", JsonValue::array()},
            {"cwd", std::filesystem::canonical(work_dir() / "root").string()}};
  }
  void cancel(const std::string& operation_id) {
    worker().send(control_message("ctl-" + operation_id, "cancel", operation_id));
    std::optional<WireMessage> terminal = worker().wait_for_terminal(operation_id);
    ASSERT_TRUE(terminal) << operation_id;
    EXPECT_EQ(terminal->json["state"], "cancelled") << terminal->text;
  }
  // The position of the first message for which `match` holds among all so far.
  std::optional<std::size_t> position_of(const std::function<bool(const WireMessage&)>& match) const {
    const std::vector<WireMessage> messages = worker().messages();
    for (std::size_t i = 0; i < messages.size(); ++i)
      if (messages[i].json.is_object() && match(messages[i])) return i;
    return std::nullopt;
  }
  std::optional<std::size_t> position_of(const std::string& operation_id, const std::string& kind) const {
    return position_of([&](const WireMessage& m) {
      return m.json.value("operation_id", "") == operation_id && (m.type() == kind || m.kind() == kind);
    });
  }

  test::BuildScratchDir programs_;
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

TEST_F(AdmissionBlockers, ACancelledWaiterEndsAtOnceAndTheOneBehindItWaitsForWhatIsAhead) {
  start_connected();
  set_capability_policy("run_command", "allow");
  const std::filesystem::path go = std::filesystem::canonical(work_dir() / "root") / "go";
  worker().send(dispatch_message("op-a", "req-op-a", "run_command", waiting_for(go)));
  ASSERT_TRUE(worker().wait_for_operation("op-a", "operation_state:running"));
  JsonValue quick = sleeper();
  quick["command"] = "true";
  quick["args"] = JsonValue::array();
  worker().send(dispatch_message("op-b", "req-op-b", "run_command", quick));
  ASSERT_TRUE(queued_behind("op-b", "op-a"));
  worker().send(dispatch_message("op-c", "req-op-c", "run_command", quick));
  ASSERT_TRUE(queued_behind("op-c", "op-a"));

  // op-a runs until the test lets it, which is only after op-b has ended.
  worker().send(control_message("ctl-op-b", "cancel", "op-b"));
  std::optional<WireMessage> cancelled = worker().wait_for_terminal("op-b");
  ASSERT_TRUE(cancelled) << "the cancelled waiter waits for the operation ahead of it";
  EXPECT_EQ(cancelled->json["state"], "cancelled");
  EXPECT_EQ(cancelled->json["side_effect_state"], "none");
  EXPECT_EQ(cancelled->json["error"],
            JsonValue({{"code", "CANCELLED"}, {"message", "Operation was cancelled before execution"}}));
  test::write_text(go, "");

  // op-c still waits for op-a, and runs once it has ended.
  std::optional<WireMessage> ran = worker().wait_for_terminal("op-c", 60s);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->json["state"], "completed");
  const std::optional<std::size_t> a_ended = position_of("op-a", "operation_terminal");
  const std::optional<std::size_t> c_started = position_of("op-c", "operation_state:running");
  ASSERT_TRUE(a_ended && c_started);
  EXPECT_LT(*a_ended, *c_started);
  EXPECT_EQ(worker().messages()[*a_ended].json["state"], "completed");
  EXPECT_EQ(worker().kinds_of("op-b"), (std::vector<std::string>{"operation_accepted:created",
                                                                 "operation_state:queued", "operation_terminal:cancelled"}));
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
