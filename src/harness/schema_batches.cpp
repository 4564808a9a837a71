/*
 * Defines the database's tables and indexes as SQL constants. Later texts extend, rebuild or
 * reference tables made by earlier ones, so they have to run in step order. The CREATE statements
 * carry IF NOT EXISTS and can be repeated; the ALTER TABLE and DROP TABLE statements cannot. Texts
 * with several statements need SqliteConnection::execute_batch, since execute runs just the first.
 * The CHECK lists refuse a new state or kind used in C++ until they are widened here, and SQLite
 * enforces the foreign keys only on connections that have foreign_keys turned on.
 */
#include "harness/schema_batches.h"

namespace tessarune::schema_sql {

// The version is the primary key, so a version can be recorded once, and a second insert of the
// same number fails. On a database that already has the table this text changes nothing, which is
// what lets it run ahead of every migration.
const std::string_view kSchemaMeta = R"sql(
CREATE TABLE IF NOT EXISTS schema_meta (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL
);
)sql";

// UNIQUE on canonical_root stops two workspaces from claiming one directory, but it compares
// bytes: '/src/App' and '/src/app' count as two roots, so a path has to be brought to one spelling
// before it is stored. repo_remote and default_branch may be NULL. Most later tables point at
// workspace_id, so this step has to come before them.
const std::string_view kStep1Workspaces = R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
  workspace_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  canonical_root TEXT NOT NULL UNIQUE,
  repo_kind TEXT NOT NULL,
  repo_remote TEXT,
  default_branch TEXT,
  stack_tags_json TEXT NOT NULL,
  instruction_refs_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  schema_version INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_workspaces_canonical_root ON workspaces(canonical_root);
)sql";

// The partial unique index allows one 'in_progress' task per workspace and any number in the other
// states. While T1 is in progress, setting T2 to 'in_progress' fails, so T1 has to be paused or
// ended first. AUTOINCREMENT keeps event_seq from reusing a number even after the newest row is
// deleted, so a stored position never comes to mean another event. latest_checkpoint_id has no
// foreign key, so the database does not check it. RESTRICT keeps a workspace or task from being
// deleted while rows here still refer to it.
const std::string_view kStep4TasksAndEvents = R"sql(
CREATE TABLE IF NOT EXISTS tasks (
  task_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE RESTRICT,
  title TEXT NOT NULL,
  objective TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('in_progress', 'paused', 'completed', 'abandoned')),
  baseline_git_state_json TEXT NOT NULL,
  started_by_json TEXT NOT NULL,
  latest_checkpoint_id TEXT,
  client_outcome TEXT,
  client_summary TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  finished_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_tasks_workspace_id ON tasks(workspace_id);
CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);
CREATE UNIQUE INDEX IF NOT EXISTS idx_tasks_active_workspace ON tasks(workspace_id) WHERE status = 'in_progress';

CREATE TABLE IF NOT EXISTS events (
  event_seq INTEGER PRIMARY KEY AUTOINCREMENT,
  event_id TEXT NOT NULL UNIQUE,
  workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE RESTRICT,
  task_id TEXT REFERENCES tasks(task_id) ON DELETE RESTRICT,
  timestamp TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('task_lifecycle', 'mutation', 'execution', 'verification', 'read', 'discovery')),
  tool_name TEXT NOT NULL,
  request_id TEXT,
  status TEXT NOT NULL CHECK (status IN ('succeeded', 'failed', 'denied', 'cancelled', 'timed_out')),
  target_refs_json TEXT NOT NULL DEFAULT '[]',
  change_id TEXT,
  before_sha256 TEXT,
  after_sha256 TEXT,
  exit_code INTEGER,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  summary TEXT NOT NULL,
  client_note TEXT,
  redaction_json TEXT NOT NULL DEFAULT '{"applied":false}'
);
CREATE INDEX IF NOT EXISTS idx_events_workspace_seq ON events(workspace_id, event_seq);
CREATE INDEX IF NOT EXISTS idx_events_task_seq ON events(task_id, event_seq);
CREATE INDEX IF NOT EXISTS idx_events_request_id ON events(request_id);
)sql";

