// The executor's journal appends of calls side by side, on a real harness database:
// appends that wait behind the harness lock are committed together, each caller gets
// its own event (the stored row), a failing event fails alone with the text it has on
// its own, a poisoned lock refuses every one, and every caller's flush mark covers the
// commit of its event.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/events/journal_append_group.h"
#include "harness/harness_commits.h"
#include "harness/held_harness_lock.h"
#include "harness/task_store_fixture.h"
#include "support/controlled_syncs.h"

namespace tessarune::test {
namespace {

using namespace std::chrono_literals;

struct Appended {
  Result<JournalEvent> event = fail("not run");
  FlushMark mark;
};

class JournalAppendGroupTest : public TaskStore {
 protected:
  static JournalEventInput input(const std::string& workspace_id, int call) {
    JournalEventInput in;
    in.workspace_id = workspace_id;
    in.kind = EventKind::discovery;
    in.tool_name = "stat_file";
    in.request_id = "req-" + std::to_string(call);
    in.target_refs = {"src/" + std::to_string(call) + ".txt"};
    in.summary = "stat_file 'src/" + std::to_string(call) + ".txt'";
    return in;
  }

  // Appends each input on a thread of its own while the harness lock is held, so that
  // all but the first wait in the queue; then lets the lock go. Answers each call's
  // outcome and its thread's flush mark, in the order of `inputs`.
  std::vector<Appended> append_side_by_side(const std::vector<JournalEventInput>& inputs, bool poison = false) {
    std::vector<Appended> appended(inputs.size());
    std::vector<std::thread> callers;
    {
      HeldHarnessLock held(db_, poison);
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        callers.emplace_back([&, i] {
          forget_harness_flush_mark();
          appended[i].event = with_db_append_journal_event(db_, inputs[i]);
          appended[i].mark = harness_flush_mark();
        });
      }
      // One of them goes first and waits for the lock; the others queue behind it.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (db_.journal_appends->queued() < inputs.size() - 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      EXPECT_EQ(db_.journal_appends->queued(), inputs.size() - 1);
    }
    for (std::thread& caller : callers) caller.join();
    return appended;
  }

  std::uint64_t commits() {
    return run([](SqliteConnection& c) { return c.write_commits(); });
  }

  JournalEvent stored(std::int64_t seq) {
    return run([&](SqliteConnection& c) {
      auto statement = c.prepare("SELECT " + std::string(kJournalEventColumns) + " FROM events WHERE event_seq = ?1");
      (void)statement->bind({seq});
      EXPECT_TRUE(statement->step().value_or(false));
      return read_journal_event_row(statement->row()).value();
    });
  }
};

TEST_F(JournalAppendGroupTest, AppendsThatWaitTogetherAreCommittedTogetherEachWithItsOwnEvent) {
  std::vector<JournalEventInput> inputs;
  for (int call = 0; call < 6; ++call) inputs.push_back(input("ws_a", call));
  const std::uint64_t before = commits();
  const std::vector<Appended> appended = append_side_by_side(inputs);
  // The first alone, then the five that waited behind it in one commit.
  EXPECT_EQ(commits() - before, 2u);

  std::vector<std::int64_t> seqs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_TRUE(appended[i].event) << appended[i].event.error();
    const JournalEvent& event = *appended[i].event;
    EXPECT_EQ(event, stored(event.event_seq)) << "the caller's event is the stored row";
    EXPECT_EQ(event.request_id, inputs[i].request_id);
    EXPECT_EQ(event.target_refs, inputs[i].target_refs);
    EXPECT_EQ(event.summary, inputs[i].summary);
    EXPECT_EQ(event.workspace_id, "ws_a");
    EXPECT_EQ(event.kind, EventKind::discovery);
    seqs.push_back(event.event_seq);
  }
  std::ranges::sort(seqs);
  for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1) << "one row each, nothing else";
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 6);
  EXPECT_FALSE(journal_degraded(db_));
}

TEST_F(JournalAppendGroupTest, AFailingEventFailsAloneWithItsOwnText) {
  // The text an append of an unknown workspace gets on its own.
  const Result<JournalEvent> alone = run([](SqliteConnection& c) { return append_journal_event(c, input("ws_missing", 99)); });
  ASSERT_FALSE(alone);

  const std::vector<JournalEventInput> inputs = {input("ws_a", 0), input("ws_a", 1), input("ws_missing", 2),
                                                 input("ws_b", 3)};
  const std::vector<Appended> appended = append_side_by_side(inputs);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].workspace_id == "ws_missing") {
      ASSERT_FALSE(appended[i].event);
      EXPECT_EQ(appended[i].event.error(), alone.error());
      continue;
    }
    ASSERT_TRUE(appended[i].event) << appended[i].event.error();
    EXPECT_EQ(*appended[i].event, stored(appended[i].event->event_seq));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE workspace_id = 'ws_missing'"), 0);
  EXPECT_TRUE(journal_degraded(db_)) << "a failed append marks the journal degraded, as on its own";
}

TEST_F(JournalAppendGroupTest, APoisonedLockRefusesEveryAppendAndLeavesTheFlagAlone) {
  const std::vector<Appended> appended = append_side_by_side({input("ws_a", 0), input("ws_a", 1), input("ws_a", 2)},
                                                             /*poison=*/true);
  for (const Appended& one : appended) {
    ASSERT_FALSE(one.event);
    EXPECT_EQ(one.event.error(), "DB_LOCK_ERROR: Database mutex poisoned");
  }
  EXPECT_FALSE(journal_degraded(db_));
}

TEST_F(JournalAppendGroupTest, EveryCallerWaitsForTheFlushOfItsEvent) {
  testing::ControlledSyncs syncs;
  syncs.hold();
  std::vector<JournalEventInput> inputs;
  for (int call = 0; call < 4; ++call) inputs.push_back(input("ws_a", call));
  const std::vector<Appended> appended = append_side_by_side(inputs);
  for (const Appended& one : appended) {
    ASSERT_TRUE(one.event) << one.event.error();
    ASSERT_TRUE(one.mark.gated()) << "the caller's reply waits for a flush";
    EXPECT_EQ(one.mark.progress(), CommitFlusher::Progress::pending);
  }
  syncs.release();
  for (const Appended& one : appended) EXPECT_TRUE(wait_flushed(one.mark));
}

}  // namespace
}  // namespace tessarune::test
