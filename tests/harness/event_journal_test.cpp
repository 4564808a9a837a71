// The event journal on a real harness database: appending with redaction, paging in
// both directions, the newest event of a task, and rows that do not read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "platform/clock.h"
#include "records/json/text_writer.h"
#include "harness/task_store_fixture.h"

namespace tessarune {
namespace {

// Exercises the journal by appending events and then checking the returned event against the raw
// column text and against what the two readers give back. Most tests append through a helper that
// hands append_journal_event the bare connection. The last two use with_db_append_journal_event,
// which takes the whole database handle and so can reach its degraded flag. Expected sequences are
// collected from the returned events and not assumed to start at a given number. The corruption
// cases change one stored row with SQL and restore it before the next case.
class EventJournal : public test::TaskStore {
 protected:
  // The base SetUp has to come first, since run() needs the open database. Both task rows belong
  // to ws_a, so an event of ws_b in these tests carries no task.
  void SetUp() override {
    TaskStore::SetUp();
    run([](SqliteConnection& c) {
      testing::insert_task_row(c, "task_1", "ws_a");
      testing::insert_task_row(c, "task_2", "ws_a");
    });
  }

  // An input needs only a workspace: the task may stay unset. Fields not assigned here keep the
  // struct's defaults until a test fills them in.
  static JournalEventInput input(std::string workspace_id, std::optional<std::string> task_id = std::nullopt,
                                 EventKind kind = EventKind::read, std::string summary = "summary") {
    JournalEventInput in;
    in.workspace_id = std::move(workspace_id);
    in.task_id = std::move(task_id);
    in.kind = kind;
    in.tool_name = "read_file";
    in.summary = std::move(summary);
    return in;
  }

  Result<JournalEvent> append(const JournalEventInput& in) {
    return run([&](SqliteConnection& c) { return append_journal_event(c, in); });
  }

  // A failed result is reported as a test failure and turned into an empty list, so that callers
  // can compare at once without dereferencing an error.
  std::vector<std::int64_t> seqs(const Result<std::vector<JournalEvent>>& events) {
    EXPECT_TRUE(events) << events.error();
    std::vector<std::int64_t> out;
    if (events)
      for (const JournalEvent& e : *events) out.push_back(e.event_seq);
    return out;
  }

  // Only the kind has a default, and the two cursors share a type, so swapping `before` and
  // `after` would compile and silently page the other way.
  Result<std::vector<JournalEvent>> page(std::optional<std::string> task_id, std::optional<std::string> workspace_id,
                                         std::optional<std::uint64_t> limit, std::optional<std::int64_t> before,
                                         std::optional<std::int64_t> after, std::optional<EventKind> kind = {}) {
    return with_db_get_task_history(db_, {task_id, workspace_id, limit, before, after, kind});
  }

