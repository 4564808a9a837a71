/*
 * Works out which records have outlived their retention TTL and stores the verdicts as a plan for
 * later execution. plan_retention_in reads the policy, the tombstones and the candidates, has
 * Judge give each candidate one decision, adds a digest of each record's present state and hashes
 * the whole. The run and its actions are then written in one transaction, with exactly the values
 * that were hashed, because execution recomputes that hash from the stored rows. Nothing here
 * alters the judged records.
 */
#include "harness/governance/retention_planning.h"

#include <charconv>
#include <functional>
#include <limits>

#include "harness/governance/record_state_digests.h"
#include "harness/governance/retention_policies.h"
#include "harness/sqlite_transaction.h"
#include "harness/unix_time_text.h"
#include "platform/uuid.h"
#include "records/json/field_writers.h"

namespace tessarune {
namespace {

constexpr std::uint64_t kSecondsPerDay = 86400;
// Stands in protected_by_refs for whatever refers to the record: the judge only asks whether an id
// is in the reference sets, not who refers to it.
constexpr std::string_view kClosureMarker = "transitive_dependency_graph";
// Used for a task that its own status protects, without any reference from elsewhere.
constexpr std::string_view kLiveTaskMarker = "live_task_state";

// A record's age in whole days at the cutoff, or none when its timestamp is missing,
// does not read or lies after the cutoff. A count beyond 32 bits saturates.
std::optional<std::uint32_t> age_days_of(const std::optional<std::string>& timestamp, std::uint64_t cutoff) {
  if (!timestamp) return std::nullopt;
  const Result<std::uint64_t> seconds = read_unix_seconds_text(*timestamp);
  // A timestamp after the cutoff is refused before the subtraction, which is unsigned and would
  // otherwise wrap to a huge age.
  if (!seconds || *seconds > cutoff) return std::nullopt;
  // Whole days only: 172799 seconds give 1 day and 172800 give 2.
  const std::uint64_t days = (cutoff - *seconds) / kSecondsPerDay;
  if (days > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(days);
}

// Turns one candidate into one plan item without touching the database. A tombstone is looked for
// first, then the lifecycle state may settle the matter, and by_age decides the rest. The object
// keeps references to its inputs, so they must outlive it.
class Judge {
 public:
  Judge(const RetentionReferenceSets& references, const TombstoneKeys& tombstones, const RetentionPolicy& policy,
        std::uint64_t cutoff)
      : references_(references), tombstones_(tombstones), policy_(policy), cutoff_(cutoff) {}

  // The state selects the clock, the TTL and the reason code together. A candidate created 40 days
  // before the cutoff, under a candidate TTL of 30 and with no reference to it, becomes eligible
  // with CANDIDATE_TTL_EXPIRED.
  RetentionPlanItem memory(const RetentionMemoryCandidate& memory) const {
    RetentionPlanItem item = start("memory", memory.memory_id, memory.lifecycle_state);
    if (tombstoned(item)) return excluded(std::move(item), "RETENTION_ALREADY_TOMBSTONED");
    const std::string& state = memory.lifecycle_state;
    // An active memory is left out whatever its age, so no age is worked out for it.
    if (state == "active") return excluded(std::move(item), "ACTIVE_MEMORY_EXCLUDED");
    std::optional<std::string> timestamp;
    std::optional<std::uint32_t> ttl;
    std::string_view expired;
    if (state == "candidate") {
      timestamp = memory.created_at;
      ttl = policy_.candidate_memory_ttl_days;
      expired = "CANDIDATE_TTL_EXPIRED";
    } else if (state == "superseded") {
      timestamp = memory.updated_at;
      ttl = policy_.superseded_memory_ttl_days;
      expired = "SUPERSEDED_TTL_EXPIRED";
    } else if (state == "archived") {
      // Execution sets archived_at when it archives a memory, so the archived TTL runs from that
      // moment and not from the creation.
      timestamp = memory.archived_at;
      ttl = policy_.archived_memory_ttl_days;
      expired = "ARCHIVED_TTL_EXPIRED";
    } else {
      // An unknown state has no timestamp to measure from, so the memory is protected, not judged
      // by a guess.
      return protected_(std::move(item), "RETENTION_TIMESTAMP_INVALID", {});
    }
    return by_age(std::move(item), timestamp, ttl, references_.memory_ids.contains(memory.memory_id),
                  "MEMORY_TTL_NOT_EXPIRED", expired);
  }

  RetentionPlanItem task(const RetentionTaskCandidate& task) const {
    RetentionPlanItem item = start("task", task.task_id, task.status);
    if (tombstoned(item)) return excluded(std::move(item), "RETENTION_ALREADY_TOMBSTONED");
    // Decided before the age, so a live task is protected even when no TTL is configured or its
    // finished_at is missing.
    if (task.status == "paused" || task.status == "in_progress")
      return protected_(std::move(item), "TASK_ACTIVE_OR_PAUSED", {std::string(kLiveTaskMarker)});
    // Stays empty for a status other than the two below. by_age then answers NO_TTL_CONFIGURED, or
    // RETENTION_TIMESTAMP_INVALID when finished_at cannot be used, so such a task never becomes
    // eligible.
    std::optional<std::uint32_t> ttl;
    std::string_view expired = "COMPLETED_TASK_TTL_EXPIRED";
    if (task.status == "completed") {
      ttl = policy_.completed_task_ttl_days;
    } else if (task.status == "abandoned") {
      ttl = policy_.abandoned_task_ttl_days;
      expired = "ABANDONED_TASK_TTL_EXPIRED";
    }
    return by_age(std::move(item), task.finished_at, ttl, references_.task_ids.contains(task.task_id),
                  "TASK_TTL_NOT_EXPIRED", expired);
  }

  RetentionPlanItem checkpoint(const RetentionCheckpointCandidate& checkpoint) const {
    // Checkpoints and events carry no lifecycle state, so the field stays empty and is stored as
    // NULL.
    RetentionPlanItem item = start("checkpoint", checkpoint.checkpoint_id, std::nullopt);
    if (tombstoned(item)) return excluded(std::move(item), "RETENTION_ALREADY_TOMBSTONED");
    return by_age(std::move(item), checkpoint.created_at, policy_.checkpoint_ttl_days,
                  references_.checkpoint_ids.contains(checkpoint.checkpoint_id), "CHECKPOINT_TTL_NOT_EXPIRED",
                  "CHECKPOINT_TTL_EXPIRED");
  }

  RetentionPlanItem event(const RetentionEventCandidate& event) const {
    // Sequence 42 with event id "abc" gives "42:abc". Tombstones are stored under this joined id,
    // and execution takes the number back out of it, so the format must stay the same in both
    // places.
    RetentionPlanItem item = start("event", std::to_string(event.event_seq) + ":" + event.event_id, std::nullopt);
    if (tombstoned(item)) return excluded(std::move(item), "RETENTION_ALREADY_TOMBSTONED");
    return by_age(std::move(item), event.timestamp, policy_.event_ttl_days,
                  references_.event_seqs.contains(event.event_seq), "EVENT_TTL_NOT_EXPIRED",
                  "EVENT_PAYLOAD_RETENTION_ELIGIBLE");
  }

 private:
  static RetentionPlanItem start(std::string_view type, std::string id, std::optional<std::string> state) {
    RetentionPlanItem item;
    item.record_type = std::string(type);
    item.record_id = std::move(id);
    item.lifecycle_state = std::move(state);
    return item;
  }
  // The other helpers and by_age all set the decision through here, so decision, reason and
  // references are filled in together.
  static RetentionPlanItem decided(RetentionPlanItem item, std::string_view decision, std::string_view reason,
                                   std::vector<std::string> refs) {
    item.decision = std::string(decision);
    item.reason_code = std::string(reason);
    item.protected_by_refs = std::move(refs);
    return item;
  }
  static RetentionPlanItem excluded(RetentionPlanItem item, std::string_view reason) {
    return decided(std::move(item), "excluded", reason, {});
  }
  static RetentionPlanItem protected_(RetentionPlanItem item, std::string_view reason, std::vector<std::string> refs) {
    return decided(std::move(item), "protected", reason, std::move(refs));
  }

  // The type is part of the key, so a task and a memory with the same id do not hide each other.
  bool tombstoned(const RetentionPlanItem& item) const {
    return tombstones_.contains({item.record_type, item.record_id});
  }

  // The rules that follow a usable timestamp: no TTL, not yet expired, protected by
  // reference, or eligible.
  RetentionPlanItem by_age(RetentionPlanItem item, const std::optional<std::string>& timestamp,
                           std::optional<std::uint32_t> ttl, bool referenced, std::string_view not_expired,
                           std::string_view expired) const {
    // Recorded before any verdict, so a protected item still shows its age. It stays empty when
    // the timestamp is unusable.
    item.age_days = age_days_of(timestamp, cutoff_);
    if (!item.age_days) return protected_(std::move(item), "RETENTION_TIMESTAMP_INVALID", {});
    std::vector<std::string> when_referenced;
    // The marker is prepared before the TTL tests so that a referenced record shows it under those
    // reasons too, not only under RETENTION_PROTECTED_BY_REFERENCE.
    if (referenced) when_referenced.emplace_back(kClosureMarker);
    if (!ttl) return protected_(std::move(item), "NO_TTL_CONFIGURED", std::move(when_referenced));
    // The TTL day itself counts as expired: with a TTL of 30, an age of 29 is protected and an age
    // of 30 goes on to the next test. A TTL of 0 holds nothing back.
    if (*item.age_days < *ttl) return protected_(std::move(item), not_expired, std::move(when_referenced));
    // Tested last, so this reason means that the reference alone keeps the record.
    if (referenced) return protected_(std::move(item), "RETENTION_PROTECTED_BY_REFERENCE", std::move(when_referenced));
    return decided(std::move(item), "eligible", expired, {});
  }

  const RetentionReferenceSets& references_;
  const TombstoneKeys& tombstones_;
  const RetentionPolicy& policy_;
  std::uint64_t cutoff_;
};

RetentionPlanSummary summary_of(const std::vector<RetentionPlanItem>& items) {
  RetentionPlanSummary summary;
  for (const RetentionPlanItem& item : items) {
    if (item.decision == "eligible") ++summary.eligible;
    if (item.decision == "protected") ++summary.protected_;
    if (item.decision == "excluded") ++summary.excluded;
  }
  // The two counts are equal by construction, as each eligible item is one that execution will act
  // on.
  summary.actionable = summary.eligible;
  summary.total_evaluated = items.size();
  return summary;
}

}  // namespace

// Supplies the hash for a pair of strings, which the standard library does not. Shifted bits of
// the first hash are mixed into the second, so swapping type and id normally gives another value.
std::size_t TombstoneKeyHash::operator()(const std::pair<std::string, std::string>& key) const {
  const std::size_t first = std::hash<std::string>{}(key.first);
  return first ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

// Accepts decimal digits with at most one leading plus: "+17" gives 17, while "++17", "-5", "17 "
// and a lone "+" fail.
Result<std::uint64_t> read_unix_seconds_text(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  // std::from_chars does not take a plus sign, so it is removed beforehand.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("invalid digit found in string");
  for (char c : text)
    if (c < '0' || c > '9') return fail("invalid digit found in string");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // After the digit check only the size can go wrong: 18446744073709551615 is read, and one more
  // is out of range.
  if (error == std::errc::result_out_of_range || end != text.data() + text.size())
    return fail("number too large to fit in target type");
  return value;
}

// Loads the whole workspace's tombstones at once, so judging a candidate costs a lookup in memory
// and not a query.
Result<TombstoneKeys> load_tombstone_keys(SqliteConnection& connection, std::string_view workspace_id) {
  DbResult<SqliteStatement> statement =
      connection.prepare("SELECT record_type, record_id FROM evidence_tombstones WHERE workspace_id = ?1");
  if (!statement) return db_failure("DB_ERROR: Failed to query evidence_tombstones: ", statement.error());
  if (DbResult<void> bound = statement->bind({workspace_id}); !bound) return format_db_error(bound.error());
  TombstoneKeys keys;
  for (;;) {
    DbResult<bool> has_row = statement->step();
    if (!has_row) return format_db_error(has_row.error());
    if (!*has_row) return keys;
    DbResult<std::string> type = statement->row().text(0);
    if (!type) return format_db_error(type.error());
    DbResult<std::string> id = statement->row().text(1);
    if (!id) return format_db_error(id.error());
    keys.emplace(std::move(*type), std::move(*id));
  }
}

// Gives one item for each candidate, including excluded ones, in the fixed order memories, tasks,
// checkpoints, events. That order carries through to the digest and to the stored actions.
std::vector<RetentionPlanItem> judge_retention_candidates(const RetentionCandidates& candidates,
                                                          const RetentionReferenceSets& references,
                                                          const TombstoneKeys& tombstones,
                                                          const RetentionPolicy& policy, std::uint64_t cutoff) {
  const Judge judge(references, tombstones, policy, cutoff);
  std::vector<RetentionPlanItem> items;
  items.reserve(candidates.memories.size() + candidates.tasks.size() + candidates.checkpoints.size() +
                candidates.events.size());
  for (const RetentionMemoryCandidate& memory : candidates.memories) items.push_back(judge.memory(memory));
  for (const RetentionTaskCandidate& task : candidates.tasks) items.push_back(judge.task(task));
  for (const RetentionCheckpointCandidate& checkpoint : candidates.checkpoints)
    items.push_back(judge.checkpoint(checkpoint));
  for (const RetentionEventCandidate& event : candidates.events) items.push_back(judge.event(event));
  return items;
}

// The text made here is both hashed and stored, and execution hashes the stored text as it is. An
// empty list gives an empty array, not empty text.
std::string protected_by_refs_json(const std::vector<std::string>& refs) {
  JsonTextWriter w;
  w.begin_array();
  for (const std::string& ref : refs) {
    w.element();
    w.string_value(ref);
  }
  w.end_array();
  return w.take();
}

Result<RetentionPlan> plan_retention_in(SqliteConnection& connection, std::string_view workspace_id,
                                        const RetentionPlanRequest& request) {
  // Every record is digested and stored by the same few statements.
  const ScopedStatementReuse reuse(connection);
  const GovernancePolicyRecord policy = TRY(get_retention_policy(connection, workspace_id));
  // The text is kept as given beside the parsed cutoff: a request with "+100" is judged at 100 but
  // hashed and stored as "+100".
  const std::string evaluated_at = request.evaluated_at.value_or(current_unix_seconds_text());
  const Result<std::uint64_t> cutoff = read_unix_seconds_text(evaluated_at);
  if (!cutoff)
    return fail("INVALID_ARGUMENT", "evaluated_at must be unix epoch timestamp in seconds: " + cutoff.error());

  const TombstoneKeys tombstones = TRY(load_tombstone_keys(connection, workspace_id));
  // One reading of the lists serves the judgement and the closure alike: both run
  // under the same lock and would see the same rows.
  const RetentionCandidates candidates = TRY(read_retention_candidates(connection, workspace_id));
  // Follows the references among the candidates once, so judging needs only a membership test for
  // each record.
  const RetentionReferenceSets references = compute_reference_closure(candidates);

  RetentionPlan plan;
  plan.items = judge_retention_candidates(candidates, references, tombstones, policy.policy, *cutoff);
  // Done for all items, not only eligible ones, since execution also records the digest of the
  // items it leaves alone. One failed read ends the planning before anything is stored.
  for (RetentionPlanItem& item : plan.items)
    item.expected_state_sha256 = TRY(load_record_state(connection, workspace_id, item.record_type, item.record_id));
  plan.summary = summary_of(plan.items);

  // The run id is part of the digest, so it has to exist before the hash is computed.
  Result<std::string> hex = random_uuid_v4_hex();
  if (!hex) return fail("DB_ERROR", "Failed to insert retention run: " + hex.error());
  plan.run_id = "run_" + *hex;
  plan.workspace_id = std::string(workspace_id);
  plan.policy_id = policy.policy_id;
  plan.policy_version = policy.policy_version;
  plan.evaluated_at = evaluated_at;
  const std::string started_at = current_unix_seconds_text();
  // Serialized once and used for both the digest and the row. Execution hashes the stored text, so
  // the two must be identical to the byte.
  const std::string policy_text = serialize_retention_policy_text(policy.policy);

  // Filled by position, in the same order as in execute_retention; a field added here has to be
  // added there as well, or stored plans fail verification.
  PlanDigestInput digest{plan.run_id,  plan.workspace_id,   plan.policy_id,
                         evaluated_at, plan.policy_version, policy.policy_sha256,
                         policy_text,  policy.persisted,    {}};
  digest.actions.reserve(plan.items.size());
  for (const RetentionPlanItem& item : plan.items)
    digest.actions.push_back({item.record_type, item.record_id, item.lifecycle_state, item.decision, item.reason_code,
                              protected_by_refs_json(item.protected_by_refs), item.expected_state_sha256.value_or("")});
  const std::string plan_sha256 = compute_plan_digest(digest);

  // Opened only now that the judging and hashing are done. The run and its actions are committed
  // together, so a plan is not stored with part of its actions.
  DbResult<SqliteTransaction> transaction = SqliteTransaction::begin_immediate(connection);
  if (!transaction) return db_failure("DB_ERROR: Failed to begin transaction: ", transaction.error());
  // The mode 'plan' and schema version 1 written here are the values execute_retention insists on.
  // One time is bound to both started_at and completed_at.
  DbResult<std::int64_t> run = connection.execute(
      "INSERT INTO retention_runs (run_id, workspace_id, policy_id, effective_policy_version, "
      "effective_policy_sha256, effective_policy_json, policy_persisted, mode, started_at, completed_at, "
      "authenticated_account, client_label, request_id, cutoff_time, result_summary_json, plan_schema_version, "
      "plan_sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'plan', ?8, ?8, ?9, ?10, ?11, ?12, ?13, 1, ?14)",
      {plan.run_id, plan.workspace_id, plan.policy_id, std::int64_t{plan.policy_version}, policy.policy_sha256,
       policy_text, std::int64_t{policy.persisted ? 1 : 0}, started_at, request.authenticated_account,
       request.client_label, request.request_id, evaluated_at, serialize_retention_plan_summary_text(plan.summary),
       plan_sha256});
  if (!run) return db_failure("DB_ERROR: Failed to insert retention run: ", run.error());
  // Writes the very records that were hashed, in the same order. No action_seq is named, so the
  // database assigns the sequence by which execution reads them back.
  for (const RetentionActionRecord& action : digest.actions) {
    DbResult<std::int64_t> inserted = connection.execute(
        "INSERT INTO retention_actions (run_id, record_type, record_id, lifecycle_state, decision, reason_code, "
        "protected_by_refs_json, executed, expected_state_sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8)",
        {plan.run_id, action.record_type, action.record_id, action.lifecycle_state, action.decision, action.reason_code,
         action.protected_by_refs_json, action.expected_state_sha256});
    if (!inserted) return db_failure("DB_ERROR: Failed to insert retention action item: ", inserted.error());
  }
  // The plan is returned only after the commit, so a caller does not receive a run id that was not
  // stored.
  if (DbResult<void> committed = transaction->commit(); !committed)
    return db_failure("DB_ERROR: Failed to commit retention plan run transaction: ", committed.error());
  return plan;
}

}  // namespace tessarune
