#pragma once
// A signed-in device connected to the test Worker through the headless driver, for
// the end-to-end tests of agent requests: the Worker's side sends "command" and
// "operation_dispatch" messages and reads the answers; the page's side (the driver)
// sets policies, answers approvals and watches the events.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "harness/db_open.h"
#include "harness/workspace/workspace_access.h"
#include "operations/request_fingerprint.h"
#include "platform/device_platform.h"
#include "records/json/text_writer.h"
#include "support/sign_in_endpoints.h"
#include "support/test_worker.h"

namespace tessarune::testing {

inline constexpr std::int64_t kDispatchCreatedAt = 1000;

// The texts of a get_device_info call that the user was asked about.
inline const std::string kApprovalTimeout = "APPROVAL_TIMEOUT: Request was not approved within 60 seconds.";
inline const std::string kWaitingEntry = "info: Waiting for approval to inspect device info";

inline JsonValue command_message(const std::string& request_id, const std::string& action,
                                 std::optional<JsonValue> params = std::nullopt) {
  JsonValue message = {{"type", "command"}, {"request_id", request_id}, {"action", action}};
  if (params) message["params"] = std::move(*params);
  return message;
}

// An "operation_dispatch" with the fingerprint the Worker computes.
inline JsonValue dispatch_message(const std::string& operation_id, const std::string& request_id,
                                  const std::string& action, JsonValue params = JsonValue::object()) {
  JsonValue message = {{"type", "operation_dispatch"}, {"protocol_version", 1},
                       {"operation_id", operation_id}, {"request_id", request_id},
                       {"action", action},             {"created_at", kDispatchCreatedAt}};
  message["request_fingerprint"] = compute_request_fingerprint(1, action, params);
  message["params"] = std::move(params);
  return message;
}

inline JsonValue control_message(const std::string& control_request_id, const std::string& control,
                                 const std::string& operation_id) {
  return {{"type", "operation_control"},
          {"protocol_version", 1},
          {"control_request_id", control_request_id},
          {"control", control},
          {"operation_id", operation_id}};
}

// One message the device sent: its text as it came over the wire, and parsed.
struct WireMessage {
  std::string text;
  JsonValue json;

  std::string type() const { return json.value("type", ""); }
  // "operation_state:running", "result", ...: the type with the state where there is one.
  std::string kind() const {
    return json.contains("state") && json["state"].is_string() ? type() + ":" + json["state"].get<std::string>()
                                                               : type();
  }
};

// The fixed-order texts of the operation messages, with the times taken from the
// message received.
inline std::string accepted_text(const std::string& operation_id, const std::string& request_id,
                                 const std::string& state = "created") {
  return R"({"type":"operation_accepted","protocol_version":1,"operation_id":")" + operation_id +
         R"(","request_id":")" + request_id + R"(","state":")" + state + R"(","accepted_at":1000})";
}
// An "operation_state" of an operation that resolved to no workspace.
inline std::string state_text(const WireMessage& received, const std::string& state) {
  return R"({"type":"operation_state","protocol_version":1,"operation_id":")" +
         received.json.value("operation_id", "") + R"(","state":")" + state + R"(","updated_at":)" +
         std::to_string(received.json.value("updated_at", std::int64_t{-1})) +
         R"(,"side_effect_state":"none","resource_key":"workspace:device"})";
}
// With the given snapshot text (none: no snapshot) and error object text.
inline std::string terminal_text(const WireMessage& received, const std::string& state,
                                 const std::string& side_effect_state, const std::optional<std::string>& snapshot,
                                 const std::string& error) {
  std::string text = R"({"type":"operation_terminal","protocol_version":1,"operation_id":")" +
                     received.json.value("operation_id", "") + R"(","state":")" + state +
                     R"(","side_effect_state":")" + side_effect_state + R"(","completed_at":)" +
                     std::to_string(received.json.value("completed_at", std::int64_t{-1}));
  if (snapshot) text += R"(,"result_snapshot":)" + *snapshot + R"(,"result":)" + *snapshot;
  return text + R"(,"error":)" + error + "}";
}
// The recorded decision of a get_device_info call without a trust scope.
inline std::string authorization_text(const std::string& base_policy, const std::string& decision,
                                      const std::string& source) {
  return R"({"base_policy":")" + base_policy + R"(","decision":")" + decision + R"(","risk":"routine","source":")" +
         source + R"(","trust_mode":"guarded"})";
}
// A failed call's envelope, and the error object of its operation.
inline std::string failed_envelope_text(const std::string& request_id, const std::string& error,
                                        const std::optional<std::string>& authorization = std::nullopt) {
  return std::string("{") + (authorization ? R"("authorization":)" + *authorization + "," : "") +
         R"("error":)" + encode_json_string(error) + R"(,"ok":false,"request_id":)" + encode_json_string(request_id) +
         R"(,"type":"result"})";
}
inline std::string operation_error_text(const std::string& code, const std::string& message) {
  return R"({"code":)" + encode_json_string(code) + R"(,"message":)" + encode_json_string(message) + "}";
}

