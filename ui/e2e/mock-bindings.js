// A stand-in for the window shell's bindings, injected before the page's script runs.
// It keeps a small core state, answers the page's commands the way the core does, and
// lets the test push events (window.__mock.emit) and read the calls (window.__mock.calls).
(() => {
  const MUTATING = ["create_directory", "create_file", "patch_file", "write_file", "run_command",
    "register_workspace", "remember_memory", "promote_memory", "forget_memory", "set_retention_policy",
    "execute_retention"];
  const CAPABILITIES = ["get_device_info", "list_directory", "search_files", "stat_file", "read_file",
    "create_directory", "create_file", "patch_file", "write_file", "run_command", "list_workspaces",
    "inspect_workspace", "get_workspace_authority", "register_workspace", "start_task", "get_task_state",
    "pause_task", "resume_task", "finish_task", "abandon_task", "get_task_history", "list_tasks",
    "create_checkpoint", "get_checkpoint", "list_checkpoints", "resume_workspace", "remember_memory",
    "promote_memory", "recall_memory", "search_memories", "forget_memory", "list_memories", "build_context",
    "get_retention_policy", "set_retention_policy", "plan_retention", "list_retention_runs",
    "get_retention_run", "execute_retention", "list_retention_executions", "get_retention_execution"];
  const permissions = {};
  for (const capability of CAPABILITIES) permissions[capability] = MUTATING.includes(capability) ? "ask" : "allow";

  const state = {
    config: {
      worker_url: "http://127.0.0.1:8787",
      device_id: "0b6f3c1e-9a2d-4c1b-8e7f-5d4a3b2c1d0e",
      device_name: "Build box",
      allowed_roots: [],
      github_login: null,
      permissions,
    },
    authenticated: false,
    connection_state: "disconnected",
    last_error: null,
    session_grants: [],
    pending_approvals: [],
    change_history: [],
  };
  let trust = [];
  // The Worker that issued the device's one token (after a sign-in): the device is
  // signed in while the settings name that Worker, as the core compares them.
  let tokenOrigin = null;
  const originOf = (url) => {
    try {
      return new URL(url).origin;
    } catch {
      return null;
    }
  };
  const undone = new Set();
  // Each snapshot is numbered, as the core numbers them.
  let sequence = 0;
  let polls = 0;
  let grantCount = 0;
  const calls = [];
  const listeners = new Map();
  const snapshot = () => ({ ...JSON.parse(JSON.stringify(state)), sequence: ++sequence });

  function emit(event, payload) {
    for (const handler of listeners.get(event) ?? []) handler(JSON.parse(JSON.stringify(payload)));
  }

  const commands = {
    get_state: () => snapshot(),
    list_workspace_trust_policies: () => JSON.parse(JSON.stringify(trust)),
    save_settings({ workerUrl, deviceName }) {
      if (deviceName.trim() === "") throw "Device name is required";
      state.config.worker_url = workerUrl;
      state.config.device_name = deviceName;
      if (tokenOrigin !== null) state.authenticated = state.config.github_login !== null && originOf(workerUrl) === tokenOrigin;
      return snapshot();
    },
    start_sign_in: () => ({
      device_code: "mock-device-code",
      user_code: "WDJB-MJHT",
      verification_uri: "https://github.com/login/device",
      expires_in: 900,
      interval: 1,
    }),
    poll_sign_in({ deviceCode }) {
      if (deviceCode !== "mock-device-code") throw "Unknown device code";
      polls += 1;
      const pending = { login: null, name: null, interval: null, error: null, description: null };
      if (polls < 2) return { status: "authorization_pending", ...pending };
      state.authenticated = true;
      state.config.github_login = "octo-dev";
      tokenOrigin = originOf(state.config.worker_url);
      return { ...pending, status: "authorized", login: "octo-dev" };
    },
    sign_out() {
      tokenOrigin = null;
      state.authenticated = false;
      state.config.github_login = null;
      return snapshot();
    },
    // As the core does on loopback: the answer is taken while connecting, and the
    // bridge's "connected" event overtakes it on the way to the page.
    connect() {
      if (!state.authenticated) throw "Sign in with GitHub before connecting";
      state.connection_state = "connecting";
      const answer = snapshot();
      state.connection_state = "connected";
      emit("bridge-state", snapshot());
      return answer;
    },
    disconnect() {
      state.connection_state = "disconnected";
      return snapshot();
    },
    add_allowed_root({ path }) {
      state.config.allowed_roots.push(path);
      const name = path.split("/").filter(Boolean).pop();
      trust.push({
        workspace_id: `ws_${name}`,
        workspace_name: name,
        canonical_root: path,
        mode: "guarded",
        sandbox_scope: "workspace",
        credential_policy: "local_broker",
      });
      return snapshot();
    },
    remove_allowed_root({ path }) {
      state.config.allowed_roots = state.config.allowed_roots.filter((root) => root !== path);
      trust = trust.filter((entry) => entry.canonical_root !== path);
      return snapshot();
    },
    set_permission_policy({ capability, policy }) {
      state.config.permissions[capability] = policy;
      return snapshot();
    },
    set_workspace_trust_policy({ workspaceId, mode, sandboxScope }) {
      const entry = trust.find((e) => e.workspace_id === workspaceId);
      if (!entry) throw "TRUST_POLICY_INVALID: unknown workspace";
      entry.mode = mode;
      entry.sandbox_scope = sandboxScope;
      return { ...entry };
    },
    respond_approval({ approvalId, decision }) {
      const request = state.pending_approvals.find((a) => a.approval_id === approvalId);
      if (!request) throw "Approval request not found or already handled";
      state.pending_approvals = state.pending_approvals.filter((a) => a !== request);
      if (decision === "allow_session") {
        grantCount += 1;
        state.session_grants.push({
          id: `grant-${grantCount}`,
          capability: request.capability,
          scope: request.scope,
          created_at: Date.now(),
        });
      }
      return snapshot();
    },
    rollback_change({ changeId }) {
      if (undone.has(changeId)) throw "CHANGE_ALREADY_UNDONE: Change was already undone";
      undone.add(changeId);
      return snapshot();
    },
    revoke_session_grant({ grantId }) {
      state.session_grants = state.session_grants.filter((g) => g.id !== grantId);
      return snapshot();
    },
    revoke_all_session_grants() {
      state.session_grants = [];
      return snapshot();
    },
  };

  const opened = [];
  window.tessarune = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const handler = commands[command];
      if (!handler) return Promise.reject(`command ${command} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    pickFolder: () => Promise.resolve(window.__mock.nextFolder),
    openUrl(url) {
      if (window.__mock.openUrlFailure) return Promise.reject(window.__mock.openUrlFailure);
      opened.push(url);
      return Promise.resolve();
    },
    writeClipboard(text) {
      window.__mock.clipboard = text;
      return Promise.resolve();
    },
  };

  window.__mock = {
    calls,
    opened,
    clipboard: null,
    nextFolder: "/home/tester/projects/tessarune",
    openUrlFailure: null,
    emit,
    addApproval(request) {
      state.pending_approvals.push(request);
      emit("bridge-state", snapshot());
    },
    pendingApprovals: () => state.pending_approvals.map((a) => a.approval_id),
    // A change undone before this page was shown (by the page before a reload).
    undoneBefore: (changeId) => undone.add(changeId),
    // Changes the core's state (fields of the state, and of its config) and sends it.
    update(change, config = {}) {
      Object.assign(state, change);
      Object.assign(state.config, config);
      emit("bridge-state", snapshot());
    },
  };
})();
