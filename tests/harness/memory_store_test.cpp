// The memory store on a real harness database: remembering with its normalisation
// and link checks, the life cycle through promotion and forgetting, each step's
// journal event, a failed journal append that leaves nothing behind, and the
// resolved workspace id used whether the caller named an id or a root path.

#include <gtest/gtest.h>

#include "harness/checkpoints/checkpoint_rows.h"
#include "harness/memory/memory_access.h"
#include "harness/task_store_fixture.h"
#include "records/repository_state.h"

namespace tessarune {
namespace {

// Takes memories through remember, promote and forget, and checks the returned record, the stored
// row and the newest journal event against each other. A memory begins as a candidate; promotion
// makes it active and turns the key's former active memory into a superseded one, and forgetting
// archives it. Tasks in both workspaces are set up beforehand, so that link checks can meet one
// from the wrong side. The last two tests break the journal insert and then the connection's lock,
// and look at the error that comes back.
class MemoryStore : public test::TaskStore {
 protected:
  void SetUp() override {
    // Goes first, so that the task rows below are added to the database and workspaces the base
    // fixture prepares.
    TaskStore::SetUp();
    run([](SqliteConnection& c) {
      testing::insert_task_row(c, "task_1", "ws_a", "in_progress");
      testing::insert_task_row(c, "task_2", "ws_a", "paused");
      testing::insert_task_row(c, "task_b", "ws_b", "paused");
    });
  }