// Checkpoints are numbered per task: two tasks may both have number 1, but one task cannot have it
// twice. The rows reference tasks and workspaces, so step 4 has to be in place, and the closing
// ALTER needs its events table. Events written earlier get NULL in checkpoint_id. Neither that
// column nor journal_event_seq is a foreign key, so the database accepts values there that match
// no row.
const std::string_view kStep5Checkpoints = R"sql(
CREATE TABLE IF NOT EXISTS checkpoints (
  checkpoint_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE RESTRICT,
  task_id TEXT NOT NULL REFERENCES tasks(task_id) ON DELETE RESTRICT,
  checkpoint_seq INTEGER NOT NULL,
  trigger_kind TEXT NOT NULL CHECK (trigger_kind IN ('task_start', 'manual', 'task_finish', 'task_abandon')),
  snapshot_schema_version INTEGER NOT NULL DEFAULT 1,
  dev_state_json TEXT NOT NULL,
  journal_event_seq INTEGER NOT NULL,
  journal_health TEXT NOT NULL CHECK (journal_health IN ('healthy', 'degraded')),
  observed_summary TEXT NOT NULL,
  client_note TEXT,
  created_at TEXT NOT NULL,
  UNIQUE (task_id, checkpoint_seq)
);
CREATE INDEX IF NOT EXISTS idx_checkpoints_task ON checkpoints(task_id, checkpoint_seq);
CREATE INDEX IF NOT EXISTS idx_checkpoints_workspace ON checkpoints(workspace_id, created_at);
ALTER TABLE events ADD COLUMN checkpoint_id TEXT;
)sql";

// Here is_active alone decides which memory holds a key. The partial unique index covers rows with
// is_active = 1, so retired versions of a key can pile up beside a single active one, and the old
// row has to be set to 0 before its replacement is inserted as active. Confidence includes both
// ends of its range: 0.0 and 1.0 pass, 1.01 is refused.
const std::string_view kStep6Memories = R"sql(
CREATE TABLE IF NOT EXISTS memories (
  memory_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE RESTRICT,
  task_id TEXT REFERENCES tasks(task_id) ON DELETE RESTRICT,
  checkpoint_id TEXT REFERENCES checkpoints(checkpoint_id) ON DELETE RESTRICT,
  category TEXT NOT NULL CHECK (category IN ('architecture', 'convention', 'environment', 'decision', 'gotcha', 'task_lesson', 'general')),
  key TEXT NOT NULL,
  content TEXT NOT NULL,
  tags_json TEXT NOT NULL DEFAULT '[]',
  source_event_seq INTEGER,
  confidence REAL NOT NULL DEFAULT 1.0 CHECK (confidence >= 0.0 AND confidence <= 1.0),
  provenance_json TEXT NOT NULL DEFAULT '{}',
  is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived_at TEXT,
  archive_reason TEXT
);
CREATE INDEX IF NOT EXISTS idx_memories_workspace_category ON memories(workspace_id, category);
CREATE INDEX IF NOT EXISTS idx_memories_workspace_active ON memories(workspace_id, is_active);
CREATE INDEX IF NOT EXISTS idx_memories_task ON memories(task_id);
CREATE INDEX IF NOT EXISTS idx_memories_checkpoint ON memories(checkpoint_id);
CREATE INDEX IF NOT EXISTS idx_memories_created_at ON memories(workspace_id, created_at);
CREATE UNIQUE INDEX IF NOT EXISTS idx_memories_unique_active_key ON memories(workspace_id, category, key) WHERE is_active = 1;
)sql";

// SQLite's ALTER TABLE cannot change a primary key, so the move from memory_id to memory_seq needs
// a second table. The old rows have to be copied in after this text and before kStep7MemoriesSwap,
// and the order of that copy decides their memory_seq unless it is given. The self-reference names
// the temporary table; SQLite's rename carries it over to memories, unless legacy_alter_table is
// in force. Deleting a superseded memory sets the reference to NULL and keeps the newer row. No
// constraint ties is_active to lifecycle_state.
const std::string_view kStep7MemoriesNewTable = R"sql(
CREATE TABLE IF NOT EXISTS memories_v7_new (
  memory_seq INTEGER PRIMARY KEY AUTOINCREMENT,
  memory_id TEXT NOT NULL UNIQUE,
  workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE RESTRICT,
  task_id TEXT REFERENCES tasks(task_id) ON DELETE RESTRICT,
  checkpoint_id TEXT REFERENCES checkpoints(checkpoint_id) ON DELETE RESTRICT,
  category TEXT NOT NULL CHECK (category IN ('architecture', 'convention', 'environment', 'decision', 'gotcha', 'task_lesson', 'general')),
  key TEXT NOT NULL,
  content TEXT NOT NULL,
  tags_json TEXT NOT NULL DEFAULT '[]',
  source_event_seq INTEGER,
  confidence REAL NOT NULL DEFAULT 1.0 CHECK (confidence >= 0.0 AND confidence <= 1.0),
  provenance_json TEXT NOT NULL DEFAULT '{}',
  lifecycle_state TEXT NOT NULL DEFAULT 'active' CHECK (lifecycle_state IN ('candidate', 'active', 'superseded', 'archived')),
  supersedes_memory_id TEXT REFERENCES memories_v7_new(memory_id) ON DELETE SET NULL,
  is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived_at TEXT,
  archive_reason TEXT
);
)sql";

