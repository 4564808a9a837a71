/*
 * Drives the approval registry through the life of a request: registering makes a pending entry
 * and hands back a one-shot receiver, on which a waiter blocks until the request is settled. An
 * answer delivers a decision, while a discard, a reset or the withdrawal of an operation closes
 * the channel without one; each also takes the entry off the pending list. The receiver's status
 * tells these apart: received, closed, or timed_out while the request still stands. A request made
 * on behalf of a connection is accepted only after that connection was opened and while it is
 * still the open one.
 */
#include "permissions/approval_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "permissions/approval_context.h"
#include "platform/clock.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;

// Registers a plain read request with fixed fields. It takes the value unchecked, so it suits only
// tests in which registration is accepted.
RegisteredApproval register_read(ApprovalRegistry& registry, std::string request_id = "req-1") {
  return register_approval_request(registry, Capability::read_file, "/r/a.txt", GrantScope::filesystem_root("/r"),
                                   std::move(request_id), "octocat", ApprovalDetails{})
      .value();
}

TEST(ApprovalRegistry, RegisterFillsTheRequestAndListsItAsPending) {
  ScopedUnixClock clock([] { return std::int64_t{1'700'000'000'123}; });
  auto registry = create_approval_registry();
  ApprovalDetails details;
  details.diff_preview = "+ line";
  details.added_lines = 1;
  details.timeout_secs = 30;
  auto registered = register_approval_request(*registry, Capability::write_file, "/r/f.txt",
                                              GrantScope::exact_path("/r/f.txt"), "req-9", "octocat", details);
  ASSERT_TRUE(registered);
  const ApprovalRequest& request = registered->request;
  EXPECT_EQ(request.approval_id.size(), 36u);
  // In the 36-character UUID text, index 14 holds the version digit, and 4 marks a random UUID.
  EXPECT_EQ(request.approval_id[14], '4');
  EXPECT_EQ(request.request_id, "req-9");
  EXPECT_EQ(request.capability, Capability::write_file);
  EXPECT_EQ(request.tool_name, "write_file");
  EXPECT_EQ(request.target, "/r/f.txt");
  EXPECT_EQ(request.scope.kind, GrantScopeKind::exact_path);
  EXPECT_EQ(request.requester_login, "octocat");
  EXPECT_EQ(request.diff_preview, "+ line");
  EXPECT_EQ(request.added_lines, 1u);
  // A detail left unset stays absent; it does not become 0.
  EXPECT_EQ(request.removed_lines, std::nullopt);
  EXPECT_EQ(request.timeout_secs, 30u);
  // Nobody passes this flag in: it follows from the capability, true for write_file here and false
  // for the read_file request below.
  EXPECT_TRUE(request.is_mutation);
  EXPECT_EQ(request.created_at, 1'700'000'000'123);

  auto read = register_read(*registry);
  EXPECT_FALSE(read.request.is_mutation);
  EXPECT_NE(read.request.approval_id, request.approval_id);

  auto pending = list_pending_approvals(*registry);
  ASSERT_EQ(pending.size(), 2u);
  std::set<std::string> ids = {pending[0].approval_id, pending[1].approval_id};
  EXPECT_TRUE(ids.contains(request.approval_id));
  EXPECT_TRUE(ids.contains(read.request.approval_id));
}

TEST(ApprovalRegistry, TheFirstAnswerWinsAndReachesTheWaiter) {
  auto registry = create_approval_registry();
  auto registered = register_read(*registry);
  std::optional<ApprovalDecision> received;
  // Starts as a value the test does not expect, so the check below passes only if the waiter
  // really wrote its result.
  OneShotStatus status = OneShotStatus::timed_out;
  // Only the receiver moves into the thread. The request stays in registered, whose approval_id
  // the main thread still needs for its answer.
  std::thread waiter([&, receiver = std::move(registered.receiver)]() mutable {
    status = receiver.wait_for(30s, received);
  });
  // The waiter may not be waiting yet. The channel keeps the decision, so either order of the two
  // threads gives the same result.
  auto first = answer_pending_approval(*registry, registered.request.approval_id, ApprovalDecision::allow_session);
  waiter.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->request.approval_id, registered.request.approval_id);
  EXPECT_EQ(first->decision, ApprovalDecision::allow_session);
  EXPECT_EQ(status, OneShotStatus::received);
  EXPECT_EQ(received, ApprovalDecision::allow_session);

  // The first answer removed the entry, so a second one fails with the same error as an identifier
  // that never existed.
  auto second = answer_pending_approval(*registry, registered.request.approval_id, ApprovalDecision::deny);
  EXPECT_EQ(second.error(), "Approval request not found or already handled");
  EXPECT_TRUE(list_pending_approvals(*registry).empty());
  EXPECT_EQ(answer_pending_approval(*registry, "no-such-id", ApprovalDecision::deny).error(),
            "Approval request not found or already handled");
}

