/*
 * Runs whole bridge sessions over real loopback connections to the test Worker and checks both
 * ends: the frames the Worker receives, and the states and page events the host and page record. A
 * session dials, says hello, reports recovered operations, then sends heartbeats while it answers
 * controls and passes requests to the host. The bridge works on threads of its own, so tests wait
 * for a frame, state or event before they look at results. Options and configuration are set
 * before connect, which hands them to the new bridge.
 */
#include <gtest/gtest.h>

#include "bridge/bridge_messages.h"
#include "bridge_harness.h"
#include "records/json/record_reader.h"

namespace tessarune::testing {
namespace {

using namespace std::chrono_literals;

// Waits until `count` non-heartbeat texts have arrived on the connection.
std::vector<std::string> wait_for_messages(const WorkerConnection& connection, std::size_t count) {
  // Gives up after 1000 rounds of about 10 ms and then returns what has arrived, perhaps fewer
  // than count, so callers check the size themselves.
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) {
    texts = message_texts(connection.frames());
    if (texts.size() >= count) break;
    // A frame may arrive between reading the texts and this second look at the frames. The wait
    // would then be for one frame too many, and the short limit makes the loop read again.
    connection.wait_for_frames(connection.frames().size() + 1, 10ms);
  }
  return texts;
}

// The Worker URL given here has a path, a query and a fragment; none of them may reach the request
// target. The token contains a non-ASCII character, whose UTF-8 bytes must arrive unchanged in the
// header.
TEST(BridgeSession, DialsTheSocketPathWithTheBearerHeader) {
  BridgeHarness bridge({}, "/dashboard/?tab=1#top");
  bridge.connect("tok\xC3\xA9n-1");
  std::shared_ptr<WorkerConnection> connection = bridge.worker.wait_for_connection();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->target(), "/api/device/ws");
  EXPECT_EQ(connection->header("authorization"), "Bearer tok\xC3\xA9n-1");
  EXPECT_EQ(connection->header("host"), "127.0.0.1:" + std::to_string(bridge.worker.port()));

  ASSERT_TRUE(bridge.host->wait_for_state(ConnectionState::connected));
  ASSERT_TRUE(bridge.events->wait_for("bridge-activity", "Connected to remote MCP control plane"));
  // The state event must come before the activity event. Waiting for the activity therefore
  // ensures both are in the list.
  std::vector<PageEvent> events = bridge.events->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "bridge-state");
  EXPECT_NE(events[0].payload.find(R"("connection_state":"connected","last_error":null)"), std::string::npos);
  EXPECT_EQ(events[1].name, "bridge-activity");
  EXPECT_NE(events[1].payload.find(R"("kind":"info","message":"Connected to remote MCP control plane")"),
            std::string::npos);
}

TEST(BridgeSession, SaysHelloFirstAndThenBeatsTheHeart) {
  BridgeHarness bridge;
  // Short enough for three heartbeats to arrive quickly after the hello.
  bridge.options.timings.heartbeat_period = 20ms;
  bridge.connect();
  std::shared_ptr<WorkerConnection> connection = bridge.worker.wait_for_connection();
  ASSERT_TRUE(connection);
  std::vector<WorkerFrame> frames = connection->wait_for_frames(4);
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0].data, hello_message_text(bridge.host->current_config(), current_device_platform()));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(frames[i].data, R"({"type":"heartbeat"})");
}

TEST(BridgeSession, ReportsAFrameThatIsNoJsonAndGoesOn) {
  BridgeHarness bridge;
  bridge.host->put_operation(OperationRecord{.operation_id = "op-1", .request_id = "req-1"});
  bridge.connect();
  std::shared_ptr<WorkerConnection> connection = bridge.worker.wait_for_connection();
  ASSERT_TRUE(connection);
  // Waits for the hello, so that it is text 0 and the reply to the control further down is text 1.
  ASSERT_EQ(wait_for_messages(*connection, 1).size(), 1u);

  connection->send_text("{not json");
  // Ignored without a reply or an event: other types, no object, binary and ping frames.
  connection->send_text(R"({"type":"Command"})");
  connection->send_text(R"({"type":7})");
  connection->send_text("[1,2]");
  connection->send_binary(R"({"type":"operation_control"})");
  connection->send_ping();
  // This valid control comes last as a marker: frames are handled in order, so if its reply is the
  // second text after the hello, the ignored frames before it produced none.
  connection->send_text(
      R"({"type":"operation_control","protocol_version":1,"control_request_id":"c-1","control":"get","operation_id":"op-1"})");
  std::vector<std::string> texts = wait_for_messages(*connection, 2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[1].starts_with(R"({"control_request_id":"c-1","ok":true,"operation":{)")) << texts[1];

  std::vector<std::string> activities = bridge.payloads("bridge-activity");
  // Just the broken text may raise an error, exactly once, and the session must go on over the
  // same connection.
  std::size_t errors = 0;
  for (const std::string& activity : activities) {
    if (activity.find(R"("kind":"error")") == std::string::npos) continue;
    ++errors;
    EXPECT_NE(activity.find(R"("message":"Invalid JSON payload: )"), std::string::npos) << activity;
  }
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(bridge.host->connection_state(), ConnectionState::connected);
  EXPECT_EQ(bridge.worker.connection_count(), 1u);
}

TEST(BridgeSession, HandsRequestsToTheirRoadsAndSendsWhatTheyQueue) {
  BridgeHarness bridge;
  bridge.connect();
  std::shared_ptr<WorkerConnection> connection = bridge.worker.wait_for_connection();
  ASSERT_TRUE(connection);
  connection->send_text(R"({"type":"command","request_id":"r-1","action":"get_device_info","params":{"a":1}})");
  // A request_id that is not a string does not stop the command: it reaches the host with an empty
  // id and without params.
  connection->send_text(R"({"type":"command","request_id":5})");
  connection->send_text(R"({"type":"operation_dispatch","operation_id":"op-7"})");
  // Three requests are awaited, the two commands and the dispatch, so the lists read below are
  // complete.
  std::optional<OutboundSender> sender = bridge.host->wait_for_request_sender(3);
  ASSERT_TRUE(sender);
  sender->push(R"({"type":"operation_accepted"})");
  ASSERT_TRUE(connection->wait_for_text("operation_accepted"));

  std::vector<CommandRequest> commands = bridge.host->commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].request_id, "r-1");
  EXPECT_EQ(commands[0].action, "get_device_info");
  EXPECT_EQ(commands[0].params, JsonValue({{"a", 1}}));
  EXPECT_EQ(commands[1].request_id, "");
  EXPECT_FALSE(commands[1].params);
  ASSERT_EQ(bridge.host->dispatches().size(), 1u);
  EXPECT_EQ(bridge.host->dispatches()[0]["operation_id"], "op-7");

  // After the session ended, pushes onto its queue are dropped without an error (and
  // without touching the ended session, which the sanitizers would see): nothing of
  // them reaches the next connection, whose own answer arrives.
  bridge.disconnect_and_wait();
  // The old connection has ended before the push, so the sender certainly belongs to a finished
  // session.
  ASSERT_TRUE(connection->wait_until_ended());
  sender->push(R"({"type":"operation_terminal"})");
  bridge.connect();
  std::shared_ptr<WorkerConnection> next = bridge.worker.wait_for_connection(1);
  ASSERT_TRUE(next);
  next->send_text(R"({"type":"command","request_id":"r-2","action":"get_device_info"})");
  // The host counts requests across connections: three from the first session and one from this
  // one.
  std::optional<OutboundSender> next_sender = bridge.host->wait_for_request_sender(4);
  ASSERT_TRUE(next_sender);
  next_sender->push(R"({"type":"result","request_id":"r-2"})");
  // Waits for the answer of the new session before searching the frames, so a stray text from the
  // old queue has had its chance to show up.
  ASSERT_TRUE(next->wait_for_text(R"("request_id":"r-2")"));
  for (const std::string& text : message_texts(next->frames()))
    EXPECT_EQ(text.find("operation_terminal"), std::string::npos) << text;
  for (const std::string& text : message_texts(connection->frames()))
    EXPECT_EQ(text.find("operation_terminal"), std::string::npos) << text;
}

TEST(BridgeSession, ReportsTheRecoveredOperationsInPagesOfAHundredOnce) {
  BridgeHarness bridge;
  std::vector<OperationRecord> records;
  for (int i = 0; i < 250; ++i) records.push_back({.operation_id = "op-" + std::to_string(i), .request_id = "r"});
  bridge.host->set_reconcile_operations(records);
  bridge.connect();
  std::shared_ptr<WorkerConnection> first = bridge.worker.wait_for_connection();
  ASSERT_TRUE(first);
  // Four texts: the hello and the pages of 100, 100 and 50.
  std::vector<std::string> texts = wait_for_messages(*first, 4);
  ASSERT_EQ(texts.size(), 4u);
  std::vector<std::pair<std::size_t, bool>> pages;
  for (std::size_t i = 1; i < 4; ++i) {
    JsonValue page = *parse_json_text(texts[i]);
    pages.emplace_back(page["operations"].size(), page["has_more"].get<bool>());
  }
  EXPECT_EQ(pages, (std::vector<std::pair<std::size_t, bool>>{{100, true}, {100, true}, {50, false}}));

  // The Worker closes; the next connection says hello and reports nothing.
  first->send_close();
  // Connections are numbered from 0, so 1 is the second one.
  std::shared_ptr<WorkerConnection> second = bridge.worker.wait_for_connection(1);
  ASSERT_TRUE(second);
  // The control serves as a marker again: its reply directly after the hello shows that no
  // reconcile page came between. Only the start of the reply is compared, so it does not matter
  // whether op-1 is found.
  second->send_text(
      R"({"type":"operation_control","protocol_version":1,"control_request_id":"c-9","control":"get","operation_id":"op-1"})");
  texts = wait_for_messages(*second, 2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with(R"({"allowed_roots")"));
  EXPECT_TRUE(texts[1].starts_with(R"({"control_request_id":"c-9")"));
}

TEST(BridgeSession, StopSendsAnEmptyCloseFrameAndNothingReconnects) {
  BridgeHarness bridge;
  bridge.connect();
  std::shared_ptr<WorkerConnection> connection = bridge.worker.wait_for_connection();
  ASSERT_TRUE(connection);
  // The stop has to meet a running session; during the dial it would take another path and no
  // close frame could be expected.
  ASSERT_TRUE(bridge.host->wait_for_state(ConnectionState::connected));

  bridge.disconnect_and_wait();
  ASSERT_TRUE(connection->wait_until_ended());
  std::vector<WorkerFrame> frames = connection->frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().kind, WorkerFrame::Kind::close);
  EXPECT_TRUE(frames.back().close_payload_empty);
  EXPECT_EQ(bridge.worker.connection_count(), 1u);
  EXPECT_TRUE(bridge.backoffs().empty());

  EXPECT_EQ(bridge.host->connection_state(), ConnectionState::disconnected);
  EXPECT_FALSE(bridge.host->last_error());
  // The wind-down ends with the state event followed by the activity event, so they are looked up
  // from the back; how many events came before is left open.
  std::vector<PageEvent> events = bridge.events->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, "bridge-state");
  EXPECT_NE(events[events.size() - 2].payload.find(R"("connection_state":"disconnected")"), std::string::npos);
  EXPECT_NE(events.back().payload.find(R"("kind":"info","message":"Disconnected")"), std::string::npos);
  for (const std::string& activity : bridge.payloads("bridge-activity"))
    EXPECT_EQ(activity.find(R"("kind":"error")"), std::string::npos) << activity;
}

TEST(BridgeSession, ReconnectsAfterTheWorkerCloses) {
  BridgeHarness bridge;
  bridge.connect();
  std::shared_ptr<WorkerConnection> first = bridge.worker.wait_for_connection();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->wait_for_frames(2).size(), 2u);  // hello and the first heartbeat: no write is in flight
  first->send_close();
  std::shared_ptr<WorkerConnection> second = bridge.worker.wait_for_connection(1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(bridge.events->wait_for("bridge-activity", R"("kind":"error","message":"Remote WebSocket closed")"))
      << ::testing::PrintToString(bridge.payloads("bridge-activity"));
  // More writes may follow while the bridge reconnects, so only the first two are fixed:
  // connected, then reconnecting with the reason.
  std::vector<std::pair<ConnectionState, std::optional<std::string>>> writes = bridge.host->state_writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].first, ConnectionState::connected);
  EXPECT_EQ(writes[1], std::make_pair(ConnectionState::reconnecting, std::optional<std::string>("Remote WebSocket closed")));
  // The recorded value is the delay asked for, 1 second; the harness makes the real wait 5 ms.
  EXPECT_EQ(bridge.backoffs().at(0), 1u);

  second->drop();
  // The third connection can only come after the second back-off was recorded, so at(1) exists.
  // The delay is 2, because the successful second connection did not set it back to 1.
  ASSERT_TRUE(bridge.worker.wait_for_connection(2));
  EXPECT_EQ(bridge.backoffs().at(1), 2u);
}

TEST(BridgeSession, FailsBeforeDialingOnABadUrlOrToken) {
  struct Case {
    std::string worker_url;
    std::string token;
    std::string error;
  };
  BridgeHarness bridge;
  // The last case points at the running Worker, so the token alone must stop the dial. Its line
  // break would otherwise start a second header in the request.
  const Case cases[] = {
      {"ftp://127.0.0.1:1", "token", "Worker URL must use http or https"},
      {"http://worker.example.com", "token",
       "Worker URL must use https unless the host is localhost or a loopback address"},
      {bridge.worker.url(), "token\nX-Injected: yes", "Invalid bridge token header"},
  };
  for (const Case& c : cases) {
    AppConfig config = bridge.host->current_config();
    config.worker_url = c.worker_url;
    bridge.host->set_config(config);
    bridge.connect(c.token);
    // The bridge keeps trying every 5 ms and fails the same way, so the error and the reconnecting
    // state can be read without a race.
    ASSERT_TRUE(bridge.events->wait_for("bridge-activity", c.error)) << c.error;
    EXPECT_EQ(bridge.host->last_error(), c.error);
    EXPECT_EQ(bridge.host->connection_state(), ConnectionState::reconnecting);
    // Ends this bridge before the next case changes the configuration; otherwise its retries would
    // pick up the new URL or add events of their own.
    bridge.disconnect_and_wait();
  }
  EXPECT_EQ(bridge.worker.connection_count(), 0u);
}

TEST(BridgeSession, ReportsAFailedDial) {
  BridgeHarness bridge;
  // Relies on nothing listening on port 1 of the loopback address, so that the dial is refused.
  std::string closed_port_url = "http://127.0.0.1:1";
  AppConfig config = bridge.host->current_config();
  config.worker_url = closed_port_url;
  bridge.host->set_config(config);
  bridge.connect();
  ASSERT_TRUE(bridge.events->wait_for("bridge-activity", "WebSocket connect failed: "));
  std::optional<std::string> error = bridge.host->last_error();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("WebSocket connect failed: Connection refused")) << *error;
}

}  // namespace
}  // namespace tessarune::testing
