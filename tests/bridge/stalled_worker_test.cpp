// A Worker that stops reading, or falls silent, must not wedge the session: every
// write is bounded, a stop is seen while a write is stuck, and a silent peer is
// found out by a ping that gets no pong.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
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
  if (connection) {
    EXPECT_TRUE(connection->wait_for_text(R"("type":"hello")"));
  }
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

// The device's end of its connection to the Worker (the test holds both ends): the
// socket whose peer is the Worker's port. -1 when there is none.
int device_socket(std::uint16_t worker_port) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == worker_port)
      return fd;
  }
  return -1;
}

// Waits until the socket takes no more bytes: a write to it cannot complete until
// the Worker reads again.
bool wait_until_full(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, 0) == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

TEST(StalledWorker, AStopEndsTheSessionWhileAWriteIsStuck) {
  BridgeHarness bridge(stalling_worker());
  bridge.options.timings.close_grace = 200ms;
  // Far beyond the wait for the end below: only the stop can end the stuck write
  // (a silent Worker, never answering a ping now, is found out only much later).
  bridge.options.timings.socket.write_timeout = std::chrono::minutes(10);
  bridge.options.timings.socket.idle_timeout = std::chrono::minutes(10);
  std::shared_ptr<WorkerConnection> connection = connect_and_greet(bridge);
  ASSERT_TRUE(connection);
  stall_with_a_backlog(bridge, *connection);
  const int device_end = device_socket(bridge.worker.port());
  ASSERT_GE(device_end, 0);
  ASSERT_TRUE(wait_until_full(device_end)) << "the writes never backed up";

  bridge.host->disconnect();
  auto joined = std::async(std::launch::async, [&] {
    for (BridgeThread& thread : bridge.bridges) thread.join();
  });
  // The connection is dropped once the close grace is over, long before the write
  // time limit; the bound only keeps a broken bridge from holding the test.
  const bool ended = joined.wait_for(60s) == std::future_status::ready;
  connection->resume_reading();  // lets a wedged bridge go, so the test itself ends
  joined.wait();

  ASSERT_TRUE(ended) << "the bridge waited for the stalled Worker";
  EXPECT_TRUE(connection->wait_until_ended(20s));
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
  {
    // A Worker that answers pings keeps the connection, though it sends nothing else:
    // a second ping comes only if the answer to the first one arrived within half the
    // idle time, a margin no scheduling delay reaches.
    BridgeHarness bridge;
    bridge.options.timings.socket.idle_timeout = 6s;
    std::shared_ptr<WorkerConnection> connection = connect_and_greet(bridge);
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->wait_for_pings(2, 30s));
    EXPECT_EQ(bridge.worker.connection_count(), 1u);
    EXPECT_FALSE(connection->ended());
  }
  BridgeHarness bridge;
  bridge.options.timings.socket.idle_timeout = 400ms;
  std::shared_ptr<WorkerConnection> connection = connect_and_greet(bridge);
  ASSERT_TRUE(connection);
  connection->pause_reading();  // from now on no pong comes back
  // The Worker's read in progress ends with the next frame of the device: an answer.
  // No other write of the device is under way when the silence ends the connection
  // (the first heartbeat went out with the greeting, the next is far off), so the
  // pending read is what reports it.
  connection->send_text(R"({"type":"command","request_id":"r1","action":"get_device_info"})");
  std::optional<OutboundSender> outbound = bridge.host->wait_for_request_sender();
  ASSERT_TRUE(outbound);
  outbound->push(R"({"type":"result","request_id":"r1"})");
  EXPECT_TRUE(bridge.events->wait_for("bridge-activity", "WebSocket error: The socket was closed due to a timeout", 20s))
      << ::testing::PrintToString(bridge.payloads("bridge-activity"));
  EXPECT_TRUE(bridge.worker.wait_for_connection(1, 20s)) << "the supervisor dials again";
  connection->resume_reading();
}

}  // namespace
}  // namespace tessarune::testing