// The Worker's end of one connection.
class WorkerLink {
 public:
  explicit WorkerLink(std::shared_ptr<WorkerConnection> connection) : connection_(std::move(connection)) {}

  WorkerConnection& connection() const { return *connection_; }
  void send(const JsonValue& message) const { connection_->send_text(to_json_text(message)); }

  // Every text message received so far, heartbeats left out.
  std::vector<WireMessage> messages() const {
    std::vector<WireMessage> out;
    for (const WorkerFrame& frame : connection_->frames()) {
      if (frame.kind != WorkerFrame::Kind::text) continue;
      JsonValue json = parse_json_text(frame.data).value_or(JsonValue(frame.data));
      if (json.is_object() && json.value("type", "") == "heartbeat") continue;
      out.push_back({frame.data, std::move(json)});
    }
    return out;
  }

  // The messages about one operation (control results left out), in order.
  std::vector<WireMessage> messages_of(const std::string& operation_id) const {
    std::vector<WireMessage> out;
    for (WireMessage& message : messages())
      if (message.json.is_object() && message.json.value("operation_id", "") == operation_id &&
          message.type() != "operation_control_result")
        out.push_back(std::move(message));
    return out;
  }
  std::vector<std::string> kinds_of(const std::string& operation_id) const {
    std::vector<std::string> kinds;
    for (const WireMessage& message : messages_of(operation_id)) kinds.push_back(message.kind());
    return kinds;
  }

  // Waits for the nth (0 first) message for which `match` holds.
  std::optional<WireMessage> wait_for(const std::function<bool(const WireMessage&)>& match,
                                      std::chrono::milliseconds timeout = 20s, std::size_t nth = 0) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::size_t frames = connection_->frames().size();
      std::size_t seen = 0;
      for (WireMessage& message : messages())
        if (message.json.is_object() && match(message) && seen++ == nth) return std::move(message);
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      connection_->wait_for_frame_count(frames + 1,
                                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
  }
  std::optional<WireMessage> wait_for_result(const std::string& request_id,
                                             std::chrono::milliseconds timeout = 20s) const {
    return wait_for(
        [&](const WireMessage& m) { return m.type() == "result" && m.json.value("request_id", "") == request_id; },
        timeout);
  }
  // The nth (0 first) message about the operation of that type ("operation_terminal")
  // or kind ("operation_state:running").
  std::optional<WireMessage> wait_for_operation(const std::string& operation_id, const std::string& kind,
                                                std::chrono::milliseconds timeout = 20s, std::size_t nth = 0) const {
    return wait_for(
        [&](const WireMessage& m) {
          return m.json.value("operation_id", "") == operation_id && m.type() != "operation_control_result" &&
                 (m.type() == kind || m.kind() == kind);
        },
        timeout, nth);
  }
  std::optional<WireMessage> wait_for_terminal(const std::string& operation_id,
                                               std::chrono::milliseconds timeout = 20s, std::size_t nth = 0) const {
    return wait_for_operation(operation_id, "operation_terminal", timeout, nth);
  }
  std::optional<WireMessage> wait_for_control_result(const std::string& control_request_id) const {
    return wait_for([&](const WireMessage& m) {
      return m.type() == "operation_control_result" && m.json.value("control_request_id", "") == control_request_id;
    });
  }

 private:
  std::shared_ptr<WorkerConnection> connection_;
};

// Asks for the operation with "operation_control" until the store holds it in that
// state.
inline bool wait_for_stored_state(const WorkerLink& link, const std::string& operation_id,
                                  const std::string& expected) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string control_id = "ctl-wait-" + operation_id + "-" + std::to_string(attempt);
    link.send(control_message(control_id, "get", operation_id));
    std::optional<WireMessage> answer = link.wait_for_control_result(control_id);
    if (!answer) return false;
    if (answer->json["operation"].value("state", "") == expected) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The events the driver wrote between two of its output lines.
struct PageEventLine {
  std::string name;
  JsonValue payload;
};

class ConnectedDevice : public HeadlessTest {
 protected:
  static constexpr const char* kLogin = "octo";
  static constexpr const char* kDeviceName = "test pc";