TEST(ApprovalRegistry, ACommandIsNeverGrantedForTheSession) {
  auto registry = create_approval_registry();
  auto registered = register_approval_request(*registry, Capability::run_command, "git status",
                                              GrantScope::directory("/r"), "req-1", "octocat", {})
                        .value();
  // The decision is narrowed, not refused: allow_session goes in, and both the returned answer and
  // the waiter get allow_once.
  auto answered = answer_pending_approval(*registry, registered.request.approval_id, ApprovalDecision::allow_session);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->decision, ApprovalDecision::allow_once);
  std::optional<ApprovalDecision> received;
  // A zero wait is enough, since the answer was sent on this same thread before the receiver is
  // asked.
  EXPECT_EQ(registered.receiver.wait_for(0ms, received), OneShotStatus::received);
  EXPECT_EQ(received, ApprovalDecision::allow_once);
}

TEST(ApprovalRegistry, AnAnswerAfterTheWaiterLeftStillRemovesTheRequest) {
  auto registry = create_approval_registry();
  auto registered = register_read(*registry);
  { auto gone = std::move(registered.receiver); }
  // The receiver was destroyed in the block above, so nobody can get this decision. The answer
  // still succeeds and returns the request.
  auto answered = answer_pending_approval(*registry, registered.request.approval_id, ApprovalDecision::allow_once);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->request.request_id, "req-1");
  EXPECT_TRUE(list_pending_approvals(*registry).empty());
}

TEST(ApprovalRegistry, DiscardClosesTheChannelOfAWaiter) {
  auto registry = create_approval_registry();
  auto registered = register_read(*registry);
  OneShotStatus status = OneShotStatus::timed_out;
  std::thread waiter([&, receiver = std::move(registered.receiver)]() mutable {
    std::optional<ApprovalDecision> received;
    status = receiver.wait_for(30s, received);
  });
  // Without this the waiter would sit out its 30 seconds. Closing the channel wakes it with closed
  // and no decision, which a caller must not mistake for a deny.
  discard_pending_approval(*registry, registered.request.approval_id);
  waiter.join();
  EXPECT_EQ(status, OneShotStatus::closed);
  EXPECT_TRUE(list_pending_approvals(*registry).empty());
  discard_pending_approval(*registry, registered.request.approval_id);  // unknown now: ignored
  EXPECT_EQ(answer_pending_approval(*registry, registered.request.approval_id, ApprovalDecision::allow_once).error(),
            "Approval request not found or already handled");
}

TEST(ApprovalRegistry, ReissueKeepsEveryFieldButTheIdentifierAndTime) {
  std::int64_t now = 1000;
  // The clock reads now by reference, so assigning to now later moves the time for the calls that
  // follow.
  ScopedUnixClock clock([&] { return now; });
  auto registry = create_approval_registry();
  ApprovalDetails details;
  details.command_line = "cargo test";
  details.binary_inode = 77;
  auto first = register_approval_request(*registry, Capability::run_command, "cargo test",
                                         GrantScope::directory("/r"), "req-3", "octocat", details)
                   .value();
  now = 5000;
  auto again = reissue_approval_request(*registry, first.request).value();
  EXPECT_NE(again.request.approval_id, first.request.approval_id);
  EXPECT_EQ(again.request.created_at, 5000);
  // Copies the first request and takes over the two fields that may differ. Comparing the
  // serialized forms then covers all fields that are written out, without naming them one by one.
  ApprovalRequest expected = first.request;
  expected.approval_id = again.request.approval_id;
  expected.created_at = 5000;
  EXPECT_EQ(serialize_approval_request(again.request).value(), serialize_approval_request(expected).value());
  EXPECT_EQ(list_pending_approvals(*registry).size(), 2u);  // the earlier entry is untouched

  std::optional<ApprovalDecision> received;
  answer_pending_approval(*registry, again.request.approval_id, ApprovalDecision::deny);
  EXPECT_EQ(again.receiver.wait_for(0ms, received), OneShotStatus::received);
  // Each issue has its own channel: the deny reaches the new receiver only, and the first one
  // times out because its request is still pending, not closed.
  EXPECT_EQ(first.receiver.wait_for(0ms, received), OneShotStatus::timed_out);
}

