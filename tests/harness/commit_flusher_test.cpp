// The commit flusher on a real database file, with its syncs observed (and held or
// failed) through the file-sync seam: one sync covers every commit made before it,
// waiters and callbacks learn of it in order, a failed sync is final, and the file
// synced is the write-ahead log as it is now.

#include "harness/commit_flusher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "harness/db_open.h"
#include "harness/harness_test_support.h"
#include "platform/file_sync.h"
#include "support/thread_probe.h"

namespace tessarune::test {
namespace {

using namespace std::chrono_literals;
using Progress = CommitFlusher::Progress;

// Records which file each sync was for; can hold syncs back or fail them.
class ObservedSyncs {
 public:
  ObservedSyncs()
      : seam_([this](int fd) -> Result<void> {
          char target[4096] = {};
          const std::string link = "/proc/self/fd/" + std::to_string(fd);
          const ssize_t size = ::readlink(link.c_str(), target, sizeof(target) - 1);
          std::unique_lock lock(mutex_);
          files_.push_back(size > 0 ? std::string(target, static_cast<std::size_t>(size)) : "?");
          changed_.notify_all();
          changed_.wait(lock, [&] { return !held_; });
          if (failure_) return fail(*failure_);
          return {};
        }) {}
  ~ObservedSyncs() { release(); }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  // Waits until `count` syncs have begun, at most `timeout`.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return files_.size() >= count; });
  }
  std::vector<std::string> files() const {
    std::lock_guard lock(mutex_);
    return files_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::optional<std::string> failure_;
  std::vector<std::string> files_;
  ScopedFileSync seam_;
};

class CommitFlusherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_operations_db(dir_.file("harness.db"));
    ASSERT_TRUE(opened) << opened.error();
    connection_ = *opened;
  }

  // One committed write on the connection, noted with the flusher.
  std::uint64_t commit(CommitFlusher& flusher) {
    write();
    return flusher.note_commit();
  }
  // The same, not noted.
  void write() {
    auto done = connection_->run([&](SqliteConnection& db) {
      return db.execute("INSERT INTO schema_meta (version, applied_at) VALUES (?1, '0')",
                        {static_cast<std::int64_t>(1000 + ++writes_)});
    });
    EXPECT_TRUE(done && *done);
  }

  std::string wal() const { return dir_.file("harness.db-wal").string(); }

  TempDir dir_;
  SharedSqliteConnection connection_;
  int writes_ = 0;
};

TEST_F(CommitFlusherTest, OneSyncOfTheLogCoversEveryCommitMadeBeforeIt) {
  ObservedSyncs syncs;
  CommitFlusher flusher(dir_.file("harness.db"));
  EXPECT_EQ(flusher.committed(), 0u);
  EXPECT_TRUE(flusher.wait_flushed(0)) << "position 0 is no commit and needs no flush";
  EXPECT_TRUE(syncs.files().empty()) << "nothing asked for, nothing synced";

  const std::uint64_t first = commit(flusher);
  syncs.hold();
  std::vector<std::uint64_t> reached;
  std::mutex reached_mutex;
  flusher.when_flushed(first, [&] {
    std::lock_guard lock(reached_mutex);
    reached.push_back(first);
  });
  ASSERT_TRUE(syncs.wait_for(1));  // the log's folder, as the log is opened for the first time
  // Commits made while that sync runs wait for the next one, which covers them all.
  const std::uint64_t second = commit(flusher);
  const std::uint64_t third = commit(flusher);
  EXPECT_EQ(flusher.progress(first), Progress::pending);
  std::thread waiter([&] { EXPECT_TRUE(flusher.wait_flushed(third)); });
  syncs.release();
  waiter.join();
  // The first callback runs on the flusher's thread once waiters have been woken.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(reached_mutex);
      if (!reached.empty()) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  flusher.when_flushed(second, [&] {
    std::lock_guard lock(reached_mutex);
    reached.push_back(second);  // already flushed: called at once, on this thread
  });
  EXPECT_EQ(reached, (std::vector<std::uint64_t>{first, second}));
  EXPECT_EQ(flusher.progress(third), Progress::flushed);
  EXPECT_EQ(syncs.files(), (std::vector<std::string>{dir_.path().string(), wal(), wal()}));
}

