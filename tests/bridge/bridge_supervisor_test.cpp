/*
 * Exercises the loop around the sessions: how long it waits between attempts, how a stop reaches
 * it in each phase, and how an old and a new bridge share one host. A stop can come before the
 * first session, during a dial, during a back-off or while connected, and must end the bridge
 * promptly with a disconnected state. Generations keep a bridge that is still winding down from
 * disturbing its successor. SilentListener supplies the peer that accepts a connection and then
 * says nothing.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge_harness.h"

namespace tessarune::testing {
namespace {

using namespace std::chrono_literals;

TEST(BridgeSupervisor, BacksOffOneTwoFourEightThenFifteenSeconds) {
  BridgeHarness bridge;
  // Every connection is closed by the Worker at once: the delay grows and is not
  // reset by the connections that succeeded.
  bridge.worker.set_connection_script([](WorkerConnection& connection) { connection.send_close(); });
  bridge.connect();
  // Connections count from 0, so this is the eighth, which has seven back-offs before it.
  ASSERT_TRUE(bridge.worker.wait_for_connection(7));
  bridge.disconnect_and_wait();
  std::vector<std::uint32_t> backoffs = bridge.backoffs();
  ASSERT_GE(backoffs.size(), 7u);
  // Further attempts may run before the disconnect takes effect; only the first seven delays are
  // compared.
  backoffs.resize(7);
  EXPECT_EQ(backoffs, (std::vector<std::uint32_t>{1, 2, 4, 8, 15, 15, 15}));
  EXPECT_EQ(next_backoff_seconds(4), 8u);
  // Doubling stops at the cap: 8 would give 16 and becomes 15, and 15 stays 15.
  EXPECT_EQ(next_backoff_seconds(8), 15u);
  EXPECT_EQ(next_backoff_seconds(15), 15u);
}

// Covers both ways a stop arrives, an explicit disconnect and the loss of the stop sender. Both
// end in the same state, but only disconnect clears the last error.
TEST(BridgeSupervisor, AStopEndsTheBackOffWaitAtOnce) {
  for (bool drop_sender : {false, true}) {
    BridgeHarness bridge;
    // With an hour to wait, the joins below return in time only if the stop wakes the back-off.
    bridge.backoff_wait = std::chrono::hours(1);
    AppConfig config = bridge.host->current_config();
    config.worker_url = "http://127.0.0.1:1";
    bridge.host->set_config(config);
    bridge.connect();
    ASSERT_TRUE(bridge.events->wait_for("bridge-activity", "WebSocket connect failed"));
    if (drop_sender) {
      // The clean-up of the bridge's own generation drops the stop sender, which counts as a stop.
      bridge.host->clear_connection_state(bridge.host->generation());
      // The harness joins these threads again when it is destroyed, so joining a bridge twice has
      // to be allowed.
      for (BridgeThread& thread : bridge.bridges) thread.join();
      EXPECT_TRUE(bridge.host->last_error()) << "a dropped sender leaves the last failure in place";
    } else {
      bridge.disconnect_and_wait();
      EXPECT_FALSE(bridge.host->last_error());
    }
    EXPECT_EQ(bridge.host->connection_state(), ConnectionState::disconnected);
    EXPECT_TRUE(bridge.events->wait_for("bridge-activity", R"("kind":"info","message":"Disconnected")"));
  }
}

TEST(BridgeSupervisor, AStopBeforeTheFirstSessionDialsNothing) {
  BridgeHarness bridge;
  Result<BridgeConnection> connection = bridge.host->begin_bridge_connection();
  ASSERT_TRUE(connection);
  bridge.host->disconnect();
  // Runs the bridge on the test's own thread, so its events are complete when the call returns.
  // The stop was given before, so the call comes back without a session.
  run_bridge(bridge.events, bridge.host, "token", std::move(*connection), bridge.options);
  EXPECT_EQ(bridge.worker.connection_count(), 0u);
  std::vector<PageEvent> events = bridge.events->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "bridge-state");
  EXPECT_NE(events[0].payload.find(R"("connection_state":"disconnected")"), std::string::npos);
  EXPECT_NE(events[1].payload.find(R"("message":"Disconnected")"), std::string::npos);
}

TEST(BridgeSupervisor, DisconnectThenConnectAtOnceLeavesExactlyOneLiveBridge) {
  BridgeHarness bridge;
  bridge.connect();
  std::shared_ptr<WorkerConnection> first = bridge.worker.wait_for_connection();
  ASSERT_TRUE(first);
  ASSERT_TRUE(bridge.host->wait_for_state(ConnectionState::connected));

  bridge.reconnect_at_once();  // before the first supervisor has wound down
  BridgeGeneration second_generation = bridge.host->generation();
  // Waits until the old bridge has finished its clean-up, so the checks below show what it left of
  // the new bridge's state.
  bridge.bridges.front().join();

  ASSERT_TRUE(first->wait_until_ended());
  std::shared_ptr<WorkerConnection> second = bridge.worker.wait_for_connection(1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(bridge.host->wait_for_state(ConnectionState::connected));
  EXPECT_TRUE(bridge.host->has_stop_sender()) << "the old clean-up must not drop the new stop sender";
  EXPECT_EQ(bridge.host->generation(), second_generation);
  // The old bridge reported its end under its outdated generation, and the host counted that write
  // as stale.
  EXPECT_GE(bridge.host->stale_writes(), 1u);
  EXPECT_EQ(bridge.worker.open_connection_count(), 1u);
  EXPECT_FALSE(second->ended());

  bridge.disconnect_and_wait();
  EXPECT_TRUE(second->wait_until_ended());
  EXPECT_EQ(bridge.worker.connection_count(), 2u);
}

// A listener that completes TCP connections but never answers the opening handshake.
class SilentListener {
 public:
  // Binds to port 0, so the system picks a free port, and getsockname reads it back for url().
  // Once listen has run, the kernel completes incoming connections by itself, even if accept is
  // never called.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  // Accepted clients stay open until here, so a waiting device sees neither an answer nor a closed
  // connection.
  ~SilentListener() {
    for (int client : clients_) ::close(client);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Takes the next connection and reads its opening request to the end of the
  // headers (the device then waits for the answer); false when none came in time.
  bool wait_for_opening_request(std::chrono::milliseconds timeout = 20s) {
    // One deadline covers the accept and all reads together, so a slow sender cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto readable = [&](int fd) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd wanted{fd, POLLIN, 0};
      // The remaining time is checked first, because poll takes a negative timeout as waiting
      // without limit.
      return left.count() > 0 && ::poll(&wanted, 1, static_cast<int>(left.count())) == 1;
    };
    if (!readable(fd_)) return false;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    clients_.push_back(client);
    std::string request;
    // The request may come in pieces, so the blank line that ends the headers is searched for in
    // everything read so far. A timeout, an error or a closed connection ends the wait with false.
    while (request.find("\r\n\r\n") == std::string::npos) {
      char chunk[1024];
      const ssize_t count = readable(client) ? ::recv(client, chunk, sizeof chunk, 0) : -1;
      if (count <= 0) return false;
      request.append(chunk, static_cast<std::size_t>(count));
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> clients_;
};

TEST(BridgeSupervisor, BoundsAConnectionAttemptAndLetsAStopEndIt) {
  {
    // Declared before the harness and so destroyed after it: the listener is there until the
    // bridge has stopped.
    SilentListener silent;
    BridgeHarness bridge;
    bridge.options.timings.connect_timeout = 50ms;
    bridge.host->set_config(bridge_test_config(silent.url()));
    bridge.connect();
    ASSERT_TRUE(bridge.events->wait_for("bridge-activity", "WebSocket connect failed: Connection attempt timed out"));
  }
  {
    SilentListener silent;  // a listener of its own: no earlier attempt is waiting in it
    BridgeHarness bridge;
    bridge.host->set_config(bridge_test_config(silent.url()));
    bridge.connect();  // the default limit of 30 seconds is never reached here
    // The attempt is under way: its opening request waits for an answer.
    ASSERT_TRUE(silent.wait_for_opening_request());
    // The join must come back long before the 30-second limit. No back-off and no error event may
    // follow, since a stopped attempt does not count as a failed one.
    bridge.disconnect_and_wait();
    EXPECT_EQ(bridge.host->connection_state(), ConnectionState::disconnected);
    EXPECT_TRUE(bridge.backoffs().empty());
    for (const std::string& activity : bridge.payloads("bridge-activity"))
      EXPECT_EQ(activity.find(R"("kind":"error")"), std::string::npos) << activity;
  }
}

}  // namespace
}  // namespace tessarune::testing
