// The order in which dispatches are recorded on their tasks' threads.

#include "operations/intake_order.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "support/thread_probe.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;

TEST(IntakeOrder, TurnsGoInTheOrderTheyWereTakenWhateverThreadStartsFirst) {
  IntakeOrder order;
  std::vector<IntakeOrder::Turn> turns;
  for (int i = 0; i < 8; ++i) turns.push_back(order.take());
  std::mutex mutex;
  std::vector<int> recorded;
  std::vector<std::thread> threads;
  // The last turn's thread starts first.
  for (int i = 7; i >= 0; --i) {
    threads.emplace_back([&, i, turn = std::move(turns[i])]() mutable {
      turn.wait_for_earlier();
      {
        std::lock_guard lock(mutex);
        recorded.push_back(i);
      }
      turn.end();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(recorded, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Runs `wait` on a thread of its own; tells the thread's id once it has begun.
class Waiter {
 public:
  explicit Waiter(std::function<void()> wait)
      : done_(std::async(std::launch::async, [this, wait = std::move(wait)] {
          thread_.set_value(testing::current_thread_id());
          wait();
        })) {}
  // Whether it still waits once it sleeps on its condition: it has looked and found
  // that it must wait.
  bool still_waiting_once_asleep() {
    const bool asleep = testing::wait_until_thread_sleeps_on_condition(thread_.get_future().get());
    return asleep && done_.wait_for(0s) == std::future_status::timeout;
  }
  bool ends() { return done_.wait_for(20s) == std::future_status::ready; }

 private:
  std::promise<pid_t> thread_;
  std::future<void> done_;
};

TEST(IntakeOrder, ADroppedTurnLetsTheNextOneGo) {
  IntakeOrder order;
  std::optional<IntakeOrder::Turn> first(order.take());
  IntakeOrder::Turn second = order.take();
  IntakeOrder::Turn third = order.take();
  third.end();  // ending out of turn lets no earlier one pass
  Waiter second_waits([&] { second.wait_for_earlier(); });
  EXPECT_TRUE(second_waits.still_waiting_once_asleep());
  Waiter all_wait([&] { order.wait_for_earlier(); });
  first.reset();
  EXPECT_TRUE(second_waits.ends());
  EXPECT_TRUE(all_wait.still_waiting_once_asleep());
  second.end();
  EXPECT_TRUE(all_wait.ends());  // the third had ended already
}

}  // namespace
}  // namespace tessarune
