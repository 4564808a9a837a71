/*
 * Reads stored retention plan runs and executions back into records, singly by id or as
 * newest-first lists for a workspace. Each query selects its columns in a fixed order and a row
 * reader takes them by position, holding JSON columns as text until the column reads have
 * succeeded. This keeps two kinds of failure apart: a column that does not read is a DB_ERROR,
 * while JSON that does not parse gets a code ending in CORRUPT. Multi-row queries go through
 * all_rows, which stops at the first bad row, so a caller receives the whole list or an error.
 */
#include "harness/governance/retention_queries.h"

#include <algorithm>
#include <limits>

#include "harness/governance/record_state_digests.h"
#include "records/json/record_reader.h"

namespace tessarune {
namespace {

// Shared by the single lookup and the list. run_row reads these by position, 0 to 16, so a column
// inserted in the middle shifts the indexes after it.
constexpr std::string_view kRunColumns =
    "run_id, workspace_id, policy_id, effective_policy_version, effective_policy_sha256, effective_policy_json, "
    "policy_persisted, mode, started_at, completed_at, authenticated_account, client_label, request_id, cutoff_time, "
    "result_summary_json, plan_schema_version, plan_sha256";

// Only the result summary is parsed here; effective_policy_json stays as the stored text for the
// caller to interpret.
Result<RetentionRunRecord> run_row(const SqliteRow& row) {
  RetentionRunRecord run;
  std::string summary;
  // TRY_DB leaves the enclosing function with a database error, while run_row returns a Result.
  // The lambda gives those early exits one place to land, where a single check turns them into the
  // "DB_ERROR: ..." form.
  const auto read = [&]() -> DbResult<void> {
    run.run_id = TRY_DB(row.text(0));
    run.workspace_id = TRY_DB(row.text(1));
    run.policy_id = TRY_DB(row.text(2));
    run.effective_policy_version = TRY_DB(read_u32_column(row, 3));
    run.effective_policy_sha256 = TRY_DB(row.text(4));
    run.effective_policy_json = TRY_DB(row.text(5));
    run.policy_persisted = TRY_DB(read_flag_column(row, 6));
    run.mode = TRY_DB(row.text(7));
    run.started_at = TRY_DB(row.text(8));
    run.completed_at = TRY_DB(row.text(9));
    run.authenticated_account = TRY_DB(row.text(10));
    run.client_label = TRY_DB(row.optional_text(11));
    run.request_id = TRY_DB(row.optional_text(12));
    run.cutoff_time = TRY_DB(row.text(13));
    summary = TRY_DB(row.text(14));
    run.plan_schema_version = TRY_DB(read_u32_column(row, 15));
    run.plan_sha256 = TRY_DB(row.optional_text(16));
    return {};
  };
  // This has to come before the parse: if a read failed early, summary is still empty and would be
  // misreported as a corrupt run.
  if (DbResult<void> done = read(); !done) return format_db_error(done.error());
  Result<RetentionPlanSummary> parsed = deserialize_retention_plan_summary(summary);
  if (!parsed) return fail("RETENTION_RUN_CORRUPT", "Failed to deserialize result_summary_json: " + parsed.error());
  run.result_summary = *parsed;
  return run;
}

// Works in two steps because the column reader hands the summary back unparsed: a column failure
// returns first, then the text is parsed and put into the record.
Result<RetentionExecutionRecord> execution_row(const SqliteRow& row) {
  auto [record, summary] = TRY(read_retention_execution_columns(row));
  record.result_summary = TRY(read_execution_summary_text(summary));
  return record;
}

// Every row of a bound statement through `read`; a step failure is "DB_ERROR: ...".
template <class T, class Read>
Result<std::vector<T>> all_rows(SqliteStatement& statement, Read read) {
  // Rows gathered so far are dropped when a later step or read fails; a statement with no rows
  // gives an empty vector.
  std::vector<T> rows;
  for (;;) {
    DbResult<bool> has_row = statement.step();
    if (!has_row) return format_db_error(has_row.error());
    if (!*has_row) return rows;
    // A SQLite row is valid only until the next step, so it is turned into a record before the
    // loop goes on.
    rows.push_back(TRY(read(statement.row())));
  }
}

// One row of a run's plan. The reference list is stored as a JSON array of strings, so "[]"
// becomes an empty list and ["marker"] a list of one.
Result<RetentionPlanItem> action_item(const SqliteRow& row) {
  RetentionPlanItem item;
  std::string refs;
  const auto read = [&]() -> DbResult<void> {
    item.record_type = TRY_DB(row.text(0));
    item.record_id = TRY_DB(row.text(1));
    item.lifecycle_state = TRY_DB(row.optional_text(2));
    item.decision = TRY_DB(row.text(3));
    item.reason_code = TRY_DB(row.text(4));
    refs = TRY_DB(row.text(5));
    item.executed = TRY_DB(read_flag_column(row, 6));
    item.expected_state_sha256 = TRY_DB(row.optional_text(7));
    return {};
  };
  if (DbResult<void> done = read(); !done) return format_db_error(done.error());
  Result<std::vector<std::string>> parsed = read_json_text<std::vector<std::string>>(refs);
  // Uses the same code as a bad run summary, since either one means the stored run cannot be read
  // back. One such row fails the whole action list.
  if (!parsed) return fail("RETENTION_RUN_CORRUPT", "Failed to deserialize protected_by_refs_json: " + parsed.error());
  item.protected_by_refs = std::move(*parsed);
  return item;
}

// Has no JSON column and so no corrupt case; it returns the plain database result and its caller
// does the formatting.
DbResult<RetentionExecutionAction> execution_action(const SqliteRow& row) {
  RetentionExecutionAction action;
  action.execution_action_seq = TRY_DB(row.int64(0));
  action.execution_id = TRY_DB(row.text(1));
  action.source_plan_run_id = TRY_DB(row.text(2));
  action.source_action_seq = TRY_DB(row.int64(3));
  action.record_type = TRY_DB(row.text(4));
  action.record_id = TRY_DB(row.text(5));
  action.mutation_kind = TRY_DB(row.text(6));
  action.before_state_sha256 = TRY_DB(row.text(7));
  action.after_state_sha256 = TRY_DB(row.text(8));
  // The one column here read as optional, so an action without a tombstone is still readable.
  action.tombstone_id = TRY_DB(row.optional_int64(9));
  return action;
}

}  // namespace

// Refuses what the cast would silently wrap: 4294967295 passes, while -1 and 4294967296 are range
// failures that carry the value and the column index.
DbResult<std::uint32_t> read_u32_column(const SqliteRow& row, int index) {
  const std::int64_t value = TRY_DB(row.int64(index));
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
    return DbFailure(DbError::integer_range_failure(value, index));
  return static_cast<std::uint32_t>(value);
}

// Exactly 1 is true. 0, 2 and -1 are false, but a value outside the signed 32-bit range, such as
// 2147483648, is a failure and not false.
DbResult<bool> read_flag_column(const SqliteRow& row, int index) {
  const std::int64_t value = TRY_DB(row.int64(index));
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return DbFailure(DbError::integer_range_failure(value, index));
  return value == 1;
}

// Hands the summary back as raw text next to a record whose result_summary is not yet filled, so
// the caller decides when to parse it. Positions 0 to 8 must match kRetentionExecutionColumns,
// which both execution queries select.
Result<std::pair<RetentionExecutionRecord, std::string>> read_retention_execution_columns(const SqliteRow& row) {
  RetentionExecutionRecord record;
  std::string summary;
  const auto read = [&]() -> DbResult<void> {
    record.execution_id = TRY_DB(row.text(0));
    record.workspace_id = TRY_DB(row.text(1));
    record.source_plan_run_id = TRY_DB(row.text(2));
    record.source_plan_sha256 = TRY_DB(row.text(3));
    record.authenticated_account = TRY_DB(row.text(4));
    record.client_label = TRY_DB(row.optional_text(5));
    // Read as required here, whereas run_row reads a plan run's request_id as optional.
    record.request_id = TRY_DB(row.text(6));
    record.executed_at = TRY_DB(row.text(7));
    summary = TRY_DB(row.text(8));
    return {};
  };
  if (DbResult<void> done = read(); !done) return format_db_error(done.error());
  return std::pair{std::move(record), std::move(summary)};
}

// Kept apart from the column reads so that a summary that does not parse gets the execution's own
// code, RETENTION_EXECUTION_CORRUPT, and not the one used for plan runs.
Result<RetentionExecutionSummary> read_execution_summary_text(std::string_view text) {
  Result<RetentionExecutionSummary> parsed = deserialize_retention_execution_summary(text);
  if (!parsed)
    return fail("RETENTION_EXECUTION_CORRUPT",
                "Failed to deserialize execution result_summary_json: " + parsed.error());
  return *parsed;
}

// Matches on run_id alone and returns the workspace in the record, unlike
// get_retention_execution_in, which also matches the workspace in its query.
Result<std::optional<RetentionRunRecord>> read_retention_run(SqliteConnection& connection, std::string_view run_id) {
  DbResult<SqliteStatement> statement =
      connection.prepare("SELECT " + std::string(kRunColumns) + " FROM retention_runs WHERE run_id = ?1");
  if (!statement) return db_failure("DB_ERROR: Failed to prepare get_retention_run: ", statement.error());
  if (DbResult<void> bound = statement->bind({run_id}); !bound)
    return db_failure("DB_ERROR: Failed to query retention_runs: ", bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return format_db_error(has_row.error());
  // An unknown id is an empty optional and not an error, so the caller chooses how to report it.
  if (!*has_row) return std::nullopt;
  return TRY(run_row(statement->row()));
}

// Rows come back by ascending action_seq, so repeated reads give the same order. An unknown run_id
// gives an empty list, the same as a run without actions.
Result<std::vector<RetentionPlanItem>> read_retention_run_actions(SqliteConnection& connection,
                                                                  std::string_view run_id) {
  DbResult<SqliteStatement> statement = connection.prepare(
      "SELECT record_type, record_id, lifecycle_state, decision, reason_code, protected_by_refs_json, executed, "
      "expected_state_sha256 FROM retention_actions WHERE run_id = ?1 ORDER BY action_seq ASC");
  if (!statement) return db_failure("DB_ERROR: Failed to prepare actions query: ", statement.error());
  if (DbResult<void> bound = statement->bind({run_id}); !bound) return format_db_error(bound.error());
  return all_rows<RetentionPlanItem>(*statement, action_item);
}

Result<std::vector<RetentionRunRecord>> list_retention_runs_in(SqliteConnection& connection,
                                                               std::string_view workspace_id,
                                                               std::optional<std::uint64_t> limit) {
  // An absent limit gives 50, 0 is raised to 1 and 1000 is cut to 200. The result therefore fits
  // the signed integer it is bound as.
  const std::uint64_t rows = std::clamp<std::uint64_t>(limit.value_or(50), 1, 200);
  DbResult<SqliteStatement> statement = connection.prepare("SELECT " + std::string(kRunColumns) +
                                                           " FROM retention_runs WHERE workspace_id = ?1 "
                                                           "ORDER BY started_at DESC LIMIT ?2");
  if (!statement) return db_failure("DB_ERROR: Failed to prepare list_retention_runs: ", statement.error());
  if (DbResult<void> bound = statement->bind({workspace_id, static_cast<std::int64_t>(rows)}); !bound)
    return db_failure("DB_ERROR: Failed to query retention_runs: ", bound.error());
  return all_rows<RetentionRunRecord>(*statement, run_row);
}

// The execution is looked up within the workspace first. That settles ownership, so the second
// query can select the actions by execution_id alone.
Result<RetentionExecutionDetail> get_retention_execution_in(SqliteConnection& connection, std::string_view workspace_id,
                                                            std::string_view execution_id) {
  DbResult<SqliteStatement> statement = connection.prepare("SELECT " + std::string(kRetentionExecutionColumns) +
                                                           " FROM retention_executions WHERE workspace_id = ?1 "
                                                           "AND execution_id = ?2");
  if (!statement) return format_db_error(statement.error());
  if (DbResult<void> bound = statement->bind({workspace_id, execution_id}); !bound)
    return format_db_error(bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return format_db_error(has_row.error());
  // An execution that belongs to another workspace gets the same answer as one that does not
  // exist.
  if (!*has_row)
    return fail("RETENTION_EXECUTION_NOT_FOUND", "Execution '" + std::string(execution_id) + "' not found");
  RetentionExecutionDetail detail;
  detail.execution = TRY(execution_row(statement->row()));

  DbResult<SqliteStatement> actions = connection.prepare(
      "SELECT execution_action_seq, execution_id, source_plan_run_id, source_action_seq, record_type, record_id, "
      "mutation_kind, before_state_sha256, after_state_sha256, tombstone_id FROM retention_execution_actions "
      "WHERE execution_id = ?1 ORDER BY execution_action_seq ASC");
  if (!actions) return format_db_error(actions.error());
  if (DbResult<void> bound = actions->bind({execution_id}); !bound) return format_db_error(bound.error());
  detail.actions =
      TRY(all_rows<RetentionExecutionAction>(*actions, [](const SqliteRow& row) -> Result<RetentionExecutionAction> {
        // all_rows needs a reader that returns a Result, so this wraps execution_action and
        // formats its database error on the way.
        DbResult<RetentionExecutionAction> action = execution_action(row);
        if (!action) return format_db_error(action.error());
        return std::move(*action);
      }));
  return detail;
}

Result<std::vector<RetentionExecutionRecord>> list_retention_executions_in(SqliteConnection& connection,
                                                                           std::string_view workspace_id,
                                                                           std::uint64_t limit) {
  // Here 0 means the default of 50, unlike in list_retention_runs_in, where it becomes 1. A limit
  // of 500 is cut to 100, which also keeps the cast below in range.
  const std::uint64_t rows = limit == 0 ? 50 : std::min<std::uint64_t>(limit, 100);
  // execution_id breaks ties between executions with the same executed_at, so both the order and
  // the rows that LIMIT cuts off stay the same from call to call.
  DbResult<SqliteStatement> statement = connection.prepare("SELECT " + std::string(kRetentionExecutionColumns) +
                                                           " FROM retention_executions WHERE workspace_id = ?1 "
                                                           "ORDER BY executed_at DESC, execution_id DESC LIMIT ?2");
  if (!statement) return db_failure("DB_ERROR: Failed to prepare list_retention_executions query: ", statement.error());
  if (DbResult<void> bound = statement->bind({workspace_id, static_cast<std::int64_t>(rows)}); !bound)
    return format_db_error(bound.error());
  return all_rows<RetentionExecutionRecord>(*statement, execution_row);
}

}  // namespace tessarune
