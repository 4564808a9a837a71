/*
 * Drives an approval from the question to its outcome. Evaluating a capability whose policy is ask
 * registers a pending request and returns it with a receiver; await_interactive_approval blocks on
 * that receiver while another thread plays the user through the shared registry. The tests then
 * check the outcome, the trust decision recorded for the evaluation and what is left in the
 * registry. Those about operations run the same steps inside run_in_approval_scope, with hooks
 * from a FakeCoordinator called before the wait and after an approval. The order a caller keeps is
 * the one in ask_and_wait: register, wait, then discard the request by its id.
 */
#include "permissions/interactive_approval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "permissions/approval_context.h"
#include "permissions/decision_engine.h"
#include "permissions/operation_grants.h"
#include "permissions/permission_test_support.h"
#include "platform/clock.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;
using C = Capability;
using testing::describe;

// Long enough never to end a test that gets its answer, short enough for the tests
// that wait for the time-out.
constexpr auto kLongWait = 30s;
constexpr auto kShortWait = 30ms;

// The first pending request whose id is not in `known`; waits for it to appear.
ApprovalRequest next_pending(ApprovalRegistry& registry, const std::vector<std::string>& known = {}) {
  // The steady clock keeps this deadline independent of ScopedUnixClock, which one test pins to a
  // constant while a user thread is polling here.
  auto deadline = std::chrono::steady_clock::now() + kLongWait;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const ApprovalRequest& request : list_pending_approvals(registry))
      if (std::find(known.begin(), known.end(), request.approval_id) == known.end()) return request;
    std::this_thread::sleep_for(1ms);
  }
  // An ASSERT cannot be used in a function that returns a value, so the failure is noted and an
  // empty request returned. The user thread can then finish and be joined instead of hanging the
  // test.
  ADD_FAILURE() << "no pending request appeared";
  return {};
}

// gtest builds a new fixture for each test, so no pending request carries over from one test to
// the next. Loops inside a test do share the registry, which is why each pass has to leave it
// empty.
class InteractiveApproval : public ::testing::Test {
 protected:
  SharedApprovalRegistry registry = create_approval_registry();

  // Registers the way the engine does, with the decision recorded in a sink of the
  // calling thread.
  PermissionApprovalRequired ask(Capability capability = C::get_device_info, std::string request_id = "req-1") {
    ToolPermissionQuery query;
    query.config = default_permission_config();
    // The policy is set for the asked capability alone, so the evaluation ends in a question
    // whatever the default for it is.
    query.config.set_policy(capability, PermissionPolicy::ask);
    query.capability = capability;
    query.request_id = std::move(request_id);
    query.requester_login = "octocat";
    query.command = capability == C::run_command ? std::optional<std::string>("ls") : std::nullopt;
    // The evaluation has a side effect: once it returns, the request is in the pending list and
    // can be answered, even before a wait has started. If the result were an allowance or a
    // denial, std::get would throw and end the test.
    return std::get<PermissionApprovalRequired>(evaluate_tool_permission(*registry, query));
  }

  // Asks and waits on this thread, with a decision sink; `page` plays the user.
  template <class Page>
  std::pair<ApprovalOutcome, std::optional<TrustDecision>> ask_and_wait(Page&& page,
                                                                      std::chrono::milliseconds timeout = kLongWait,
                                                                      Capability capability = C::get_device_info) {
    // The sink has to be in place before ask, because the evaluation writes the record into it and
    // the wait amends that same record with the outcome.
    DecisionSink sink = std::make_shared<DecisionSinkCell>();
    DecisionSinkSlot::Scope sink_scope(sink);
    PermissionApprovalRequired required = ask(capability);
    // The page gets its own thread because the wait below blocks this one, which has to do the
    // waiting since the sink was set up here.
    std::thread user(std::forward<Page>(page));
    ApprovalOutcome outcome =
        await_interactive_approval(required.request, std::move(required.receiver), registry, timeout);
    user.join();
    // The pages that discard or reset have removed the request already, so this call also has to
    // accept an id that is no longer registered.
    discard_pending_approval(*registry, required.request.approval_id);
    return {outcome, recorded_trust_decision(sink)};
  }

  // The returned lambda holds this and runs on the user thread, so that thread must be joined
  // before the fixture goes away. The answer has to be accepted, which shows that the request was
  // still open when the user replied.
  auto answer(ApprovalDecision decision) {
    return [this, decision] {
      ApprovalRequest request = next_pending(*registry);
      EXPECT_TRUE(answer_pending_approval(*registry, request.approval_id, decision));
    };
  }
};

