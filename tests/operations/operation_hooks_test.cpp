// The coordinator's lifecycle hooks and cancel on a real operations store.

#include "operations/operation_hooks.h"
#include "operations/operation_task.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "harness/harness_commits.h"
#include "operations/executor/terminal_classification.h"
#include "operations/operation_test_support.h"
#include "operations/outbound/outbound_queue.h"
#include "platform/clock.h"

namespace tessarune::test {
namespace {

using namespace std::chrono_literals;
using enum OperationState;

// When the tests' approvals are given, on a clock of their own.
constexpr std::int64_t kApprovedAt = 1'700'000'000'000;

// Records every state message, for tests to wait on.
class RecordingSink {
 public:
  // The returned function keeps a pointer to this object, so the recorder must outlive every call
  // made through it. Tests that run an operation on another thread therefore join it, through its
  // future, before they end.
  OperationStatusSink sink() {
    return [this](const OperationStateMessage& message) {
      {
        // The lock covers only the append. Waiters are notified after it is released, so a woken
        // one can take the mutex at once.
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
      }
      changed_.notify_all();
    };
  }
  // Returns a copy made under the lock, so a test can walk the list while another thread is still
  // reporting. A later message shows only in a new call.
  std::vector<OperationStateMessage> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Takes no lock itself: messages() takes it, and the mutex is not recursive, so holding it here
  // as well would deadlock.
  std::vector<OperationState> states() const {
    std::vector<OperationState> out;
    for (const OperationStateMessage& message : messages()) out.push_back(message.state);
    return out;
  }
  // Counts all messages since the recorder was made, not those that arrive after the call. The
  // predicate is checked before sleeping, so a count already reached returns true at once; false
  // means 20 seconds went by without it.
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return messages_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<OperationStateMessage> messages_;
};

// Gives each test a coordinator over the fixture's store and one shared recorder. The base set-up
// runs first because the coordinator is built on store_.
class OperationHooks : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The short resume window lets a test outlast it by moving a clock 151 ms on. Tests that must
    // not meet its end date the approval 60 seconds ahead instead.
    coordinator_ = build_operation_coordinator(store_, CoordinatorTimings{.approval_resume_window = 150ms});
  }

  // An operation in `state`, moved there through the state machine.
  void make(const std::string& id, OperationState state, const std::string& action = "read_file") {
    // Walks the new row through allowed moves rather than writing the state directly. For example,
    // completed goes created, queued, running at time 2000 and is then finished at 3000.
    NewOperation operation = new_operation(id, "req-" + id);
    operation.action = action;
    create(operation);
    std::vector<OperationState> road;
    switch (state) {
      case created: break;
      case queued: road = {queued}; break;
      case waiting_approval: road = {queued, waiting_approval}; break;
      case approved: road = {queued, waiting_approval, approved}; break;
      case running: road = {queued, running}; break;
      // The terminal states come here: they pass through running first, and the finish below takes
      // them to their end. That holds for cancelled too, so such a row has been running before.
      default: road = {queued, running}; break;
    }
    OperationState at = created;
    for (OperationState next : road) {
      move(id, at, next, 2000);
      at = next;
    }
    if (is_terminal_operation_state(state)) finish(id, state, 3000);
  }

  // Four other operations holding every slot.
  void fill_slots() {
    // Each holder has a key of its own, such as "file:/busy-0", so none blocks another by resource
    // and a later refusal for key_ comes from the slot limit alone. The holders exist only in the
    // scheduler; no rows are stored for them. A failed assertion returns from this helper, not
    // from the test that called it.
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(attempt_admission(*coordinator_, "busy-" + std::to_string(i), key_of("busy-" + std::to_string(i)))
                      ->is_admitted());
  }
  static ResourceKey key_of(const std::string& name) { return {"file:/" + name, true}; }
  // Copies the scheduler inside run(), so the answer is a snapshot. Tests call this again after
  // each step instead of keeping a copy, which would not follow later changes.
  OperationScheduler scheduler() {
    return *coordinator_->scheduler().run([](OperationScheduler& s) { return s; });
  }
  // Reads the stored row, not what was reported to a sink. It dereferences without a check, so the
  // id must be one the test has created.
  OperationState state_of(const std::string& id) { return (*store_->get_operation(id))->state; }

