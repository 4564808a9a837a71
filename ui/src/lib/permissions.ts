// The per-action policies as the page shows and summarises them.
import type { PolicyText } from "./types";

/** Shown until the core's own map arrives; agrees with the core's defaults. */
export const DEFAULT_PERMISSIONS: Record<string, PolicyText> = {
  get_device_info: "allow",
  list_directory: "allow",
  search_files: "allow",
  stat_file: "allow",
  read_file: "allow",
  create_directory: "ask",
  create_file: "ask",
  patch_file: "ask",
  write_file: "ask",
  run_command: "ask",
  list_workspaces: "allow",
  inspect_workspace: "allow",
  register_workspace: "ask",
  start_task: "allow",
  get_task_state: "allow",
  pause_task: "allow",
  resume_task: "allow",
  finish_task: "allow",
  abandon_task: "allow",
  get_task_history: "allow",
  list_tasks: "allow",
  create_checkpoint: "allow",
  get_checkpoint: "allow",
  list_checkpoints: "allow",
  resume_workspace: "allow",
  remember_memory: "ask",
  promote_memory: "ask",
  recall_memory: "allow",
  search_memories: "allow",
  forget_memory: "ask",
  list_memories: "allow",
  build_context: "allow",
  get_retention_policy: "allow",
  set_retention_policy: "ask",
  plan_retention: "allow",
  list_retention_runs: "allow",
  get_retention_run: "allow",
};

export interface PermissionRow {
  capability: string;
  label: string;
  description: string;
}

export interface PermissionGroup {
  heading: string;
  className: "" | "mutation" | "execution";
  fallback: PolicyText;
  rows: PermissionRow[];
}

function row(capability: string, label: string, description: string): PermissionRow {
  return { capability, label, description };
}

export const PERMISSION_GROUPS: PermissionGroup[] = [
  {
    heading: "Read-Only Access",
    className: "",
    fallback: "allow",
    rows: [
      row("get_device_info", "Device Info", "Inspect OS, arch, version, and roots"),
      row("list_directory", "List Directory", "Browse files and subdirectories"),
      row("search_files", "Search Files", "Find files matching substring or glob"),
      row("stat_file", "File Metadata", "Inspect file size and timestamps"),
      row("read_file", "Read Files", "Read UTF-8 source and text files"),
    ],
  },
  {
    heading: "File Mutation Access",
    className: "mutation",
    fallback: "ask",
    rows: [
      row("create_directory", "Create Directory", "Create directories natively inside the active authority scope"),
      row("patch_file", "Patch Files", "Apply targeted validated edits to existing files"),
      row("write_file", "Write Files", "Replace full contents of existing files"),
      row("create_file", "Create Files", "Create new UTF-8 files in allowed directories"),
    ],
  },
  {
    heading: "Command Execution Access",
    className: "execution",
    fallback: "ask",
    rows: [row("run_command", "Run Command", "Execute local CLI commands inside allowed directories")],
  },
  {
    heading: "Developer Workspace Access",
    className: "",
    fallback: "ask",
    rows: [
      row("list_workspaces", "List Workspaces", "List registered project workspaces and metadata"),
      row("inspect_workspace", "Inspect Workspace", "Inspect live git status, manifests, and stack tags"),
      row("register_workspace", "Register Workspace", "Register new project workspace for persistence"),
    ],
  },
  {
    heading: "Task Lifecycle & Journal Access",
    className: "",
    fallback: "ask",
    rows: [
      row("start_task", "Start Task", "Initiate a bounded task session in a workspace"),
      row("get_task_state", "Get Task State", "Inspect active task metadata, health, and status"),
      row("pause_task", "Pause Task", "Pause an in-progress task session"),
      row("resume_task", "Resume Task", "Resume a paused task session"),
      row("finish_task", "Finish Task", "Complete a task with client outcome and summary"),
      row("abandon_task", "Abandon Task", "Abandon a task session with optional reason"),
      row("get_task_history", "Get Task History", "Query append-only event journal timeline"),
      row("list_tasks", "List Tasks", "List tasks recorded for a workspace"),
      row("create_checkpoint", "Create Checkpoint", "Capture point-in-time DevState and journal boundary"),
      row("get_checkpoint", "Get Checkpoint", "Retrieve a specific checkpoint by ID"),
      row("list_checkpoints", "List Checkpoints", "List checkpoint timeline for a task"),
      row("resume_workspace", "Resume Workspace", "Inspect workspace recon state, anchor checkpoint, delta, and drift"),
    ],
  },
  {
    heading: "Shared Workspace Memory",
    className: "",
    fallback: "allow",
    rows: [
      row("remember_memory", "Remember Memory", "Store architectural decisions, conventions, and task lessons"),
      row(
        "promote_memory",
        "Promote Memory",
        "Promote candidate memories to active status with immutable supersede versioning",
      ),
      row("recall_memory", "Recall Memory", "Retrieve specific memories by ID or key"),
      row("search_memories", "Search Memories", "Search memories by query substring, category, and tags"),
      row("forget_memory", "Forget Memory", "Archive (soft-delete) outdated memories with a reason"),
      row("list_memories", "List Memories", "List active workspace memories with timeline pagination"),
      row(
        "build_context",
        "Build Context",
        "Compile budget-aware prompts combining dev state, active task, memories, and instructions",
      ),
    ],
  },
];

/** The actions that change something on this computer; each defaults to ask. */
export const MUTATING_CAPABILITIES = [
  "create_directory",
  "create_file",
  "patch_file",
  "write_file",
  "run_command",
  "register_workspace",
  "remember_memory",
  "promote_memory",
  "forget_memory",
  "set_retention_policy",
  "execute_retention",
] as const;

/** What the Security metric says about the mutating actions' policies. */
export function securitySummary(permissions: Record<string, PolicyText | string>): string {
  const policies = MUTATING_CAPABILITIES.map((capability) => permissions[capability] ?? "ask");
  if (policies.every((policy) => policy === "deny")) return "Read-only";
  if (policies.every((policy) => policy !== "allow")) return "Approval required";
  return "Writes allowed";
}

/** The footer's words on running programs. */
export function shellSummary(permissions: Record<string, PolicyText | string>): string {
  switch (permissions.run_command ?? "ask") {
    case "deny":
      return "Shell disabled";
    case "allow":
      return "Shell allowed";
    default:
      return "Shell on approval";
  }
}
