// The page inside the window shell: every action goes to the core as a command.
import { afterNextPaint } from "../lib/afterPaint";
import { failureText, type Shell } from "../lib/bindings";
import { connectionFlags, normalizeWorkerUrl } from "../lib/texts";
import type { BridgeState, DeviceFlow, PollResult } from "../lib/types";
import { createCommonActions, type PageActions, type TrustChange } from "./actions";
import { ACTIVITY_LIMIT, type PageState } from "./pageState";
import type { Store } from "./store";

/** The least wait before the first poll of a sign-in, in seconds. */
export const FIRST_POLL_MIN_SECONDS = 5;
/** Added to the wait when the Worker asks to slow down without naming an interval. */
export const SLOW_DOWN_STEP_SECONDS = 5;

/** The code of the core's answer to an undo of a change that is undone already. */
export const CHANGE_ALREADY_UNDONE = "CHANGE_ALREADY_UNDONE:";

/** Whether `state` was taken no earlier than `shown` (a snapshot without a number is oldest). */
export function isNotOlder(state: BridgeState, shown: BridgeState): boolean {
  return (state.sequence ?? 0) >= (shown.sequence ?? 0);
}

export function createShellController(store: Store<PageState>, shell: Shell): PageActions {
  const common = createCommonActions(store, (text) => shell.writeClipboard(text));
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  // Each sign-in attempt gets a number; answers that arrive for an ended attempt are dropped.
  let attempt = 0;

  const showFailure = (reason: unknown) => store.set({ notice: failureText(reason) });
  // Answers and "bridge-state" events may arrive out of the order in which the core
  // took them (a `connect` answer taken while connecting, after the "connected"
  // event): the newest snapshot is kept.
  const takeState = (state: BridgeState) => {
    if (isNotOlder(state, store.get().bridgeState)) store.set({ bridgeState: state });
  };

  async function reloadTrustPolicies(): Promise<void> {
    const entries = await shell.invoke("list_workspace_trust_policies", {});
    store.set({ trustPolicies: entries });
  }

  async function refresh(): Promise<void> {
    const state = await shell.invoke("get_state", {});
    takeState(state);
    store.set({ workerUrlInput: state.config.worker_url, deviceNameInput: state.config.device_name });
    await reloadTrustPolicies();
  }

  async function save(): Promise<void> {
    const { workerUrlInput, deviceNameInput } = store.get();
    const workerUrl = normalizeWorkerUrl(workerUrlInput);
    const state = await shell.invoke("save_settings", { workerUrl, deviceName: deviceNameInput });
    takeState(state);
    store.set({ workerUrlInput: state.config.worker_url });
  }

  function cancelPoll(): void {
    if (pollTimer !== null) clearTimeout(pollTimer);
    pollTimer = null;
  }

  function endAttempt(notice: string | null): void {
    cancelPoll();
    attempt += 1;
    store.set({ signingIn: false, deviceFlow: null, browserFailure: null, ...(notice === null ? {} : { notice }) });
  }

  function schedulePoll(id: number, flow: DeviceFlow, waitSeconds: number): void {
    cancelPoll();
    pollTimer = setTimeout(() => {
      pollTimer = null;
      void poll(id, flow, waitSeconds);
    }, waitSeconds * 1000);
  }

  async function poll(id: number, flow: DeviceFlow, waitSeconds: number): Promise<void> {
    let result: PollResult;
    try {
      result = await shell.invoke("poll_sign_in", { deviceCode: flow.device_code });
    } catch (error) {
      if (id === attempt) endAttempt(failureText(error));
      return;
    }
    if (id !== attempt) return;
    switch (result.status) {
      case "authorized":
        endAttempt(`Signed in as @${result.login ?? ""}`);
        // The attempt has ended already: a failed refresh only replaces the notice, and
        // leaves alone a new attempt started while the refresh ran.
        await refresh().catch(showFailure);
        return;
      case "failed":
        endAttempt(result.description ?? result.error ?? "GitHub sign-in failed");
        return;
      case "slow_down":
        schedulePoll(id, flow, result.interval ?? waitSeconds + SLOW_DOWN_STEP_SECONDS);
        return;
      default:
        schedulePoll(id, flow, waitSeconds);
    }
  }

  async function commandThenState(run: () => Promise<BridgeState>): Promise<void> {
    try {
      takeState(await run());
    } catch (error) {
      showFailure(error);
    }
  }

  return {
    ...common,

    start() {
      // The refresh waits for the first frame: its command and the render of its
      // answer would otherwise hold that frame back, and the answer came after that
      // frame anyway, so the frame shows the page's default state as before.
      const cancelRefresh = afterNextPaint(() => refresh().catch(showFailure));
      const stops = [
        shell.listen("bridge-state", (state) => takeState(state)),
        shell.listen("bridge-activity", (entry) =>
          store.set((s) => ({ activity: [entry, ...s.activity].slice(0, ACTIVITY_LIMIT) })),
        ),
      ];
      return () => {
        cancelRefresh();
        cancelPoll();
        attempt += 1;
        common.dispose();
        for (const stop of stops) stop();
      };
    },

    async saveSettings() {
      store.set({ notice: null });
      try {
        await save();
      } catch (error) {
        showFailure(error);
      }
    },

    async signIn() {
      if (store.get().signingIn) return;
      attempt += 1;
      const id = attempt;
      store.set({ signingIn: true, notice: null });
      try {
        await save();
        const flow = await shell.invoke("start_sign_in", {});
        if (id !== attempt) return;
        store.set({ deviceFlow: flow });
        // The code can be typed in any browser: when none opens, the code and the
        // address stay on screen with the reason, and the polls go on.
        const openFailure = await shell.openUrl(flow.verification_uri).then(
          () => null,
          (error: unknown) => failureText(error),
        );
        if (id !== attempt) return;
        if (openFailure !== null) store.set({ browserFailure: openFailure });
        schedulePoll(id, flow, Math.max(flow.interval, FIRST_POLL_MIN_SECONDS));
      } catch (error) {
        if (id === attempt) endAttempt(failureText(error));
      }
    },

    async signOut() {
      try {
        const state = await shell.invoke("sign_out", {});
        endAttempt(null);
        takeState(state);
      } catch (error) {
        showFailure(error);
      }
    },

    async toggleConnection() {
      const { active } = connectionFlags(store.get().bridgeState);
      store.set({ notice: null });
      await commandThenState(() => shell.invoke(active ? "disconnect" : "connect", {}));
    },

    async addRoot() {
      try {
        const chosen: unknown = await shell.pickFolder();
        if (typeof chosen !== "string" || chosen === "") return;
        takeState(await shell.invoke("add_allowed_root", { path: chosen }));
        await reloadTrustPolicies();
      } catch (error) {
        showFailure(error);
      }
    },

    async removeRoot(path) {
      try {
        takeState(await shell.invoke("remove_allowed_root", { path }));
        await reloadTrustPolicies();
      } catch (error) {
        showFailure(error);
      }
    },

    setPolicy: (capability, policy) =>
      commandThenState(() => shell.invoke("set_permission_policy", { capability, policy })),

    async updateTrustPolicy(workspaceId: string, change: TrustChange) {
      const { trustPolicies, savingWorkspaceId } = store.get();
      const previous = trustPolicies.find((entry) => entry.workspace_id === workspaceId);
      if (!previous || savingWorkspaceId === workspaceId) return;
      const next = { ...previous, ...change };
      const replace = (entry: typeof previous) =>
        store.set((s) => ({
          trustPolicies: s.trustPolicies.map((e) => (e.workspace_id === workspaceId ? entry : e)),
        }));
      store.set({ notice: null, savingWorkspaceId: workspaceId });
      replace(next);
      try {
        replace(
          await shell.invoke("set_workspace_trust_policy", {
            workspaceId,
            mode: next.mode,
            sandboxScope: next.sandbox_scope,
          }),
        );
      } catch (error) {
        replace(previous);
        store.set({ notice: `Trust policy update failed: ${failureText(error)}` });
      } finally {
        if (store.get().savingWorkspaceId === workspaceId) store.set({ savingWorkspaceId: null });
      }
    },

    respondApproval: (approvalId, decision) =>
      commandThenState(() => shell.invoke("respond_approval", { approvalId, decision })),

    async rollbackChange(changeId) {
      const markUndone = () =>
        store.set((s) => (s.undoneChanges.includes(changeId) ? {} : { undoneChanges: [...s.undoneChanges, changeId] }));
      try {
        takeState(await shell.invoke("rollback_change", { changeId }));
        markUndone();
        store.set({ notice: "Change successfully reverted" });
      } catch (error) {
        // The core found the file as the undo leaves it: the change is undone.
        if (failureText(error).startsWith(CHANGE_ALREADY_UNDONE)) markUndone();
        showFailure(error);
      }
    },

    revokeGrant: (grantId) => commandThenState(() => shell.invoke("revoke_session_grant", { grantId })),
    revokeAllGrants: () => commandThenState(() => shell.invoke("revoke_all_session_grants", {})),
  };
}