TEST(ApprovalRegistry, ResetEndsEveryWaiterAndEmptiesEverything) {
  auto registry = create_approval_registry();
  std::vector<RegisteredApproval> registered;
  for (int i = 0; i < 3; ++i) registered.push_back(register_read(*registry, "req-" + std::to_string(i)));
  // Each thread writes only its own element, and the vector is read after all joins, so no lock is
  // needed.
  std::vector<OneShotStatus> statuses(3, OneShotStatus::timed_out);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&, i, receiver = std::move(registered[i].receiver)]() mutable {
      std::optional<ApprovalDecision> received;
      statuses[i] = receiver.wait_for(30s, received);
    });
  {
    // The grant list is guarded by grants_mutex. The enclosing braces release it before the reset
    // is called.
    std::lock_guard lock(registry->grants_mutex);
    registry->operation_grants.push_back(OperationGrant{GrantScope::device(), "op", "req", 0, Capability::read_file});
  }
  // Some waiters may not have begun to wait yet; they must find the channel closed all the same.
  reset_approval_registry(*registry);
  for (auto& waiter : waiters) waiter.join();
  for (OneShotStatus status : statuses) EXPECT_EQ(status, OneShotStatus::closed);
  EXPECT_TRUE(list_pending_approvals(*registry).empty());
  EXPECT_TRUE(registry->operation_grants.empty());
  EXPECT_TRUE(registry->responders.empty());
  reset_approval_registry(*registry);  // harmless again
  // Moving the receivers out left the requests in registered intact, so the old identifier can
  // still be tried.
  EXPECT_EQ(answer_pending_approval(*registry, registered[0].request.approval_id, ApprovalDecision::deny).error(),
            "Approval request not found or already handled");
}

TEST(ApprovalRegistry, ThePendingListCanAlwaysBeWrittenForThePage) {
  auto registry = create_approval_registry();
  std::filesystem::path odd("/r/caf\xE9.txt");  // Latin-1 byte: no valid UTF-8
  auto registered = register_approval_request(*registry, Capability::write_file, "/r/caf\xEF\xBF\xBD.txt",
                                              GrantScope::exact_path(odd), "req-1", "octocat", {})
                        .value();
  EXPECT_EQ(registered.request.scope.path, odd);  // the registry keeps the exact path
  auto pending = list_pending_approvals(*registry);
  ASSERT_EQ(pending.size(), 1u);
  // The listed copy has the invalid byte replaced by U+FFFD, so it can be serialized; the path
  // held in the registry is not changed by this.
  EXPECT_EQ(pending[0].scope.path.native(), "/r/caf\xEF\xBF\xBD.txt");
  EXPECT_TRUE(serialize_approval_request(pending[0]));
}

TEST(ApprovalRegistry, ConcurrentAnswersDiscardsAndRegistrationsStayConsistent) {
  auto registry = create_approval_registry();
  constexpr int kRequests = 64;
  std::vector<RegisteredApproval> registered;
  for (int i = 0; i < kRequests; ++i) registered.push_back(register_read(*registry, "req-" + std::to_string(i)));
  std::atomic<int> answered = 0;
  // Answers run from the first request up while discards run from the last one down, so each
  // thread wins some requests and they collide somewhere between, at a point that differs from run
  // to run.
  std::thread answerer([&] {
    for (int i = 0; i < kRequests; ++i)
      if (answer_pending_approval(*registry, registered[i].request.approval_id, ApprovalDecision::allow_once))
        ++answered;
  });
  std::thread discarder([&] {
    for (int i = kRequests - 1; i >= 0; --i) discard_pending_approval(*registry, registered[i].request.approval_id);
  });
  std::thread lister([&] {
    for (int i = 0; i < kRequests; ++i) (void)list_pending_approvals(*registry);
  });
  answerer.join();
  discarder.join();
  lister.join();
  // The discarder visits every identifier, so nothing may be left however the races went.
  EXPECT_TRUE(list_pending_approvals(*registry).empty());
  EXPECT_TRUE(registry->responders.empty());
  int received = 0;
  for (auto& r : registered) {
    std::optional<ApprovalDecision> value;
    if (r.receiver.wait_for(0ms, value) == OneShotStatus::received) ++received;
  }
  // At most one value can arrive per successful answer: with 40 answers counted, 40 or fewer
  // receivers may hold one.
  EXPECT_LE(received, answered.load());  // an answer racing a discard may find the channel gone
}

