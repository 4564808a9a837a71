// What one connection's requests may hold, end to end: a bounded number of request
// tasks (and so of pending approvals), refused beyond that with an answer; and no
// approval or grant of a connection that has ended.

#include <algorithm>

#include "e2e/connected_device.h"
#include "permissions/approval_registry.h"

namespace tessarune::testing {
namespace {

using RequestBounds = ConnectedDevice;

constexpr int kTasksPerConnection = 32;
const std::string kTooMany =
    "TOO_MANY_REQUESTS: The device is already handling 32 requests from this connection";

JsonValue pending_of(const JsonValue& state) { return state["pending_approvals"]; }

// A burst of requests that all wait for the user: one connection runs at most 32 of
// them; each further request is answered at once, as refused, and is never shown to
// the user. The page gets a bounded number of state events, not one per request.
TEST_F(RequestBounds, AFloodOfRequestsIsBoundedAndTheRestRefused) {
  start_connected();
  set_policy("ask");
  const std::size_t from = mark();
  constexpr int kCommands = 40;
  for (int i = 0; i < kCommands; ++i) worker().send(command_message("flood-" + std::to_string(i), "get_device_info"));
  for (int i = 0; i < 2; ++i)
    worker().send(dispatch_message("op-" + std::to_string(i), "req-op-" + std::to_string(i), "get_device_info"));

  // Frames are handled in order: the first 32 commands run, the rest are refused.
  for (int i = kTasksPerConnection; i < kCommands; ++i) {
    std::optional<WireMessage> result = worker().wait_for_result("flood-" + std::to_string(i));
    ASSERT_TRUE(result) << i;
    EXPECT_EQ(result->text, failed_envelope_text("flood-" + std::to_string(i), kTooMany));
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(worker().wait_for([&](const WireMessage& m) { return m.type() == "error"; }, 20s, i));
  }
  EXPECT_EQ(worker().wait_for([](const WireMessage& m) { return m.type() == "error"; })->text,
            R"({"error":{"code":"OPERATION_ACCEPT_REJECTED","message":")" + kTooMany + R"("},"type":"error"})");
  // The running tasks ask the user in whatever order their threads get there.
  JsonValue pending;
  for (int attempt = 0; attempt < 400 && pending.size() < kTasksPerConnection; ++attempt) {
    pending = pending_of(state());
    if (pending.size() < kTasksPerConnection) std::this_thread::sleep_for(50ms);
  }
  std::vector<std::string> asked, expected;
  for (const JsonValue& approval : pending) asked.push_back(approval.value("request_id", ""));
  for (int i = 0; i < kTasksPerConnection; ++i) expected.push_back("flood-" + std::to_string(i));
  std::ranges::sort(asked);
  std::ranges::sort(expected);
  EXPECT_EQ(asked, expected);

  std::size_t state_events = 0;
  for (const PageEventLine& event : events_since(from)) state_events += event.name == "bridge-state" ? 1 : 0;
  EXPECT_LE(state_events, static_cast<std::size_t>(kTasksPerConnection) + 4);

  // An answered request frees its place: the next request is taken again. The first
  // pending request is whichever task asked first, not always flood-0.
  const std::string answered = pending[0].value("request_id", "");
  ok_of(respond(pending[0], "allow_once"));
  ASSERT_TRUE(worker().wait_for_result(answered)) << answered;
  const std::size_t later = mark();
  worker().send(command_message("late", "get_device_info"));
  EXPECT_TRUE(wait_for_pending_approval("late", later));

  ok_of(process_->call("disconnect"));
  EXPECT_EQ(process_->finish(), 0);
}

// The user disconnects while the Worker floods the connection with requests that
// would ask. Nothing of that connection may reach the user afterwards: no request
// is pending once it has ended, and none leaves a grant that a later connection
// would use without asking.
TEST_F(RequestBounds, RequestsOfAStoppedConnectionNeverAskTheUser) {
  start_connected();
  set_policy("ask");
  const std::size_t burst_from = mark();
  std::shared_ptr<WorkerConnection> first = worker_.wait_for_connection(0);
  constexpr int kBurst = 30;
  for (int i = 0; i < kBurst; ++i) worker().send(command_message("burst-" + std::to_string(i), "get_device_info"));
  // Frames are handled in order: once this is answered, each request of the burst has
  // its task, which may ask before or after the disconnect below.
  worker().send(control_message("ctl-burst", "get", "op-none"));
  ASSERT_TRUE(worker().wait_for_control_result("ctl-burst"));
  ok_of(process_->call("disconnect"));
  ASSERT_TRUE(first->wait_until_ended());

  // Every task of the burst ends without an answer from the user: refused as it asks
  // on the stopped connection, or its question taken back by the stop. (One that
  // asked the user now would wait for an answer, and not end.)
  std::size_t next = burst_from;
  for (int ended = 0; ended < kBurst; ++ended) {
    std::optional<std::size_t> found = process_->wait_for_event(
        "bridge-activity",
        [](const JsonValue& entry) {
          const std::string message = entry.value("message", "");
          return message == "Blocked device info: " + std::string(kApprovalConnectionEnded) ||
                 message == "Approval timed out after 60s for get_device_info";
        },
        30s, next);
    ASSERT_TRUE(found) << ended << " of the burst's tasks ended";
    next = *found + 1;
  }
  JsonValue pending = pending_of(state());
  EXPECT_TRUE(pending.empty()) << pending.dump();
  for (const JsonValue& approval : pending) respond(approval, "allow_session");
  EXPECT_TRUE(state()["session_grants"].empty());

  std::optional<WorkerLink> second = connect_link(1);
  ASSERT_TRUE(second);
  const std::size_t from = mark();
  second->send(command_message("after", "get_device_info"));
  EXPECT_TRUE(wait_for_pending_approval("after", from)) << "the new connection's request is asked about";
  ok_of(process_->call("disconnect"));
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