// The order matters. The rename fails while a table called memories exists, so the old one goes
// first, and any row not copied by then is lost. Dropping it also removes its indexes. Otherwise
// IF NOT EXISTS would skip the names already taken, and idx_memories_unique_active_key would keep
// its old is_active condition instead of the one on lifecycle_state. Creating that unique index
// fails if the copied rows hold two 'active' memories with the same workspace, category and key.
const std::string_view kStep7MemoriesSwap = R"sql(
DROP TABLE memories;
ALTER TABLE memories_v7_new RENAME TO memories;
CREATE INDEX IF NOT EXISTS idx_memories_workspace_category ON memories(workspace_id, category);
CREATE INDEX IF NOT EXISTS idx_memories_workspace_lifecycle ON memories(workspace_id, lifecycle_state);
CREATE INDEX IF NOT EXISTS idx_memories_workspace_active ON memories(workspace_id, is_active);
CREATE INDEX IF NOT EXISTS idx_memories_task ON memories(task_id);
CREATE INDEX IF NOT EXISTS idx_memories_checkpoint ON memories(checkpoint_id);
CREATE INDEX IF NOT EXISTS idx_memories_supersedes ON memories(supersedes_memory_id);
CREATE INDEX IF NOT EXISTS idx_memories_pagination ON memories(workspace_id, memory_seq);
CREATE UNIQUE INDEX IF NOT EXISTS idx_memories_unique_active_key ON memories(workspace_id, category, key) WHERE lifecycle_state = 'active';
)sql";

// A policy version can exist once per workspace. action_seq runs across all runs, so it orders the
// actions of a run but does not number them from 1: if run A took 1 to 3, run B starts at 4 or
// later. record_id may name a row in any of four tables, depending on record_type, so it cannot be
// a foreign key. policy_id has none either, so a run can be stored whose policy has no row in
// governance_policies.
const std::string_view kStep9Governance = R"sql(
CREATE TABLE IF NOT EXISTS governance_policies (
  policy_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE RESTRICT,
  policy_version INTEGER NOT NULL,
  policy_json TEXT NOT NULL,
  policy_sha256 TEXT NOT NULL,
  created_at TEXT NOT NULL,
  authenticated_account TEXT NOT NULL,
  client_label TEXT,
  change_reason TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_governance_policies_ws_version ON governance_policies(workspace_id, policy_version DESC);

CREATE TABLE IF NOT EXISTS retention_runs (
  run_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE RESTRICT,
  policy_id TEXT NOT NULL,
  mode TEXT NOT NULL CHECK (mode IN ('plan', 'execute')),
  started_at TEXT NOT NULL,
  completed_at TEXT NOT NULL,
  authenticated_account TEXT NOT NULL,
  client_label TEXT,
  cutoff_time TEXT NOT NULL,
  result_summary_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS idx_retention_runs_ws ON retention_runs(workspace_id, started_at);

CREATE TABLE IF NOT EXISTS retention_actions (
  action_seq INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id TEXT NOT NULL REFERENCES retention_runs(run_id) ON DELETE RESTRICT,
  record_type TEXT NOT NULL CHECK (record_type IN ('memory', 'task', 'checkpoint', 'event')),
  record_id TEXT NOT NULL,
  lifecycle_state TEXT,
  decision TEXT NOT NULL CHECK (decision IN ('eligible', 'protected', 'excluded')),
  reason_code TEXT NOT NULL,
  protected_by_refs_json TEXT NOT NULL DEFAULT '[]',
  executed INTEGER NOT NULL DEFAULT 0 CHECK (executed IN (0, 1))
);
CREATE INDEX IF NOT EXISTS idx_retention_actions_run ON retention_actions(run_id, action_seq);
)sql";

// SQLite adds a NOT NULL column only with a non-NULL default, which rows already present then
// take: older runs read as version 0 and policy_persisted 0, with request_id NULL. These are five
// separate statements. Outside a transaction, a failure at the third would leave two columns
// behind, and running the text again would stop at the first with a duplicate column.
const std::string_view kStep10EffectivePolicyColumns = R"sql(
ALTER TABLE retention_runs ADD COLUMN effective_policy_version INTEGER NOT NULL DEFAULT 0;
ALTER TABLE retention_runs ADD COLUMN effective_policy_sha256 TEXT NOT NULL DEFAULT '';
ALTER TABLE retention_runs ADD COLUMN effective_policy_json TEXT NOT NULL DEFAULT '';
ALTER TABLE retention_runs ADD COLUMN policy_persisted INTEGER NOT NULL DEFAULT 0 CHECK (policy_persisted IN (0, 1));
ALTER TABLE retention_runs ADD COLUMN request_id TEXT;
)sql";

