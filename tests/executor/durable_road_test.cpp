// The executor on the durable road: inside an operation's approval scope, with the
// coordinator's lifecycle check and hooks played by the test.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "executor/executor_test_support.h"
#include "operations/executor/terminal_classification.h"
#include "permissions/approval_context.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;

using test::error_of;
using test::trace_of;
using Pair = std::pair<std::string, std::string>;

// Plays operation op-1 calling get_device_info and compares what comes back in several places: the
// envelope, the scope's decision, the ordered log of hook calls and the state classified from the
// error text. A test sets the policy and the hooks' answers on the fixture first, then
// run_operation starts the call on a second thread while the test's own thread answers approvals
// through the registry. Both threads meet at operation.get(), and the results are gathered here
// after that.
struct OperationRun {
  JsonValue envelope;
  std::optional<TrustDecision> decision;
  std::vector<std::string> hooks;  // "check", "waiting:<request_id>", "approved:<request_id>"
  // Filled in when the envelope is not ok; after a success it keeps its default value and says
  // nothing.
  TerminalClassification terminal;
};

// Joins both fields into one text such as "denied/user_denial", so a single comparison covers them
// and a failure prints both. An absent decision becomes "none" instead of being dereferenced.
std::string describe(const std::optional<TrustDecision>& decision) {
  if (!decision) return "none";
  return decision->decision + "/" + decision->source;
}

// Set the answers below before run_operation: the hooks read lifecycle_answer and waiting_answer
// on the call's thread without taking the mutex, which guards just the log and the queue.
class DurableRoad : public test::ExecutorTest {
 protected:
  std::mutex mutex;
  std::vector<std::string> hooks;
  Result<void> lifecycle_answer;
  Result<void> waiting_answer;
  // A queue, because one run can ask more than once: with ask_again queued, the first approval
  // gets ask_again and the second finds the queue empty and proceeds.
  std::deque<Result<ApprovalResumeAnswer>> approved_answers;  // taken in order; proceed when empty

  // Releases the mutex before it returns, so a hook may lock it again afterwards. Calling note()
  // while holding the mutex would lock it twice on one thread.
  void note(std::string line) {
    std::lock_guard lock(mutex);
    hooks.push_back(std::move(line));
  }

  // Runs get_device_info as operation op-1 on its own thread; `user` plays the page.
  template <class User>
  OperationRun run_operation(User&& user) {
    // Needs a real thread: a call that asks blocks until user() has answered it from this one. A
    // deferred task would not start before get(), when user() has already run.
    auto operation = std::async(std::launch::async, [this] {
      return run_in_approval_scope(
          "op-1",
          [this]() -> Result<void> {
            note("check");
            return lifecycle_answer;
          },
          [this](ApprovalRequest request) -> Result<void> {
            note("waiting:" + request.request_id);
            return waiting_answer;
          },
          [this](ApprovalRequest request, std::int64_t) -> Result<ApprovalResumeAnswer> {
            note("approved:" + request.request_id);
            // Taken after note() has let go of the same non-recursive mutex; it covers the test
            // for empty, the read and the pop as one step.
            std::lock_guard lock(mutex);
            if (approved_answers.empty()) return ApprovalResumeAnswer::proceed;
            Result<ApprovalResumeAnswer> answer = approved_answers.front();
            approved_answers.pop_front();
            return answer;
          },
          nullptr, [this] { return call("get_device_info", JsonValue::object(), "req-9", "op-1"); });
    });
    // Must come between the start and get(): the other way round, get() would wait for an approval
    // that nobody has given yet. A failed ASSERT inside user() leaves just that lambda, so the
    // call is still collected below.
    user();
    ApprovalScopeResult<JsonValue> scope_result = operation.get();
    const JsonValue& envelope = scope_result.output;
    OperationRun run{envelope, scope_result.decision, {}, {}};
    // Read without the lock because get() has returned and the hooks no longer run.
    run.hooks = hooks;
    // Classified from the error text and the action alone. A success is skipped, as error_of would
    // hand over "<no error>".
    if (!envelope.at("ok").get<bool>()) run.terminal = classify_terminal_error(error_of(envelope), "get_device_info");
    EXPECT_TRUE(list_pending_approvals(*state.approvals).empty()) << "no request is left pending";
    std::lock_guard lock(state.approvals->grants_mutex);
    EXPECT_TRUE(state.approvals->operation_grants.empty()) << "the operation's grants end with its scope";
    return run;
  }

