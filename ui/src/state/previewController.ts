// The page opened in an ordinary browser: demo data, every action simulated locally.
import { failureText, writeBrowserClipboard } from "../lib/bindings";
import { DEFAULT_PERMISSIONS } from "../lib/permissions";
import { connectionFlags, normalizeWorkerUrl } from "../lib/texts";
import type { ActivityEntry, BridgeState, DeviceFlow } from "../lib/types";
import { createCommonActions, type PageActions } from "./actions";
import { DEFAULT_WORKER_URL, initialPageState, type PageState } from "./pageState";
import type { Store } from "./store";

export const PREVIEW_LOGIN = "tessarune-dev";
export const PREVIEW_SIGN_IN_MS = 3500;
export const PREVIEW_CONNECT_MS = 1200;

const DEMO_FOLDERS = ["/home/dev/projects/tessarune", "/home/dev/projects/notes", "/home/dev/projects/website"];

const PREVIEW_FLOW: DeviceFlow = {
  device_code: "preview-device-code",
  user_code: "TSRN-PRVW",
  verification_uri: "https://github.com/login/device",
  expires_in: 900,
  interval: 3,
};

let previewEntryCount = 0;

function previewEntry(message: string, kind = "info", at = Date.now()): ActivityEntry {
  previewEntryCount += 1;
  return { id: `preview-${previewEntryCount}`, at, kind, message };
}

function previewBridgeState(): BridgeState {
  return {
    config: {
      worker_url: DEFAULT_WORKER_URL,
      device_id: "7c1e2a9d-4b3f-4e8a-9d61-2f5b8c0a7e14",
      device_name: "Work laptop",
      allowed_roots: DEMO_FOLDERS.slice(0, 2),
      github_login: PREVIEW_LOGIN,
      permissions: { ...DEFAULT_PERMISSIONS },
    },
    authenticated: true,
    connection_state: "disconnected",
    last_error: null,
    session_grants: [],
    pending_approvals: [],
    change_history: [],
  };
}

export function initialPreviewState(theme: string): PageState {
  const now = Date.now();
  return {
    ...initialPageState(theme, previewBridgeState()),
    trustPolicies: [
      {
        workspace_id: "ws_demo_tessarune",
        workspace_name: "tessarune",
        canonical_root: DEMO_FOLDERS[0],
        mode: "approve_for_me",
        sandbox_scope: "workspace",
        credential_policy: "local_broker",
      },
    ],
    activity: [
      previewEntry(`Read ${DEMO_FOLDERS[0]}/README.md`, "read", now - 3 * 60_000),
      previewEntry("Bridge started", "info", now - 12 * 60_000),
    ],
  };
}

export function createPreviewController(store: Store<PageState>): PageActions {
  const common = createCommonActions(store, writeBrowserClipboard);
  let signInTimer: ReturnType<typeof setTimeout> | null = null;
  let connectTimer: ReturnType<typeof setTimeout> | null = null;

  const log = (message: string) => store.set((s) => ({ activity: [previewEntry(message), ...s.activity] }));
  const changeState = (change: (state: BridgeState) => Partial<BridgeState>) =>
    store.set((s) => ({ bridgeState: { ...s.bridgeState, ...change(s.bridgeState) } }));
  const changeConfig = (change: Partial<BridgeState["config"]>) =>
    changeState((state) => ({ config: { ...state.config, ...change } }));
  const stop = (timer: ReturnType<typeof setTimeout> | null) => {
    if (timer !== null) clearTimeout(timer);
    return null;
  };

  return {
    ...common,

    start() {
      return () => {
        signInTimer = stop(signInTimer);
        connectTimer = stop(connectTimer);
        common.dispose();
      };
    },

    async saveSettings() {
      store.set({ notice: null });
      let workerUrl: string;
      try {
        workerUrl = normalizeWorkerUrl(store.get().workerUrlInput);
      } catch (error) {
        store.set({ notice: failureText(error) });
        return;
      }
      changeConfig({ worker_url: workerUrl, device_name: store.get().deviceNameInput });
      store.set({ workerUrlInput: workerUrl, notice: "Settings saved successfully" });
    },

    async signIn() {
      if (store.get().signingIn) return;
      store.set({ signingIn: true, notice: null, deviceFlow: PREVIEW_FLOW });
      signInTimer = stop(signInTimer);
      signInTimer = setTimeout(() => {
        signInTimer = null;
        changeState((state) => ({
          authenticated: true,
          config: { ...state.config, github_login: PREVIEW_LOGIN },
        }));
        store.set({
          deviceFlow: null,
          signingIn: false,
          notice: `Signed in as @${PREVIEW_LOGIN} (Browser Preview)`,
        });
      }, PREVIEW_SIGN_IN_MS);
    },

    async signOut() {
      signInTimer = stop(signInTimer);
      connectTimer = stop(connectTimer);
      store.set({ deviceFlow: null, signingIn: false });
      changeState((state) => ({
        authenticated: false,
        connection_state: "disconnected",
        config: { ...state.config, github_login: null },
      }));
    },

    async toggleConnection() {
      store.set({ notice: null });
      connectTimer = stop(connectTimer);
      if (connectionFlags(store.get().bridgeState).active) {
        changeState(() => ({ connection_state: "disconnected" }));
        log("Bridge disconnected");
        return;
      }
      changeState(() => ({ connection_state: "connecting" }));
      connectTimer = setTimeout(() => {
        connectTimer = null;
        changeState(() => ({ connection_state: "connected" }));
        log("Bridge connected to remote MCP worker");
      }, PREVIEW_CONNECT_MS);
    },

    async addRoot() {
      const roots = store.get().bridgeState.config.allowed_roots;
      const path =
        DEMO_FOLDERS.find((folder) => !roots.includes(folder)) ??
        `/home/dev/projects/demo-${roots.length + 1}`;
      changeConfig({ allowed_roots: [...roots, path] });
      log(`Allowed Root added: ${path}`);
    },

    async removeRoot(path) {
      const roots = store.get().bridgeState.config.allowed_roots;
      changeConfig({ allowed_roots: roots.filter((root) => root !== path) });
      log(`Allowed Root removed: ${path}`);
    },

    async setPolicy(capability, policy) {
      const permissions = store.get().bridgeState.config.permissions;
      changeConfig({ permissions: { ...permissions, [capability]: policy as "allow" | "ask" | "deny" } });
    },

    async updateTrustPolicy(workspaceId, change) {
      const entry = store.get().trustPolicies.find((e) => e.workspace_id === workspaceId);
      if (!entry) return;
      const next = { ...entry, ...change };
      store.set((s) => ({
        notice: null,
        savingWorkspaceId: null,
        trustPolicies: s.trustPolicies.map((e) => (e.workspace_id === workspaceId ? next : e)),
      }));
      log(`Trust policy updated: ${next.workspace_name} · ${next.mode} · ${next.sandbox_scope}`);
    },

    async respondApproval(approvalId) {
      changeState((state) => ({
        pending_approvals: state.pending_approvals.filter((a) => a.approval_id !== approvalId),
      }));
    },

    async rollbackChange() {
      store.set({ notice: "Undo simulated" });
    },

    async revokeGrant(grantId) {
      changeState((state) => ({ session_grants: state.session_grants.filter((g) => g.id !== grantId) }));
    },

    async revokeAllGrants() {
      changeState(() => ({ session_grants: [] }));
    },
  };
}