  // SQL cannot bind a column name, so it is spliced into the text while the sequence is bound. A
  // NULL column comes back as the word "NULL", which a stored text of that word would match too.
  std::string stored(const std::string& column, std::int64_t seq) {
    return run([&](SqliteConnection& c) {
      auto statement = c.prepare("SELECT " + column + " FROM events WHERE event_seq = ?1");
      (void)statement->bind({seq});
      (void)statement->step();
      return statement->row().optional_text(0).value().value_or("NULL");
    });
  }
};

TEST_F(EventJournal, AppendsTheInputAndReadsItBackUnchanged) {
  JournalEventInput in = input("ws_a", "task_1", EventKind::mutation, "write_file 'a.txt'");
  in.request_id = "req-1";
  in.operation_id = "op-1";
  in.status = EventStatus::failed;
  in.target_refs = {"a.txt", "/abs/password=in-a-path"};
  in.change_id = "chg_1";
  in.before_sha256 = "b";
  in.after_sha256 = "a";
  in.exit_code = -3;
  in.duration_ms = 17;
  in.client_note = "note";
  // The clock gives milliseconds and the journal keeps whole seconds as decimal text:
  // 1700000123456 becomes "1700000123", the last 456 ms cut off and not rounded. The override must
  // stay in scope across the append.
  ScopedUnixClock clock([] { return std::int64_t{1'700'000'123'456}; });
  Result<JournalEvent> event = append(in);
  ASSERT_TRUE(event) << event.error();

  EXPECT_TRUE(event->event_id.starts_with("evt_"));
  // The 4 characters of "evt_" and 32 more.
  EXPECT_EQ(event->event_id.size(), 36u);
  EXPECT_EQ(event->timestamp, "1700000123");
  EXPECT_EQ(event->observed_summary, "write_file 'a.txt'");
  // Target references are paths and ids: stored as given.
  EXPECT_EQ(event->target_refs, in.target_refs);
  EXPECT_FALSE(event->redaction.applied);
  // The exact text matters: without a redaction there is no "reason" key at all, not an empty one.
  EXPECT_EQ(stored("redaction_json", event->event_seq), R"({"applied":false})");
  EXPECT_EQ(stored("target_refs_json", event->event_seq), R"(["a.txt","/abs/password=in-a-path"])");

  auto last = run([](SqliteConnection& conn) { return get_last_event(conn, "task_1"); });
  ASSERT_TRUE(last) << last.error();
  // Two layers are checked in turn: the Result says whether the read worked, the optional inside
  // it whether the task has an event.
  ASSERT_TRUE(*last);
  EXPECT_EQ(**last, *event);
}

TEST_F(EventJournal, RedactsTheSummaryAndTheNoteBeforeStoring) {
  JournalEventInput in = input("ws_a", std::nullopt, EventKind::execution, "curl -H 'Authorization: Bearer t0k3n'");
  Result<JournalEvent> event = append(in);
  ASSERT_TRUE(event);
  // The scheme word goes together with the token, while the header name and the closing quote
  // stay.
  EXPECT_EQ(event->summary, "curl -H 'Authorization: [REDACTED]'");
  EXPECT_TRUE(event->redaction.applied);
  EXPECT_EQ(stored("summary", event->event_seq), "curl -H 'Authorization: [REDACTED]'");
  EXPECT_EQ(stored("redaction_json", event->event_seq),
            R"({"applied":true,"reason":"Sensitive token or credential redacted from journal entry"})");

  JournalEventInput noted = input("ws_a");
  // The summary here is harmless, so the applied flag can come only from the note: one flag stands
  // for both texts.
  noted.client_note = "remember ghp_secret";
  event = append(noted);
  ASSERT_TRUE(event);
  EXPECT_EQ(stored("client_note", event->event_seq), "remember [REDACTED]");
  EXPECT_TRUE(event->redaction.applied);

  // Shortening alone is no redaction; an empty list is stored as "[]".
  event = append(input("ws_a", std::nullopt, EventKind::read, std::string(1200, 's')));
  ASSERT_TRUE(event);
  // 997 characters and the three dots make 1000, so the dots count towards the limit.
  EXPECT_EQ(event->summary, std::string(997, 's') + "...");
  EXPECT_FALSE(event->redaction.applied);
  EXPECT_EQ(stored("target_refs_json", event->event_seq), "[]");
}

TEST_F(EventJournal, RefusesAnUnknownWorkspaceOrTaskAndStampsAnEarlyClockAsZero) {
  Result<JournalEvent> refused = append(input("ws_missing"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "DB_ERROR: Failed to append journal event: FOREIGN KEY constraint failed");
  // The workspace exists here, so the task reference alone causes the refusal.
  EXPECT_FALSE(append(input("ws_a", "task_missing")));

  ScopedUnixClock before_1970([] { return std::int64_t{0}; });
  Result<JournalEvent> early = append(input("ws_b"));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->timestamp, "0");
}

TEST_F(EventJournal, PagesByTheOneSequenceInBothDirections) {
  // 250 events: task_1 and task_2 of ws_a alternate, with a few of ws_b in between.
  std::vector<std::int64_t> task_1;
  for (int i = 0; i < 250; ++i) {
    // Picks i = 9, 19, ... 249, which is 25 events, all at odd i. Every even i therefore goes to
    // task_1, giving it 125 events, and task_2 gets the remaining 100.
    const bool other_workspace = i % 10 == 9;
    Result<JournalEvent> e = other_workspace ? append(input("ws_b"))
                                             : append(input("ws_a", i % 2 == 0 ? "task_1" : "task_2",
                                                            i % 3 == 0 ? EventKind::mutation : EventKind::read));
    ASSERT_TRUE(e);
    if (!other_workspace && i % 2 == 0) task_1.push_back(e->event_seq);
  }
  // Without a limit a page holds 30 events. They are the newest ones but still listed in ascending
  // order, here indexes 95 to 124 of task_1.
  const std::vector<std::int64_t> newest_30(task_1.end() - 30, task_1.end());
  EXPECT_EQ(seqs(page("task_1", "ws_a", std::nullopt, std::nullopt, std::nullopt)), newest_30);

  // before_seq 500 ... here: before the 60th task_1 event, the 30 just below it, ascending.
  const std::int64_t cursor = task_1[60];
  // Cursors are exclusive: index 60 itself is in neither page. Going down gives indexes 30 to 59,
  // going up with limit 5 gives 61 to 65. With both cursors set to the same event, applying both
  // would leave nothing, so getting 58 and 59 shows that the upper one is ignored.
  EXPECT_EQ(seqs(page("task_1", std::nullopt, std::nullopt, cursor, std::nullopt)),
            std::vector<std::int64_t>(task_1.begin() + 30, task_1.begin() + 60));
  // after_seq: the oldest above it.
  EXPECT_EQ(seqs(page("task_1", std::nullopt, 5, std::nullopt, cursor)),
            std::vector<std::int64_t>(task_1.begin() + 61, task_1.begin() + 66));
  // Both cursors: before_seq alone filters.
  EXPECT_EQ(seqs(page("task_1", std::nullopt, 2, cursor, cursor)),
            std::vector<std::int64_t>(task_1.begin() + 58, task_1.begin() + 60));
  // Limits: capped at 100, 0 gives none.
  EXPECT_EQ(seqs(page(std::nullopt, "ws_a", 500, std::nullopt, std::nullopt)).size(), 100u);
  // Zero is a real limit, distinct from an absent one, which gives 30.
  EXPECT_TRUE(seqs(page(std::nullopt, "ws_a", 0, std::nullopt, std::nullopt)).empty());
  // The kind filter and the workspace filter.
  Result<std::vector<JournalEvent>> mutations =
      page(std::nullopt, "ws_a", 100, std::nullopt, std::nullopt, EventKind::mutation);
  ASSERT_TRUE(mutations);
  for (const JournalEvent& e : *mutations) EXPECT_EQ(e.kind, EventKind::mutation);
  Result<std::vector<JournalEvent>> b = page(std::nullopt, "ws_b", 100, std::nullopt, std::nullopt);
  ASSERT_TRUE(b);
  // 25 is below the cap of 100, so this page is the whole of ws_b.
  EXPECT_EQ(b->size(), 25u);
  for (std::size_t i = 1; i < b->size(); ++i) EXPECT_LT((*b)[i - 1].event_seq, (*b)[i].event_seq);

  // A task without events has no newest event.
  execute(
      "INSERT INTO tasks SELECT 'task_3', workspace_id, title, objective, 'paused', baseline_git_state_json, "
      "started_by_json, NULL, NULL, NULL, created_at, updated_at, NULL FROM tasks WHERE task_id = 'task_1'");
  // Having no event is a success holding an empty optional, not an error.
  auto none = run([](SqliteConnection& c) { return get_last_event(c, "task_3"); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(EventJournal, ReportsRowsThatDoNotRead) {
  Result<JournalEvent> first = append(input("ws_a", "task_1"));
  ASSERT_TRUE(first);
  const std::string id = first->event_id;
  const std::string seq = std::to_string(first->event_seq);
  // `corruption` is the SET clause of an UPDATE and `error` the beginning of the expected message.
  // Among the values, 4294967296 is 2^32 and does not fit in 32 bits, and X'41' is a blob where
  // text is expected.
  struct Case {
    std::string corruption;
    std::string error;
  };
  // The schema's checks would refuse some of these values, so they are written with
  // the checks switched off, as a damaged or foreign file could hold them.
  const std::vector<Case> cases = {
      {"kind = 'Read'", "JOURNAL_EVENT_CORRUPT: Invalid kind 'Read' in event '" + id + "'"},
      {"status = 'done'", "JOURNAL_EVENT_CORRUPT: Invalid status 'done' in event '" + id + "'"},
      {"target_refs_json = '[1]'", "JOURNAL_EVENT_CORRUPT: Malformed target_refs JSON in event '" + id +
                                       "': invalid type: integer `1`, expected a string at line 1 column 2"},
      {"redaction_json = '{}'", "JOURNAL_EVENT_CORRUPT: Malformed redaction JSON in event '" + id +
                                    "': missing field `applied` at line 1 column 2"},
      {"exit_code = 4294967296", "DB_ERROR: Failed to read exit_code: "},
      {"summary = X'41'", "DB_ERROR: Failed to read summary: "},
      {"checkpoint_id = X'41'", "DB_ERROR: Failed to read checkpoint_id: "},
  };
  // Each case must start from a readable row, or an earlier corruption could produce the error.
  // The row is deleted and inserted again under the same event_seq and event_id, because the
  // UPDATE and the expected messages were built from them.
  for (const Case& c : cases) {
    execute("PRAGMA ignore_check_constraints = ON; UPDATE events SET " + c.corruption + " WHERE event_seq = " + seq +
            "; PRAGMA ignore_check_constraints = OFF;");
    Result<std::vector<JournalEvent>> listed = page("task_1", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // One unreadable row fails the whole page; it is not skipped.
    ASSERT_FALSE(listed) << c.corruption;
    // Only the beginning is compared, as the DB_ERROR cases leave out the detail that follows the
    // column name.
    EXPECT_TRUE(listed.error().starts_with(c.error)) << listed.error();
    auto last = run([](SqliteConnection& conn) { return get_last_event(conn, "task_1"); });
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error(), listed.error());
    // Put the row back.
    execute("DELETE FROM events WHERE event_seq = " + seq +
            "; INSERT INTO events (event_seq, event_id, workspace_id, task_id, timestamp, kind, tool_name, status, "
            "target_refs_json, duration_ms, summary, redaction_json) VALUES (" +
            seq + ", '" + id +
            "', 'ws_a', 'task_1', '1', 'read', 'read_file', 'succeeded', '[]', 0, 's', '{\"applied\":false}')");
  }
  // A negative duration reads as 0.
  execute("UPDATE events SET duration_ms = -5 WHERE event_seq = " + seq);
  auto last = run([](SqliteConnection& conn) { return get_last_event(conn, "task_1"); });
  ASSERT_TRUE(last && *last);
  // The value is clamped: converting -5 to an unsigned type would otherwise give a huge duration.
  EXPECT_EQ((*last)->duration_ms, 0u);
}

TEST_F(EventJournal, AFailedAppendMarksTheJournalDegradedForGood) {
  EXPECT_FALSE(journal_degraded(db_));
  ASSERT_TRUE(with_db_append_journal_event(db_, input("ws_a")));
  EXPECT_FALSE(journal_degraded(db_));
  // The unknown workspace breaks the foreign key, which makes this append fail. The successful
  // appends before and after it show that success neither sets the flag nor clears it.
  ASSERT_FALSE(with_db_append_journal_event(db_, input("ws_missing")));
  EXPECT_TRUE(journal_degraded(db_));
  ASSERT_TRUE(with_db_append_journal_event(db_, input("ws_a")));
  EXPECT_TRUE(journal_degraded(db_));
}

TEST_F(EventJournal, APoisonedLockLeavesTheFlagAlone) {
  (void)db_.connection->run([](SqliteConnection&) -> int { throw std::runtime_error("boom"); });
  // The exception thrown inside run() has poisoned the lock, so this append is refused before it
  // reaches the events table. Such a refusal does not count as a failed append, unlike a foreign
  // key error.
  Result<JournalEvent> refused = with_db_append_journal_event(db_, input("ws_a"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "DB_LOCK_ERROR: Database mutex poisoned");
  EXPECT_FALSE(journal_degraded(db_));
  EXPECT_EQ(page("task_1", std::nullopt, std::nullopt, std::nullopt, std::nullopt).error(),
            "DB_LOCK_ERROR: Database mutex poisoned");
}

}  // namespace
}  // namespace tessarune