  // The list is copied into the returned callable, which runs after this function has ended. An
  // empty list makes a user who never answers.
  auto answers(std::vector<ApprovalDecision> decisions) {
    return [this, decisions] {
      std::vector<std::string> seen;
      for (ApprovalDecision decision : decisions) {
        // A repeated question keeps request id req-9 but has a new approval id. Passing the ids
        // already answered makes next_pending wait for the new request instead of returning the
        // old one.
        ApprovalRequest request = next_pending(seen);
        seen.push_back(request.approval_id);
        ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, decision));
      }
    };
  }
};

// Without a question the road consists of the lifecycle check alone; neither approval hook is
// called. The runs under the ask policy show the reverse.
TEST_F(DurableRoad, AnAllowedCallPassesTheLifecycleCheckAndIsRecorded) {
  set_policy(Capability::get_device_info, PermissionPolicy::allow);
  OperationRun run = run_operation([] {});
  EXPECT_TRUE(run.envelope.at("ok").get<bool>()) << error_of(run.envelope);
  EXPECT_EQ(run.hooks, std::vector<std::string>{"check"});
  EXPECT_EQ(describe(run.decision), "allowed/base_policy");
}

TEST_F(DurableRoad, ALifecycleRefusalEndsAsDenied) {
  set_policy(Capability::get_device_info, PermissionPolicy::allow);
  lifecycle_answer = fail("OPERATION_TERMINAL", "Operation 'op-1' is already cancelled");
  OperationRun run = run_operation([] {});
  // The codes are nested from the outside in: the executor's USER_DENIED, then
  // OPERATION_LIFECYCLE, then the check's own error. The terminal code below is the outermost one.
  EXPECT_EQ(error_of(run.envelope),
            "USER_DENIED: OPERATION_LIFECYCLE: OPERATION_TERMINAL: Operation 'op-1' is already cancelled");
  EXPECT_EQ(run.terminal, (TerminalClassification{OperationState::denied, SideEffectState::none, "USER_DENIED"}));
  EXPECT_EQ(describe(run.decision), "denied/operation_lifecycle");
}

TEST_F(DurableRoad, AnApprovedCallWaitsThroughTheHooksAndRunsOnce) {
  set_policy(Capability::get_device_info, PermissionPolicy::ask);
  OperationRun run = run_operation(answers({ApprovalDecision::allow_once}));
  EXPECT_TRUE(run.envelope.at("ok").get<bool>()) << error_of(run.envelope);
  EXPECT_EQ(run.hooks, (std::vector<std::string>{"waiting:req-9", "approved:req-9"}));
  EXPECT_EQ(describe(run.decision), "allowed/user_approval");
  // allow_once must leave nothing behind for later calls, in contrast to the allow_session test
  // below.
  EXPECT_TRUE(session_grants(state).empty());
}

TEST_F(DurableRoad, AnApprovalThatWentStaleIsAskedAgain) {
  set_policy(Capability::get_device_info, PermissionPolicy::ask);
  approved_answers.push_back(ApprovalResumeAnswer::ask_again);
  // Two answers are needed, one for each question; with a single one the second request would stay
  // unanswered.
  OperationRun run = run_operation(answers({ApprovalDecision::allow_once, ApprovalDecision::allow_once}));
  EXPECT_TRUE(run.envelope.at("ok").get<bool>()) << error_of(run.envelope);
  EXPECT_EQ(run.hooks,
            (std::vector<std::string>{"waiting:req-9", "approved:req-9", "waiting:req-9", "approved:req-9"}));
  // The hooks run twice, but the page gets one waiting entry and one approval entry: asking again
  // adds no activity.
  EXPECT_EQ(trace_of(*page).activities, (std::vector<Pair>{{"info", "Waiting for approval to inspect device info"},
                                                           {"info", "Approved once: get_device_info"},
                                                           {"info", "Inspected device capabilities & roots"}}));
}

