/*
 * Reads a stored plan back from the database, checks it against the live state and records what
 * applying it did. execute_retention drives the work: the row readers turn the run and its actions
 * into PlanRun and PlanAction, the check functions each return the first failure they meet, and
 * ExecutionWriter writes the rows. One RetentionExecutionRecord is shared along the way: the
 * writer counts into its summary, and the journal event and the caller then read those counts. The
 * checks must come before the first write, because applying a plan changes the states they
 * compare.
 */
#include "harness/governance/retention_execution.h"

#include <filesystem>
#include <limits>

#include "harness/events/event_journal.h"
#include "harness/governance/record_state_digests.h"
#include "harness/governance/retention_candidates.h"
#include "harness/governance/retention_policies.h"
#include "harness/governance/retention_queries.h"
#include "harness/row_queries.h"
#include "harness/sqlite_transaction.h"
#include "harness/unix_time_text.h"
#include "harness/workspace/dev_state.h"
#include "harness/workspace/repo_identity_check.h"
#include "harness/workspace/workspace_path.h"
#include "harness/workspace/workspace_rows.h"
#include "platform/uuid.h"
#include "records/json/utf8.h"

// Failures of execute_retention, in check order: "INVALID_ARGUMENT: authenticated_account
// cannot be empty", "INVALID_ARGUMENT: request_id cannot be empty", "DB_ERROR: Failed to
// start immediate transaction: ...", "RETENTION_PLAN_NOT_FOUND: Plan run '<run>' not
// found", "WORKSPACE_MISMATCH: ...", "INVALID_ARGUMENT: Retention run '<run>' has mode
// '<mode>', expected 'plan'", "WORKSPACE_NOT_FOUND: Workspace '<id>' not found", the
// root validation's and the repository identity's, "RETENTION_PLAN_LEGACY_NOT_EXECUTABLE:
// ...", "UNSUPPORTED_RETENTION_PLAN_SCHEMA_VERSION: ...", "RETENTION_PLAN_CORRUPT: ...",
// "RETENTION_EXECUTION_CORRUPT: ...", "RETENTION_PLAN_POLICY_STALE: ...",
// "POLICY_CORRUPT: ...", "RETENTION_PLAN_STALE: ...", and the DB_ERROR texts of the
// writes. Every failure after the transaction began rolls it back.

