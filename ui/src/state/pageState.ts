// Everything the page keeps, and its values before the core's first answer.
import { DEFAULT_PERMISSIONS } from "../lib/permissions";
import type { ActivityEntry, BridgeState, DeviceFlow, WorkspaceTrustPolicyEntry } from "../lib/types";

/** The core's default Worker address, a local development server. */
export const DEFAULT_WORKER_URL = "http://127.0.0.1:8787";

/** How many entries from the core the activity list keeps. */
export const ACTIVITY_LIMIT = 8;

export interface PageState {
  theme: string;
  bridgeState: BridgeState;
  trustPolicies: WorkspaceTrustPolicyEntry[];
  savingWorkspaceId: string | null;
  workerUrlInput: string;
  deviceNameInput: string;
  activity: ActivityEntry[];
  /** The changes undone from the activity list: their rows show them undone, with no Undo button. */
  undoneChanges: string[];
  deviceFlow: DeviceFlow | null;
  /** Why the flow's verification address could not be opened in a browser, or null. */
  browserFailure: string | null;
  signingIn: boolean;
  notice: string | null;
  codeCopied: boolean;
  addressCopied: boolean;
  deviceIdCopied: boolean;
}

export function defaultBridgeState(): BridgeState {
  return {
    config: {
      worker_url: DEFAULT_WORKER_URL,
      device_id: "",
      device_name: "",
      allowed_roots: [],
      github_login: null,
      permissions: { ...DEFAULT_PERMISSIONS },
    },
    authenticated: false,
    connection_state: "disconnected",
    last_error: null,
    session_grants: [],
    pending_approvals: [],
    change_history: [],
  };
}

export function initialPageState(theme: string, bridgeState: BridgeState = defaultBridgeState()): PageState {
  return {
    theme,
    bridgeState,
    trustPolicies: [],
    savingWorkspaceId: null,
    workerUrlInput: bridgeState.config.worker_url,
    deviceNameInput: bridgeState.config.device_name,
    activity: [],
    undoneChanges: [],
    deviceFlow: null,
    browserFailure: null,
    signingIn: false,
    notice: null,
    codeCopied: false,
    addressCopied: false,
    deviceIdCopied: false,
  };
}
