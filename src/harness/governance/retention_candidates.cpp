/*
 * Reads a workspace's memories, tasks, checkpoints and events into plain lists and works out which
 * of them live records still depend on. read_retention_candidates fills the lists through one
 * generic reader and a row function per type. ClosureWalk then indexes the lists, starts from the
 * live records and follows their links until nothing new turns up. The walk works on the lists
 * alone and runs no queries, so its result is only as current and consistent as the reads before
 * it.
 */
#include "harness/governance/retention_candidates.h"

#include <functional>
#include <unordered_map>
#include <variant>

#include "harness/governance/record_state_digests.h"

namespace tessarune {
namespace {

// Every row of `sql` for the workspace, each read by `read`.
template <class T>
Result<std::vector<T>> read_rows(SqliteConnection& connection, std::string_view sql, std::string_view table,
                                 std::string_view workspace_id,
                                 const std::function<DbResult<T>(const SqliteRow&)>& read) {
  // Only a failure to prepare names the table; bind, step and column failures carry just the
  // database's message.
  DbResult<SqliteStatement> statement = connection.prepare(sql);
  if (!statement) return db_failure("DB_ERROR: Failed to query " + std::string(table) + ": ", statement.error());
  if (DbResult<void> bound = statement->bind({workspace_id}); !bound) return format_db_error(bound.error());
  std::vector<T> rows;
  // The loop ends at the first step without a row. A failure midway discards the rows already
  // read, so a caller never gets a shortened list as if it were complete.
  for (;;) {
    DbResult<bool> has_row = statement->step();
    if (!has_row) return format_db_error(has_row.error());
    if (!*has_row) return rows;
    DbResult<T> row = read(statement->row());
    if (!row) return format_db_error(row.error());
    rows.push_back(std::move(*row));
  }
}

// Positions follow the SELECT in read_retention_candidates and the field order of the struct.
// Neighbouring fields share a type, so swapping two of them would compile and silently mix up,
// say, created_at and updated_at.
DbResult<RetentionMemoryCandidate> memory_row(const SqliteRow& row) {
  return RetentionMemoryCandidate{
      TRY_DB(row.text(0)),          TRY_DB(row.text(1)),           TRY_DB(row.text(2)),
      TRY_DB(row.text(3)),          TRY_DB(row.optional_text(4)),  TRY_DB(row.optional_text(5)),
      TRY_DB(row.optional_text(6)), TRY_DB(row.optional_int64(7)), TRY_DB(row.optional_text(8))};
}

DbResult<RetentionTaskCandidate> task_row(const SqliteRow& row) {
  return RetentionTaskCandidate{TRY_DB(row.text(0)), TRY_DB(row.text(1)), TRY_DB(row.text(2)),
                                TRY_DB(row.optional_text(3)), TRY_DB(row.optional_text(4))};
}

DbResult<RetentionCheckpointCandidate> checkpoint_row(const SqliteRow& row) {
  return RetentionCheckpointCandidate{TRY_DB(row.text(0)), TRY_DB(row.text(1)), TRY_DB(row.text(2)),
                                      TRY_DB(row.int64(3))};
}

DbResult<RetentionEventCandidate> event_row(const SqliteRow& row) {
  return RetentionEventCandidate{TRY_DB(row.int64(0)), TRY_DB(row.text(1)), TRY_DB(row.optional_text(2)),
                                 TRY_DB(row.text(3))};
}

// The closure's walk: a value enters its set once, and is then followed once.
class ClosureWalk {
 public:
  // The maps hold pointers into the vectors of candidates, so that object must outlive the walk
  // and its lists must not change meanwhile.
  explicit ClosureWalk(const RetentionCandidates& candidates) : candidates_(candidates) {
    for (const RetentionMemoryCandidate& memory : candidates.memories) memories_.emplace(memory.memory_id, &memory);
    for (const RetentionTaskCandidate& task : candidates.tasks) tasks_.emplace(task.task_id, &task);
    for (const RetentionCheckpointCandidate& checkpoint : candidates.checkpoints)
      checkpoints_.emplace(checkpoint.checkpoint_id, &checkpoint);
    // Events without a task are left out of this index; they can enter the closure only as a
    // memory's source event or a checkpoint's journal event.
    for (const RetentionEventCandidate& event : candidates.events)
      if (event.task_id) events_of_task_[*event.task_id].push_back(event.event_seq);
  }

  // Seeds the sets with the live records, then drains the worklist. The result is moved out at the
  // end, so an instance can run only once.
  RetentionReferenceSets run() {
    for (const RetentionMemoryCandidate& memory : candidates_.memories)
      if (memory.lifecycle_state == "active") add_memory(memory.memory_id);
    for (const RetentionTaskCandidate& task : candidates_.tasks) {
      if (task.status != "paused" && task.status != "in_progress") continue;
      add_task(task.task_id);
      // Following the task offers this checkpoint a second time, which the set ignores.
      if (task.latest_checkpoint_id) add_checkpoint(*task.latest_checkpoint_id);
    }
    while (!pending_.empty()) {
      // Taken out before follow runs, because follow may append to pending_, and a growing vector
      // would invalidate a reference to its last element. Taking from the back makes the order
      // last in, first out, which does not affect the final sets.
      const Pending next = std::move(pending_.back());
      pending_.pop_back();
      follow(next);
    }
    return std::move(sets_);
  }