TEST(ApprovalRegistry, PendingRequestsAreListedOldestFirst) {
  auto registry = create_approval_registry();
  std::vector<std::string> registered;
  for (int i = 0; i < 24; ++i) registered.push_back(register_read(*registry, "req-" + std::to_string(i)).request.approval_id);
  // Takes one out of the middle before a late registration: 24 less 1 plus 1 leaves 24, and the
  // late one must come last, not fill the gap.
  discard_pending_approval(*registry, registered[5]);
  registered.erase(registered.begin() + 5);
  registered.push_back(register_read(*registry, "req-late").request.approval_id);
  std::vector<std::string> listed;
  for (const ApprovalRequest& request : list_pending_approvals(*registry)) listed.push_back(request.approval_id);
  EXPECT_EQ(listed, registered) << "the cards keep their places";
}

// A request task asks on behalf of its connection: only while that connection is the
// open one, never after it ended, and what it leaves can be withdrawn with its
// operation.
TEST(ApprovalRegistry, RequestsAskOnlyWhileTheirConnectionIsOpen) {
  auto registry = create_approval_registry();
  open_approval_connection(*registry, 7);
  {
    // The connection is not an argument of the registration; it is taken from this slot for as
    // long as the scope lives.
    RequestConnectionSlot::Scope connection(RequestConnection{7});
    auto asked = register_approval_request(*registry, Capability::read_file, "/r/a", GrantScope::device(), "req-1",
                                           "octocat", {});
    ASSERT_TRUE(asked);
    auto answered = answer_pending_approval(*registry, asked->request.approval_id, ApprovalDecision::allow_session);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->generation, 7u) << "a grant made of the answer belongs to connection 7";

    reset_approval_registry(*registry);  // the connection ends
    // The slot still names connection 7, but the reset has closed it, so the request is refused at
    // once and leaves neither a pending entry nor a responder.
    auto late = register_approval_request(*registry, Capability::read_file, "/r/a", GrantScope::device(), "req-2",
                                          "octocat", {});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "CONNECTION_CLOSED: The connection this request came on has ended");
    EXPECT_TRUE(list_pending_approvals(*registry).empty());
    EXPECT_TRUE(registry->responders.empty());
  }
  open_approval_connection(*registry, 8);
  {
    // Having some connection open is not enough: a task of connection 7 must not ask through
    // connection 8.
    RequestConnectionSlot::Scope connection(RequestConnection{7});
    EXPECT_FALSE(register_approval_request(*registry, Capability::read_file, "/r/a", GrantScope::device(), "req-3",
                                           "octocat", {}))
        << "a newer connection is open";
  }
  // Outside any connection (no request task) nothing is checked.
  EXPECT_TRUE(register_read(*registry, "req-4").request.approval_id.size() == 36u);
}

TEST(ApprovalRegistry, AnEndedOperationsRequestsAreWithdrawn) {
  auto registry = create_approval_registry();
  auto other = register_read(*registry, "req-other");
  std::optional<RegisteredApproval> mine;
  {
    // A request registered inside this scope is tied to op-1. The one registered before it has no
    // operation, so the withdrawal below must leave it pending.
    ApprovalContextSlot::Scope context(OperationApprovalContext{.operation_id = "op-1"});
    mine = register_read(*registry, "req-1");
  }
  discard_operation_approvals(*registry, "op-1");
  std::optional<ApprovalDecision> value;
  EXPECT_EQ(mine->receiver.wait_for(0ms, value), OneShotStatus::closed) << "its waiter stops waiting";
  auto pending = list_pending_approvals(*registry);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].approval_id, other.request.approval_id);
}

TEST(ApprovalDecisionText, ParsesWithoutRegardToCase) {
  struct Case {
    std::string_view text;
    std::optional<ApprovalDecision> expected;
  };
  // Case is ignored but nothing else is: "allow" is no accepted short form, and the leading space
  // in " deny" is not trimmed.
  for (const Case& c : {Case{"allow_once", ApprovalDecision::allow_once},
                        Case{"ALLOW_SESSION", ApprovalDecision::allow_session}, Case{"Deny", ApprovalDecision::deny},
                        Case{"allow", std::nullopt}, Case{" deny", std::nullopt}, Case{"", std::nullopt}})
    EXPECT_EQ(parse_approval_decision(c.text), c.expected) << c.text;
  EXPECT_EQ(approval_decision_text(ApprovalDecision::allow_session), "allow_session");
}

}  // namespace
}  // namespace tessarune
