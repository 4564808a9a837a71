#pragma once
// Helpers of the executor tests: an application state without storage, a page that
// records its events, a call of the executor on its own thread (as a request task
// runs it) and the user's side of an approval, played from another thread through
// the registry as the page command does it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/db_open.h"
#include "harness/workspace/workspace_access.h"
#include "operations/executor.h"
#include "permissions/approval_registry.h"
#include "records/json/record_reader.h"
#include "state/app_state.h"
#include "state/app_state_operations.h"
#include "state/state_test_support.h"
#include "support/recording_page_events.h"
#include "support/temp_dir.h"

namespace tessarune::test {

using namespace std::chrono_literals;

// Long enough never to end a test that gets its answer.
inline constexpr auto kLongWait = 30s;

// The answer to a request whose approval nobody gave in time.
inline const std::string kApprovalTimeout = "APPROVAL_TIMEOUT: Request was not approved within 60 seconds.";

// (kind, message) of every "bridge-activity" event, and the number of "bridge-state"
// events, in order.
struct PageTrace {
  std::vector<std::pair<std::string, std::string>> activities;
  int states = 0;
  // "activity:<kind>:<message>" and "state" lines in the order they were sent.
  std::vector<std::string> lines;
};

inline PageTrace trace_of(const testing::RecordingPageEvents& page) {
  PageTrace trace;
  for (const testing::PageEvent& event : page.events()) {
    if (event.name == "bridge-state") {
      ++trace.states;
      trace.lines.push_back("state");
    } else if (event.name == "bridge-activity") {
      JsonValue entry = parse_json_text(event.payload).value();
      auto kind = entry.at("kind").get<std::string>();
      auto message = entry.at("message").get<std::string>();
      trace.lines.push_back("activity:" + kind + ":" + message);
      trace.activities.emplace_back(std::move(kind), std::move(message));
    }
  }
  return trace;
}

// The approval requests the test has seen pending. A call can wait here until the test
// has seen its request, however long the test took to look (a busy machine).
class SeenRequests {
 public:
  void note(const std::string& approval_id) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(approval_id);
    }
    changed_.notify_all();
  }
  // Gives up after kLongWait, so a test that never looks fails instead of hanging.
  void wait_until_seen(const std::string& approval_id) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kLongWait,
                      [&] { return std::find(seen_.begin(), seen_.end(), approval_id) != seen_.end(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

class ExecutorTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  AppState state = bare_state(std::make_shared<MemoryCredentialStore>(), scratch / "history");
  std::shared_ptr<testing::RecordingPageEvents> page = std::make_shared<testing::RecordingPageEvents>();
  ExecutorOptions options;
  std::shared_ptr<SeenRequests> seen_requests = std::make_shared<SeenRequests>();

  // Every later call starts the waiting period of its request only once next_pending()
  // has returned that request: a short approval_timeout then runs out after the test
  // has looked at the pending request, never before.
  void hold_approval_waits_until_seen() {
    options.before_approval_wait = [seen = seen_requests](const ApprovalRequest& request) {
      seen->wait_until_seen(request.approval_id);
    };
  }

  void set_policy(Capability capability, PermissionPolicy policy) {
    state.data->run([&](AppStateData& data) { data.config.permissions.set_policy(capability, policy); }).value();
  }
  void set_roots(std::vector<std::string> roots) {
    state.data->run([&](AppStateData& data) { data.config.allowed_roots = std::move(roots); }).value();
  }

  // One Allowed Root, the four file mutations allowed without a question, and a
  // harness database for their journal entries.
  void allow_file_mutations_in(const std::filesystem::path& root) {
    set_roots({root.string()});
    for (Capability capability :
         {Capability::create_file, Capability::write_file, Capability::patch_file, Capability::create_directory})
      set_policy(capability, PermissionPolicy::allow);
    state.harness_db = open_harness_db(scratch / "harness.db");
    ASSERT_TRUE(state.harness_db) << state.harness_db.error();
  }

  JsonValue call(const std::string& action, std::optional<JsonValue> params = std::nullopt,
                 const std::string& request_id = "req-1", std::optional<std::string> operation_id = std::nullopt) {
    return execute_action(page, operations_context(state), request_id, action, operation_id, params, options);
  }

  // Starts the call on its own thread; get() waits for its envelope.
  std::future<JsonValue> start(const std::string& action, std::optional<JsonValue> params = std::nullopt,
                               const std::string& request_id = "req-1") {
    return std::async(std::launch::async, [this, action, params, request_id] {
      return execute_action(page, operations_context(state), request_id, action, std::nullopt, params, options);
    });
  }

  // The first pending request whose id is not in `known`, once it appears.
  ApprovalRequest next_pending(const std::vector<std::string>& known = {}) {
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const ApprovalRequest& request : list_pending_approvals(*state.approvals))
        if (std::find(known.begin(), known.end(), request.approval_id) == known.end()) {
          seen_requests->note(request.approval_id);
          return request;
        }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no pending request appeared";
    return {};
  }

  void answer_next(ApprovalDecision decision) {
    ApprovalRequest request = next_pending();
    ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, decision));
  }
};

// With a real harness database and two registered workspaces, alpha and beta, whose
// folders lie under the one Allowed Root.
class WorkspaceExecutorTest : public ExecutorTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch / "work" / "alpha");
    std::filesystem::create_directories(scratch / "work" / "beta");
    set_roots(roots());
    Result<HarnessDb> db = open_harness_db(scratch / "harness.db");
    ASSERT_TRUE(db) << db.error();
    state.harness_db = *db;
    alpha_ = with_db_register_workspace(*db, (scratch / "work" / "alpha").string(), std::nullopt, roots()).value();
    beta_ = with_db_register_workspace(*db, (scratch / "work" / "beta").string(), std::nullopt, roots()).value();
  }
  std::vector<std::string> roots() const { return {(scratch / "work").string()}; }

  // The result of a call that must succeed.
  JsonValue ok(const JsonValue& envelope) {
    EXPECT_TRUE(envelope.value("ok", false)) << envelope.dump();
    return envelope.value("result", JsonValue());
  }

  WorkspaceRecord alpha_;
  WorkspaceRecord beta_;
};

// The params of a call: a JSON object of the given members.
inline JsonValue params_of(std::initializer_list<std::pair<const std::string, JsonValue>> members) {
  JsonValue object = JsonValue::object();
  for (const auto& [key, value] : members) object[key] = value;
  return object;
}

inline std::string error_of(const JsonValue& envelope) {
  return envelope.contains("error") ? envelope.at("error").get<std::string>() : "<no error>";
}

}  // namespace tessarune::test