  SharedOperationCoordinator coordinator_;
  RecordingSink sink_;
  const ResourceKey key_{"file:/k", true};
};

// An operation that held a slot has its end queued for the Worker before the slot
// goes: the one that its resource lets in next is woken only after that, so nothing
// it reports can reach the Worker first.
TEST_F(OperationHooks, AnOperationsEndIsQueuedBeforeItsSlotLetsTheNextOneIn) {
  auto [outbound, received] = OutboundQueue::make([] {});
  // Read before the create, so that a change arriving between the create and the start of the task
  // cannot already be counted in the starting value.
  const std::uint64_t before = coordinator_->outside_changes();
  Result<OperationCreateOutcome> created = store_->create_operation(new_operation("op-a", "req-op-a"), 2000);
  ASSERT_TRUE(created && created->queued);
  ASSERT_TRUE(attempt_admission(*coordinator_, "op-a", key_)->is_admitted());
  // The next one waits for the same resource, and looks at what was queued the
  // moment it is woken.
  AdmissionTicket ticket = take_admission_ticket(*coordinator_, "op-c");
  // Only one of the four slots is taken here, so the refusal comes from the shared key_. That
  // makes op-a's release the event op-c is waiting for.
  ASSERT_FALSE(attempt_admission(*coordinator_, "op-c", key_)->is_admitted());
  // The pair is built after the wait, so it records whether the queue was empty at the moment of
  // waking. Reading the queue later, on the test's thread, would prove nothing about the order.
  auto next = std::async(std::launch::async, [&, ticket]() mutable {
    const bool woken = ticket.wait_until(std::chrono::steady_clock::now() + 20s);
    return std::make_pair(woken, !received.empty());
  });

  ExecutorSeam seam;
  seam.run_action = [&](const PageEventsHandle&, const OperationsContext&, const std::string& request_id,
                        const std::string&, const std::optional<std::string>&, const std::optional<JsonValue>&) {
    // The action itself moves the operation to running, since it is still queued when the seam is
    // called. EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_TRUE(begin_authorized_execution(*coordinator_, "op-a", key_, sink_.sink()));
    return JsonValue{{"type", "result"}, {"request_id", request_id}, {"ok", true}, {"result", JsonValue::object()}};
  };
  // This seam starts out empty instead of from default_executor_seam(), so the classifier has to
  // be set by hand.
  seam.classify_error = classify_terminal_error;
  OperationTaskRequest request{.coordinator = coordinator_,
                               .outbound = outbound,
                               .operation_id = "op-a",
                               .request_id = "req-op-a",
                               .action = "read_file",
                               .resource_key = key_,
                               .seam = seam,
                               .queued = *created->queued,
                               .outside_changes_before_queued = before};
  // As at the start of its task: no mark of an earlier test's commits on this thread.
  forget_harness_flush_mark();
  Result<DispatchedOutcome> outcome = execute_dispatched_operation(request, sink_.sink());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->record.state, completed);
  EXPECT_TRUE(outcome->reported) << "its task is not to queue it again";
  const auto [woken, queued_then] = next.get();
  EXPECT_TRUE(woken);
  EXPECT_TRUE(queued_then) << "the next one was let in before the end was queued";
  // What was queued is that end (once its finish is flushed).
  std::optional<std::string> text;
  // Polls for at most 2000 rounds of 5 ms, about 10 seconds, because the queue can hold a message
  // it does not yet give out. The loop stops as soon as a text is popped.
  for (int i = 0; i < 2000 && !text; ++i, std::this_thread::sleep_for(5ms)) text = received.try_pop();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(R"({"type":"operation_terminal","protocol_version":1,"operation_id":"op-a",)")) << *text;
  // Exactly one message was queued: a second one would mean that the end was reported twice.
  EXPECT_TRUE(received.empty());
}