// The two unique indexes have to exist because SQLite accepts a composite foreign key only onto
// columns with a matching unique index; without them, inserts into the referencing tables fail
// with a mismatch. The composite keys stop an execution from citing another workspace's plan, and
// an execution action from citing a planned action under a different record. UNIQUE on
// source_plan_run_id lets a plan be executed once. The references also set the insert order: the
// execution, then its tombstones, then the actions that carry a tombstone_id.
const std::string_view kStep11RetentionExecution = R"sql(
ALTER TABLE retention_runs ADD COLUMN plan_schema_version INTEGER NOT NULL DEFAULT 0;
ALTER TABLE retention_runs ADD COLUMN plan_sha256 TEXT;
ALTER TABLE retention_actions ADD COLUMN expected_state_sha256 TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS idx_retention_runs_ws_run ON retention_runs(workspace_id, run_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_retention_actions_run_seq_rec ON retention_actions(run_id, action_seq, record_type, record_id);

CREATE TABLE IF NOT EXISTS retention_executions (
  execution_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  source_plan_run_id TEXT NOT NULL UNIQUE,
  source_plan_sha256 TEXT NOT NULL,
  authenticated_account TEXT NOT NULL,
  client_label TEXT,
  request_id TEXT NOT NULL,
  executed_at TEXT NOT NULL,
  result_summary_json TEXT NOT NULL DEFAULT '{}',
  FOREIGN KEY (workspace_id, source_plan_run_id) REFERENCES retention_runs(workspace_id, run_id) ON DELETE RESTRICT
);
CREATE INDEX IF NOT EXISTS idx_retention_executions_ws ON retention_executions(workspace_id, executed_at);

CREATE TABLE IF NOT EXISTS evidence_tombstones (
  tombstone_id INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE RESTRICT,
  record_type TEXT NOT NULL CHECK (record_type IN ('memory', 'task', 'checkpoint', 'event')),
  record_id TEXT NOT NULL,
  execution_id TEXT NOT NULL REFERENCES retention_executions(execution_id) ON DELETE RESTRICT,
  tombstoned_at TEXT NOT NULL,
  reason_code TEXT NOT NULL,
  UNIQUE (workspace_id, record_type, record_id)
);
CREATE INDEX IF NOT EXISTS idx_evidence_tombstones_ws ON evidence_tombstones(workspace_id, record_type);

CREATE TABLE IF NOT EXISTS retention_execution_actions (
  execution_action_seq INTEGER PRIMARY KEY AUTOINCREMENT,
  execution_id TEXT NOT NULL REFERENCES retention_executions(execution_id) ON DELETE RESTRICT,
  source_plan_run_id TEXT NOT NULL,
  source_action_seq INTEGER NOT NULL,
  record_type TEXT NOT NULL CHECK (record_type IN ('memory', 'task', 'checkpoint', 'event')),
  record_id TEXT NOT NULL,
  mutation_kind TEXT NOT NULL CHECK (mutation_kind IN ('archive_memory', 'tombstone_overlay', 'already_archived_tombstone', 'noop')),
  before_state_sha256 TEXT NOT NULL,
  after_state_sha256 TEXT NOT NULL,
  tombstone_id INTEGER REFERENCES evidence_tombstones(tombstone_id) ON DELETE RESTRICT,
  FOREIGN KEY (source_plan_run_id, source_action_seq, record_type, record_id)
    REFERENCES retention_actions(run_id, action_seq, record_type, record_id) ON DELETE RESTRICT
);
CREATE INDEX IF NOT EXISTS idx_retention_execution_actions_exec ON retention_execution_actions(execution_id, execution_action_seq);
)sql";

