#pragma once
// A one-shot channel: one value from one sender to one receiver. Dropping the sender
// without a send closes the channel; the receiver then learns that no value will come.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessarune {

enum class OneShotStatus { received, closed, timed_out };

template <class T>
class OneShot {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Sender() { close(); }

    // Delivers the value; false when the receiver is gone or a value was sent already.
    bool send(T value) {
      if (!shared_) return false;
      bool delivered = false;
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_gone && !shared_->value) {
          shared_->value = std::move(value);
          delivered = true;
        }
        shared_->sender_gone = true;
      }
      shared_->changed.notify_all();
      shared_.reset();
      return delivered;
    }

   private:
    void close() {
      if (!shared_) return;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->sender_gone = true;
      }
      shared_->changed.notify_all();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_gone = true;
    }

    // Waits at most `timeout`. A value that is there when the time runs out still counts.
    template <class Rep, class Period>
    OneShotStatus wait_for(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
      std::unique_lock lock(shared_->mutex);
      shared_->changed.wait_for(lock, timeout, [&] { return shared_->value || shared_->sender_gone; });
      if (shared_->value) {
        out = std::move(shared_->value);
        shared_->value.reset();
        return OneShotStatus::received;
      }
      return shared_->sender_gone ? OneShotStatus::closed : OneShotStatus::timed_out;
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace tessarune