// The intake queues a new operation in the commit that creates it; a cancel that
// follows at once is written before the task's first try for a slot.
TEST_F(OperationHooks, ACancelBeforeTheTasksFirstRefusalEndsItWithoutReportingQueued) {
  // With every slot taken, a task that overlooked the cancel would have to wait. That is what
  // makes ending at once a meaningful check.
  fill_slots();
  const std::uint64_t before = coordinator_->outside_changes();
  Result<OperationCreateOutcome> created = store_->create_operation(new_operation("op", "req-op"), 2000);
  ASSERT_TRUE(created && created->queued);
  ASSERT_EQ(cancel_operation(*coordinator_, "op").value().state, cancelled);

  OperationTaskRequest request{.coordinator = coordinator_,
                               .operation_id = "op",
                               .request_id = "req-op",
                               .action = "read_file",
                               .resource_key = key_,
                               .queued = *created->queued,
                               .outside_changes_before_queued = before};
  auto task = std::async(std::launch::async, [&] { return execute_dispatched_operation(request, sink_.sink()); });
  const bool ended_at_once = task.wait_for(10s) == std::future_status::ready;
  // Frees the slots whatever the result, so that a task wrongly waiting for one can go on. Without
  // this, a failure would leave task.get() blocked instead of reporting.
  for (int i = 0; i < 4; ++i) release_operation_slot(*coordinator_, "busy-" + std::to_string(i));
  EXPECT_TRUE(ended_at_once) << "it waited for a slot although cancelled";
  Result<DispatchedOutcome> outcome = task.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->record.state, cancelled);
  EXPECT_EQ(outcome->purge_at, std::nullopt) << "the cancel finished it, not the task";
  EXPECT_TRUE(sink_.messages().empty()) << "no queued state after the cancel";
  EXPECT_TRUE(scheduler().waiting.empty());
}

TEST_F(OperationHooks, BeginMovesAnAdmittedOperationToRunningOnce) {
  struct Case {
    OperationState state;
    std::string error;  // after the operation id; empty: success
  };
  // Running counts as success so that a repeated begin does no harm. States from before the
  // approval or the queue are refused, and a finished operation gets an error code of its own.
  const std::vector<Case> cases = {
      {queued, ""},
      {approved, ""},
      {running, ""},
      {created, "' cannot begin authorized execution from created"},
      {waiting_approval, "' cannot begin authorized execution from waiting_approval"},
      {cancelled, "' became terminal before authorized execution"},
  };
  // The same, whatever state the caller saw last: one seen at admission (queued) may
  // since have moved on, and only the stored state decides.
  for (std::optional<OperationState> likely : {std::optional<OperationState>(), std::optional(queued)}) {
    for (const Case& c : cases) {
      // The suffix keeps the second pass from creating the same ids again in the one store, which
      // both passes share.
      const std::string id = std::string(operation_state_text(c.state)) + (likely ? "-seen-queued" : "");
      SCOPED_TRACE(id);
      make(id, c.state);
      RecordingSink sink;
      Result<void> begun = begin_authorized_execution(*coordinator_, id, key_, sink.sink(), likely);
      if (c.error.empty()) {
        ASSERT_TRUE(begun) << begun.error();
        EXPECT_EQ(state_of(id), running);
        EXPECT_TRUE((*store_->get_operation(id))->started_at.has_value());
        // An operation that was already running sends no second running message. The sink is new
        // for each case, so this compares the messages of this call alone.
        EXPECT_EQ(sink.states(), c.state == running ? std::vector<OperationState>{} : std::vector{running});
      } else {
        const std::string code = c.state == cancelled ? "OPERATION_TERMINAL" : "INVALID_AUTHORIZED_STATE";
        // The expected text is put together from code, id and tail. The created case gives
        // "INVALID_AUTHORIZED_STATE: Operation 'created' cannot begin authorized execution from
        // created".
        EXPECT_EQ(begun.error(), code + ": Operation '" + id + c.error);
        EXPECT_TRUE(sink.messages().empty());
      }
    }
  }
}

TEST_F(OperationHooks, WaitingForApprovalGivesTheSlotBack) {
  make("op", queued);
  ASSERT_TRUE(attempt_admission(*coordinator_, "op", key_)->is_admitted());
  ASSERT_TRUE(wait_for_approval(*coordinator_, "op", key_, sink_.sink()));
  EXPECT_EQ(state_of("op"), waiting_approval);
  EXPECT_TRUE(scheduler().running.empty());
  // The operation holds no slot by now, so this call has none to give back. It succeeds all the
  // same and reports the state again, which is why two messages are expected.
  ASSERT_TRUE(wait_for_approval(*coordinator_, "op", key_, sink_.sink())) << "waiting again is no error";
  EXPECT_EQ(sink_.states(), (std::vector{waiting_approval, waiting_approval}));
  EXPECT_EQ(sink_.messages()[0].resource_key, "file:/k");
  EXPECT_EQ(sink_.messages()[0].side_effect_state, SideEffectState::none);

  make("running-op", running);
  EXPECT_EQ(wait_for_approval(*coordinator_, "running-op", key_, sink_.sink()).error(),
            "INVALID_APPROVAL_STATE: Operation 'running-op' cannot wait for approval from running");
  make("done", completed);
  EXPECT_EQ(wait_for_approval(*coordinator_, "done", key_, sink_.sink()).error(),
            "OPERATION_TERMINAL: Operation 'done' became terminal while awaiting approval");
  EXPECT_EQ(wait_for_approval(*coordinator_, "nobody", key_, sink_.sink()).error(),
            "OPERATION_NOT_FOUND: Operation 'nobody' not found");
}