TEST_F(CommitFlusherTest, AFlushAskedForSoonWaitsToGoWithTheNextOne) {
  ObservedSyncs syncs;
  const std::set<pid_t> threads_before = testing::thread_ids();
  CommitFlusher flusher(dir_.file("harness.db"), std::chrono::hours(1));
  // The flusher's thread (and any a sanitizer started meanwhile).
  const std::set<pid_t> new_threads = testing::threads_started_since(threads_before);
  ASSERT_FALSE(new_threads.empty());
  ASSERT_TRUE(flusher.wait_flushed(commit(flusher)));
  const std::size_t before = syncs.files().size();

  const std::uint64_t started = commit(flusher);
  std::atomic<int> told{0};
  flusher.when_flushed(started, [&] { ++told; }, FlushUrgency::soon);
  EXPECT_LT(flusher.requested_at_once(), started) << "asked for at once";
  // The flusher has seen the request once it sleeps until the request's time.
  ASSERT_TRUE(testing::wait_until_one_sleeps_on_condition(new_threads, testing::ConditionWait::with_deadline));
  EXPECT_EQ(syncs.files().size(), before) << "no sync of its own before its delay";
  EXPECT_EQ(flusher.progress(started), Progress::pending);

  // A flush asked for at once takes it along: one sync for both.
  const std::uint64_t ended = commit(flusher);
  flusher.when_flushed(ended, [&] { ++told; });
  ASSERT_TRUE(flusher.wait_flushed(ended));
  for (int i = 0; i < 2000 && told < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(told.load(), 2);
  EXPECT_EQ(flusher.progress(started), Progress::flushed);
  EXPECT_EQ(syncs.files().size(), before + 1);
}

TEST_F(CommitFlusherTest, AFlushAskedForSoonComesByItselfAfterItsDelay) {
  ObservedSyncs syncs;
  CommitFlusher flusher(dir_.file("harness.db"), 1ms);
  const std::uint64_t alone = commit(flusher);
  std::atomic<bool> told = false;
  flusher.when_flushed(alone, [&] { told = true; }, FlushUrgency::soon);
  for (int i = 0; i < 2000 && !told; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(told);
  EXPECT_EQ(flusher.progress(alone), Progress::flushed);
}

TEST_F(CommitFlusherTest, ACommitUnderWayCountsForReadsAndIsFlushedOnlyOnceItHasEnded) {
  // A read on another connection may see a commit as soon as it is written, before
  // its writer has ended it: committed() counts it from its beginning, and a flush
  // asked for it (at once or soon) is answered only by a sync made after it ended.
  for (const FlushUrgency urgency : {FlushUrgency::now, FlushUrgency::soon}) {
    SCOPED_TRACE(urgency == FlushUrgency::now ? "now" : "soon");
    ObservedSyncs syncs;
    CommitFlusher flusher(dir_.file("harness.db"), 1ms);
    const std::uint64_t earlier = commit(flusher);
    const std::uint64_t under_way = flusher.begin_commit();
    EXPECT_EQ(flusher.committed(), under_way);
    std::atomic<bool> told = false;
    flusher.when_flushed(under_way, [&] { told = true; }, urgency);
    ASSERT_TRUE(flusher.wait_flushed(earlier));
    EXPECT_EQ(flusher.progress(under_way), Progress::pending);
    EXPECT_FALSE(told.load());

    const std::size_t syncs_before_its_end = syncs.files().size();
    write();
    flusher.end_commit(under_way);
    ASSERT_TRUE(flusher.wait_flushed(under_way));
    for (int i = 0; i < 2000 && !told; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(told.load());
    EXPECT_GT(syncs.files().size(), syncs_before_its_end);
  }
}

TEST_F(CommitFlusherTest, ACommitNotedWhileAnEarlierOneIsUnderWayIsFlushedOnlyWithIt) {
  // Two connections share the flusher: one has begun its commit and not ended it (its
  // frames may not all be in the log yet) when the other notes a commit it has
  // written. A sync now could not vouch for the first, and positions are flushed in
  // order: neither counts as flushed until the first has ended and a sync followed.
  ObservedSyncs syncs;
  CommitFlusher flusher(dir_.file("harness.db"));
  const std::uint64_t under_way = flusher.begin_commit();
  const std::uint64_t noted = commit(flusher);
  ASSERT_GT(noted, under_way);
  std::atomic<bool> told = false;
  flusher.when_flushed(noted, [&] { told = true; });
  // A sync asked for would begin at once; none may while the first commit is under way.
  EXPECT_FALSE(syncs.wait_for(1, 200ms)) << "a sync began before every commit it covers had ended";
  EXPECT_EQ(flusher.progress(under_way), Progress::pending);
  EXPECT_EQ(flusher.progress(noted), Progress::pending);
  EXPECT_FALSE(told.load());

  write();
  flusher.end_commit(under_way);
  ASSERT_TRUE(flusher.wait_flushed(noted));
  EXPECT_EQ(flusher.progress(under_way), Progress::flushed);
  for (int i = 0; i < 2000 && !told; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(told.load());
}

TEST_F(CommitFlusherTest, ALogThatWasReplacedIsOpenedAgain) {
  ObservedSyncs syncs;
  CommitFlusher flusher(dir_.file("harness.db"));
  ASSERT_TRUE(flusher.wait_flushed(commit(flusher)));
  // Another inode under the log's name (as after the last connection closed and a new
  // one began the log again): its folder is synced once more, then the new file.
  std::filesystem::rename(wal(), wal() + ".old");
  std::filesystem::copy_file(wal() + ".old", wal());
  ASSERT_TRUE(flusher.wait_flushed(commit(flusher)));
  EXPECT_EQ(syncs.files(), (std::vector<std::string>{dir_.path().string(), wal(), dir_.path().string(), wal()}));
}

TEST_F(CommitFlusherTest, AFailedSyncIsFinal) {
  ObservedSyncs syncs;
  CommitFlusher flusher(dir_.file("harness.db"));
  const std::uint64_t good = commit(flusher);
  ASSERT_TRUE(flusher.wait_flushed(good));
  syncs.fail_with("fdatasync failed: Input/output error");
  const std::uint64_t lost = commit(flusher);
  std::atomic<bool> told = false;
  flusher.when_flushed(lost, [&] { told = true; });
  const std::string failure = "OPERATION_STORAGE_UNAVAILABLE: Database error: fdatasync failed: Input/output error";
  EXPECT_EQ(flusher.wait_flushed(lost), fail(failure));
  // Callbacks run on the flusher's thread once waiters have been woken.
  for (int i = 0; i < 2000 && !told; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(told) << "a callback learns of the failure too";
  EXPECT_EQ(flusher.progress(lost), Progress::failed);
  EXPECT_EQ(flusher.progress(good), Progress::flushed) << "what was flushed before stays flushed";
  const std::size_t syncs_so_far = syncs.files().size();
  EXPECT_EQ(flusher.wait_flushed(commit(flusher)), fail(failure)) << "no later sync vouches for anything";
  EXPECT_EQ(syncs.files().size(), syncs_so_far);
}

TEST_F(CommitFlusherTest, AMarkOfAFlusherThatHasGoneIsNotFlushed) {
  FlushMark mark;
  EXPECT_FALSE(mark.gated());
  EXPECT_EQ(mark.progress(), Progress::flushed);
  {
    auto flusher = std::make_shared<CommitFlusher>(std::filesystem::path());  // an in-memory database
    mark = FlushMark{flusher, commit(*flusher)};
    EXPECT_TRUE(wait_flushed(mark)) << "nothing to sync";
  }
  EXPECT_EQ(mark.progress(), Progress::failed);
  EXPECT_FALSE(wait_flushed(mark));
}

}  // namespace
}  // namespace tessarune::test
