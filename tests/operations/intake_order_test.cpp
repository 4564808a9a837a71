// The order in which dispatches are recorded on their tasks' threads.

#include "operations/intake_order.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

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

TEST(IntakeOrder, ADroppedTurnLetsTheNextOneGo) {
  IntakeOrder order;
  std::optional<IntakeOrder::Turn> first(order.take());
  IntakeOrder::Turn second = order.take();
  IntakeOrder::Turn third = order.take();
  third.end();  // ending out of turn lets no earlier one pass
  auto second_waits = std::async(std::launch::async, [&] { second.wait_for_earlier(); });
  auto all_wait = std::async(std::launch::async, [&] { order.wait_for_earlier(); });
  EXPECT_EQ(second_waits.wait_for(50ms), std::future_status::timeout);
  first.reset();
  second_waits.get();
  EXPECT_EQ(all_wait.wait_for(50ms), std::future_status::timeout);
  second.end();
  all_wait.get();  // the third had ended already
}

}  // namespace
}  // namespace tessarune
