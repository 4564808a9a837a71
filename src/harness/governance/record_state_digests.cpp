/*
 * Turns a stored record or a whole retention plan into a SHA-256 digest that can be compared with
 * one stored earlier. For a record, load_record_state picks the description of its type, binds
 * workspace and record id to the query built from that description, writes the row as one JSON
 * object and hashes the text under the type's tag. A plan takes the same last step with the text
 * from plan_digest_text. The descriptions and their queries are built on first use and then only
 * read. Column lists, member order and tags are thus a persistent format: changing one changes the
 * digests.
 */
#include "harness/governance/record_state_digests.h"

#include <array>
#include <charconv>
#include <limits>

#include "platform/sha256.h"
#include "records/json/field_writers.h"
#include "records/json/text_writer.h"

namespace tessarune {
namespace {

// One tag per kind, each ending in its version; stored digests verify only under them.
constexpr std::string_view kTaskTag = "tessarune.task-state.v1";
constexpr std::string_view kEventTag = "tessarune.event-state.v1";
constexpr std::string_view kMemoryTag = "tessarune.memory-state.v1";
constexpr std::string_view kCheckpointTag = "tessarune.checkpoint-state.v1";
constexpr std::string_view kPlanTag = "tessarune.retention-plan.v1";

// The zero byte marks where the tag ends, as no tag contains one. Without it, tag "a" with text
// "bc" and tag "ab" with text "c" would hash the same input "abc"; with it they differ.
std::string tagged_digest(std::string_view tag, std::string_view text) {
  std::string input;
  input.reserve(tag.size() + 1 + text.size());
  input.append(tag).push_back('\0');
  input.append(text);
  return sha256_hex(input);
}

// How a column is read and written into the state text.
enum class Column : std::uint8_t {
  text,
  optional_text,
  integer,
  optional_integer,
  real,    // a REAL, or an INTEGER taken as a float
  active,  // an integer of 32 signed bits; true exactly for 1
};

// The name serves twice, as the column in the SELECT and as the member name in the JSON text, so
// renaming a database column would also alter the digest.
struct StateColumn {
  std::string_view name;
  Column kind;
};

// Everything that differs between record types, so that one loader serves them all. The views
// point at string literals and constants, which live as long as the program.
struct StateKind {
  std::string_view type;  // the record type
  std::string_view word;  // in the query failures
  std::string_view name;  // in the not-found failure
  std::string_view table;
  std::string_view key;  // the key column
  std::string_view tag;
  // The order here is the SELECT order, the index passed to write_column and the member order in
  // the hashed text, all at once. Adding, removing or moving an entry changes the digest of every
  // record of that type.
  std::vector<StateColumn> columns;
};

using C = Column;

// Returns the one static array. Callers keep pointers into it, and state_query works out an
// element's position from its address, so entries must be used by reference and not copied.
const std::array<StateKind, 4>& state_kinds() {
  static const std::array<StateKind, 4> kinds = {{
      {"task",
       "task",
       "Task",
       "tasks",
       "task_id",
       kTaskTag,
       {{"task_id", C::text},
        {"workspace_id", C::text},
        {"title", C::text},
        {"objective", C::text},
        {"status", C::text},
        {"baseline_git_state_json", C::text},
        {"started_by_json", C::text},
        {"latest_checkpoint_id", C::optional_text},
        {"client_outcome", C::optional_text},
        {"client_summary", C::optional_text},
        {"created_at", C::text},
        {"updated_at", C::text},
        {"finished_at", C::optional_text}}},
      {"memory",
       "memory",
       "Memory",
       "memories",
       "memory_id",
       kMemoryTag,
       {{"memory_id", C::text},
        {"workspace_id", C::text},
        {"task_id", C::optional_text},
        {"checkpoint_id", C::optional_text},
        {"category", C::text},
        {"key", C::text},
        {"content", C::text},
        {"tags_json", C::text},
        {"source_event_seq", C::optional_integer},
        {"confidence", C::real},
        {"provenance_json", C::text},
        {"lifecycle_state", C::text},
        {"supersedes_memory_id", C::optional_text},
        {"is_active", C::active},
        {"created_at", C::text},
        {"updated_at", C::text},
        {"archived_at", C::optional_text},
        {"archive_reason", C::optional_text}}},
      {"checkpoint",
       "checkpoint",
       "Checkpoint",
       "checkpoints",
       "checkpoint_id",
       kCheckpointTag,
       {{"checkpoint_id", C::text},
        {"workspace_id", C::text},
        {"task_id", C::text},
        {"checkpoint_seq", C::integer},
        {"trigger_kind", C::text},
        {"snapshot_schema_version", C::integer},
        {"dev_state_json", C::text},
        {"journal_event_seq", C::integer},
        {"journal_health", C::text},
        {"observed_summary", C::text},
        {"client_note", C::optional_text},
        {"created_at", C::text}}},
      {"event",
       "event",
       "Event",
       "events",
       "event_seq",
       kEventTag,
       {{"event_seq", C::integer},
        {"event_id", C::text},
        {"workspace_id", C::text},
        {"task_id", C::optional_text},
        {"timestamp", C::text},
        {"kind", C::text},
        {"tool_name", C::text},
        {"request_id", C::optional_text},
        {"status", C::text},
        {"target_refs_json", C::text},
        {"change_id", C::optional_text},
        {"checkpoint_id", C::optional_text},
        {"before_sha256", C::optional_text},
        {"after_sha256", C::optional_text},
        {"exit_code", C::optional_integer},
        {"duration_ms", C::integer},
        {"summary", C::text},
        {"client_note", C::optional_text},
        {"redaction_json", C::text}}},
  }};
  return kinds;
}

// Matches the type exactly, case included; an unknown type gives null, which load_record_state
// reports as unsupported.
const StateKind* kind_of(std::string_view record_type) {
  for (const StateKind& kind : state_kinds())
    if (kind.type == record_type) return &kind;
  return nullptr;
}

// The query of each kind, composed once.
const std::string& state_query(const StateKind& kind) {
  // Built by the lambda on the first call, with query k belonging to kind k. The array size is
  // written out in both places, so a new kind has to raise both.
  static const std::array<std::string, 4> queries = [] {
    std::array<std::string, 4> composed;
    for (std::size_t k = 0; k < composed.size(); ++k) {
      const StateKind& each = state_kinds()[k];
      std::string& sql = composed[k];
      sql = "SELECT ";
      for (std::size_t i = 0; i < each.columns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += each.columns[i].name;
      }
      // Both conditions must hold, so a record that exists in another workspace counts as not
      // found. Only names from the fixed table are joined into the SQL; the two ids are bound as
      // parameters.
      sql.append(" FROM ").append(each.table).append(" WHERE workspace_id = ?1 AND ").append(each.key).append(" = ?2");
    }
    return composed;
  }();
  // Subtracting the array's start from the element's address gives its index, 1 for "memory". This
  // is defined only for an element of state_kinds() itself.
  return queries[static_cast<std::size_t>(&kind - state_kinds().data())];
}

// Writes column `index` of the row as the member of its name, strictly typed.
DbResult<void> write_column(JsonTextWriter& w, const SqliteRow& row, int index, const StateColumn& column) {
  // The member name is written before the value is read, so a failed read leaves the object half
  // written. The caller then returns the failure and drops the writer.
  w.key(column.name);
  switch (column.kind) {
    case C::text:
      w.string_value(TRY_DB(row.text(index)));
      break;
    case C::optional_text: {
      const std::optional<std::string> text = TRY_DB(row.optional_text(index));
      text ? w.string_value(*text) : w.null_value();
      break;
    }
    case C::integer:
      w.i64_value(TRY_DB(row.int64(index)));
      break;
    case C::optional_integer: {
      const std::optional<std::int64_t> value = TRY_DB(row.optional_int64(index));
      value ? w.i64_value(*value) : w.null_value();
      break;
    }
    case C::real:
      // SQLite may hold a whole number as an INTEGER even where a float is expected. Converting it
      // to double first makes a confidence stored as 1 give the same text as one stored as 1.0.
      w.f64_value(row.storage_class(index) == StorageClass::integer ? static_cast<double>(TRY_DB(row.int64(index)))
                                                                    : TRY_DB(row.real(index)));
      break;
    case C::active: {
      const std::int64_t value = TRY_DB(row.int64(index));
      // A value outside 32 signed bits is an error and not simply false, so it yields no digest.
      // Within the range, 0, 2 and -1 all become false.
      if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return DbFailure(DbError::integer_range_failure(value, index));
      w.bool_value(value == 1);
      break;
    }
  }
  return {};
}

}  // namespace

Failure format_db_error(const DbError& error) { return db_failure("DB_ERROR: ", error); }

Result<std::int64_t> event_seq_of_record_id(std::string_view record_id) {
  // With no colon, find gives npos and substr keeps the whole text. "12:abc" gives "12", while
  // ":abc" gives an empty number and the first failure.
  std::string_view number = record_id.substr(0, record_id.find(':'));
  if (number.empty()) return fail("INVALID_RECORD_ID", "cannot parse integer from empty string");
  const bool negative = number.front() == '-';
  // Only one sign is taken off. "-" alone leaves nothing and "--5" leaves "-5", and both end as an
  // invalid digit.
  if (number.front() == '+' || number.front() == '-') number.remove_prefix(1);
  if (number.empty()) return fail("INVALID_RECORD_ID", "invalid digit found in string");
  for (char c : number)
    if (c < '0' || c > '9') return fail("INVALID_RECORD_ID", "invalid digit found in string");
  // Parsed with its sign, so that the smallest value reads too.
  const std::string signed_text = (negative ? "-" : "") + std::string(number);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // The loop above let only digits through, so range is all that can still fail, and the sign
  // selects the message. "9223372036854775808" is too large, but the same digits after a minus
  // sign are the smallest value and read correctly.
  if (error == std::errc::result_out_of_range || end != signed_text.data() + signed_text.size())
    return fail("INVALID_RECORD_ID",
                negative ? "number too small to fit in target type" : "number too large to fit in target type");
  return value;
}

Result<std::string> load_record_state(SqliteConnection& connection, std::string_view workspace_id,
                                      std::string_view record_type, std::string_view record_id) {
  const StateKind* kind = kind_of(record_type);
  if (!kind)
    return fail("UNSUPPORTED_RECORD_TYPE",
                "Record type '" + std::string(record_type) + "' is not supported for state hashing");
  SqlParams params{workspace_id};
  // event_seq is an integer column, so the id is bound as a number. It is parsed before the query
  // is prepared, so a malformed id is reported as such without any database work.
  if (kind->type == "event") {
    params.emplace_back(TRY(event_seq_of_record_id(record_id)));
  } else {
    params.emplace_back(record_id);
  }
  const std::string word(kind->word);
  DbResult<SqliteStatement> statement = connection.prepare(state_query(*kind));
  if (!statement) return db_failure("DB_ERROR: Failed to prepare " + word + " state query: ", statement.error());
  if (DbResult<void> bound = statement->bind(params); !bound)
    return db_failure("DB_ERROR: Failed to query " + word + " state: ", bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return format_db_error(has_row.error());
  // The message quotes record_id as the caller gave it, so for an event it includes whatever
  // followed the colon.
  if (!*has_row)
    return fail("RECORD_NOT_FOUND", std::string(kind->name) + " '" + std::string(record_id) +
                                        "' not found in workspace '" + std::string(workspace_id) + "'");
  const SqliteRow row = statement->row();
  JsonTextWriter w;
  w.begin_object();
  // Position i in the column list is also position i in the SELECT. The first column that cannot
  // be read ends the call, so a partial state is never hashed.
  for (std::size_t i = 0; i < kind->columns.size(); ++i)
    if (DbResult<void> written = write_column(w, row, static_cast<int>(i), kind->columns[i]); !written)
      return format_db_error(written.error());
  w.end_object();
  return tagged_digest(kind->tag, w.text());
}

// Fields go out in this fixed order and actions in the order given, without sorting. The same
// actions in another order therefore give another digest.
std::string plan_digest_text(const PlanDigestInput& input) {
  JsonTextWriter w;
  w.begin_object();
  write_str_json_field(w, "plan_run_id", input.plan_run_id);
  write_str_json_field(w, "workspace_id", input.workspace_id);
  write_str_json_field(w, "policy_id", input.policy_id);
  write_str_json_field(w, "evaluated_at", input.evaluated_at);
  write_u32_json_field(w, "effective_policy_version", input.effective_policy_version);
  write_str_json_field(w, "effective_policy_sha256", input.effective_policy_sha256);
  // Written as a string and not as a nested object, so the policy's exact stored text counts, down
  // to its spacing.
  write_str_json_field(w, "effective_policy_json", input.effective_policy_json);
  write_bool_json_field(w, "policy_persisted", input.policy_persisted);
  write_retention_action_list_json_field(w, "actions", input.actions);
  w.end_object();
  return w.take();
}

std::string compute_plan_digest(const PlanDigestInput& input) {
  return tagged_digest(kPlanTag, plan_digest_text(input));
}

}  // namespace tessarune
