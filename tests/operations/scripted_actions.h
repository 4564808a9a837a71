#pragma once
// A stand-in for the tool executor behind the executor seam. Each call is judged by
// the real decision engine (so a durable operation's lifecycle hooks run as they do
// in the application) and then does what its params say:
//   "gate": "<name>"  waits until the test opens that gate;
//   "gate_before_judging": "<name>"  waits at that gate before the call is judged:
//                      a durable operation then holds its slot but is not running;
//   "ask": true        the policy is ask: the user is asked and the call waits at most
//                      "approval_timeout_ms" (default 10 s) for the answer;
//   "fail": "<text>"   answers ok false with that error text;
//   "hold_write_lock": true  takes the database's write lock on a connection of its
//                      own and keeps it (on a thread) until the test lets it go;
// and "run_command" waits for a cancel from the Worker (or its gate).

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/sqlite_connection.h"
#include "operations/executor/result_envelope.h"
#include "operations/executor_seam.h"
#include "operations/operations_context.h"
#include "permissions/decision_engine.h"
#include "permissions/interactive_approval.h"
#include "platform/runtime/operation_controls.h"
#include "state/app_state.h"

namespace tessarune::test {

class ScriptedActions : public std::enable_shared_from_this<ScriptedActions> {
 public:
  ~ScriptedActions() {
    open_all();
    join_helpers();
  }

  ExecutorSeam seam() {
    std::weak_ptr<ScriptedActions> self = weak_from_this();
    ExecutorSeam seam;
    seam.run_action = [self](const PageEventsHandle&, const OperationsContext& context, const std::string& request_id,
                             const std::string& action, const std::optional<std::string>& operation_id,
                             const std::optional<JsonValue>& params) {
      std::shared_ptr<ScriptedActions> actions = self.lock();
      if (!actions) return error_envelope(request_id, "TEST_GONE: the test has ended");
      return actions->run(context, request_id, action, operation_id, params.value_or(JsonValue()));
    };
    seam.classify_error = classify_terminal_error;
    return seam;
  }

  void open_gate(const std::string& gate) {
    {
      std::lock_guard lock(mutex_);
      open_gates_.insert(gate);
    }
    changed_.notify_all();
  }
  // Lets go of the write locks that calls took ("hold_write_lock").
  void release_write_locks() {
    {
      std::lock_guard lock(mutex_);
      write_locks_released_ = true;
    }
    changed_.notify_all();
  }
  // Lets every waiting call go on, and every held lock (at the end of a test).
  void open_all() {
    {
      std::lock_guard lock(mutex_);
      all_open_ = true;
    }
    changed_.notify_all();
  }

