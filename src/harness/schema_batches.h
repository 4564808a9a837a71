#pragma once
// The fixed statement texts of the migration steps that create tables and indexes.

#include <string_view>

namespace tessarune::schema_sql {

// Created by the preamble of every migration run.
extern const std::string_view kSchemaMeta;

// Step 1: workspaces with its first eleven columns.
extern const std::string_view kStep1Workspaces;
// Step 4: tasks, and events with its first eighteen columns.
extern const std::string_view kStep4TasksAndEvents;
// Step 5: checkpoints, and events.checkpoint_id (no check: a second run fails).
extern const std::string_view kStep5Checkpoints;
// Step 6: the first form of memories.
extern const std::string_view kStep6Memories;
// Step 7: the final form of memories under its temporary name.
extern const std::string_view kStep7MemoriesNewTable;
// Step 7: the old table replaced by the new one, with the final indexes.
extern const std::string_view kStep7MemoriesSwap;
// Step 9: governance_policies, retention_runs and retention_actions.
extern const std::string_view kStep9Governance;
// Step 10: the effective-policy columns of retention_runs.
extern const std::string_view kStep10EffectivePolicyColumns;
// Step 11: plan digests, the retention executions and the evidence tombstones.
extern const std::string_view kStep11RetentionExecution;
// Step 12: operations and operation_request_keys.
extern const std::string_view kStep12Operations;
// Step 12: events.operation_id with its index.
extern const std::string_view kStep12EventsOperationId;
// Step 13: workspace_trust_policies.
extern const std::string_view kStep13WorkspaceTrustPolicies;

}  // namespace tessarune::schema_sql
