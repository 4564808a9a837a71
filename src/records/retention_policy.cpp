/*
 * Supplies the built-in policy and converts RetentionPolicy to and from JSON;
 * GovernancePolicyRecord is only written. The policy writer and reader name the same nine keys in
 * the same order, so a change to one must be made in the other.
 */
#include "records/retention_policy.h"

namespace tessarune {

// The values follow member order: candidate 30, superseded 90 and archived 180 days, completed
// tasks 90, abandoned tasks 30, checkpoints 90, events 180, then protection on and hard delete
// off. Reordering the day members would silently shift these numbers.
RetentionPolicy default_retention_policy() { return RetentionPolicy{30, 90, 180, 90, 30, 90, 180, true, false}; }

void write_json_fields(const RetentionPolicy& policy, JsonFieldSink& sink) {
  // A count of 0 is still written; leaving it out would turn a limit into no limit on reading
  // back.
  sink.u32_if_present("candidate_memory_ttl_days", policy.candidate_memory_ttl_days);
  sink.u32_if_present("superseded_memory_ttl_days", policy.superseded_memory_ttl_days);
  sink.u32_if_present("archived_memory_ttl_days", policy.archived_memory_ttl_days);
  sink.u32_if_present("completed_task_ttl_days", policy.completed_task_ttl_days);
  sink.u32_if_present("abandoned_task_ttl_days", policy.abandoned_task_ttl_days);
  sink.u32_if_present("checkpoint_ttl_days", policy.checkpoint_ttl_days);
  sink.u32_if_present("event_ttl_days", policy.event_ttl_days);
  sink.boolean("protect_referenced_evidence", policy.protect_referenced_evidence);
  sink.boolean("hard_delete_enabled", policy.hard_delete_enabled);
}

void write_json_fields(const GovernancePolicyRecord& record, JsonFieldSink& sink) {
  sink.string("policy_id", record.policy_id);
  sink.string("workspace_id", record.workspace_id);
  sink.u32("policy_version", record.policy_version);
  sink.record("policy", record.policy);
  // Copied as given, not computed from policy here, so the caller must keep the two in step.
  sink.string("policy_sha256", record.policy_sha256);
  sink.string("created_at", record.created_at);
  sink.string("authenticated_account", record.authenticated_account);
  sink.string_if_present("client_label", record.client_label);
  sink.string("change_reason", record.change_reason);
  sink.boolean("persisted", record.persisted);
}

JsonValue serialize_retention_policy(const RetentionPolicy& policy) { return record_json_value(policy); }
std::string serialize_retention_policy_text(const RetentionPolicy& policy) { return record_json_text(policy); }
JsonValue serialize_governance_policy_record(const GovernancePolicyRecord& record) { return record_json_value(record); }

// For array input the order of these calls gives each position its meaning: the third element is
// archived_memory_ttl_days, and an absent count needs a null to hold its place.
Result<void> read_json_field(JsonReader& r, RetentionPolicy& out) {
  return RecordReader("RetentionPolicy")
      .optional("candidate_memory_ttl_days", out.candidate_memory_ttl_days)
      .optional("superseded_memory_ttl_days", out.superseded_memory_ttl_days)
      .optional("archived_memory_ttl_days", out.archived_memory_ttl_days)
      .optional("completed_task_ttl_days", out.completed_task_ttl_days)
      .optional("abandoned_task_ttl_days", out.abandoned_task_ttl_days)
      .optional("checkpoint_ttl_days", out.checkpoint_ttl_days)
      .optional("event_ttl_days", out.event_ttl_days)
      .required("protect_referenced_evidence", out.protect_referenced_evidence)
      .required("hard_delete_enabled", out.hard_delete_enabled)
      .read(r);
}

Result<RetentionPolicy> deserialize_retention_policy(const JsonValue& value) {
  return read_json_value<RetentionPolicy>(value);
}

Result<RetentionPolicy> deserialize_retention_policy_text(std::string_view text) {
  return read_json_text<RetentionPolicy>(text);
}

}  // namespace tessarune