// The primary key (device_id, request_id) ties a device's request id to one operation: a repeat is
// refused, while another device may use the same id. The operation has to be inserted before its
// key, and deleting it removes the key by cascade, which frees the pair for reuse. Unlike the
// RESTRICT references elsewhere, workspace_id and task_id become NULL when their row is deleted,
// so an operation outlives both and does not block their deletion.
const std::string_view kStep12Operations = R"sql(
CREATE TABLE IF NOT EXISTS operations (
  operation_id TEXT PRIMARY KEY,
  request_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  action TEXT NOT NULL,
  protocol_version INTEGER NOT NULL DEFAULT 1,
  authority TEXT NOT NULL CHECK (authority IN ('desktop', 'control_plane')),
  state TEXT NOT NULL CHECK (state IN ('created', 'queued', 'waiting_approval', 'approved', 'running', 'completed', 'failed', 'denied', 'cancelled', 'approval_expired', 'interrupted')),
  side_effect_state TEXT NOT NULL CHECK (side_effect_state IN ('none', 'possible', 'confirmed')),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  started_at INTEGER,
  completed_at INTEGER,
  request_fingerprint TEXT NOT NULL,
  result_snapshot_json TEXT,
  error_json TEXT,
  workspace_id TEXT REFERENCES workspaces(workspace_id) ON DELETE SET NULL,
  task_id TEXT REFERENCES tasks(task_id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_operations_device_state ON operations(device_id, state);
CREATE INDEX IF NOT EXISTS idx_operations_updated_at ON operations(updated_at);
CREATE INDEX IF NOT EXISTS idx_operations_workspace_updated ON operations(workspace_id, updated_at);

CREATE TABLE IF NOT EXISTS operation_request_keys (
  device_id TEXT NOT NULL,
  request_id TEXT NOT NULL,
  operation_id TEXT NOT NULL UNIQUE REFERENCES operations(operation_id) ON DELETE CASCADE,
  request_fingerprint TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (device_id, request_id)
);
CREATE INDEX IF NOT EXISTS idx_op_req_keys_op_id ON operation_request_keys(operation_id);
)sql";

// Kept apart from kStep12Operations, which can be repeated: ADD COLUMN fails once the column
// exists, so this text can be skipped on its own. The index has to follow the column it covers.
// Earlier events get NULL, and as there is no foreign key, an event keeps its operation_id after
// the operation is deleted.
const std::string_view kStep12EventsOperationId = R"sql(
ALTER TABLE events ADD COLUMN operation_id TEXT;
CREATE INDEX IF NOT EXISTS idx_events_operation_id ON events(operation_id);
)sql";

// With workspace_id as the primary key a workspace has at most one policy, so a change has to
// update or replace the row. It is deleted along with its workspace and does not hold up that
// deletion. No column has a default, so an insert has to give the mode, scope, credential policy
// and time, and a workspace without a row has no mode recorded at all. credential_policy accepts a
// single value until its CHECK list is widened.
const std::string_view kStep13WorkspaceTrustPolicies = R"sql(
CREATE TABLE IF NOT EXISTS workspace_trust_policies (
  workspace_id TEXT PRIMARY KEY REFERENCES workspaces(workspace_id) ON DELETE CASCADE,
  mode TEXT NOT NULL CHECK (mode IN ('guarded', 'approve_for_me', 'full_access')),
  sandbox_scope TEXT NOT NULL CHECK (sandbox_scope IN ('workspace', 'allowed_roots', 'device')),
  credential_policy TEXT NOT NULL CHECK (credential_policy IN ('local_broker')),
  updated_at INTEGER NOT NULL
);
)sql";

}  // namespace tessarune::schema_sql