  // Starts the driver (with those variables set or removed), signs in against the
  // test Worker, adds one Allowed Root, connects and waits for "hello".
  HeadlessProcess& start_connected(std::map<std::string, std::optional<std::string>> env = {}) {
    endpoints_.set_poll_reply({200, "application/json",
                               std::string(R"({"status":"authorized","login":")") + kLogin +
                                   R"(","bridge_token":"tok-e2e"})"});
    HeadlessProcess& headless = start(std::move(env));
    ok_of(headless.call("save_settings", {{"workerUrl", worker_.url()}, {"deviceName", kDeviceName}}));
    std::filesystem::create_directories(work_dir() / "root");
    ok_of(headless.call("add_allowed_root", {{"path", (work_dir() / "root").string()}}));
    ok_of(headless.call("poll_sign_in", {{"deviceCode", "dev-1"}}));
    link_ = connect_link(0);
    return headless;
  }

  // Connects (again) and answers the Worker's end of the index-th connection.
  // The connection's own events are all written when this returns.
  std::optional<WorkerLink> connect_link(std::size_t index) {
    const std::size_t from = mark();
    EXPECT_EQ(ok_of(process_->call("connect"))["connection_state"], "connecting");
    std::shared_ptr<WorkerConnection> connection = worker_.wait_for_connection(index);
    EXPECT_TRUE(connection);
    if (!connection) return std::nullopt;
    EXPECT_TRUE(connection->wait_for_text(R"("type":"hello")"));
    EXPECT_TRUE(process_->wait_for_event(
        "bridge-activity",
        [](const JsonValue& entry) { return entry["message"] == "Connected to remote MCP control plane"; }, 30s,
        from));
    return WorkerLink(connection);
  }

  const WorkerLink& worker() const { return *link_; }

  // After the driver has ended: starts it again on the same user's folders and
  // keyring (the settings and the token are still there), connects as the index-th
  // connection and waits for its first "operation_reconcile".
  struct Restarted {
    WorkerLink link;
    WireMessage reconcile;
  };
  std::optional<Restarted> restart_until_reconcile(std::size_t index) {
    start();
    std::optional<WorkerLink> link = connect_link(index);
    if (!link) return std::nullopt;
    std::optional<WireMessage> page =
        link->wait_for([](const WireMessage& m) { return m.type() == "operation_reconcile"; });
    EXPECT_TRUE(page);
    if (!page) return std::nullopt;
    return Restarted{*link, std::move(*page)};
  }

  // A workspace registered straight into the device's harness database, its folder
  // made under the Allowed Root.
  WorkspaceRecord register_harness_workspace(const std::string& folder) {
    const std::string root = (work_dir() / "root").string();
    std::filesystem::create_directories(work_dir() / "root" / folder);
    Result<HarnessDb> db = open_harness_db(product_dir() / "harness.db");
    EXPECT_TRUE(db) << db.error();
    if (!db) return {};
    Result<WorkspaceRecord> workspace = with_db_register_workspace(*db, root + "/" + folder, std::nullopt, {root});
    EXPECT_TRUE(workspace) << workspace.error();
    return workspace.value_or(WorkspaceRecord{});
  }

  JsonValue state() { return ok_of(process_->call("get_state")); }
  void set_capability_policy(const std::string& capability, const std::string& policy) {
    JsonValue answer = ok_of(process_->call("set_permission_policy", {{"capability", capability}, {"policy", policy}}));
    EXPECT_EQ(answer["config"]["permissions"][capability], policy);
  }
  void set_policy(const std::string& policy) {
    JsonValue answer = ok_of(process_->call("set_permission_policy", {{"capability", "get_device_info"},
                                                                       {"policy", policy}}));
    EXPECT_EQ(answer["config"]["permissions"]["get_device_info"], policy);
  }

  // The envelope of one "command" request, under a request id of its own.
  JsonValue run(const std::string& action, const JsonValue& params) {
    const std::string request_id = next_request_id();
    worker().send(command_message(request_id, action, params));
    std::optional<WireMessage> result = worker().wait_for_result(request_id);
    EXPECT_TRUE(result) << action;
    return result ? result->json : JsonValue();
  }
  // The result of a command that must succeed, and the error of one that must fail.
  JsonValue ok_result(const std::string& action, const JsonValue& params) {
    JsonValue envelope = run(action, params);
    EXPECT_TRUE(envelope.value("ok", false)) << action << ": " << envelope.dump();
    return envelope.value("result", JsonValue());
  }
  std::string failure(const std::string& action, const JsonValue& params) {
    JsonValue envelope = run(action, params);
    EXPECT_FALSE(envelope.value("ok", true)) << action;
    return envelope.value("error", std::string());
  }
  std::string next_request_id() { return "req-" + std::to_string(++requests_); }

