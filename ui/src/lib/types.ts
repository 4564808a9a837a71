// The records the core sends to the page, in their JSON field names.

export type PolicyText = "allow" | "ask" | "deny";

export type ConnectionStateText =
  | "disconnected"
  | "connecting"
  | "connected"
  | "reconnecting"
  | "error";

export interface AppConfig {
  worker_url: string;
  device_id: string;
  device_name: string;
  allowed_roots: string[];
  github_login: string | null;
  permissions: Record<string, PolicyText>;
}

export type GrantScope =
  | { type: "device" }
  | { type: "filesystem_root"; path: string }
  | { type: "directory"; path: string }
  | { type: "exact_path"; path: string }
  | { type: string; path?: string };

export interface SessionGrant {
  id: string;
  capability: string;
  scope: GrantScope;
  created_at?: number;
  approved_constituents?: string[];
}

export interface ApprovalRequest {
  approval_id: string;
  request_id?: string;
  capability: string;
  tool_name: string;
  target: string;
  scope?: GrantScope;
  requester_login: string;
  diff_preview: string | null;
  added_lines: number | null;
  removed_lines: number | null;
  change_size_bytes?: number | null;
  command_line: string | null;
  resolved_binary: string | null;
  binary_sha256: string | null;
  binary_size: number | null;
  binary_mtime?: number | null;
  binary_inode?: number | null;
  cwd: string | null;
  risk_level: string | null;
  timeout_secs: number | null;
  is_mutation: boolean;
  created_at?: number;
}

export interface ChangeRecord {
  change_id: string;
  tool: string;
  path: string;
  before_sha256: string | null;
  after_sha256: string;
  backup_file: string | null;
  added_lines: number | null;
  removed_lines: number | null;
  created_at: number;
}

export interface BridgeState {
  config: AppConfig;
  authenticated: boolean;
  connection_state: ConnectionStateText | string;
  last_error: string | null;
  session_grants: SessionGrant[];
  pending_approvals: ApprovalRequest[];
  change_history: ChangeRecord[];
  /**
   * Counts the core's snapshots: a later snapshot has a larger number. Absent in the
   * page's own default and preview states.
   */
  sequence?: number;
}

export interface ActivityEntry {
  id: string;
  at: number;
  kind: string;
  message: string;
  capability?: string;
  target?: string;
  auth_source?: string;
  change_id?: string;
}

export interface DeviceFlow {
  device_code: string;
  user_code: string;
  verification_uri: string;
  expires_in: number;
  interval: number;
}

export interface PollResult {
  status: string;
  login: string | null;
  name: string | null;
  interval: number | null;
  error: string | null;
  description: string | null;
  bridge_token?: string;
}

export type TrustModeText = "guarded" | "approve_for_me" | "full_access";
export type SandboxScopeText = "workspace" | "allowed_roots" | "device";

export interface WorkspaceTrustPolicyEntry {
  workspace_id: string;
  workspace_name: string;
  canonical_root: string;
  mode: TrustModeText | string;
  sandbox_scope: SandboxScopeText | string;
  credential_policy: string;
}

export type ApprovalAnswer = "deny" | "allow_once" | "allow_session";
