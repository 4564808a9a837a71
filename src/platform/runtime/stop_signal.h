#pragma once
// The stop signal of a running connection: a watched boolean with one sending side.
// Receivers see a stop when true is sent or when the sending side is dropped.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tessarune {

class StopSignal {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    bool sender_gone = false;
    // Watchers have their own lock, held while they run, so that a watch being
    // dropped waits for a call in flight. A watcher must not drop its own watch.
    std::mutex watchers_mutex;
    int next_watcher = 0;
    std::map<int, std::function<void()>> watchers;

    void notify() {
      changed.notify_all();
      std::lock_guard lock(watchers_mutex);
      for (auto& [id, watcher] : watchers) watcher();
    }
  };

 public:
  class Receiver;

  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        drop();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Sender() { drop(); }

    // Sets the watched value; not an error when no receiver is left.
    void send(bool stop) {
      if (!shared_) return;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = stop;
      }
      shared_->notify();
    }
    explicit operator bool() const { return shared_ != nullptr; }

   private:
    void drop() {
      if (!shared_) return;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->sender_gone = true;
      }
      shared_->notify();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  // Calls a function on every change while it lives (from the thread that made the change).
  class Watch {
   public:
    Watch() = default;
    Watch(std::shared_ptr<Shared> shared, int id) : shared_(std::move(shared)), id_(id) {}
    Watch(Watch&&) noexcept = default;
    Watch& operator=(Watch&&) noexcept = default;
    ~Watch() {
      if (!shared_) return;
      std::lock_guard lock(shared_->watchers_mutex);
      shared_->watchers.erase(id_);
    }

   private:
    std::shared_ptr<Shared> shared_;
    int id_ = 0;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    bool stop_requested() const {
      if (!shared_) return true;
      std::lock_guard lock(shared_->mutex);
      return shared_->stopped || shared_->sender_gone;
    }
    // Waits until a stop is requested or the time runs out; answers stop_requested().
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
      if (!shared_) return true;
      std::unique_lock lock(shared_->mutex);
      return shared_->changed.wait_for(lock, timeout, [&] { return shared_->stopped || shared_->sender_gone; });
    }
    [[nodiscard]] Watch watch(std::function<void()> on_change) const {
      std::lock_guard lock(shared_->watchers_mutex);
      int id = shared_->next_watcher++;
      shared_->watchers.emplace(id, std::move(on_change));
      return Watch(shared_, id);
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