  int calls(const std::string& request_id) const {
    std::lock_guard lock(mutex_);
    auto found = calls_.find(request_id);
    return found == calls_.end() ? 0 : found->second;
  }
  // How many calls wait at the gate now.
  bool wait_for_waiting(const std::string& gate, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_[gate] >= count; });
  }
  // The envelope each call answered, by request id (the latest one).
  std::optional<JsonValue> answer(const std::string& request_id) const {
    std::lock_guard lock(mutex_);
    auto found = answers_.find(request_id);
    if (found == answers_.end()) return std::nullopt;
    return found->second;
  }

 private:
  static JsonValue succeeded(const std::string& request_id, const std::string& action) {
    JsonValue envelope = JsonValue::object();
    envelope["type"] = "result";
    envelope["request_id"] = request_id;
    envelope["ok"] = true;
    envelope["result"] = JsonValue{{"action", action}, {"content", "done"}};
    return envelope;
  }

  static std::string text_member(const JsonValue& params, const char* key) {
    if (!params.is_object() || !params.contains(key) || !params[key].is_string()) return "";
    return params[key].get<std::string>();
  }

  // The decision engine's verdict, and the approval wait when it asks.
  static std::optional<std::string> judge(const OperationsContext& context, const std::string& request_id,
                                          const std::string& action, const JsonValue& params) {
    ToolPermissionQuery query;
    query.config = default_permission_config();
    query.capability = parse_capability(action).value_or(Capability::get_device_info);
    const bool ask = params.is_object() && params.value("ask", false);
    query.config.set_policy(query.capability, ask ? PermissionPolicy::ask : PermissionPolicy::allow);
    query.grant_scope = GrantScope::device();
    query.request_id = request_id;
    query.requester_login = "tester";
    PermissionDecision decision = evaluate_tool_permission(*context.approvals, query);
    if (auto* denied = std::get_if<PermissionDenied>(&decision)) return denied->message;
    auto* required = std::get_if<PermissionApprovalRequired>(&decision);
    if (required == nullptr) return std::nullopt;
    const std::string approval_id = required->request.approval_id;
    auto timeout = std::chrono::milliseconds(params.value("approval_timeout_ms", 10000));
    ApprovalOutcome outcome =
        await_interactive_approval(required->request, std::move(required->receiver), context.approvals, timeout);
    discard_pending_approval(*context.approvals, approval_id);
    switch (outcome.kind) {
      case ApprovalOutcomeKind::decided:
        if (outcome.decision == ApprovalDecision::deny) return "USER_DENIED: Action was denied by user";
        return std::nullopt;
      case ApprovalOutcomeKind::expired:
        return "APPROVAL_TIMEOUT: User did not respond in time";
      case ApprovalOutcomeKind::unavailable:
        return "APPROVAL_CANCELLED: Request was cancelled";
      case ApprovalOutcomeKind::lifecycle_failed:
        return outcome.lifecycle_error;
    }
    return std::nullopt;
  }

  bool gate_open(const std::string& gate) const { return all_open_ || open_gates_.count(gate) > 0; }

  // Waits at the gate; run_command also ends on its cancellation token.
  std::optional<std::string> wait_at_gate(const std::string& gate, const std::string& action) {
    std::optional<OperationControls> controls = current_operation_controls();
    if (controls) {
      // The command runner's way: ticket, test, wait.
      std::unique_lock lock(mutex_);
      ++waiting_[gate];
      changed_.notify_all();
      for (;;) {
        if (gate_open(gate)) break;
        lock.unlock();
        std::uint64_t ticket = controls->token.cancel_signal->ticket();
        if (controls->token.is_cancelled()) {
          lock.lock();
          --waiting_[gate];
          return "EXEC_CANCELLED: Running command was cancelled";
        }
        controls->token.cancel_signal->wait_until(ticket, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        lock.lock();
      }
      --waiting_[gate];
      return std::nullopt;
    }
    (void)action;
    wait_until_open(gate);
    return std::nullopt;
  }

  void wait_until_open(const std::string& gate) {
    if (gate.empty()) return;
    std::unique_lock lock(mutex_);
    ++waiting_[gate];
    changed_.notify_all();
    changed_.wait(lock, [&] { return gate_open(gate); });
    --waiting_[gate];
  }

  void hold_write_lock(const OperationsContext& context) {
    auto connection = SqliteConnection::open(context.harness_db->path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!connection) return;
    auto held = std::make_shared<SqliteConnection>(std::move(*connection));
    if (!held->execute_batch("BEGIN IMMEDIATE")) return;
    std::lock_guard lock(mutex_);
    helpers_.emplace_back([this, held] {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return write_locks_released_ || all_open_; });
      }
      (void)held->execute_batch("COMMIT");
    });
  }

  void join_helpers() {
    std::vector<std::thread> helpers;
    {
      std::lock_guard lock(mutex_);
      helpers.swap(helpers_);
    }
    for (std::thread& helper : helpers) helper.join();
  }

  JsonValue run(const OperationsContext& context, const std::string& request_id, const std::string& action,
                const std::optional<std::string>&, const JsonValue& params) {
    {
      std::lock_guard lock(mutex_);
      ++calls_[request_id];
    }
    JsonValue envelope = [&] {
      wait_until_open(text_member(params, "gate_before_judging"));
      if (std::optional<std::string> refused = judge(context, request_id, action, params))
        return error_envelope(request_id, *refused);
      if (std::optional<std::string> cancelled = wait_at_gate(text_member(params, "gate"), action))
        return error_envelope(request_id, *cancelled);
      if (params.is_object() && params.value("hold_write_lock", false)) hold_write_lock(context);
      if (std::string failure = text_member(params, "fail"); !failure.empty())
        return error_envelope(request_id, failure);
      return succeeded(request_id, action);
    }();
    std::lock_guard lock(mutex_);
    answers_[request_id] = envelope;
    return envelope;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> open_gates_;
  bool all_open_ = false;
  bool write_locks_released_ = false;
  std::map<std::string, int> calls_;
  std::map<std::string, int> waiting_;
  std::map<std::string, JsonValue> answers_;
  std::vector<std::thread> helpers_;
};

}  // namespace tessarune::test
