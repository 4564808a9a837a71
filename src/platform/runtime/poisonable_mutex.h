#pragma once
// A value behind a plain, non-recursive mutex that becomes poisoned when an
// exception leaves a critical section. A poisoned lock stays poisoned for the rest
// of the process; callers report it as an ordinary error instead of crashing.

#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessarune {

// The error of a lock that is (or just became) poisoned.
struct LockPoisoned {};

template <class T>
class PoisonableMutex {
 public:
  template <class... Args>
  explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Access to the value while the lock is held. If an exception unwinds through the
  // guard's scope, the guard poisons the lock as it releases it.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poison();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Waits for the lock. A poisoned lock is released at once and gives nothing.
  std::optional<Guard> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned()) return std::nullopt;
    return Guard(this, std::move(lock));
  }

  // Runs fn(value) under the lock and returns what it returned. A poisoned lock
  // gives LockPoisoned without running fn; an exception escaping fn poisons the lock
  // and gives LockPoisoned too, so no exception leaves this call.
  template <class F>
  auto run(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, LockPoisoned> {
    std::unique_lock<std::mutex> lock(mutex_);
    return run_locked(std::forward<F>(fn));
  }

  // The same when the lock is free at once; none, without running fn, while another
  // thread holds it.
  template <class F>
  auto try_run(F&& fn) -> std::optional<std::expected<std::invoke_result_t<F, T&>, LockPoisoned>> {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return run_locked(std::forward<F>(fn));
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  void poison() { poisoned_.store(true, std::memory_order_release); }

  // fn(value), the lock being held by the caller.
  template <class F>
  auto run_locked(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, LockPoisoned> {
    using R = std::invoke_result_t<F, T&>;
    if (poisoned()) return std::unexpected(LockPoisoned{});
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<F>(fn), value_);
        return {};
      } else {
        return std::invoke(std::forward<F>(fn), value_);
      }
    } catch (...) {
      poison();
      return std::unexpected(LockPoisoned{});
    }
  }

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace tessarune