  // Two notes made with the same key and the default category compete for the same active place,
  // which the promotion tests build on. Fields not set here keep the defaults of NewMemory.
  static NewMemory note(std::string key, std::string content = "content",
                        MemoryCategory category = MemoryCategory::convention) {
    NewMemory memory;
    memory.category = category;
    memory.key = std::move(key);
    memory.content = std::move(content);
    return memory;
  }
  Result<MemoryRecord> remember(const NewMemory& memory, const std::string& workspace = "ws_a") {
    return with_db_remember_memory(db_, workspace, memory, roots());
  }
  // For steps expected to work: a failure is reported here with its error and the caller goes on
  // with an empty record. Tests of refusals call remember instead and look at the error.
  MemoryRecord remembered(const NewMemory& memory) {
    Result<MemoryRecord> record = remember(memory);
    EXPECT_TRUE(record) << record.error();
    return record.value_or(MemoryRecord{});
  }
  Result<MemoryRecord> promote(const std::string& id, const std::string& workspace = "ws_a") {
    return with_db_promote_memory(db_, workspace, id, roots());
  }
  Result<MemoryRecord> forget(const std::string& id, std::optional<std::string> reason = std::nullopt) {
    return with_db_forget_memory(db_, "ws_a", id, reason, roots());
  }
  std::string state_of(const std::string& id) {
    // Gives the state and flag in one text, such as "superseded|0", and an empty text for an id
    // with no row.
    return text("SELECT lifecycle_state || '|' || is_active FROM memories WHERE memory_id = '" + id + "'").value_or("");
  }
  // The newest journal event: tool|task|checkpoint|targets|summary|note.
  std::string last_event() {
    // Joining with NULL makes the whole SQL text NULL, so each column that may be unset is
    // replaced by "-" first.
    return text(
               "SELECT tool_name || '|' || ifnull(task_id, '-') || '|' || ifnull(checkpoint_id, '-') || '|' || "
               "target_refs_json || '|' || summary || '|' || ifnull(client_note, '-') FROM events "
               "ORDER BY event_seq DESC LIMIT 1")
        .value_or("");
  }
  // Returns the sequence number, which is what a memory uses to name its source event. Without a
  // task the event belongs to the workspace alone.
  std::int64_t append_event(const std::optional<std::string>& task, const std::string& workspace = "ws_a") {
    return run([&](SqliteConnection& c) {
      JournalEventInput event;
      event.workspace_id = workspace;
      event.task_id = task;
      event.tool_name = "seed";
      event.summary = "seed";
      return append_journal_event(c, event).value().event_seq;
    });
  }
  std::string checkpoint_of(const std::string& task) {
    return run([&](SqliteConnection& c) {
      return create_checkpoint_row(c, "ws_a", task, DevState{}, TriggerKind::manual, 0, "healthy", std::nullopt)
          .value()
          .checkpoint_id;
    });
  }
};

TEST_F(MemoryStore, RemembersACandidateWithItsTextsNormalised) {
  // The blanks around the key are trimmed before the cut: 120 letters remain out of 200, with no
  // blank among them.
  NewMemory memory = note("  " + std::string(200, 'k') + "  ", "\t use password=hunter2 here \n");
  memory.tags = std::vector<std::string>{"one", "   ", "two"};
  memory.confidence = 1.7;
  memory.provenance.client_label = "octo";
  const MemoryRecord record = remembered(memory);
  EXPECT_TRUE(record.memory_id.starts_with("mem_"));
  // Four characters of prefix and 32 more.
  EXPECT_EQ(record.memory_id.size(), 36u);
  EXPECT_EQ(record.key, std::string(120, 'k'));
  EXPECT_EQ(record.content, "use [REDACTED] here");
  EXPECT_EQ(record.tags, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(record.confidence, 1.0);
  EXPECT_EQ(record.lifecycle_state, MemoryLifecycleState::candidate);
  EXPECT_FALSE(record.is_active);
  // Both times come from one reading of the clock, so a record that was never changed can be told
  // by their being equal.
  EXPECT_EQ(record.created_at, record.updated_at);
  EXPECT_EQ(text("SELECT tags_json || '|' || provenance_json || '|' || confidence || '|' || is_active FROM memories"),
            "[\"one\",\"two\"]|{\"client_label\":\"octo\"}|1.0|0");
  // The event repeats the key as normalised, not as given. Its target list names only the key,
  // while a promotion adds the memory id.
  EXPECT_EQ(last_event(), "remember_memory|-|-|[\"convention:" + std::string(120, 'k') +
                              "\"]|Proposed candidate memory [convention]: '" + std::string(120, 'k') + "'|-");

  // A key of 100 three-byte characters stays whole; twelve tags keep the first ten;
  // the confidence is clamped from below and defaults to 1.0.
  std::string wide;
  // The key comes to 300 bytes, so it stays whole only because the limit of 120 counts characters.
  // A cut by bytes could also split one of them.
  for (int i = 0; i < 100; ++i) wide += "\xE2\x82\xAC";
  NewMemory second = note(wide);
  second.tags = std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
  second.confidence = -0.2;
  const MemoryRecord other = remembered(second);
  EXPECT_EQ(other.key, wide);
  EXPECT_EQ(other.tags.size(), 10u);
  EXPECT_EQ(other.confidence, 0.0);
  EXPECT_GT(other.memory_seq, record.memory_seq);
  EXPECT_EQ(remembered(note("k")).confidence, 1.0);
  // Tags and provenance that were not given are stored as empty JSON values and not as NULL, which
  // would have made this joined text NULL.
  EXPECT_EQ(text("SELECT tags_json || provenance_json FROM memories WHERE key = 'k'"), "[]{}");
}

TEST_F(MemoryStore, RedactsTheKeyTagsAndReasonLikeTheContent) {
  // The key needs the same treatment as the content because it is copied into the event's summary
  // and target list.
  NewMemory memory = note("token ghp_abcdef", "Authorization: Bearer abc.def");
  memory.tags = std::vector<std::string>{"api_key=xyz", "plain"};
  const MemoryRecord record = remembered(memory);
  EXPECT_EQ(record.key, "token [REDACTED]");
  EXPECT_EQ(record.content, "Authorization: [REDACTED]");
  EXPECT_EQ(record.tags, (std::vector<std::string>{"[REDACTED]", "plain"}));
  // Read from the table as well, since a correct returned record alone would not show what was
  // stored.
  EXPECT_EQ(text("SELECT key || '|' || tags_json FROM memories"), "token [REDACTED]|[\"[REDACTED]\",\"plain\"]");

  // The redacted value ends at the comma, so the rest of the sentence survives, and the blanks at
  // both ends are trimmed.
  const Result<MemoryRecord> forgotten_result = forget(record.memory_id, std::string(" leaked secret=s3cr3t, oops "));
  ASSERT_TRUE(forgotten_result) << forgotten_result.error();
  const MemoryRecord& forgotten = *forgotten_result;
  EXPECT_EQ(forgotten.archive_reason, "leaked [REDACTED], oops");
  // Looks in the three event columns that receive text from the caller: the key goes into the
  // summary and the targets, the reason into the note.
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE summary LIKE '%ghp_%' OR client_note LIKE '%s3cr3t%' "
                  "OR target_refs_json LIKE '%ghp_%'"),
            0);

