#pragma once
// Whether one outbound text reached the Worker. The session marks it written once the
// frame is written; a text that will never be written (its queue closed, its flush
// failed, the session ended before writing it) is marked so as well. A sender that
// must know, such as the quit, waits for the answer for a bounded time.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessarune {

class OutboundDelivery {
 public:
  // True once the text is written; false once it never will be, or when the deadline
  // comes first.
  bool wait_written_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    settled_.wait_until(lock, deadline, [this] { return written_.has_value(); });
    return written_.value_or(false);
  }
  // The first answer stands.
  void settle(bool written) {
    {
      std::lock_guard lock(mutex_);
      if (written_) return;
      written_ = written;
    }
    settled_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  std::optional<bool> written_;
};

// The queue's and then the session's hold on one text's delivery: unless the text is
// marked written, letting go of it marks it never written.
class DeliveryHold {
 public:
  DeliveryHold() = default;
  explicit DeliveryHold(std::shared_ptr<OutboundDelivery> delivery) : delivery_(std::move(delivery)) {}
  DeliveryHold(DeliveryHold&& other) noexcept = default;
  DeliveryHold& operator=(DeliveryHold&& other) noexcept {
    if (this != &other) {
      let_go();
      delivery_ = std::move(other.delivery_);
    }
    return *this;
  }
  DeliveryHold(const DeliveryHold&) = delete;
  DeliveryHold& operator=(const DeliveryHold&) = delete;
  ~DeliveryHold() { let_go(); }

  void written() {
    if (std::shared_ptr<OutboundDelivery> delivery = std::exchange(delivery_, nullptr)) delivery->settle(true);
  }

 private:
  void let_go() {
    if (std::shared_ptr<OutboundDelivery> delivery = std::exchange(delivery_, nullptr)) delivery->settle(false);
  }
  std::shared_ptr<OutboundDelivery> delivery_;
};

}  // namespace tessarune
