/*
 * Exercises the queue that carries outbound texts from many senders to one receiver, together with
 * the doorbell that tells the reader when to look. A plain push may leave at once, a watched push
 * lets its sender learn whether the text was really written, and a push with a flush mark stays
 * back until the commit flusher has synced that commit. Order holds throughout, so a waiting text
 * also holds back those behind it. Syncs are replaced by a scoped hook, which lets the tests
 * delay, fail or count them. Closing or destroying the receiver ends delivery while senders may
 * live on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "operations/outbound/outbound_queue.h"
#include "platform/file_sync.h"
#include "records/json/record_reader.h"
#include "support/temp_dir.h"
#include "support/thread_probe.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;

// The doorbell runs on whichever thread pushes, so its counter is atomic. Reading starts only
// after all producers are joined, which makes an empty pop mean the end of the texts and not a
// pause.
TEST(OutboundQueue, KeepsPushOrderAcrossThreadsAndRingsOnEveryPush) {
  std::atomic<int> rings = 0;
  auto [sender, receiver] = OutboundQueue::make([&] { ++rings; });
  constexpr int kPerThread = 500;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([sender = sender, t] {
      for (int i = 0; i < kPerThread; ++i) sender.push(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(rings.load(), 4 * kPerThread);
  // Holds the number expected next from each producer. The text "2:17" belongs to producer 2 and
  // must arrive when next[2] is 17; how the producers interleave is left open. The parsing relies
  // on one-digit producer numbers.
  std::vector<int> next(4, 0);
  int count = 0;
  while (std::optional<std::string> text = receiver.try_pop()) {
    int thread = (*text)[0] - '0';
    EXPECT_EQ(text->substr(2), std::to_string(next[thread]++)) << "texts of one producer leave in push order";
    ++count;
  }
  EXPECT_EQ(count, 4 * kPerThread);
  EXPECT_TRUE(receiver.empty());
}

TEST(OutboundQueue, AWatchedTextIsKnownWrittenOnlyOnceTheWriterSaysSo) {
  auto [sender, receiver] = OutboundQueue::make({});
  const auto now = [] { return std::chrono::steady_clock::now(); };
  std::shared_ptr<OutboundDelivery> written = sender.push_watched("written");
  std::shared_ptr<OutboundDelivery> lost = sender.push_watched("taken, never written");
  std::shared_ptr<OutboundDelivery> dropped = sender.push_watched("still queued at the close");
  // A deadline of now makes this a query that does not block: the text is still queued, so the
  // answer is false.
  EXPECT_FALSE(written->wait_written_until(now())) << "not known yet";

  // A held pop hands over the text together with its delivery, and taking the text does not yet
  // count as writing it. Only the call to written() below turns the sender's answer to true.
  std::optional<OutboundQueue::Receiver::Popped> first = receiver.try_pop_held();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "written");
  first->delivery.written();
  EXPECT_TRUE(written->wait_written_until(now() + 60s));
  // A writer that lets go of a text without writing it, and a queue that closes with a
  // text in it, both answer at once.
  receiver.try_pop_held().reset();
  // The reset destroyed the popped value without a call to written(), which settles the delivery
  // as lost. The sixty seconds here and below are an upper limit, since each outcome is settled
  // before the wait begins.
  EXPECT_FALSE(lost->wait_written_until(now() + 60s));
  receiver.close();
  EXPECT_FALSE(dropped->wait_written_until(now() + 60s));
  EXPECT_FALSE(sender.push_watched("after the close")->wait_written_until(now() + 60s));
  EXPECT_FALSE(OutboundSender().push_watched("to no queue")->wait_written_until(now() + 60s));
}

TEST(OutboundQueue, DropsPushesAfterTheReaderIsGone) {
  std::atomic<int> rings = 0;
  auto [sender, receiver] = OutboundQueue::make([&] { ++rings; });
  sender.push("kept");
  {
    // Moving the receiver into this block ties the queue's reading end to the block's scope, so it
    // is destroyed at the brace while the sender is still alive.
    OutboundQueue::Receiver gone = std::move(receiver);
    EXPECT_EQ(gone.try_pop(), "kept");
    sender.push("discarded with the queue");
  }
  sender.push("after close");
  // "kept" and the text discarded with the queue both rang when they were pushed; the push after
  // the close did not.
  EXPECT_EQ(rings.load(), 2);
  OutboundSender unattached;
  unattached.push("goes nowhere");

  auto [state_sender, state_receiver] = OutboundQueue::make({});
  // Without a second argument the sink pushes state messages unmarked, so the text can be popped
  // straight after the call.
  auto queue_outbound = make_queue_outbound(state_sender);
  OperationStateMessage message;
  message.operation_id = "op-1";
  message.state = OperationState::queued;
  message.updated_at = 5;
  message.queue_reason = "resource_locked";
  queue_outbound(message);
  EXPECT_EQ(state_receiver.try_pop(),
            R"({"type":"operation_state","protocol_version":1,"operation_id":"op-1","state":"queued","updated_at":5,)"
            R"("queue_reason":"resource_locked"})");
  state_receiver.close();
  queue_outbound(message);
  EXPECT_FALSE(state_receiver.try_pop());
}

TEST(OutboundQueue, ATextLeavesOnceItsMarkIsFlushedAndTheTextsBehindItWait) {
  // Syncs wait until the test lets them go, or fail.
  std::mutex mutex;
  std::condition_variable changed;
  // Starts true, so the first sync blocks inside the hook and the checks before let_go see a flush
  // that cannot finish. It is never set back: later syncs run through and only their result
  // changes.
  bool held = true;
  bool failing = false;
  ScopedFileSync seam([&](int) -> Result<void> {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !held; });
    if (failing) return fail("fdatasync failed: Input/output error");
    return {};
  });
  // The flags change under the mutex that the hook's wait uses, so a sync about to wait cannot
  // miss the change. Called before a push, as with let_go(true) below, it decides how that push's
  // sync will end.
  auto let_go = [&](bool fail_them) {
    {
      std::lock_guard lock(mutex);
      held = false;
      failing = fail_them;
    }
    changed.notify_all();
  };
  test::ScratchDir dir;
  test::write_text(dir / "store.db", "");
  test::write_text(dir / "store.db-wal", "");  // the log a flush syncs
  auto flusher = std::make_shared<CommitFlusher>(dir / "store.db");

  std::atomic<int> rings = 0;
  auto [sender, receiver] = OutboundQueue::make([&] { ++rings; });
  sender.push("accepted", FlushMark{flusher, flusher->note_commit()});
  sender.push("error frame");
  EXPECT_FALSE(receiver.try_pop()) << "the first text waits for its flush, the second behind it";
  // The queue is not empty although nothing can be popped: both texts are still inside, one
  // waiting for its flush and one for its turn.
  EXPECT_FALSE(receiver.empty());
  EXPECT_EQ(rings.load(), 1) << "only the text that may leave at once rings before the flush";
  let_go(false);
  // The ring comes from another thread once the flush is done, so the test polls for up to about
  // five seconds (1000 times 5 ms).
  for (int i = 0; i < 1000 && rings < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(rings.load(), 2) << "the flush rings the reader's doorbell";
  EXPECT_EQ(receiver.try_pop(), "accepted");
  EXPECT_EQ(receiver.try_pop(), "error frame");

  // A text whose flush failed is dropped; the texts behind it go on.
  let_go(true);
  sender.push("terminal", FlushMark{flusher, flusher->note_commit()});
  sender.push("result");
  // Waiting here lets the flush fail before the pop. Without it "result" could still be stuck
  // behind a mark whose outcome is open.
  EXPECT_TRUE(wait_flushed(FlushMark{flusher, flusher->committed()}).error().ends_with("Input/output error"));
  EXPECT_EQ(receiver.try_pop(), "result");
  EXPECT_TRUE(receiver.empty());

  // The sink of state messages pushes each with the mark it is given.
  auto queue_outbound = make_queue_outbound(sender, [&] { return FlushMark{flusher, flusher->note_commit()}; });
  OperationStateMessage message;
  message.operation_id = "op-1";
  queue_outbound(message);
  // Syncs still fail at this point, so the message is either waiting for its flush or already
  // dropped, and the pop finds nothing in both cases.
  EXPECT_FALSE(receiver.try_pop());
}

// Counts the doorbell's rings; a test waits for the next one.
class CountedDoorbell {
 public:
  // The returned function keeps a pointer to this object, so the doorbell must outlive every queue
  // that may still ring it.
  std::function<void()> ring() {
    return [this] {
      {
        std::lock_guard lock(mutex_);
        ++rings_;
      }
      rung_.notify_all();
    };
  }
  int rings() {
    std::lock_guard lock(mutex_);
    return rings_;
  }
  // Counts from the start and not from the call: it returns true at once if the rings have already
  // come, and false after twenty seconds without them.
  bool wait_for_rings(int count) {
    std::unique_lock lock(mutex_);
    return rung_.wait_for(lock, 20s, [&] { return rings_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable rung_;
  int rings_ = 0;
};

TEST(OutboundQueue, ARunningStateWaitsForTheNextFlushAskedForAtOnce) {
  std::atomic<int> syncs = 0;
  ScopedFileSync seam([&](int) -> Result<void> {
    ++syncs;
    return {};
  });
  test::ScratchDir dir;
  test::write_text(dir / "store.db", "");
  test::write_text(dir / "store.db-wal", "");
  // Taken before the flusher exists, so that the difference afterwards contains its thread, whose
  // sleep is observed below.
  const std::set<pid_t> threads_before = testing::thread_ids();
  // The delay of an hour is far longer than the test, so a sync seen here can only come from a
  // flush asked for at once.
  auto flusher = std::make_shared<CommitFlusher>(dir / "store.db", std::chrono::hours(1));
  // The flusher's thread (and any a sanitizer started meanwhile).
  const std::set<pid_t> new_threads = testing::threads_started_since(threads_before);
  ASSERT_FALSE(new_threads.empty());
  CountedDoorbell doorbell;
  auto [sender, receiver] = OutboundQueue::make(doorbell.ring());
  auto queue_outbound = make_queue_outbound(sender, [&] { return FlushMark{flusher, flusher->note_commit()}; });

  OperationStateMessage running;
  running.operation_id = "op-1";
  running.state = OperationState::running;
  queue_outbound(running);
  EXPECT_EQ(flusher->requested_at_once(), 0u) << "a running state asks for no flush of its own at once";
  // The flusher has taken the request once it sleeps until the request's time.
  ASSERT_TRUE(testing::wait_until_one_sleeps_on_condition(new_threads, testing::ConditionWait::with_deadline));
  EXPECT_EQ(syncs.load(), 0) << "a running state asks for no flush of its own at once";
  EXPECT_FALSE(receiver.try_pop());

  // The terminal message's flush covers both; they leave in order.
  sender.push("terminal", FlushMark{flusher, flusher->note_commit()});
  ASSERT_TRUE(doorbell.wait_for_rings(2));  // one per text, once the flush is done
  std::optional<std::string> first = receiver.try_pop();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("state":"running")"), std::string::npos) << *first;
  EXPECT_EQ(receiver.try_pop(), "terminal");
  const int after_terminal = syncs.load();  // the log's folder, then the log

  // Any other state asks at once.
  OperationStateMessage queued = running;
  queued.state = OperationState::queued;
  queue_outbound(queued);
  ASSERT_TRUE(doorbell.wait_for_rings(3));
  EXPECT_TRUE(receiver.try_pop());
  // The folder is not synced again, so this flush adds just the sync of the log.
  EXPECT_EQ(syncs.load(), after_terminal + 1);
}

}  // namespace
}  // namespace tessarune
