#pragma once
// The retention settings of a workspace (RetentionPolicy) and the policy revision
// returned to callers (GovernancePolicyRecord). A policy's compact text (members in
// declared order, absent day counts left out) is what is stored and digested; its
// value form holds the same members. Policies are read from JSON values (the
// agent's argument) and from stored text, by key or by position.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/record_reader.h"
#include "records/json/value.h"
#include "records/record_fields.h"

namespace tessarune {

struct RetentionPolicy {
  // Day counts: absent means no time limit for that class of records; 0 is a limit.
  std::optional<std::uint32_t> candidate_memory_ttl_days;
  std::optional<std::uint32_t> superseded_memory_ttl_days;
  std::optional<std::uint32_t> archived_memory_ttl_days;
  std::optional<std::uint32_t> completed_task_ttl_days;
  std::optional<std::uint32_t> abandoned_task_ttl_days;
  std::optional<std::uint32_t> checkpoint_ttl_days;
  std::optional<std::uint32_t> event_ttl_days;
  bool protect_referenced_evidence = true;
  bool hard_delete_enabled = false;
  bool operator==(const RetentionPolicy&) const = default;
};

// The built-in policy of a workspace without a stored revision. Stored plans carry
// its text and digest, so it must not change.
RetentionPolicy default_retention_policy();

struct GovernancePolicyRecord {
  std::string policy_id;
  std::string workspace_id;
  std::uint32_t policy_version = 0;
  RetentionPolicy policy;
  std::string policy_sha256;
  std::string created_at;
  std::string authenticated_account;
  std::optional<std::string> client_label;  // left out when absent
  std::string change_reason;
  bool persisted = false;
};

void write_json_fields(const RetentionPolicy& policy, JsonFieldSink& sink);
void write_json_fields(const GovernancePolicyRecord& record, JsonFieldSink& sink);

JsonValue serialize_retention_policy(const RetentionPolicy& policy);
// The stored and digested text: compact, members in declared order, absent day counts left out.
std::string serialize_retention_policy_text(const RetentionPolicy& policy);
JsonValue serialize_governance_policy_record(const GovernancePolicyRecord& record);
inline void insert_retention_policy_value_field(JsonValue& object, std::string_view key,
                                                const RetentionPolicy& policy) {
  insert_record_value_field(object, key, policy);
}

// Day counts may be null or missing (absent); both booleans are required.
Result<void> read_json_field(JsonReader& r, RetentionPolicy& out);
Result<RetentionPolicy> deserialize_retention_policy(const JsonValue& value);
Result<RetentionPolicy> deserialize_retention_policy_text(std::string_view text);

}  // namespace tessarune