  // A mark to collect events from: the number of output lines up to the answer of a
  // get_state sent now, so that every line the driver wrote before is counted.
  std::size_t mark() const {
    std::uint64_t id = process_->send("get_state");
    std::optional<std::size_t> answer = process_->wait_for_line(
        [id](const JsonValue& line) { return line.is_object() && line.contains("id") && line["id"] == JsonValue(id); });
    EXPECT_TRUE(answer);
    return answer ? *answer + 1 : process_->lines().size();
  }

  // The events written from `from` on, up to the answer of a get_state sent now:
  // everything that was written before the call returns is among them.
  std::vector<PageEventLine> events_since(std::size_t from) {
    std::uint64_t id = process_->send("get_state");
    process_->wait_for_answer(id);
    std::vector<PageEventLine> events;
    std::vector<JsonValue> lines = process_->lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
      const JsonValue& line = lines[i];
      if (line.is_object() && line.contains("id") && line["id"] == JsonValue(id)) break;
      if (line.is_object() && line.contains("event")) events.push_back({line["event"], line["payload"]});
    }
    return events;
  }
  // "bridge-state", or "info: <message>" for an activity entry.
  static std::vector<std::string> event_summary(const std::vector<PageEventLine>& events) {
    std::vector<std::string> out;
    for (const PageEventLine& event : events) {
      if (event.name == "bridge-activity") {
        out.push_back(event.payload.value("kind", "") + ": " + event.payload.value("message", ""));
      } else {
        out.push_back(event.name);
      }
    }
    return out;
  }

  // Only the activity entries of `events`, as "kind: message".
  static std::vector<std::string> activities(const std::vector<PageEventLine>& events) {
    std::vector<std::string> out;
    for (const std::string& summary : event_summary(events))
      if (summary != "bridge-state") out.push_back(summary);
    return out;
  }

  // Waits for a "bridge-state" (from output line `from` on) showing a pending approval
  // of that request; answers the approval.
  std::optional<JsonValue> wait_for_pending_approval(const std::string& request_id, std::size_t from = 0) {
    std::optional<JsonValue> found;
    process_->wait_for_event(
        "bridge-state",
        [&](const JsonValue& state) {
          for (const JsonValue& approval : state["pending_approvals"])
            if (approval.value("request_id", "") == request_id) found = approval;
          return found.has_value();
        },
        30s, from);
    return found;
  }
  // Whether some "bridge-state" so far showed a pending approval.
  bool any_approval_shown() const {
    for (const JsonValue& line : process_->lines())
      if (line.is_object() && line.value("event", "") == "bridge-state" && !line["payload"]["pending_approvals"].empty())
        return true;
    return false;
  }
  JsonValue respond(const JsonValue& approval, const std::string& decision) {
    return process_->call("respond_approval", {{"approvalId", approval["approval_id"]}, {"decision", decision}});
  }

  // The result object of get_device_info for this device, as the wire carries it.
  std::string device_info_text() {
    std::string roots;
    for (const std::string& root : allowed_roots()) roots += (roots.empty() ? "" : ",") + encode_json_string(root);
    return R"({"allowed_roots":[)" + roots + R"(],"app_version":"0.1.60","arch":)" +
           encode_json_string(device_arch_name()) +
           R"(,"capabilities":["read_file","list_directory","search_files","stat_file","get_device_info",)"
           R"("create_directory","create_file","patch_file","write_file","run_command","list_workspaces",)"
           R"("inspect_workspace","register_workspace"],"device_id":)" +
           encode_json_string(device_id()) + R"(,"name":")" + kDeviceName + R"(","online":true,"os":"linux"})";
  }
  // A successful call's envelope, with the recorded decision on the durable road.
  std::string device_info_envelope_text(const std::string& request_id,
                                        const std::optional<std::string>& authorization = std::nullopt) {
    return std::string("{") + (authorization ? R"("authorization":)" + *authorization + "," : "") +
           R"("ok":true,"request_id":)" + encode_json_string(request_id) + R"(,"result":)" + device_info_text() +
           R"(,"type":"result"})";
  }

  // The Allowed Roots and device id as the settings hold them.
  std::vector<std::string> allowed_roots() { return state()["config"]["allowed_roots"]; }
  std::string device_id() { return state()["config"]["device_id"]; }

  TestWorker worker_;
  SignInEndpoints endpoints_{worker_};
  std::optional<WorkerLink> link_;
  int requests_ = 0;
};

}  // namespace tessarune::testing
