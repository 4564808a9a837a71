// What the user can do on the page, and the parts that work the same in both modes.
import { failureText } from "../lib/bindings";
import { applyTheme, toggledTheme } from "../lib/theme";
import type { ApprovalAnswer } from "../lib/types";
import type { PageState } from "./pageState";
import type { Store } from "./store";

export interface TrustChange {
  mode?: string;
  sandbox_scope?: string;
}

export interface PageActions {
  /** Runs once when the view is first shown; the returned function undoes it. */
  start(): () => void;
  setWorkerUrlInput(text: string): void;
  setDeviceNameInput(text: string): void;
  saveSettings(): Promise<void>;
  signIn(): Promise<void>;
  signOut(): Promise<void>;
  toggleConnection(): Promise<void>;
  addRoot(): Promise<void>;
  removeRoot(path: string): Promise<void>;
  setPolicy(capability: string, policy: string): Promise<void>;
  updateTrustPolicy(workspaceId: string, change: TrustChange): Promise<void>;
  respondApproval(approvalId: string, decision: ApprovalAnswer): Promise<void>;
  rollbackChange(changeId: string): Promise<void>;
  revokeGrant(grantId: string): Promise<void>;
  revokeAllGrants(): Promise<void>;
  clearActivity(): void;
  toggleTheme(): void;
  copyUserCode(): Promise<void>;
  copyVerificationAddress(): Promise<void>;
  copyDeviceId(): Promise<void>;
}

/** How long a copy button shows its check mark. */
export const COPIED_FLAG_MS = 2000;

export type CommonActions = Pick<
  PageActions,
  | "setWorkerUrlInput"
  | "setDeviceNameInput"
  | "clearActivity"
  | "toggleTheme"
  | "copyUserCode"
  | "copyVerificationAddress"
  | "copyDeviceId"
> & {
  /** Stops the copy-flag timers. */
  dispose(): void;
};

type CopiedFlag = "codeCopied" | "addressCopied" | "deviceIdCopied";

export function createCommonActions(
  store: Store<PageState>,
  writeClipboard: (text: string) => Promise<void>,
): CommonActions {
  const flagTimers = new Map<CopiedFlag, ReturnType<typeof setTimeout>>();

  async function copy(text: string, flag: CopiedFlag): Promise<void> {
    try {
      await writeClipboard(text);
    } catch (error) {
      store.set({ notice: failureText(error) });
      return;
    }
    clearTimeout(flagTimers.get(flag));
    store.set({ [flag]: true });
    flagTimers.set(
      flag,
      setTimeout(() => {
        flagTimers.delete(flag);
        store.set({ [flag]: false });
      }, COPIED_FLAG_MS),
    );
  }

  return {
    setWorkerUrlInput: (text) => store.set({ workerUrlInput: text }),
    setDeviceNameInput: (text) => store.set({ deviceNameInput: text }),
    clearActivity: () => store.set({ activity: [], notice: null }),
    toggleTheme() {
      const theme = toggledTheme(store.get().theme);
      applyTheme(theme);
      store.set({ theme });
    },
    async copyUserCode() {
      const flow = store.get().deviceFlow;
      if (flow) await copy(flow.user_code, "codeCopied");
    },
    async copyVerificationAddress() {
      const flow = store.get().deviceFlow;
      if (flow) await copy(flow.verification_uri, "addressCopied");
    },
    async copyDeviceId() {
      const id = store.get().bridgeState.config.device_id;
      if (id) await copy(id, "deviceIdCopied");
    },
    dispose() {
      for (const timer of flagTimers.values()) clearTimeout(timer);
      flagTimers.clear();
    },
  };
}