 private:
  struct MemoryId {
    std::string id;
  };
  struct TaskId {
    std::string id;
  };
  struct CheckpointId {
    std::string id;
  };
  using Pending = std::variant<MemoryId, TaskId, CheckpointId>;

  void add_memory(const std::string& id) {
    // An id is queued only when insert reports it as new. This is what ends the walk on a cycle,
    // such as two memories that each name the other as superseded.
    if (sets_.memory_ids.insert(id).second) pending_.emplace_back(MemoryId{id});
  }
  void add_task(const std::string& id) {
    if (sets_.task_ids.insert(id).second) pending_.emplace_back(TaskId{id});
  }
  void add_checkpoint(const std::string& id) {
    if (sets_.checkpoint_ids.insert(id).second) pending_.emplace_back(CheckpointId{id});
  }
  void add_event(std::int64_t seq) { sets_.event_seqs.insert(seq); }  // events name nothing further

  void follow(const Pending& next) {
    if (const auto* memory_id = std::get_if<MemoryId>(&next)) {
      const auto found = memories_.find(memory_id->id);
      // An id that no list contains leads nowhere, yet it stays in the set, since it was added
      // when the link was found.
      if (found == memories_.end()) return;
      const RetentionMemoryCandidate& memory = *found->second;
      // Links run from the newer memory to the one it replaces. If active m2 supersedes m1 and m1
      // belongs to task t1, then m1, t1, the latest checkpoint of t1 and all events of t1 are
      // kept, even if t1 has finished.
      if (memory.supersedes_memory_id) add_memory(*memory.supersedes_memory_id);
      if (memory.task_id) add_task(*memory.task_id);
      if (memory.checkpoint_id) add_checkpoint(*memory.checkpoint_id);
      if (memory.source_event_seq) add_event(*memory.source_event_seq);
    } else if (const auto* task_id = std::get_if<TaskId>(&next)) {
      if (const auto found = tasks_.find(task_id->id); found != tasks_.end() && found->second->latest_checkpoint_id)
        add_checkpoint(*found->second->latest_checkpoint_id);
      if (const auto events = events_of_task_.find(task_id->id); events != events_of_task_.end())
        for (std::int64_t seq : events->second) add_event(seq);
    } else {
      const auto found = checkpoints_.find(std::get<CheckpointId>(next).id);
      if (found == checkpoints_.end()) return;
      // Reaching any checkpoint brings in its task, and through it the task's latest checkpoint
      // and all its events, not just the one journal event named here.
      add_task(found->second->task_id);
      add_event(found->second->journal_event_seq);
    }
  }

  const RetentionCandidates& candidates_;
  std::unordered_map<std::string, const RetentionMemoryCandidate*> memories_;
  std::unordered_map<std::string, const RetentionTaskCandidate*> tasks_;
  std::unordered_map<std::string, const RetentionCheckpointCandidate*> checkpoints_;
  std::unordered_map<std::string, std::vector<std::int64_t>> events_of_task_;
  std::vector<Pending> pending_;
  RetentionReferenceSets sets_;
};

}  // namespace

// Runs four separate queries, so the lists describe a single moment only if the caller's
// transaction makes them. The first failure ends the read.
Result<RetentionCandidates> read_retention_candidates(SqliteConnection& connection, std::string_view workspace_id) {
  RetentionCandidates candidates;
  candidates.memories = TRY(read_rows<RetentionMemoryCandidate>(
      connection,
      "SELECT memory_id, lifecycle_state, created_at, updated_at, archived_at, task_id, checkpoint_id, "
      "source_event_seq, supersedes_memory_id FROM memories WHERE workspace_id = ?1 ORDER BY memory_seq ASC",
      "memories", workspace_id, memory_row));
  candidates.tasks = TRY(read_rows<RetentionTaskCandidate>(
      connection,
      "SELECT task_id, status, created_at, finished_at, latest_checkpoint_id FROM tasks WHERE workspace_id = ?1 "
      "ORDER BY created_at ASC",
      "tasks", workspace_id, task_row));
  candidates.checkpoints = TRY(read_rows<RetentionCheckpointCandidate>(
      connection,
      "SELECT checkpoint_id, task_id, created_at, journal_event_seq FROM checkpoints WHERE workspace_id = ?1 "
      "ORDER BY checkpoint_seq ASC",
      "checkpoints", workspace_id, checkpoint_row));
  candidates.events = TRY(read_rows<RetentionEventCandidate>(
      connection,
      "SELECT event_seq, event_id, task_id, timestamp FROM events WHERE workspace_id = ?1 ORDER BY event_seq ASC",
      "events", workspace_id, event_row));
  return candidates;
}

RetentionReferenceSets compute_reference_closure(const RetentionCandidates& candidates) {
  // The temporary walk lives until the end of this statement, and the sets it returns own their
  // ids.
  return ClosureWalk(candidates).run();
}

Result<RetentionReferenceSets> load_retention_candidates(SqliteConnection& connection, std::string_view workspace_id) {
  // The lists are dropped on return; the sets hold copies of the ids and so do not depend on them.
  const RetentionCandidates candidates = TRY(read_retention_candidates(connection, workspace_id));
  return compute_reference_closure(candidates);
}

}  // namespace tessarune