TEST_F(OperationHooks, AResumeWithAFreeSlotRunsAtOnce) {
  // The clock stands still: however long the store's writes take, the approval is
  // as fresh as when it was given.
  ScopedUnixClock clock([] { return kApprovedAt; });
  make("op", waiting_approval);
  Result<bool> resumed = resume_after_approval(*coordinator_, "op", key_, kApprovedAt, sink_.sink());
  ASSERT_TRUE(resumed) << resumed.error();
  // False means that the operation may go on and is now running. True means that it is back in
  // waiting_approval and the user must be asked again.
  EXPECT_FALSE(*resumed);
  // With a slot free, no queued message comes between approved and running.
  EXPECT_EQ(sink_.states(), (std::vector{approved, running}));
  EXPECT_EQ(state_of("op"), running);
  EXPECT_EQ(scheduler().running.count("op"), 1u);
}

TEST_F(OperationHooks, AStaleApprovalIsPutToTheUserAgainWithoutAnAdmission) {
  make("op", waiting_approval);
  // The approval is 61,000 ms old and the window is 150 ms, so it ended long before the call,
  // although every slot is free.
  Result<bool> resumed = resume_after_approval(*coordinator_, "op", key_, unix_millis_now() - 61'000, sink_.sink());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_TRUE(*resumed);
  EXPECT_EQ(sink_.states(), (std::vector{approved, waiting_approval}));
  EXPECT_EQ(state_of("op"), waiting_approval);
  EXPECT_TRUE(scheduler().running.empty());
  EXPECT_TRUE(scheduler().waiting.empty());
}

TEST_F(OperationHooks, AResumeWaitsQueuedUntilARelease) {
  fill_slots();
  make("op", waiting_approval);
  auto resumed = std::async(std::launch::async, [&] {
    return resume_after_approval(*coordinator_, "op", key_, unix_millis_now() + 60'000, sink_.sink());
  });
  // The first message is approved and the second queued. Once the second is there, the resume has
  // been refused a slot, so the release below is what lets it run.
  ASSERT_TRUE(sink_.wait_for_count(2));
  OperationStateMessage queued_message = sink_.messages()[1];
  EXPECT_EQ(queued_message.state, queued);
  EXPECT_EQ(queued_message.queue_reason, "device_concurrency_limit");
  // No operation is named as the blocker, because the busy ones hold other resources and only the
  // number of slots stands in the way.
  EXPECT_EQ(queued_message.blocked_by_operation_id, std::nullopt);
  EXPECT_EQ(queued_message.resource_key, "file:/k");

  release_operation_slot(*coordinator_, "busy-0");
  Result<bool> answer = resumed.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(*answer);
  EXPECT_EQ(sink_.states().back(), running);
  EXPECT_EQ(state_of("op"), running);
}

TEST_F(OperationHooks, AResumeWithoutASlotInTheWindowAsksAgain) {
  // Atomic because the test moves the time while the resuming thread reads it. It is declared
  // before the clock that refers to it, so it is destroyed after that clock.
  std::atomic<std::int64_t> now = kApprovedAt;
  ScopedUnixClock clock([&] { return now.load(); });
  fill_slots();
  make("op", waiting_approval);
  auto resuming = std::async(std::launch::async, [&] {
    return resume_after_approval(*coordinator_, "op", key_, kApprovedAt, sink_.sink());
  });
  // It waits queued for a slot; then the window passes.
  const bool waited_queued = sink_.wait_for_count(2);
  EXPECT_TRUE(waited_queued);
  if (waited_queued) EXPECT_EQ(sink_.states()[1], queued);
  // The window runs from the approval to kApprovedAt + 150, so this is one millisecond past its
  // end.
  now = kApprovedAt + 151;
  const bool asked_again = resuming.wait_for(20s) == std::future_status::ready;
  if (!asked_again)  // a slot lets a resume that missed the window's end go
    for (int i = 0; i < 4; ++i) release_operation_slot(*coordinator_, "busy-" + std::to_string(i));
  Result<bool> resumed = resuming.get();
  ASSERT_TRUE(asked_again) << "the resume went on waiting after its window";
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_TRUE(*resumed);
  std::vector<OperationState> states = sink_.states();
  // At least approved, queued and waiting_approval. Only the first and last are fixed below, so a
  // repeated queued message in between is allowed.
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), approved);
  EXPECT_EQ(states.back(), waiting_approval);
  EXPECT_EQ(state_of("op"), waiting_approval);
  EXPECT_TRUE(scheduler().waiting.empty()) << "an operation waiting for the user waits for no slot";
}

