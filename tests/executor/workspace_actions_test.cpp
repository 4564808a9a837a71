// The four workspace actions in the executor: what each asks about, the texts of
// their activity entries, and the store's answers passed on unchanged.

#include <gtest/gtest.h>

#include <filesystem>

#include "executor/executor_test_support.h"
#include "harness/db_open.h"
#include "platform/clock.h"
#include "records/json/text_writer.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::trace_of;

// Fixture with an existing but unregistered folder `site` under the allowed root. Tests that need
// a workspace call register_site; the others see an empty registry.
class WorkspaceActions : public test::ExecutorTest {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "site");
    state.harness_db = open_harness_db(scratch / "data" / "harness.db");
    ASSERT_TRUE(state.harness_db) << state.harness_db.error();
    set_roots({root().string()});
    // Long enough that a request the test means to answer does not expire first. A test of the
    // time-out lowers it itself.
    options.approval_timeout = test::kLongWait;
  }
  fs::path root() const { return scratch / "work"; }
  std::string site() const { return (root() / "site").string(); }
  // Registers the site folder without asking; answers its id.
  std::string register_site() {
    // The policy stays on allow after this helper, and the page is replaced, so the caller's trace
    // starts without the entry of the registration.
    set_policy(Capability::register_workspace, PermissionPolicy::allow);
    JsonValue envelope = call("register_workspace", JsonValue{{"path", site()}});
    page = std::make_shared<testing::RecordingPageEvents>();
    return envelope.at("result").at("workspace_id").get<std::string>();
  }
};

TEST_F(WorkspaceActions, ListingWithNoWorkspaceAnswersAnEmptyList) {
  JsonValue envelope = call("list_workspaces");
  EXPECT_EQ(envelope.at("result"), JsonValue({{"workspaces", JsonValue::array()}}));
  // Listing is not asked about by default, so there is no waiting entry, and an empty list still
  // writes its activity.
  EXPECT_EQ(trace_of(*page).lines, (std::vector<std::string>{"state", "activity:info:Listed 0 workspaces"}));
}

TEST_F(WorkspaceActions, RegisteringIsAskedWithThePathAsSent) {
  // Gives ".../work/./site/", a spelling that differs from the canonical root. The request and the
  // waiting entry must repeat it as sent, while the result and the final entry show the resolved
  // path.
  const std::string as_sent = (root() / "." / "site" / "").string();
  std::future<JsonValue> running = start("register_workspace", JsonValue{{"path", as_sent}, {"name", 42}});
  ApprovalRequest asked = next_pending();
  EXPECT_EQ(asked.target, as_sent);
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_once));
  JsonValue envelope = running.get();
  ASSERT_TRUE(envelope.at("ok").get<bool>()) << envelope.dump();
  // A name that is no text counts as none.
  EXPECT_EQ(envelope.at("result").at("name"), "site");
  EXPECT_EQ(envelope.at("result").at("canonical_root"), site());
  const test::PageTrace trace = trace_of(*page);
  EXPECT_EQ(trace.activities.front().second, "Waiting for approval to register workspace at " + as_sent);
  EXPECT_EQ(trace.activities.back().second, "Registered workspace 'site' at " + site());
  EXPECT_EQ(trace.activities.size(), 2u);
}

TEST_F(WorkspaceActions, InspectingAnUnknownReferenceIsJudgedWithoutTarget) {
  JsonValue envelope = call("inspect_workspace", JsonValue{{"workspace_id", "ws_missing"}});
  EXPECT_EQ(error_of(envelope), "WORKSPACE_NOT_FOUND: Workspace 'ws_missing' not found in registry");
  EXPECT_TRUE(trace_of(*page).activities.empty());

  // Asked about, an allow for the session covers the whole device.
  set_policy(Capability::inspect_workspace, PermissionPolicy::ask);
  // Uses the other parameter name for the same reference; both lead to the same refusal.
  std::future<JsonValue> running = start("inspect_workspace", JsonValue{{"path_or_workspace_id", "ws_missing"}});
  ApprovalRequest asked = next_pending();
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_session));
  // The approval was given, so the action went on and failed in the registry lookup. An unknown
  // reference does not end the call before the question, unlike get_workspace_authority below.
  EXPECT_EQ(error_of(running.get()), "WORKSPACE_NOT_FOUND: Workspace 'ws_missing' not found in registry");
  std::vector<SessionGrant> grants = session_grants(state);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].capability, Capability::inspect_workspace);
  EXPECT_EQ(grants[0].scope.kind, GrantScopeKind::device);
}

