#include "bridge/doorbell.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tessarune {
namespace {

TEST(Doorbell, RingsWhileOneIsOnItsWayPostOnceAndNoRingIsLost) {
  boost::asio::io_context io;
  auto doorbell = std::make_shared<Doorbell>(io.get_executor());

  std::vector<std::thread> ringers;
  for (int t = 0; t < 4; ++t) {
    ringers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) doorbell->ring();
    });
  }
  for (std::thread& ringer : ringers) ringer.join();
  EXPECT_EQ(io.poll(), 1u) << "400 rings before the bridge's thread looked: one wake-up";
  io.restart();

  // The ring was kept: the next wait returns at once, without its deadline.
  bool returned = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await doorbell->wait_until(Doorbell::Clock::time_point::max());
        returned = true;
      },
      boost::asio::detached);
  io.poll();
  EXPECT_TRUE(returned);
  io.restart();

  // A ring after the last one was taken posts anew.
  doorbell->ring();
  EXPECT_EQ(io.poll(), 1u);
  io.restart();
  doorbell->ring();
  doorbell->ring();
  EXPECT_EQ(io.poll(), 1u);
}

}  // namespace
}  // namespace tessarune