TEST_F(OperationHooks, AnOperationCancelledWhileItWaitedForASlotEndsTheResume) {
  fill_slots();
  make("op", waiting_approval);
  auto resumed = std::async(std::launch::async, [&] {
    return resume_after_approval(*coordinator_, "op", key_, unix_millis_now() + 60'000, sink_.sink());
  });
  ASSERT_TRUE(sink_.wait_for_count(2));
  Result<OperationRecord> cancelled = cancel_operation(*coordinator_, "op");
  ASSERT_TRUE(cancelled) << cancelled.error();
  // The enumerator is qualified because the local variable of the same name hides the one brought
  // in by using enum.
  EXPECT_EQ(cancelled->state, OperationState::cancelled);

  // A release of nothing wakes the resume while every slot is still taken.
  release_operation_slot(*coordinator_, "nobody");
  Result<bool> answer = resumed.get();
  EXPECT_EQ(answer.error(), "OPERATION_TERMINAL: Operation 'op' became terminal after approval");
  // The four busy operations still hold their slots, so the resume ended by finding the cancelled
  // state and not by being admitted.
  EXPECT_EQ(scheduler().running.size(), 4u);
  EXPECT_EQ(scheduler().running.count("op"), 0u);
  EXPECT_TRUE(scheduler().waiting.empty());
  EXPECT_EQ(sink_.states().back(), queued) << "it was not put back to the user";
}

TEST_F(OperationHooks, ResumeRefusesOperationsThatWereNeverAsked) {
  make("op", running);
  EXPECT_EQ(resume_after_approval(*coordinator_, "op", key_, unix_millis_now(), sink_.sink()).error(),
            "INVALID_APPROVAL_STATE: Operation 'op' cannot resume from running");
  make("done", failed);
  EXPECT_EQ(resume_after_approval(*coordinator_, "done", key_, unix_millis_now(), sink_.sink()).error(),
            "OPERATION_TERMINAL: Operation 'done' became terminal after approval");
  make("q", queued);
  ASSERT_TRUE(resume_after_approval(*coordinator_, "q", key_, unix_millis_now(), sink_.sink()));
  // The sink is shared by the three calls, so a single running message also shows that the two
  // refused resumes reported nothing.
  EXPECT_EQ(sink_.states(), std::vector{running}) << "a queued operation gets no approved message";
}

TEST_F(OperationHooks, CancelActsByTheOperationsState) {
  make("done", completed);
  EXPECT_EQ(cancel_operation(*coordinator_, "done")->state, completed);
  make("q", queued);
  Result<OperationRecord> cancelled = cancel_operation(*coordinator_, "q");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->state, OperationState::cancelled);
  EXPECT_EQ(cancelled->error_json, R"({"code":"CANCELLED","message":"Operation was cancelled before execution"})");
  EXPECT_EQ(cancel_operation(*coordinator_, "nobody").error(), "OPERATION_NOT_FOUND: Operation 'nobody' not found");

  make("cmd", running, "run_command");
  CancellationToken token;
  // The returned guard must be kept in a variable: the registration lasts only as long as it does,
  // and cancel reaches the token through it.
  auto registration = register_operation(coordinator_->cancellations(), "cmd", token);
  ASSERT_TRUE(registration);
  // The ticket is taken before the cancel and marks the point from which a wake counts. Waiting
  // with a deadline of now then asks, without blocking, whether one has come since.
  std::uint64_t ticket = token.cancel_signal->ticket();
  EXPECT_EQ(cancel_operation(*coordinator_, "cmd")->state, running);
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(token.cancel_signal->wait_until(ticket, std::chrono::steady_clock::now()));
  ticket = token.cancel_signal->ticket();
  EXPECT_EQ(cancel_operation(*coordinator_, "cmd")->state, running);
  EXPECT_FALSE(token.cancel_signal->wait_until(ticket, std::chrono::steady_clock::now())) << "only the first wakes";

  make("open", running, "write_file");
  make("committed", running, "patch_file");
  MutationBoundary open = make_mutation_boundary();
  MutationBoundary committed = make_mutation_boundary();
  // The boundary holds its state as a plain byte, hence the casts. Setting it to committed stands
  // for a change that has already been made.
  committed->store(static_cast<std::uint8_t>(MutationBoundaryState::committed));
  auto open_registration = register_operation(coordinator_->mutation_boundaries(), "open", open);
  auto committed_registration = register_operation(coordinator_->mutation_boundaries(), "committed", committed);
  EXPECT_EQ(cancel_operation(*coordinator_, "open")->state, running);
  EXPECT_EQ(cancel_operation(*coordinator_, "committed")->state, running);
  // A cancel only marks a boundary that is still open. One already committed keeps its state,
  // because the change can no longer be stopped; both records stay running.
  EXPECT_EQ(open->load(), static_cast<std::uint8_t>(MutationBoundaryState::cancel_requested));
  EXPECT_EQ(committed->load(), static_cast<std::uint8_t>(MutationBoundaryState::committed));

  committed_registration.reset();
  // Only "open" remains registered. If the map could not be reached, value_or(false) makes that a
  // failure too.
  EXPECT_TRUE(coordinator_->mutation_boundaries()->run([](auto& map) { return map.size() == 1; }).value_or(false))
      << "a registration is removed when its guard goes";
}