TEST_F(InteractiveApproval, TheUsersAnswerEndsTheWait) {
  struct Case {
    ApprovalDecision answer;
    Capability capability;
    ApprovalDecision outcome;
    std::string record;
  };
  // Answer and outcome differ in the last case alone: allow_session for run_command comes back as
  // allow_once, so approving a command does not cover the rest of the session. The record does not
  // tell the two allowing answers apart; both read as user_approval.
  for (Case c : {Case{ApprovalDecision::allow_once, C::get_device_info, ApprovalDecision::allow_once,
                      "ask|guarded|routine|allowed|user_approval"},
                 Case{ApprovalDecision::allow_session, C::get_device_info, ApprovalDecision::allow_session,
                      "ask|guarded|routine|allowed|user_approval"},
                 Case{ApprovalDecision::deny, C::get_device_info, ApprovalDecision::deny,
                      "ask|guarded|routine|denied|user_denial"},
                 Case{ApprovalDecision::allow_session, C::run_command, ApprovalDecision::allow_once,
                      "ask|guarded|unknown|allowed|user_approval"}}) {
    auto [outcome, record] = ask_and_wait(answer(c.answer), kLongWait, c.capability);
    EXPECT_EQ(outcome.kind, ApprovalOutcomeKind::decided);
    EXPECT_EQ(outcome.decision, c.outcome);
    EXPECT_EQ(describe(record), c.record);
    EXPECT_TRUE(list_pending_approvals(*registry).empty());
    EXPECT_TRUE(registry->operation_grants.empty());  // no operation grant outside an operation
  }
}

TEST_F(InteractiveApproval, TimeOutDiscardAndResetEndTheWaitWithoutAnAnswer) {
  // The page does nothing, so the 30 ms run out. The outcome is expired, kept apart from
  // unavailable, which means that the request was taken away.
  auto [expired, expired_record] = ask_and_wait([] {}, kShortWait);
  EXPECT_EQ(expired.kind, ApprovalOutcomeKind::expired);
  EXPECT_EQ(describe(expired_record), "ask|guarded|routine|approval_expired|interactive_approval");
  EXPECT_TRUE(list_pending_approvals(*registry).empty());

  // The time-out is the long one here and in the reset below, so an outcome of unavailable shows
  // that removing the request itself wakes the waiting thread.
  auto [discarded, discarded_record] = ask_and_wait([this] {
    discard_pending_approval(*registry, next_pending(*registry).approval_id);
  });
  EXPECT_EQ(discarded.kind, ApprovalOutcomeKind::unavailable);
  EXPECT_EQ(describe(discarded_record), "ask|guarded|routine|approval_unavailable|interactive_approval");

  auto [reset, reset_record] = ask_and_wait([this] {
    // The result is not needed; the call makes sure that a request is listed before the reset
    // clears the registry.
    next_pending(*registry);
    reset_approval_registry(*registry);
  });
  EXPECT_EQ(reset.kind, ApprovalOutcomeKind::unavailable);
  // The user answers too late: the request is gone.
  EXPECT_FALSE(answer_pending_approval(*registry, "any", ApprovalDecision::allow_once));
}

TEST_F(InteractiveApproval, AnAnswerThatIsThereWhenTheTimeRunsOutCounts) {
  PermissionApprovalRequired required = ask();
  ASSERT_TRUE(answer_pending_approval(*registry, required.request.approval_id, ApprovalDecision::allow_once));
  // With a time-out of zero there is no time to wait, but the receiver already holds the answer.
  // The wait must look for it before reporting expiry, or a user who answers at the last moment
  // would be ignored.
  ApprovalOutcome outcome = await_interactive_approval(required.request, std::move(required.receiver), registry, 0ms);
  EXPECT_EQ(outcome.kind, ApprovalOutcomeKind::decided);
  EXPECT_EQ(outcome.decision, ApprovalDecision::allow_once);
}

// A coordinator stand-in: counts the hooks and answers as told.
struct FakeCoordinator {
  std::atomic<int> waiting_calls = 0;
  std::atomic<int> approved_calls = 0;
  // Stays at -1 until the approved hook runs, which tells a missing call from a call at time 0.
  std::atomic<std::int64_t> approved_at = -1;
  std::vector<Result<ApprovalResumeAnswer>> resume_answers;  // one per approval, in order
  std::optional<std::string> waiting_error;

  ApprovalWaitingHook on_waiting() {
    // The hook holds this, so the coordinator must outlive the approval scope it is handed to. The
    // call is counted before the error is returned, so a failing hook shows up in the count too.
    return [this](ApprovalRequest) -> Result<void> {
      ++waiting_calls;
      if (waiting_error) return fail(*waiting_error);
      return {};
    };
  }
  ApprovalApprovedHook on_approved() {
    return [this](ApprovalRequest, std::int64_t at) -> Result<ApprovalResumeAnswer> {
      approved_at = at;
      // The count before the increment is the index, so the first approval takes answer 0. One
      // approval more than the test planned for makes at throw instead of reading past the end.
      int call = approved_calls++;
      return resume_answers.at(static_cast<std::size_t>(call));
    };
  }
};