TEST_F(DurableRoad, AnAllowSessionAnswerAlsoGrantsTheSession) {
  set_policy(Capability::get_device_info, PermissionPolicy::ask);
  OperationRun run = run_operation(answers({ApprovalDecision::allow_session}));
  EXPECT_TRUE(run.envelope.at("ok").get<bool>()) << error_of(run.envelope);
  // An ASSERT, because the next line indexes the list. The operation's own grants are already
  // checked as empty in run_operation, so this grant is the one that outlives the scope.
  ASSERT_EQ(session_grants(state).size(), 1u);
  EXPECT_EQ(session_grants(state)[0].scope.kind, GrantScopeKind::device);
}

struct EndCase {
  const char* name;
  bool waiting_fails;
  // Without a value the queue stays empty and the approved hook answers proceed.
  std::optional<std::string> approved_error;
  std::vector<ApprovalDecision> user;  // empty: nobody answers
  std::string error;
  TerminalClassification terminal;
  std::string decision;
  Pair activity;  // the entry after the waiting one
};

class DurableRoadEnds : public DurableRoad, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DurableRoadEnds, WithTheStatesAndCodesOfTheOutcome) {
  const EndCase& c = GetParam();
  set_policy(Capability::get_device_info, PermissionPolicy::ask);
  // The short timeout is for nobody_answers alone. waiting_hook_fails has no user either but keeps
  // the 30 seconds, so it ends quickly just when the failed hook itself ends the wait.
  options.approval_timeout = c.user.empty() && !c.waiting_fails ? 50ms : test::kLongWait;
  if (c.waiting_fails) waiting_answer = fail("OPERATION_NOT_FOUND", "Operation 'op-1' not found");
  if (c.approved_error) approved_answers.push_back(fail(*c.approved_error));

  OperationRun run = run_operation(answers(c.user));
  EXPECT_EQ(error_of(run.envelope), c.error);
  EXPECT_EQ(run.terminal, c.terminal);
  EXPECT_EQ(describe(run.decision), c.decision);
  const std::vector<Pair> activities = trace_of(*page).activities;
  // Guards the index below and rules out extra entries: one for the waiting, one for the outcome.
  ASSERT_EQ(activities.size(), 2u);
  EXPECT_EQ(activities[1], c.activity);
}

// Shared by the unanswered request and the failed waiting hook; those two cases differ in the
// decision they record.
const TerminalClassification kExpired{OperationState::approval_expired, SideEffectState::none, "APPROVAL_TIMEOUT"};
// The text says 60s although the test waits 50ms: it does not follow options.approval_timeout.
const Pair kTimedOutEntry{"error", "Approval timed out after 60s for get_device_info"};
// The approved hook's error with OPERATION_LIFECYCLE put in front; the envelope and the page entry
// carry the same text.
const std::string kLifecycleFailure =
    "OPERATION_LIFECYCLE: INVALID_APPROVAL_STATE: Operation 'op-1' cannot resume execution from cancelled";

// The case names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DurableRoadEnds,
    ::testing::Values(EndCase{"user_denies",
                              false,
                              std::nullopt,
                              {ApprovalDecision::deny},
                              "USER_DENIED: Action was denied by user on the local device.",
                              {OperationState::denied, SideEffectState::none, "USER_DENIED"},
                              "denied/user_denial",
                              {"error", "Denied by user: get_device_info"}},
                      EndCase{"nobody_answers",
                              false,
                              std::nullopt,
                              {},
                              test::kApprovalTimeout,
                              kExpired,
                              "approval_expired/interactive_approval",
                              kTimedOutEntry},
                      // The operation could not wait: reported like a request that got no answer.
                      EndCase{"waiting_hook_fails",
                              true,
                              std::nullopt,
                              {},
                              test::kApprovalTimeout,
                              kExpired,
                              "approval_required/interactive_approval",
                              kTimedOutEntry},
                      // The user approved but the operation could not go on: the operation fails.
                      EndCase{"approved_hook_fails",
                              false,
                              "INVALID_APPROVAL_STATE: Operation 'op-1' cannot resume execution from cancelled",
                              {ApprovalDecision::allow_once},
                              kLifecycleFailure,
                              {OperationState::failed, SideEffectState::none, "OPERATION_LIFECYCLE"},
                              "approval_required/interactive_approval",
                              {"error", kLifecycleFailure}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarune
