// A Worker that stops reading, or falls silent, must not wedge the session: every
// write is bounded, a stop is seen while a write is stuck, and a silent peer is
// found out by a ping that gets no pong.

#include <future>

#include "bridge/bridge_harness.h"

namespace tessarune::testing {
namespace {

using namespace std::chrono_literals;

// Small enough that a Worker that stops reading backs the device's writes up soon.
TestWorker::Options stalling_worker() {
  TestWorker::Options options;
  options.receive_buffer_bytes = 4096;
  return options;
}

// Connects and waits for "hello"; answers the Worker's end.
std::shared_ptr<WorkerConnection> connect_and_greet(BridgeHarness& bridge) {
  bridge.connect();
  std::shared_ptr<WorkerConnection> connection = bridge.worker.wait_for_connection();
  EXPECT_TRUE(connection);
  if (connection) EXPECT_TRUE(connection->wait_for_text(R"("type":"hello")"));
  return connection;
}

// Stops reading on the Worker's side and gives the device far more to write than
// the connection's buffers hold.
void stall_with_a_backlog(BridgeHarness& bridge, WorkerConnection& connection) {
  connection.pause_reading();
  connection.send_text(R"({"type":"command","request_id":"r1","action":"get_device_info"})");
  std::optional<OutboundSender> outbound = bridge.host->wait_for_request_sender();
  ASSERT_TRUE(outbound);
  const std::string big(64 * 1024, 'x');
  for (int i = 0; i < 512; ++i) outbound->push(R"({"type":"result","pad":")" + big + R"("})");
}

// Waits for every bridge of the harness to end; answers whether they did in time.
bool bridges_end_within(BridgeHarness& bridge, std::chrono::milliseconds limit) {
  auto joined = std::async(std::launch::async, [&] {
    for (BridgeThread& thread : bridge.bridges) thread.join();
  });
  return joined.wait_for(limit) == std::future_status::ready;
}

TEST(StalledWorker, AStopEndsTheSessionWhileAWriteIsStuck) {
  BridgeHarness bridge(stalling_worker());
  bridge.options.timings.close_grace = 200ms;
  std::shared_ptr<WorkerConnection> connection = connect_and_greet(bridge);
  ASSERT_TRUE(connection);
  stall_with_a_backlog(bridge, *connection);
  std::this_thread::sleep_for(300ms);  // the writes back up

  const auto stopped_at = std::chrono::steady_clock::now();
  bridge.host->disconnect();
  const bool ended = bridges_end_within(bridge, 5s);
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  connection->resume_reading();  // lets a wedged bridge go, so the test itself ends
  for (BridgeThread& thread : bridge.bridges) thread.join();

  ASSERT_TRUE(ended) << "the bridge waited for the stalled Worker";
  EXPECT_LT(took, 3s) << "the connection is dropped once the close grace is over";
  EXPECT_TRUE(connection->wait_until_ended(5s));
  EXPECT_EQ(bridge.host->connection_state(), ConnectionState::disconnected);
  EXPECT_TRUE(bridge.events->wait_for("bridge-activity", R"("kind":"info","message":"Disconnected")"));
}

TEST(StalledWorker, AWriteThatTakesTooLongEndsTheSession) {
  BridgeHarness bridge(stalling_worker());
  bridge.options.timings.socket.write_timeout = 300ms;
  std::shared_ptr<WorkerConnection> connection = connect_and_greet(bridge);
  ASSERT_TRUE(connection);
  stall_with_a_backlog(bridge, *connection);

  EXPECT_TRUE(bridge.events->wait_for(
      "bridge-activity", "Could not send outbound message: the Worker took more than 300 ms to take the frame", 10s));
  EXPECT_TRUE(bridge.worker.wait_for_connection(1, 10s)) << "the supervisor dials again";
  connection->resume_reading();
}

TEST(StalledWorker, ASilentWorkerIsFoundOutByAnUnansweredPing) {
  BridgeHarness bridge;
  bridge.options.timings.socket.idle_timeout = 400ms;
  // Frequent heartbeats: the Worker's read in progress ends with one, and it stops.
  bridge.options.timings.heartbeat_period = 100ms;
  std::shared_ptr<WorkerConnection> connection = connect_and_greet(bridge);
  ASSERT_TRUE(connection);
  // A Worker that answers pings keeps the connection, though it sends nothing else.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(bridge.worker.connection_count(), 1u);
  EXPECT_FALSE(connection->ended());

  connection->pause_reading();  // from now on no pong comes back
  // The idle timeout closes the socket; whichever of the pending read or a heartbeat
  // write sees it first ends the session ("WebSocket error: ..." or "Heartbeat failed: ...").
  EXPECT_TRUE(bridge.events->wait_for("bridge-activity", "The socket was closed due to a timeout", 10s));
  EXPECT_TRUE(bridge.worker.wait_for_connection(1, 10s)) << "the supervisor dials again";
  connection->resume_reading();
}

}  // namespace
}  // namespace tessarune::testing