  // The cut applies to the redacted text.
  const MemoryRecord cut =
      remembered(note("long", "password=" + std::string(9000, 'x') + " " + std::string(9000, 'y')));
  // The 9000 x shrink to a mark of 10 characters before the limit of 8192 applies. Mark and blank
  // take 11, leaving room for 8181 y. Had the cut come first, it would have fallen within the x
  // and no y would be left.
  EXPECT_EQ(cut.content, "[REDACTED] " + std::string(8192 - 11, 'y'));
}

TEST_F(MemoryStore, UsesTheResolvedWorkspaceIdWhenNamedByPath) {
  // This path is the root of ws_a. The record, the memory row and the event all have to hold the
  // id, or later reads by id would miss them.
  const MemoryRecord record = remember(note("by path"), (root() / "alpha").string()).value();
  EXPECT_EQ(record.workspace_id, "ws_a");
  EXPECT_EQ(text("SELECT workspace_id FROM memories"), "ws_a");
  EXPECT_EQ(text("SELECT workspace_id FROM events"), "ws_a");
  const MemoryRecord promoted =
      with_db_promote_memory(db_, (root() / "alpha").string(), record.memory_id, roots()).value();
  EXPECT_EQ(promoted.lifecycle_state, MemoryLifecycleState::active);
  const Result<MemoryPage> page = with_db_list_memories(db_, (root() / "alpha").string(), roots(), {});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->total_count, 1u);
  EXPECT_EQ(remember(note("x"), "ws_missing").error(),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_missing' not found in registry");
}

TEST_F(MemoryStore, ChecksTheLinksToTaskCheckpointAndEvent) {
  // The checkpoint belongs to task_1, so naming it together with task_2 or with an event of task_2
  // is a contradiction. The events cover the other sides: no task, another task and another
  // workspace.
  const std::string checkpoint_1 = checkpoint_of("task_1");
  const std::int64_t event_none = append_event(std::nullopt);
  const std::int64_t event_2 = append_event("task_2");
  const std::int64_t event_b = append_event("task_b", "ws_b");
  struct Case {
    std::optional<std::string> task;
    std::optional<std::string> checkpoint;
    std::optional<std::int64_t> event;
    std::string expected;  // the stored task, or the failure
  };
  const std::string seq_2 = std::to_string(event_2);
  // The task is the one named, else the checkpoint's, else the event's. A task taken from the
  // checkpoint is compared with the event just like a named one, so the message says it "was
  // specified" although the caller gave only the checkpoint. An unknown task with event 0 reports
  // the task, which shows that it is checked first. An event without a task is accepted alone but
  // conflicts with a named task.
  const std::vector<Case> cases = {
      {"task_1", std::nullopt, std::nullopt, "task_1"},
      {std::nullopt, checkpoint_1, std::nullopt, "task_1"},
      {std::nullopt, std::nullopt, event_2, "task_2"},
      {std::nullopt, std::nullopt, event_none, "-"},
      {"task_x", std::nullopt, 0, "TASK_NOT_FOUND: Task 'task_x' not found in workspace 'ws_a'"},
      {"task_b", std::nullopt, std::nullopt,
       "TASK_WORKSPACE_MISMATCH: Task 'task_b' does not belong to workspace 'ws_a'"},
      {std::nullopt, "chk_x", std::nullopt, "CHECKPOINT_NOT_FOUND: Checkpoint 'chk_x' not found in workspace 'ws_a'"},
      {"task_2", checkpoint_1, std::nullopt,
       "CHECKPOINT_TASK_MISMATCH: Checkpoint '" + checkpoint_1 +
           "' belongs to task 'task_1', but task 'task_2' was specified"},
      {"task_1", std::nullopt, 0, "INVALID_ARGUMENT: 'source_event_seq' must be a positive integer"},
      {std::nullopt, std::nullopt, -5, "INVALID_ARGUMENT: 'source_event_seq' must be a positive integer"},
      {std::nullopt, std::nullopt, 999999,
       "SOURCE_EVENT_NOT_FOUND: Journal event with sequence '999999' does not exist in workspace 'ws_a'"},
      {std::nullopt, std::nullopt, event_b,
       "SOURCE_EVENT_WORKSPACE_MISMATCH: Journal event '" + std::to_string(event_b) +
           "' belongs to workspace 'ws_b', not 'ws_a'"},
      {std::nullopt, checkpoint_1, event_2,
       "SOURCE_EVENT_TASK_MISMATCH: Journal event '" + seq_2 + "' belongs to task_2, but task 'task_1' was specified"},
      {"task_1", std::nullopt, event_none,
       "SOURCE_EVENT_TASK_MISMATCH: Journal event '" + std::to_string(event_none) +
           "' belongs to no task (workspace-level), but task 'task_1' was specified"},
  };
  for (const Case& c : cases) {
    // The key repeats from case to case, which works because several candidates may share one.
    NewMemory memory = note("linked");
    memory.task_id = c.task;
    memory.checkpoint_id = c.checkpoint;
    memory.source_event_seq = c.event;
    Result<MemoryRecord> record = remember(memory);
    // A success and a failure end up in the same text, so one column of expectations serves both.
    const std::string got = record ? record->task_id.value_or("-") : record.error();
    EXPECT_EQ(got, c.expected) << c.task.value_or("-") << " " << c.checkpoint.value_or("-");
  }
  // The checkpoint's task goes into the row and its event; the checkpoint id as given.
  NewMemory memory = note("from checkpoint");
  memory.checkpoint_id = checkpoint_1;
  remembered(memory);
  EXPECT_EQ(text("SELECT task_id || '|' || checkpoint_id FROM memories WHERE key = 'from checkpoint'"),
            "task_1|" + checkpoint_1);
  EXPECT_TRUE(last_event().starts_with("remember_memory|task_1|" + checkpoint_1 + "|"));
}

TEST_F(MemoryStore, PromotionSupersedesTheActiveMemoryOfTheKey) {
  // Two candidates share category and key; the third has the same key under another category and
  // must not be touched by their promotions.
  const MemoryRecord first = remembered(note("style"));
  const MemoryRecord second = remembered(note("style"));
  const MemoryRecord elsewhere = remembered(note("style", "c", MemoryCategory::decision));

  const Result<MemoryRecord> promoted = promote(first.memory_id);
  ASSERT_TRUE(promoted) << promoted.error();
  const MemoryRecord& active = *promoted;
  EXPECT_EQ(active.lifecycle_state, MemoryLifecycleState::active);
  EXPECT_TRUE(active.is_active);
  // No memory of the key was active before, so there is nothing to link to.
  EXPECT_FALSE(active.supersedes_memory_id);
  EXPECT_EQ(last_event(), "promote_memory|-|-|[\"convention:style\",\"" + first.memory_id +
                              "\"]|Promoted memory [convention]: 'style' to active|-");
  EXPECT_EQ(state_of(second.memory_id), "candidate|0") << "other candidates of the key stay";

  // Promoting the second does two things at once: it records the first as replaced and takes that
  // one out of the active state, so the key keeps a single active memory.
  const MemoryRecord newer = promote(second.memory_id).value();
  EXPECT_EQ(newer.supersedes_memory_id, first.memory_id);
  EXPECT_EQ(state_of(first.memory_id), "superseded|0");
  // The replaced row and the new one are stamped with the same time, so the handover can be
  // recognised by it.
  EXPECT_EQ(count("SELECT count(DISTINCT updated_at) FROM memories WHERE key = 'style' AND category = 'convention'"), 1);
  // The suffix in the summary and the id in second place of the target list are the two pieces
  // from which the history repair rebuilds a supersede link, so this wording is a format to keep
  // and not just a message.
  EXPECT_EQ(last_event(), "promote_memory|-|-|[\"convention:style\",\"" + second.memory_id +
                              "\"]|Promoted memory [convention]: 'style' to active (supersedes '" + first.memory_id +
                              "')|-");
  // Another category's key is its own.
  EXPECT_FALSE(promote(elsewhere.memory_id).value().supersedes_memory_id);

  // Refusals, each changing nothing.
  const std::int64_t events = count("SELECT count(*) FROM events");
  EXPECT_EQ(promote(second.memory_id).error(), "INVALID_LIFECYCLE_STATE: Memory '" + second.memory_id +
                                                   "' is in state 'active', only 'candidate' memories can be promoted");
  EXPECT_EQ(promote(first.memory_id).error(),
            "INVALID_LIFECYCLE_STATE: Memory '" + first.memory_id +
                "' is in state 'superseded', only 'candidate' memories can be promoted");
  // This memory is already active, yet from ws_b the answer is "not found": the workspace is
  // checked ahead of the state, and nothing about the foreign row is told.
  EXPECT_EQ(promote(second.memory_id, "ws_b").error(),
            "MEMORY_NOT_FOUND: Memory '" + second.memory_id + "' not found in workspace 'ws_b'");
  EXPECT_EQ(count("SELECT count(*) FROM events"), events);
}

TEST_F(MemoryStore, ForgettingArchivesActiveAndCandidateMemoriesOnce) {
  const MemoryRecord candidate = remembered(note("a"));
  const MemoryRecord old_active = remembered(note("b"));
  promote(old_active.memory_id).value();
  // Its promotion leaves key "b" with one superseded and one active memory, the pair needed below.
  const MemoryRecord new_active = remembered(note("b"));
  promote(new_active.memory_id).value();

  // Forgetting works on a candidate that was never promoted. The trimmed reason goes into the row
  // and into the event's note.
  const MemoryRecord archived = forget(candidate.memory_id, std::string("  no longer true  ")).value();
  EXPECT_EQ(archived.lifecycle_state, MemoryLifecycleState::archived);
  EXPECT_EQ(archived.archive_reason, "no longer true");
  EXPECT_EQ(archived.archived_at, archived.updated_at);
  EXPECT_EQ(last_event(), "forget_memory|-|-|[\"convention:a\"]|Archived memory [convention]: 'a'|no longer true");

  const MemoryRecord without_reason = forget(new_active.memory_id).value();
  EXPECT_FALSE(without_reason.archive_reason);
  EXPECT_TRUE(last_event().ends_with("|-"));
  EXPECT_EQ(state_of(old_active.memory_id), "superseded|0") << "the superseded one is not restored";

  const std::string not_found = "MEMORY_NOT_FOUND: Active or candidate memory '%s' not found in workspace 'ws_a'";
  // An archived, a superseded and an unknown id get the same answer, so forgetting twice is an
  // error and not a silent repeat.
  for (const std::string& id : {candidate.memory_id, old_active.memory_id, std::string("mem_x")}) {
    std::string expected = not_found;
    expected.replace(expected.find("%s"), 2, id);
    EXPECT_EQ(forget(id).error(), expected);
  }
  const MemoryRecord long_reason = remembered(note("c"));
  // A long reason is shortened to 500 characters instead of being refused.
  EXPECT_EQ(forget(long_reason.memory_id, std::string(600, 'r')).value().archive_reason, std::string(500, 'r'));
  const MemoryRecord blank_reason = remembered(note("d"));
  // A reason of blanks is stored as an empty text, whereas leaving it out keeps the field unset.
  EXPECT_EQ(forget(blank_reason.memory_id, std::string("   ")).value().archive_reason, "");
}

TEST_F(MemoryStore, AFailedJournalAppendLeavesTheMemoriesAsBefore) {
  // Made while the journal still accepts rows, so that promote and forget have a memory to fail
  // on.
  const MemoryRecord candidate = remembered(note("kept"));
  // From here each step can still write its memory row, but its event is refused. The two have to
  // stand or fall together, so the row change must be undone as well.
  refuse_inserts_into("events");
  const Result<MemoryRecord> remembered_again = remember(note("lost"));
  ASSERT_FALSE(remembered_again);
  EXPECT_TRUE(remembered_again.error().starts_with("DB_ERROR: Failed to append memory event: "))
      << remembered_again.error();
  EXPECT_TRUE(promote(candidate.memory_id).error().starts_with("DB_ERROR: Failed to append promote_memory event: "));
  EXPECT_TRUE(forget(candidate.memory_id).error().starts_with("DB_ERROR: Failed to append forget_memory event: "));
  // Only "kept" is there; the row for "lost" went with its event.
  EXPECT_EQ(count("SELECT count(*) FROM memories"), 1);
  EXPECT_EQ(state_of(candidate.memory_id), "candidate|0");
  allow_inserts_into("events");
  // The same promotion now works, so the failures left neither a changed state nor an open
  // transaction in its way.
  EXPECT_TRUE(promote(candidate.memory_id));
}

TEST_F(MemoryStore, APoisonedLockRunsNothing) {
  (void)db_.connection->run([](SqliteConnection&) -> int { throw std::runtime_error("boom"); });
  // The exception thrown inside run above marks the lock as poisoned. From then on both a writing
  // and a reading call return this error without reaching the database.
  EXPECT_EQ(remember(note("x")).error(), "DB_LOCK_ERROR: Database mutex poisoned");
  EXPECT_EQ(with_db_list_memories(db_, "ws_a", roots(), {}).error(), "DB_LOCK_ERROR: Database mutex poisoned");
}

}  // namespace
}  // namespace tessarune
