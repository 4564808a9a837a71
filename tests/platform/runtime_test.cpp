/*
 * Exercises the primitives that threads use to hand over a value, ask for a stop, wake each other
 * and keep per-thread values, and the replaceable clock. Where an event must come first, the tests
 * join the other thread before they look, so the order is fixed and not a matter of timing. Waits
 * that should succeed get 10 seconds, which is only an upper bound; waits that should run out get
 * a few milliseconds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/runtime/one_shot.h"
#include "platform/runtime/stop_signal.h"
#include "platform/runtime/task_local.h"
#include "platform/runtime/wake_signal.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, DeliversOneValueAcrossThreads) {
  auto [sender, receiver] = OneShot<std::string>::make();
  std::thread answer([s = std::move(sender)]() mutable { EXPECT_TRUE(s.send("allow_once")); });
  std::optional<std::string> value;
  EXPECT_EQ(receiver.wait_for(10s, value), OneShotStatus::received);
  EXPECT_EQ(value, "allow_once");
  answer.join();
}

TEST(OneShot, TellsAClosedChannelFromATimeOut) {
  {
    auto [sender, receiver] = OneShot<int>::make();
    // Moving the sender into a local destroys it inside the thread without a send, which is what
    // closes the channel.
    std::thread drop([s = std::move(sender)]() mutable { auto gone = std::move(s); });
    drop.join();
    std::optional<int> value;
    EXPECT_EQ(receiver.wait_for(10s, value), OneShotStatus::closed);
    EXPECT_FALSE(value);
  }
  {
    auto [sender, receiver] = OneShot<int>::make();
    std::optional<int> value;
    EXPECT_EQ(receiver.wait_for(5ms, value), OneShotStatus::timed_out);
  }
  {
    auto [sender, receiver] = OneShot<int>::make();
    { auto gone = std::move(receiver); }
    // With the receiver gone, send reports that the value reached no one.
    EXPECT_FALSE(sender.send(1));
  }
}

TEST(OneShot, AValueThatIsThereWhenTheTimeRunsOutCounts) {
  auto [sender, receiver] = OneShot<int>::make();
  sender.send(7);
  std::optional<int> value;
  // A zero wait still looks at the channel before it reports a time-out.
  EXPECT_EQ(receiver.wait_for(0ms, value), OneShotStatus::received);
  EXPECT_EQ(value, 7);
}

TEST(StopSignal, StopsOnTrueOrWhenTheSenderIsDropped) {
  auto [sender, receiver] = StopSignal::make();
  std::atomic<int> calls = 0;
  auto watch = receiver.watch([&] { ++calls; });
  EXPECT_FALSE(receiver.stop_requested());
  EXPECT_FALSE(receiver.wait_for(1ms));
  std::thread stop([&] { sender.send(true); });
  EXPECT_TRUE(receiver.wait_for(10s));
  stop.join();
  // The count is read after the join, when send has returned, because the wait above may end while
  // send is still running.
  EXPECT_EQ(calls, 1);

  auto [second_sender, second_receiver] = StopSignal::make();
  { auto gone = std::move(second_sender); }
  EXPECT_TRUE(second_receiver.stop_requested());
}

TEST(WakeSignal, ANotificationAfterTheTicketIsNeverMissed) {
  WakeSignal wake;
  // The ticket marks the point from which notifications count. Taken before the notifier starts,
  // it makes the wait return at once though the notification is already over.
  auto ticket = wake.ticket();
  std::thread notifier([&] { wake.notify_all(); });
  notifier.join();  // notified before the wait starts
  EXPECT_TRUE(wake.wait_until(ticket, std::chrono::steady_clock::now() + 10s));
  // A fresh ticket does not count the earlier notification, so this wait runs out.
  EXPECT_FALSE(wake.wait_until(wake.ticket(), std::chrono::steady_clock::now() + 1ms));
}

TEST(WakeSignal, AWatchIsCalledOnEveryNotificationUntilItGoes) {
  WakeSignal wake;
  std::atomic<int> calls = 0;
  {
    WakeSignal::Watch watch = wake.watch([&] { ++calls; });
    std::thread notifier([&] {
      wake.notify_all();
      wake.notify_all();
    });
    notifier.join();
    EXPECT_EQ(calls, 2);
  }
  wake.notify_all();
  EXPECT_EQ(calls, 2);
}

TEST(TaskLocal, ScopesNestPerThreadAndRestoreThePreviousValue) {
  using Slot = TaskLocal<std::string>;
  EXPECT_EQ(Slot::current(), nullptr);
  {
    Slot::Scope outer("outer");
    {
      Slot::Scope inner("inner");
      EXPECT_EQ(*Slot::current(), "inner");
      // The helper thread sees no value even while both scopes are open on the thread that started
      // it.
      std::thread helper([] { EXPECT_EQ(Slot::current(), nullptr); });
      helper.join();
    }
    EXPECT_EQ(*Slot::current(), "outer");
  }
  EXPECT_EQ(Slot::current(), nullptr);
}

TEST(Clock, AnInstalledClockReplacesTheSystemClockWhileItLives) {
  EXPECT_GT(unix_millis_now(), 1'700'000'000'000);
  {
    ScopedUnixClock fixed([] { return std::int64_t{60'001}; });
    EXPECT_EQ(unix_millis_now(), 60'001);
    // 60,001 ms is 60 whole seconds; the odd millisecond is dropped.
    EXPECT_EQ(unix_seconds_now(), 60);
  }
  EXPECT_GT(unix_millis_now(), 1'700'000'000'000);
}

}  // namespace
}  // namespace tessarune
