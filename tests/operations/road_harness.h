/*
 * Drives requests through the real bridge and checks them by what comes back on the Worker's side.
 * A message given to send travels over the connection to the bridge, whose host runs it through
 * the scripted actions; the answers pile up as frames, which the waiting methods parse afresh on
 * each look. The default constructor connects at once, while the deferred one leaves that to a
 * later start(), which has to come before anything that uses the connection or the host. The
 * destructor opens the gates before it disconnects and waits for the tasks.
 */
#pragma once
// The application's request roads end to end: a state made by create_app_state in a
// scratch user folder, the state as the bridge's host with scripted actions behind
// the executor seam, and a bridge connected to the test Worker, which sends the
// requests and records the answers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_supervisor.h"
#include "operations/request_fingerprint.h"
#include "operations/scripted_actions.h"
#include "records/json/record_reader.h"
#include "state/app_state_bridge_host.h"
#include "state/create_app_state.h"
#include "support/memory_credential_store.h"
#include "support/recording_page_events.h"
#include "support/scoped_env.h"
#include "support/test_worker.h"

namespace tessarune::test {

using namespace std::chrono_literals;

// An "operation_dispatch" with the fingerprint the device computes.
inline JsonValue dispatch_message(const std::string& operation_id, const std::string& request_id,
                                  const std::string& action, JsonValue params = JsonValue::object()) {
  JsonValue message = JsonValue::object();
  message["type"] = "operation_dispatch";
  message["protocol_version"] = 1;
  message["operation_id"] = operation_id;
  message["request_id"] = request_id;
  message["action"] = action;
  message["created_at"] = 1000;
  // Has to come before the move on the next line, or the fingerprint would be computed from
  // emptied params.
  message["request_fingerprint"] = compute_request_fingerprint(1, action, params);
  message["params"] = std::move(params);
  return message;
}

inline JsonValue control_message(const std::string& control_request_id, const std::string& control,
                                  const std::string& operation_id) {
  return JsonValue{{"type", "operation_control"},
                   {"protocol_version", 1},
                   {"control_request_id", control_request_id},
                   {"control", control},
                   {"operation_id", operation_id}};
}

class RoadHarness {
 public:
  // The fatal checks inside start() leave only start(), so after a failed set-up the test body
  // still runs, possibly with no connection.
  RoadHarness() { start(); }

  ~RoadHarness() {
    // A call still waiting at a gate would otherwise keep its request task alive until the 30 s
    // wait below gives up.
    actions->open_all();
    // Empty when a deferred harness was never started or the set-up failed before the host was
    // made.
    if (!host) return;
    // The disconnect has to be asked for before the join, which waits for the bridge's thread to
    // end.
    request_disconnect(state);
    bridge.join();
    EXPECT_TRUE(host->tasks().wait_until_idle(30s)) << "request tasks still running";
  }

  // The Worker's side of the connection.
  testing::WorkerConnection& worker_side() { return *connection; }

  void send(const JsonValue& message) { connection->send_text(to_json_text(message)); }

  // Every message received so far (heartbeats left out), parsed.
  std::vector<JsonValue> messages() const {
    std::vector<JsonValue> out;
    for (const testing::WorkerFrame& frame : connection->frames()) {
      if (frame.kind != testing::WorkerFrame::Kind::text) continue;
      // Text that is not valid JSON is skipped without a failure, so a test sees it only as a
      // missing message.
      Result<JsonValue> parsed = parse_json_text(frame.data);
      if (!parsed || json_type(*parsed) == "heartbeat") continue;
      out.push_back(std::move(*parsed));
    }
    return out;
  }

  // The messages about one operation, in order.
  std::vector<JsonValue> messages_of(const std::string& operation_id) const {
    std::vector<JsonValue> out;
    for (JsonValue& message : messages()) {
      // Control results also carry an operation id; they are left out so that the list shows only
      // the operation's own course.
      if (message.value("operation_id", "") == operation_id && json_type(message) != "operation_control_result")
        out.push_back(std::move(message));
    }
    return out;
  }

