#pragma once
// The one thing a bridge's loops wait on: a timer that any source cancels. A ring that
// comes while nobody waits is kept, so the next wait returns at once and no ring is lost.

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessarune {

class Doorbell : public std::enable_shared_from_this<Doorbell> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Doorbell(boost::asio::any_io_executor executor) : executor_(executor), timer_(executor) {}

  // From any thread, while the caller's registration keeps this doorbell alive. Rings
  // that come while one is still on its way to the bridge's thread ride on it: each
  // post wakes that thread, and one ring is all the loop needs to look again.
  void ring() {
    if (ring_posted_.exchange(true)) return;
    boost::asio::post(executor_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        // Cleared before the loop looks, so a ring after this posts again; as an exchange
        // it also reads the latest ring, whose text the loop then sees.
        self->ring_posted_.exchange(false);
        self->ring_here();
      }
    });
  }

  // On the bridge's own thread.
  void ring_here() {
    rung_ = true;
    timer_.cancel();
  }

  // Returns when rung (also by a ring since the last wait) or when the deadline passes.
  boost::asio::awaitable<void> wait_until(Clock::time_point deadline) {
    if (!rung_) {
      timer_.expires_at(deadline);
      co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    rung_ = false;
  }

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer timer_;
  bool rung_ = false;
  std::atomic<bool> ring_posted_{false};
};

}  // namespace tessarune