// The task moves its admitted operation to running between the cancel's first look
// (queued) and its cancel in the store: the cancel must then reach the running
// command, not be refused as too late with the command left running.
TEST_F(OperationHooks, ACancelThatMeetsTheMoveToRunningSignalsTheRunningCommand) {
  make("cmd", queued, "run_command");
  CancellationToken token;  // registered by the task before it starts to run
  auto registration = register_operation(coordinator_->cancellations(), "cmd", token);
  ASSERT_TRUE(registration);

  // The move is made on the other connection just as the store's connection opens
  // its first transaction, which is where the cancel decides.
  struct Race {
    // The trace callback is a plain C function and can capture nothing, so what it needs travels
    // through this struct as the context pointer.
    SqliteConnection* other;
    bool moved = false;
  } race{&raw()};
  auto on_statement = [](unsigned, void* context, void*, void* sql) -> int {
    auto* race = static_cast<Race*>(context);
    // SQLite calls this as a statement starts, before BEGIN has taken any lock, so the other
    // connection can still write. The flag is set first and limits the move to the first BEGIN.
    if (!race->moved && std::string_view(static_cast<const char*>(sql)).starts_with("BEGIN")) {
      race->moved = true;
      exec(*race->other, "UPDATE operations SET state = 'running', started_at = 2500 WHERE operation_id = 'cmd'");
    }
    return 0;
  };
  auto trace = [&](bool on) {
    (void)connection_->run([&](SqliteConnection& db) {
      // A zero mask with a null callback turns tracing off. The unary plus turns the captureless
      // lambda into the function pointer that the C interface takes.
      sqlite3_trace_v2(db.handle(), on ? SQLITE_TRACE_STMT : 0, on ? +on_statement : nullptr, &race);
    });
  };
  trace(true);
  Result<OperationRecord> answered = cancel_operation(*coordinator_, "cmd");
  // Must come before the test returns: race is a local variable, and the fixture's connection
  // lives on after it.
  trace(false);

  // Proves that the move really happened inside the cancel. Without it, the checks below could
  // pass or fail for an ordinary cancel of a queued operation.
  ASSERT_TRUE(race.moved);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->state, running) << "the running record; the cancel takes effect through the token";
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(state_of("cmd"), running);
}

}  // namespace
}  // namespace tessarune::test
