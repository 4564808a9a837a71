#pragma once
// What retention judges in one workspace: every memory, task, checkpoint and journal
// event with the columns retention needs (the candidate lists), and the records that
// live state depends on (the reference closure). The live roots are the active
// memories and the paused or running tasks; from them the closure follows a
// memory's supersession link, task, checkpoint and source event, a task's latest
// checkpoint and every event recorded under it, and a checkpoint's task and journal
// event. Both reads run on the caller's connection, inside whatever transaction it
// holds, and write nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "harness/sqlite_connection.h"
#include "records/result.h"

namespace tessarune {

struct RetentionMemoryCandidate {
  std::string memory_id;
  std::string lifecycle_state;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> archived_at;
  std::optional<std::string> task_id;
  std::optional<std::string> checkpoint_id;
  std::optional<std::int64_t> source_event_seq;
  std::optional<std::string> supersedes_memory_id;
};

struct RetentionTaskCandidate {
  std::string task_id;
  std::string status;
  std::string created_at;
  std::optional<std::string> finished_at;
  std::optional<std::string> latest_checkpoint_id;
};

struct RetentionCheckpointCandidate {
  std::string checkpoint_id;
  std::string task_id;
  std::string created_at;
  std::int64_t journal_event_seq = 0;
};

struct RetentionEventCandidate {
  std::int64_t event_seq = 0;
  std::string event_id;
  std::optional<std::string> task_id;
  std::string timestamp;
};

// Memories by memory_seq, tasks by created_at (text order), checkpoints by
// checkpoint_seq, events by event_seq.
struct RetentionCandidates {
  std::vector<RetentionMemoryCandidate> memories;
  std::vector<RetentionTaskCandidate> tasks;
  std::vector<RetentionCheckpointCandidate> checkpoints;
  std::vector<RetentionEventCandidate> events;
};

struct RetentionReferenceSets {
  std::unordered_set<std::string> memory_ids;
  std::unordered_set<std::string> task_ids;
  std::unordered_set<std::string> checkpoint_ids;
  std::unordered_set<std::int64_t> event_seqs;
};

// Failures: "DB_ERROR: Failed to query memories: ..." (tasks, checkpoints, events
// likewise) when a query does not compile; "DB_ERROR: ..." for a bind, a step or a
// column of the wrong type.
Result<RetentionCandidates> read_retention_candidates(SqliteConnection& connection, std::string_view workspace_id);

// The closure of the lists, computed with a worklist over maps from each identifier
// to the records it names: linear in records and links.
RetentionReferenceSets compute_reference_closure(const RetentionCandidates& candidates);

// The lists read afresh and their closure.
Result<RetentionReferenceSets> load_retention_candidates(SqliteConnection& connection, std::string_view workspace_id);

}  // namespace tessarune