namespace tessarune {
namespace {

// The retention_runs row as planned. Apart from mode, plan_schema_version and plan_sha256 these
// values all go back into the plan digest, so they are kept as stored and not normalised.
struct PlanRun {
  std::string workspace_id;
  std::string mode;
  std::uint32_t plan_schema_version = 0;
  // NULL is possible here, and check_plan_binding turns both NULL and empty text away before
  // execute_retention dereferences it.
  std::optional<std::string> plan_sha256;
  std::string policy_id;
  std::uint32_t effective_policy_version = 0;
  std::string effective_policy_sha256;
  std::string effective_policy_json;
  bool policy_persisted = false;
  std::string cutoff_time;
};

// One planned item. action_seq gives the plan order and is written to the execution row as
// source_action_seq, which links the outcome to the planned item.
struct PlanAction {
  std::int64_t action_seq = 0;
  RetentionActionRecord record;  // expected_state_sha256 empty when NULL
  bool has_expected_digest = false;
};

// Columns are read by position, so the numbers must follow the SELECT list in read_plan_run; a
// column added in the middle shifts all those after it.
DbResult<PlanRun> plan_run_row(const SqliteRow& row) {
  PlanRun run;
  run.workspace_id = TRY_DB(row.text(0));
  run.mode = TRY_DB(row.text(1));
  run.plan_schema_version = TRY_DB(read_u32_column(row, 2));
  run.plan_sha256 = TRY_DB(row.optional_text(3));
  run.policy_id = TRY_DB(row.text(4));
  run.effective_policy_version = TRY_DB(read_u32_column(row, 5));
  run.effective_policy_sha256 = TRY_DB(row.text(6));
  run.effective_policy_json = TRY_DB(row.text(7));
  run.policy_persisted = TRY_DB(read_flag_column(row, 8));
  run.cutoff_time = TRY_DB(row.text(9));
  return run;
}

// A missing run is an empty optional and not an error, so the caller can tell an unknown run id
// from a database failure.
Result<std::optional<PlanRun>> read_plan_run(SqliteConnection& connection, std::string_view run_id) {
  DbResult<SqliteStatement> statement = connection.prepare(
      "SELECT workspace_id, mode, plan_schema_version, plan_sha256, policy_id, effective_policy_version, "
      "effective_policy_sha256, effective_policy_json, policy_persisted, cutoff_time FROM retention_runs "
      "WHERE run_id = ?1");
  if (!statement) return format_db_error(statement.error());
  if (DbResult<void> bound = statement->bind({run_id}); !bound) return format_db_error(bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return format_db_error(has_row.error());
  if (!*has_row) return std::nullopt;
  DbResult<PlanRun> run = plan_run_row(statement->row());
  if (!run) return format_db_error(run.error());
  return std::move(*run);
}

// Positions follow the SELECT list in read_plan_actions, as in plan_run_row.
DbResult<PlanAction> plan_action_row(const SqliteRow& row) {
  PlanAction action;
  action.action_seq = TRY_DB(row.int64(0));
  action.record.record_type = TRY_DB(row.text(1));
  action.record.record_id = TRY_DB(row.text(2));
  action.record.lifecycle_state = TRY_DB(row.optional_text(3));
  action.record.decision = TRY_DB(row.text(4));
  action.record.reason_code = TRY_DB(row.text(5));
  action.record.protected_by_refs_json = TRY_DB(row.text(6));
  const std::optional<std::string> expected = TRY_DB(row.optional_text(7));
  // NULL and empty text both count as no digest, since the planner stores an empty string for an
  // item without one. check_records refuses an eligible action in that state.
  action.has_expected_digest = expected.has_value() && !expected->empty();
  // The planner hashes a missing digest as empty text, so NULL has to become the same text before
  // the plan digest is recomputed.
  action.record.expected_state_sha256 = expected.value_or("");
  return action;
}

// The planner hashes the actions in the order it inserts them. Reading by action_seq gives
// compute_plan_digest the list in that order again, so the ORDER BY is part of the verification
// and not only of the output.
Result<std::vector<PlanAction>> read_plan_actions(SqliteConnection& connection, std::string_view run_id) {
  DbResult<SqliteStatement> statement = connection.prepare(
      "SELECT action_seq, record_type, record_id, lifecycle_state, decision, reason_code, protected_by_refs_json, "
      "expected_state_sha256 FROM retention_actions WHERE run_id = ?1 ORDER BY action_seq ASC");
  if (!statement) return format_db_error(statement.error());
  if (DbResult<void> bound = statement->bind({run_id}); !bound) return format_db_error(bound.error());
  std::vector<PlanAction> actions;
  for (;;) {
    DbResult<bool> has_row = statement->step();
    if (!has_row) return format_db_error(has_row.error());
    // A run without actions gives an empty list, which is valid: its execution has a header and a
    // summary with all counts at zero.
    if (!*has_row) return actions;
    DbResult<PlanAction> action = plan_action_row(statement->row());
    if (!action) return format_db_error(action.error());
    actions.push_back(std::move(*action));
  }
}

// The stored execution of the run, when there is one.
Result<std::optional<RetentionExecutionRecord>> read_existing_execution(SqliteConnection& connection,
                                                                        std::string_view run_id,
                                                                        const std::string& plan_sha256) {
  // The column list and read_retention_execution_columns belong together; the decoder relies on
  // the order the constant gives.
  DbResult<SqliteStatement> statement = connection.prepare("SELECT " + std::string(kRetentionExecutionColumns) +
                                                           " FROM retention_executions WHERE source_plan_run_id = ?1");
  if (!statement) return format_db_error(statement.error());
  if (DbResult<void> bound = statement->bind({run_id}); !bound) return format_db_error(bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return format_db_error(has_row.error());
  if (!*has_row) return std::nullopt;
  auto [record, summary] = TRY(read_retention_execution_columns(statement->row()));
  // The plan's own digest has been verified by now, so a difference here means that the stored
  // execution was made from other plan content under the same run id. It is reported and not
  // returned as a result.
  if (record.source_plan_sha256 != plan_sha256)
    return fail("RETENTION_PLAN_CORRUPT", "Existing execution source_plan_sha256 '" + record.source_plan_sha256 +
                                              "' does not match plan SHA '" + plan_sha256 + "'");
  record.result_summary = TRY(read_execution_summary_text(summary));
  return record;
}

// Steps 7 to 9: the workspace row, its root inside the Allowed Roots, and the same repository.
Result<void> check_workspace(SqliteConnection& connection, std::string_view workspace_id,
                             const std::vector<std::string>& allowed_roots) {
  // The workspace row supplies both the root path to validate and the repository identity to
  // compare with.
  DbResult<std::optional<WorkspaceRecord>> found = query_validated_workspace_by_id(connection, workspace_id);
  if (!found) return format_db_error(found.error());
  if (!*found) return fail("WORKSPACE_NOT_FOUND", "Workspace '" + std::string(workspace_id) + "' not found");
  // The roots are those passed in for this call, not those in force at planning time, so a plan
  // stops here when its workspace root is no longer within them.
  const std::filesystem::path root = TRY(validate_workspace_path((*found)->canonical_root, allowed_roots));
  // The repository is examined as it is on disk now, and its git part is compared with what the
  // workspace row recorded.
  const DevState dev_state = capture_dev_state(root);
  return check_repo_identity(**found, dev_state.git);
}

// Version 0 is a plan without a digest binding, 1 is what plan_retention_in writes, and 2 or more
// is refused as unknown. This must succeed before the caller dereferences plan_sha256.
Result<void> check_plan_binding(const PlanRun& run) {
  if (run.plan_schema_version == 0)
    return fail("RETENTION_PLAN_LEGACY_NOT_EXECUTABLE",
                "Historical retention plan was created before execution snapshot binding was introduced and cannot "
                "be executed safely");
  if (run.plan_schema_version != 1)
    return fail("UNSUPPORTED_RETENTION_PLAN_SCHEMA_VERSION",
                "Plan schema version " + std::to_string(run.plan_schema_version) + " is not supported by this runtime");
  if (!run.plan_sha256 || run.plan_sha256->empty())
    return fail("RETENTION_PLAN_LEGACY_NOT_EXECUTABLE", "Plan missing plan_sha256 binding");
  return {};
}

// Compares the policy now in force with the one the plan froze, then checks that both hashes
// really describe their content. The comparison comes first, so a changed policy is reported as
// stale before either content is hashed.
Result<void> check_policy_freeze(SqliteConnection& connection, std::string_view workspace_id, const PlanRun& run) {
  const GovernancePolicyRecord current = TRY(get_retention_policy(connection, workspace_id));
  // The persisted flag is compared as well as id, version and hash, so a plan made when the policy
  // was not stored does not pass once the same policy has been stored.
  if (current.policy_id != run.policy_id || current.policy_version != run.effective_policy_version ||
      current.persisted != run.policy_persisted || current.policy_sha256 != run.effective_policy_sha256)
    return fail("RETENTION_PLAN_POLICY_STALE",
                "Current effective governance policy revision does not match the frozen plan");
  // The plan digest covers the policy text and its hash as two separate values. Parsing and
  // hashing the text again shows that the two belong together.
  Result<RetentionPolicy> frozen = deserialize_retention_policy_text(run.effective_policy_json);
  if (!frozen) return fail("RETENTION_PLAN_CORRUPT", frozen.error());
  if (compute_policy_sha256(*frozen) != run.effective_policy_sha256)
    return fail("RETENTION_PLAN_CORRUPT", "Plan effective_policy_json hash mismatch");
  // The comparison above used the hash recorded with the current policy, so its content is hashed
  // here to show that the hash describes it.
  if (compute_policy_sha256(current.policy) != current.policy_sha256)
    return fail("POLICY_CORRUPT", "Current governance policy hash mismatch");
  return {};
}

// Shortens a digest for messages: "0123456789ab" becomes "01234567..". Shorter text is kept whole,
// so an empty digest gives just "..".
std::string first8(const std::string& digest) { return digest.substr(0, 8) + ".."; }

// Steps 17 to 19, over the eligible actions in plan order.
Result<void> check_records(SqliteConnection& connection, std::string_view workspace_id,
                           const std::vector<const PlanAction*>& eligible) {
  // Three passes, each over the full list, fix which failure is reported: a changed state in the
  // last action comes before a new reference to the first, and that before an existing tombstone.
  for (const PlanAction* action : eligible) {
    const RetentionActionRecord& record = action->record;
    // Without this test an empty digest would differ from the live one and be reported as a stale
    // record, although it is the plan that is incomplete.
    if (!action->has_expected_digest)
      return fail("RETENTION_PLAN_CORRUPT",
                  "Action " + std::to_string(action->action_seq) + " is missing expected_state_sha256");
    // The planner filled expected_state_sha256 through the same function, so equal digests mean
    // the same recorded state. A change to what it hashes makes stored plans stale.
    const std::string live = TRY(load_record_state(connection, workspace_id, record.record_type, record.record_id));
    if (live != record.expected_state_sha256)
      return fail("RETENTION_PLAN_STALE", "Record '" + record.record_type + ":" + record.record_id +
                                              "' state has changed since plan was created (expected SHA: " +
                                              first8(record.expected_state_sha256) + ", live SHA: " + first8(live) +
                                              ")");
  }
  // References are computed afresh, since a record can be unchanged itself while another one has
  // started to refer to it. One load serves all the lookups in the next pass.
  const RetentionReferenceSets references = TRY(load_retention_candidates(connection, workspace_id));
  const auto referenced = [](std::string_view kind, const std::string& id) {
    return fail("RETENTION_PLAN_STALE",
                std::string(kind) + " '" + id + "' has become referenced by active entities since plan creation");
  };
  for (const PlanAction* action : eligible) {
    const std::string& type = action->record.record_type;
    const std::string& id = action->record.record_id;
    if (type == "task" && references.task_ids.contains(id)) return referenced("Task", id);
    if (type == "checkpoint" && references.checkpoint_ids.contains(id)) return referenced("Checkpoint", id);
    // The planner writes event ids as the sequence number, a colon and the event id, while the
    // reference set holds sequence numbers. The number is therefore taken back out of the id; one
    // that does not read is looked up as 0.
    if (type == "event" && references.event_seqs.contains(event_seq_of_record_id(id).value_or(0)))
      return referenced("Event", id);
    if (type == "memory") {
      if (references.memory_ids.contains(id)) return referenced("Memory", id);
      // A failed lookup counts as not active, as a missing row does.
      if (query_memory_is_active(connection, workspace_id, id).value_or(false))
        return fail("RETENTION_PLAN_STALE", "Memory '" + id + "' has become active since plan creation");
    }
  }
  // Two plans made before either is executed can list the same record as eligible. Once the first
  // has tombstoned it, the second finds that tombstone here, if no earlier check stopped it.
  for (const PlanAction* action : eligible) {
    const RetentionActionRecord& record = action->record;
    if (query_tombstone_exists(connection, workspace_id, record.record_type, record.record_id).value_or(false))
      return fail("RETENTION_PLAN_STALE",
                  "Record '" + record.record_type + ":" + record.record_id + "' is already tombstoned");
  }
  return {};
}

// Writes the rows of one execution, to be called as header(), then apply() once for each action in
// plan order, then finish(). It opens no transaction of its own: the caller must hold one, so that
// a failure halfway leaves no partial execution behind.
class ExecutionWriter {
 public:
  ExecutionWriter(SqliteConnection& connection, std::string_view workspace_id, std::string_view run_id,
                  RetentionExecutionRecord& record)
      : connection_(connection), workspace_id_(workspace_id), run_id_(run_id), record_(record) {}

  // Comes first because the tombstones and action rows that follow carry this execution_id. The
  // summary is stored as '{}', since the counts are known only after the last action; finish()
  // replaces it before the commit.
  Result<void> header() {
    DbResult<std::int64_t> inserted = connection_.execute(
        "INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, source_plan_sha256, "
        "authenticated_account, client_label, request_id, executed_at, result_summary_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '{}')",
        {record_.execution_id, record_.workspace_id, record_.source_plan_run_id, record_.source_plan_sha256,
         record_.authenticated_account, record_.client_label, record_.request_id, record_.executed_at});
    if (!inserted) return db_failure("DB_ERROR: Failed to insert retention execution header: ", inserted.error());
    return {};
  }

  // Chooses the outcome by decision first and record type second. For a protected task, an
  // eligible checkpoint and an eligible candidate memory the summary ends with noop_count 1,
  // tombstones_created 1, memories_archived 1 and total_actions_executed 3.
  Result<void> apply(const PlanAction& action) {
    const RetentionActionRecord& item = action.record;
    RetentionExecutionSummary& summary = record_.result_summary;
    // Protected and excluded items change nothing but still get a row, so the execution accounts
    // for the whole plan. Their planned digest serves as both before and after state;
    // check_records did not compare it with the live record.
    if (item.decision != "eligible") {
      TRY_STATUS(action_row(action, "noop", item.expected_state_sha256, std::nullopt,
                            "DB_ERROR: Failed to insert noop execution action: "));
      ++summary.noop_count;
    } else if (item.record_type != "memory") {
      // The tombstone is inserted before the action row because that row stores its id.
      const std::int64_t tombstone =
          TRY(tombstone_of(item, item.record_type, "DB_ERROR: Failed to insert evidence tombstone: "));
      TRY_STATUS(action_row(action, "tombstone_overlay", item.expected_state_sha256, tombstone, "DB_ERROR: "));
    } else {
      TRY_STATUS(apply_to_memory(action));
    }
    // Reached only when the rows were written, and counted for noops too, so the total equals the
    // number of plan actions once the loop completes.
    ++summary.total_actions_executed;
    return {};
  }

  // Must follow the last apply(), since it stores the counts as they stand at that moment.
  Result<void> finish() {
    DbResult<std::int64_t> updated =
        connection_.execute("UPDATE retention_executions SET result_summary_json = ?1 WHERE execution_id = ?2",
                            {serialize_retention_execution_summary_text(record_.result_summary), record_.execution_id});
    if (!updated) return db_failure("DB_ERROR: Failed to update execution result summary: ", updated.error());
    return {};
  }

 private:
  // The state read now decides what happens, not the planned lifecycle_state. A candidate or
  // superseded memory is archived without a tombstone; a later plan can tombstone it once its
  // archived TTL has passed.
  Result<void> apply_to_memory(const PlanAction& action) {
    const RetentionActionRecord& item = action.record;
    DbResult<std::string> state = query_memory_lifecycle_state(connection_, workspace_id_, item.record_id);
    if (!state) return format_db_error(state.error());
    if (*state == "candidate" || *state == "superseded") {
      // archived_at and updated_at both get the execution time. The planner measures an archived
      // memory's age from archived_at, so this update restarts its TTL clock.
      DbResult<std::int64_t> archived = connection_.execute(
          "UPDATE memories SET lifecycle_state = 'archived', is_active = 0, archived_at = ?1, updated_at = ?1, "
          "archive_reason = 'retention_policy' WHERE workspace_id = ?2 AND memory_id = ?3",
          {record_.executed_at, workspace_id_, item.record_id});
      if (!archived) return db_failure("DB_ERROR: Failed to archive memory: ", archived.error());
      ++record_.result_summary.memories_archived;
      // Read on the same connection, so it sees the update just made although nothing is
      // committed. It has to stay after the UPDATE, or the old state would be recorded as the
      // after state.
      const std::string after = TRY(load_record_state(connection_, workspace_id_, "memory", item.record_id));
      return action_row(action, "archive_memory", after, std::nullopt, "DB_ERROR: ");
    }
    // The memory row is left as it is and only gains a tombstone, so the planned digest is also
    // the after digest.
    if (*state == "archived") {
      const std::int64_t tombstone =
          TRY(tombstone_of(item, "memory", "DB_ERROR: Failed to insert memory tombstone overlay: "));
      return action_row(action, "already_archived_tombstone", item.expected_state_sha256, tombstone, "DB_ERROR: ");
    }
    // Any other state, active among them, ends the whole execution, and the rollback also takes
    // back the actions already applied.
    return fail("RETENTION_PLAN_STALE",
                "Memory '" + item.record_id + "' is in illegal state '" + *state + "' for archival");
  }

  // Inserts the overlay row for one record and returns its row id for the action row. The record
  // itself is not touched, and the reason is the one the plan gave.
  Result<std::int64_t> tombstone_of(const RetentionActionRecord& item, std::string_view record_type,
                                    std::string_view failure) {
    DbResult<std::int64_t> inserted = connection_.execute(
        "INSERT INTO evidence_tombstones (workspace_id, record_type, record_id, execution_id, tombstoned_at, "
        "reason_code) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        {workspace_id_, record_type, item.record_id, record_.execution_id, record_.executed_at, item.reason_code});
    if (!inserted) return db_failure(failure, inserted.error());
    ++record_.result_summary.tombstones_created;
    // The row id belongs to the latest insert on this connection, so it must be read before
    // action_row inserts the next row.
    return connection_.last_insert_rowid();
  }

  // The before digest is the planned one; `after` is the same unless the record changed.
  Result<void> action_row(const PlanAction& action, std::string_view kind, const std::string& after,
                          std::optional<std::int64_t> tombstone_id, std::string_view failure) {
    // An archived memory and a noop pass no tombstone id, which leaves the column NULL; the two
    // tombstone kinds pass the id they have just received.
    DbResult<std::int64_t> inserted = connection_.execute(
        "INSERT INTO retention_execution_actions (execution_id, source_plan_run_id, source_action_seq, record_type, "
        "record_id, mutation_kind, before_state_sha256, after_state_sha256, tombstone_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        {record_.execution_id, run_id_, action.action_seq, action.record.record_type, action.record.record_id, kind,
         action.record.expected_state_sha256, after, tombstone_id});
    if (!inserted) return db_failure(failure, inserted.error());
    return {};
  }

  SqliteConnection& connection_;
  // This view and run_id_ do not own their text, so the strings behind them must outlive the
  // writer.
  std::string_view workspace_id_;
  std::string_view run_id_;
  // A reference to the caller's record: counts made here are what execute_retention reports in the
  // journal event and returns.
  RetentionExecutionRecord& record_;
};

// Build this after the last apply(), because the text quotes the final counts.
JournalEventInput execution_event(const RetentionExecutionRecord& record) {
  JournalEventInput event;
  event.workspace_id = record.workspace_id;
  event.kind = EventKind::mutation;
  event.tool_name = "execute_retention";
  event.request_id = record.request_id;
  event.status = EventStatus::succeeded;
  event.target_refs = {"retention_plan:" + record.source_plan_run_id, "retention_execution:" + record.execution_id};
  event.change_id = record.execution_id;
  // Both digests are the plan's, since executing a plan does not alter it. The changes to single
  // records are found in the execution action rows.
  event.before_sha256 = record.source_plan_sha256;
  event.after_sha256 = record.source_plan_sha256;
  event.exit_code = 0;
  event.summary = "Executed retention plan '" + record.source_plan_run_id + "' (archived " +
                  std::to_string(record.result_summary.memories_archived) + " memories, created " +
                  std::to_string(record.result_summary.tombstones_created) + " tombstones)";
  event.client_note = record.client_label;
  return event;
}

}  // namespace

// The checks run from the plan itself outwards: run, workspace, digest, earlier execution, policy,
// then records. All of it happens under one write transaction, and the single commit comes at the
// very end.
Result<RetentionExecutionRecord> execute_retention(SqliteConnection& connection, std::string_view workspace_id,
                                                   const RetentionExecutionRequest& request,
                                                   const std::vector<std::string>& allowed_roots) {
  // The trimmed copy is what gets stored, so " ann " is recorded as "ann" and text of white space
  // alone is refused as empty.
  const std::string account(trim_unicode_white_space(request.authenticated_account));
  if (account.empty()) return fail("INVALID_ARGUMENT", "authenticated_account cannot be empty");
  const std::string request_id(trim_unicode_white_space(request.request_id));
  if (request_id.empty()) return fail("INVALID_ARGUMENT", "request_id cannot be empty");
  const std::string& run_id = request.plan_run_id;
  // Every record is read, checked and written by the same few statements.
  const ScopedStatementReuse reuse(connection);

  // The write lock first: nothing verified below can change before the writes.
  DbResult<SqliteTransaction> transaction = SqliteTransaction::begin_immediate(connection);
  if (!transaction) return db_failure("DB_ERROR: Failed to start immediate transaction: ", transaction.error());

  const std::optional<PlanRun> found = TRY(read_plan_run(connection, run_id));
  if (!found) return fail("RETENTION_PLAN_NOT_FOUND", "Plan run '" + run_id + "' not found");
  const PlanRun& run = *found;
  // The run id is looked up without a workspace filter, so ownership is compared here, before
  // anything is read from the workspace.
  if (run.workspace_id != workspace_id)
    return fail("WORKSPACE_MISMATCH", "Plan '" + run_id + "' belongs to workspace '" + run.workspace_id +
                                          "', requested workspace is '" + std::string(workspace_id) + "'");
  if (run.mode != "plan")
    return fail("INVALID_ARGUMENT", "Retention run '" + run_id + "' has mode '" + run.mode + "', expected 'plan'");
  // Runs before the lookup of an earlier execution, so even a repeated call needs a valid
  // workspace and a matching repository.
  TRY_STATUS(check_workspace(connection, workspace_id, allowed_roots));
  TRY_STATUS(check_plan_binding(run));
  // Valid only because check_plan_binding has just refused a missing digest.
  const std::string& plan_sha256 = *run.plan_sha256;

  const std::vector<PlanAction> actions = TRY(read_plan_actions(connection, run_id));
  // The values are matched to fields by position and must mean the same as in plan_retention_in.
  // The planner's evaluated_at comes back here as cutoff_time, because that is the column it was
  // stored in.
  PlanDigestInput digest{run_id,
                         std::string(workspace_id),
                         run.policy_id,
                         run.cutoff_time,
                         run.effective_policy_version,
                         run.effective_policy_sha256,
                         run.effective_policy_json,
                         run.policy_persisted,
                         {}};
  digest.actions.reserve(actions.size());
  for (const PlanAction& action : actions) digest.actions.push_back(action.record);
  const std::string computed = compute_plan_digest(digest);
  // A changed, added or removed action row, or an edited policy text, shows up here, before any
  // decision in the plan is acted on.
  if (computed != plan_sha256)
    return fail("RETENTION_PLAN_CORRUPT",
                "Plan SHA-256 verification failed (stored: '" + plan_sha256 + "', computed: '" + computed + "')");

  // Executed before: the stored execution, and nothing written.
  if (std::optional<RetentionExecutionRecord> existing = TRY(read_existing_execution(connection, run_id, plan_sha256)))
    return std::move(*existing);

  // Policy and record checks come after the lookup of an earlier execution. An executed plan has
  // changed its own records and left tombstones, so a repeated call would otherwise fail as stale
  // and not return the stored result.
  TRY_STATUS(check_policy_freeze(connection, workspace_id, run));
  // The pointers refer into actions, which is const and outlives this list, so they stay valid.
  std::vector<const PlanAction*> eligible;
  for (const PlanAction& action : actions)
    if (action.record.decision == "eligible") eligible.push_back(&action);
  TRY_STATUS(check_records(connection, workspace_id, eligible));

  RetentionExecutionRecord record;
  Result<std::string> hex = random_uuid_v4_hex();
  if (!hex) return fail("DB_ERROR", "Failed to insert retention execution header: " + hex.error());
  record.execution_id = "exec_" + *hex;
  record.workspace_id = std::string(workspace_id);
  record.source_plan_run_id = run_id;
  record.source_plan_sha256 = plan_sha256;
  record.authenticated_account = account;
  record.client_label = request.client_label;
  record.request_id = request_id;
  // Taken once, so the header, the tombstones and the archived memories of one execution all bear
  // the same time.
  record.executed_at = current_unix_seconds_text();

  ExecutionWriter writer(connection, workspace_id, run_id, record);
  TRY_STATUS(writer.header());
  // Goes over all actions and not just the eligible ones, since the others need their noop rows.
  for (const PlanAction& action : actions) TRY_STATUS(writer.apply(action));
  TRY_STATUS(writer.finish());
  // The event is written on the same connection before the commit, so an execution is not stored
  // without its event, nor the event without the execution.
  if (Result<JournalEvent> event = append_journal_event(connection, execution_event(record)); !event)
    return fail("DB_ERROR", "Failed to append retention execution event: " + event.error());
  if (DbResult<void> committed = transaction->commit(); !committed)
    return db_failure("DB_ERROR: Failed to commit retention execution: ", committed.error());
  return record;
}

// Takes no write lock, so the answer describes the moment of the call; execute_retention reads the
// states again before it acts.
Result<bool> check_plan_memory_archival(SqliteConnection& connection, std::string_view workspace_id,
                                        std::string_view plan_run_id) {
  // Asked first so that an unknown plan, or one of another workspace, is a failure and not a plain
  // false.
  DbResult<bool> exists = query_plan_run_exists(connection, plan_run_id, workspace_id);
  if (!exists) return db_failure("DB_ERROR: Failed to query retention run existence: ", exists.error());
  if (!*exists)
    return fail("RETENTION_PLAN_NOT_FOUND", "Plan run '" + std::string(plan_run_id) + "' not found for workspace '" +
                                                std::string(workspace_id) + "'");
  DbResult<bool> needs = query_plan_needs_memory_archival(connection, plan_run_id, workspace_id);
  if (!needs) return db_failure("DB_ERROR: Failed to query memory archival requirements: ", needs.error());
  return *needs;
}

}  // namespace tessarune