TEST_F(WorkspaceActions, InspectingRefreshesUnlessRefreshIsFalse) {
  // An optional so that the clock can be exchanged: emplace destroys the old scoped clock before
  // it builds the next, so the two never overlap.
  std::optional<ScopedUnixClock> clock;
  clock.emplace([] { return std::int64_t{1'700'000'000'000}; });
  const std::string id = register_site();
  clock.emplace([] { return std::int64_t{1'700'000'500'000}; });

  JsonValue kept = call("inspect_workspace", JsonValue{{"workspace_id", id}, {"refresh", false}});
  // Registered at 1'700'000'000'000 ms, which is stored as the text "1700000000" in seconds.
  // Without a refresh it keeps that value, while observed_at already follows the second clock, 500
  // seconds later, and is a number.
  EXPECT_EQ(kept.at("result").at("workspace").at("last_seen_at"), "1700000000");
  EXPECT_EQ(kept.at("result").at("dev_state").at("observed_at"), 1'700'000'500);
  // Only the JSON boolean false turns the refresh off.
  JsonValue refreshed = call("inspect_workspace", JsonValue{{"path_or_workspace_id", site()}, {"refresh", "no"}});
  EXPECT_EQ(refreshed.at("result").at("workspace").at("last_seen_at"), "1700000500");
  EXPECT_EQ(trace_of(*page).activities,
            (std::vector<std::pair<std::string, std::string>>{{"info", "Inspected workspace: site"},
                                                               {"info", "Inspected workspace: site"}}));
}

TEST_F(WorkspaceActions, AuthorityFollowsThePolicyAndTheSettings) {
  const std::string id = register_site();
  set_policy(Capability::create_file, PermissionPolicy::deny);
  JsonValue envelope = call("get_workspace_authority", JsonValue{{"workspace_id", id}});
  // Compared as text, so the order of the keys counts as well as their values. The denied
  // create_file shows up while create_directory keeps its ask, so each permission is read from its
  // own policy.
  EXPECT_EQ(to_json_text(envelope.at("result")),
            R"({"permissions":{"create_directory":"ask","create_file":"deny","run_command":"ask"},)"
            R"("remote_mutation_allowed":false,"sandbox_scope":"workspace","trust_mode":"guarded","workspace_id":")" +
                id + R"(","workspace_name":"site"})");
  EXPECT_EQ(trace_of(*page).activities.back().second, "Inspected read-only authority for site");

  // An unknown workspace ends before any decision.
  page = std::make_shared<testing::RecordingPageEvents>();
  EXPECT_EQ(error_of(call("get_workspace_authority", JsonValue{{"workspace_id", "ws_x"}})),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_x' not found in registry");
  // No state event and no entry: the reference is resolved before anything is shown or asked.
  EXPECT_TRUE(page->events().empty());

  // A time-out shows only the waiting entry.
  set_policy(Capability::get_workspace_authority, PermissionPolicy::ask);
  // Lets the call give up on its own, as the test does not answer it.
  options.approval_timeout = std::chrono::milliseconds(50);
  EXPECT_EQ(error_of(call("get_workspace_authority", JsonValue{{"workspace_id", id}})),
            "APPROVAL_TIMEOUT: Request was not approved within 60 seconds");
  // The waiting entry names the workspace by the id that was sent, while the entry of a success
  // uses its name. No second entry follows, unlike run_command, which also reports its time-out.
  EXPECT_EQ(trace_of(*page).activities, (std::vector<std::pair<std::string, std::string>>{
                                            {"info", "Waiting for approval to inspect authority for " + id}}));
}

}  // namespace
}  // namespace tessarune
