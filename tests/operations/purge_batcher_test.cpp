#include "operations/purge_batcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tessarune {
namespace {

using namespace std::chrono_literals;

// The times the purges ran with; a purge may be held at its start until let go.
class RecordedPurges {
 public:
  void purge(std::int64_t now) {
    std::unique_lock lock(mutex_);
    runs_.push_back(now);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
  }
  void hold() { set_held(true); }
  void let_go() { set_held(false); }
  void wait_for_runs(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return runs_.size() >= count; });
  }
  std::vector<std::int64_t> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  void set_held(bool held) {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> runs_;
  bool held_ = false;
};

TEST(PurgeBatcher, RequestsWhileAPurgeWaitsAreOnePurgeAtTheLatestTime) {
  RecordedPurges purges;
  {
    PurgeBatcher batcher([&](std::int64_t now) { purges.purge(now); }, 1h);
    batcher.request(5);
    batcher.request(9);
    batcher.request(7);
    EXPECT_TRUE(purges.runs().empty()) << "the purge waits for others to join it";
  }  // the purge still waiting runs before the batcher goes
  EXPECT_EQ(purges.runs(), (std::vector<std::int64_t>{9}));
}

TEST(PurgeBatcher, ARequestAfterAPurgeStartedAsksForAnother) {
  RecordedPurges purges;
  PurgeBatcher batcher([&](std::int64_t now) { purges.purge(now); }, 0ms);
  purges.hold();
  batcher.request(5);
  purges.wait_for_runs(1);  // started, with the request made before it
  batcher.request(8);
  batcher.request(6);
  purges.let_go();
  purges.wait_for_runs(2);
  EXPECT_EQ(purges.runs(), (std::vector<std::int64_t>{5, 8}));
}

}  // namespace
}  // namespace tessarune