TEST_F(InteractiveApproval, InsideAnOperationAnApprovalLeavesAnOperationGrant) {
  // A constant clock gives the approval time an exact value, 7,000, and keeps the operation grant
  // at age zero when it is looked up.
  ScopedUnixClock clock([] { return std::int64_t{7'000}; });
  FakeCoordinator coordinator;
  coordinator.resume_answers = {ApprovalResumeAnswer::proceed};
  auto granted = std::make_shared<GrantedRegistryList>();
  std::string second_evaluation;
  std::string other_request;
  // The operation id and the hooks are not arguments of await_interactive_approval; it gets them
  // from the surrounding approval scope. That is why the question and the wait both have to happen
  // inside this lambda.
  auto scoped = run_in_approval_scope("op-1", nullptr, coordinator.on_waiting(), coordinator.on_approved(), granted, [&] {
    PermissionApprovalRequired required = ask(C::get_device_info, "req-1");
    std::thread user(answer(ApprovalDecision::allow_once));
    ApprovalOutcome outcome = await_interactive_approval(required.request, std::move(required.receiver), registry);
    user.join();
    discard_pending_approval(*registry, required.request.approval_id);
    // Same operation and same request id as the approved call, so the grant left by that approval
    // must settle it without a question. If it asked again, std::get would throw.
    second_evaluation = describe(std::get<PermissionAllowed>(evaluate_tool_permission(*registry, [] {
      ToolPermissionQuery q;
      q.config = default_permission_config();
      q.config.set_policy(C::get_device_info, PermissionPolicy::ask);
      q.request_id = "req-1";
      return q;
    }())));
    PermissionApprovalRequired other = ask(C::get_device_info, "req-2");
    other_request = describe(PermissionDecision(std::move(other)));
    // The request in other was moved into the decision described above, so its id is taken from
    // the pending list. It is the one entry there, because the first request has been discarded.
    discard_pending_approval(*registry, list_pending_approvals(*registry).at(0).approval_id);
    return outcome;
  });
  EXPECT_EQ(scoped.output.kind, ApprovalOutcomeKind::decided);
  EXPECT_EQ(coordinator.waiting_calls, 1);
  EXPECT_EQ(coordinator.approved_calls, 1);
  EXPECT_EQ(coordinator.approved_at, 7'000);
  EXPECT_EQ(second_evaluation, "allowed:operation_grant");
  EXPECT_EQ(other_request, "ask:Device Info");  // another request of the same operation is asked
  EXPECT_EQ(granted->registries.size(), 1u);
  // The approval scope has ended: the operation's grants are gone.
  EXPECT_FALSE(find_operation_grant(*registry, "op-1", "req-1", C::get_device_info, std::nullopt));
  EXPECT_TRUE(list_pending_approvals(*registry).empty());
}

TEST_F(InteractiveApproval, AskAgainPutsAFreshRequestThatLeavesThePendingListWhenTheWaitEnds) {
  struct Case {
    std::string name;
    bool answer_the_fresh_request;
    ApprovalOutcomeKind outcome;
  };
  for (const Case& c : {Case{"answered", true, ApprovalOutcomeKind::decided},
                        Case{"left to expire", false, ApprovalOutcomeKind::expired}}) {
    SCOPED_TRACE(c.name);
    FakeCoordinator coordinator;
    // The first approval is met with ask_again, so the wait registers a fresh request and calls
    // the waiting hook a second time; hence two waiting calls in both cases. The second answer is
    // used just when the fresh request is approved.
    coordinator.resume_answers = {ApprovalResumeAnswer::ask_again, ApprovalResumeAnswer::proceed};
    auto scoped = run_in_approval_scope("op-1", nullptr, coordinator.on_waiting(), coordinator.on_approved(), nullptr,
                                        [&] {
      PermissionApprovalRequired required = ask();
      // The first answer is there before the wait starts; the coordinator then asks again.
      answer_pending_approval(*registry, required.request.approval_id, ApprovalDecision::allow_once);
      // The thread reads required.request while this one moves required.receiver away; they are
      // separate members, so the two do not collide.
      std::thread user([&] {
        if (!c.answer_the_fresh_request) return;
        // No known ids are passed, which works because an answered request has left the pending
        // list. The next one to appear is therefore the fresh one.
        ApprovalRequest fresh = next_pending(*registry);
        EXPECT_NE(fresh.approval_id, required.request.approval_id);
        EXPECT_EQ(fresh.request_id, required.request.request_id);
        answer_pending_approval(*registry, fresh.approval_id, ApprovalDecision::allow_session);
      });
      // The first answer is already there, so the short time-out runs out on the fresh request and
      // not on the first.
      ApprovalOutcome outcome = await_interactive_approval(required.request, std::move(required.receiver), registry,
                                                           c.answer_the_fresh_request ? kLongWait : kShortWait);
      user.join();
      // This removes the first id. The caller is not told the id of the fresh request, so the wait
      // has to clean that one up itself, which the checks for an empty pending list and no
      // responders confirm.
      discard_pending_approval(*registry, required.request.approval_id);
      return outcome;
    });
    EXPECT_EQ(scoped.output.kind, c.outcome);
    EXPECT_EQ(coordinator.waiting_calls, 2);
    EXPECT_TRUE(list_pending_approvals(*registry).empty());
    EXPECT_TRUE(registry->responders.empty());
  }
}

TEST_F(InteractiveApproval, AFailingHookEndsTheWaitAsALifecycleFailure) {
  struct Case {
    std::string name;
    std::optional<std::string> waiting_error;
    std::vector<Result<ApprovalResumeAnswer>> resume_answers;
    bool user_approved;
    std::string error;
  };
  // A failure before the wait leaves user_approved false, while one after the approval sets it, so
  // a caller can tell whether the user had agreed. In both cases the hook's text is kept behind
  // the prefix OPERATION_LIFECYCLE.
  const std::vector<Case> cases = {
      {"before the wait", "OPERATION_NOT_FOUND: Operation 'op-1' not found", {}, false,
       "OPERATION_LIFECYCLE: OPERATION_NOT_FOUND: Operation 'op-1' not found"},
      {"after the approval", std::nullopt, {fail("SCHEDULER_UNAVAILABLE: scheduler lock poisoned")}, true,
       "OPERATION_LIFECYCLE: SCHEDULER_UNAVAILABLE: scheduler lock poisoned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCoordinator coordinator;
    coordinator.waiting_error = c.waiting_error;
    coordinator.resume_answers = c.resume_answers;
    // No sink is set up here, since the approval scope returns the recorded decision next to the
    // output.
    auto scoped = run_in_approval_scope("op-1", nullptr, coordinator.on_waiting(), coordinator.on_approved(), nullptr,
                                        [&] {
      PermissionApprovalRequired required = ask();
      // The answer is given up front in both cases. In the first it lies ready and still does not
      // count, because the waiting hook fails before it is looked at.
      answer_pending_approval(*registry, required.request.approval_id, ApprovalDecision::allow_once);
      ApprovalOutcome outcome = await_interactive_approval(required.request, std::move(required.receiver), registry);
      discard_pending_approval(*registry, required.request.approval_id);
      return outcome;
    });
    EXPECT_EQ(scoped.output.kind, ApprovalOutcomeKind::lifecycle_failed);
    EXPECT_EQ(scoped.output.user_approved, c.user_approved);
    EXPECT_EQ(scoped.output.lifecycle_error, c.error);
    // No amendment: the record keeps "approval_required"; no operation grant is left.
    EXPECT_EQ(describe(scoped.decision), "ask|guarded|routine|approval_required|interactive_approval");
    EXPECT_EQ(coordinator.approved_calls, c.user_approved ? 1 : 0);
    EXPECT_TRUE(registry->operation_grants.empty());
  }
}

TEST_F(InteractiveApproval, ManyCallsWaitAtOnceEachOnItsOwnRequest) {
  constexpr int kCalls = 8;
  // Sized before the threads start, so each thread writes to its own element and nothing is moved
  // under it. The elements are read after the joins.
  std::vector<ApprovalOutcome> outcomes(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.emplace_back([&, i] {
      PermissionApprovalRequired required = ask(C::get_device_info, "req-" + std::to_string(i));
      outcomes[i] = await_interactive_approval(required.request, std::move(required.receiver), registry);
      discard_pending_approval(*registry, required.request.approval_id);
    });
  std::vector<std::string> answered;
  for (int i = 0; i < kCalls; ++i) {
    // Requests appear in whatever order the threads get to run. Passing the ids answered so far
    // keeps the loop from picking the same request twice.
    ApprovalRequest request = next_pending(*registry, answered);
    answered.push_back(request.approval_id);
    // The answer follows the number after "req-" and not the order of arrival: req-4 is allowed
    // and req-5 denied. An answer that reached a call of the other parity would show up in the
    // comparison by index below.
    bool even = std::stoi(request.request_id.substr(4)) % 2 == 0;
    answer_pending_approval(*registry, request.approval_id,
                            even ? ApprovalDecision::allow_once : ApprovalDecision::deny);
  }
  for (auto& call : calls) call.join();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(outcomes[i].kind, ApprovalOutcomeKind::decided);
    EXPECT_EQ(outcomes[i].decision, i % 2 == 0 ? ApprovalDecision::allow_once : ApprovalDecision::deny);
  }
  EXPECT_TRUE(list_pending_approvals(*registry).empty());
}

}  // namespace
}  // namespace tessarune