  // Waits for the first message for which `match` holds.
  std::optional<JsonValue> wait_for(const std::function<bool(const JsonValue&)>& match,
                                    std::chrono::milliseconds timeout = 20s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The search starts from the first message each time, so one that came before the call
      // counts too, and a second wait for the same thing finds the same message again.
      for (JsonValue& message : messages())
        if (match(message)) return std::move(message);
      // Tested after the messages, so even a zero timeout looks once. Running out of time records
      // no failure; the caller has to check for an empty result.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
  }
  std::optional<JsonValue> wait_for_type(const std::string& type, const std::string& operation_id,
                                         std::chrono::milliseconds timeout = 20s) const {
    return wait_for(
        [&](const JsonValue& m) { return json_type(m) == type && m.value("operation_id", "") == operation_id; },
        timeout);
  }
  std::optional<JsonValue> wait_for_state(const std::string& operation_id, const std::string& state_text) const {
    return wait_for([&](const JsonValue& m) {
      return json_type(m) == "operation_state" && m.value("operation_id", "") == operation_id &&
             m.value("state", "") == state_text;
    });
  }
  std::optional<JsonValue> wait_for_terminal(const std::string& operation_id) const {
    return wait_for_type("operation_terminal", operation_id);
  }
  std::optional<JsonValue> wait_for_control_result(const std::string& control_request_id) const {
    // Matched by the control request's own id, since several controls may name the same operation.
    return wait_for([&](const JsonValue& m) {
      return json_type(m) == "operation_control_result" && m.value("control_request_id", "") == control_request_id;
    });
  }

  static std::string json_type(const JsonValue& message) {
    // Anything without a text "type" gives an empty string, so callers can test the type first and
    // skip the member lookups on a value that is not an object.
    return message.is_object() && message.contains("type") && message["type"].is_string()
               ? message["type"].get<std::string>()
               : "";
  }

  SharedOperationCoordinator coordinator() const { return *coordinator_handle(state); }

  // A copy of the scheduler's state.
  OperationScheduler scheduler_state() const {
    auto copy = coordinator()->scheduler().run([](OperationScheduler& s) { return s; });
    // A failed run gives an empty scheduler, which a test cannot tell from an idle one.
    return copy ? *copy : OperationScheduler{};
  }

  // What a scratch user folder would hold before this state: set up by the caller
  // before the harness starts (see RoadHarness(Deferred)).
  struct Deferred {};
  explicit RoadHarness(Deferred) {}

  void start() {
    state = create_app_state(std::make_shared<MemoryCredentialStore>());
    // The address has to be stored before begin_connecting, which is given nothing but the state.
    ASSERT_TRUE(update_worker_settings(state, worker.url(), "Test device"));
    host = std::make_shared<AppStateBridgeHost>(state, events, actions->seam());
    Result<BridgeConnection> begun = begin_connecting(state);
    ASSERT_TRUE(begun) << begun.error();
    BridgeOptions options;
    // The same 5 ms for every attempt number, so a test that drops the connection does not sit
    // through growing delays.
    options.timings.backoff_duration = [](std::uint32_t) { return 5ms; };
    bridge = spawn_bridge(events, host, "token-1", std::move(*begun), options);
    // Set only here: after a reconnect, send and messages still use the first connection unless
    // the test assigns the new one.
    connection = worker.wait_for_connection();
    ASSERT_TRUE(connection) << "the bridge did not connect";
  }

  // Declared first, so the scratch folders exist before the other members and are destroyed after
  // them.
  ScopedUserFolders folders;
  testing::TestWorker worker;
  std::shared_ptr<testing::RecordingPageEvents> events = std::make_shared<testing::RecordingPageEvents>();
  // Has to be owned by a shared_ptr, because seam() keeps a weak reference to the object and
  // answers with an error once it is gone.
  std::shared_ptr<ScriptedActions> actions = std::make_shared<ScriptedActions>();
  AppState state;
  std::shared_ptr<AppStateBridgeHost> host;
  BridgeThread bridge;
  std::shared_ptr<testing::WorkerConnection> connection;
};

}  // namespace tessarune::test
