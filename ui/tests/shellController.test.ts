import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ActivityEntry, DeviceFlow, PollResult, WorkspaceTrustPolicyEntry } from "../src/lib/types";
import { initialPageState } from "../src/state/pageState";
import { bridgeState, fakeCore, shellPage, type FakeCore } from "./support/fakeCore";

const FLOW: DeviceFlow = {
  device_code: "dc-1",
  user_code: "ABCD-EFGH",
  verification_uri: "https://github.com/login/device",
  expires_in: 900,
  interval: 1,
};

const poll = (status: string, extra: Partial<PollResult> = {}): PollResult => ({
  status,
  login: null,
  name: null,
  interval: null,
  error: null,
  description: null,
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

/** A core whose sign-in answers the given polls in turn (then keeps pending). */
function signInCore(polls: Array<PollResult | string>, flow: DeviceFlow = FLOW): FakeCore {
  const answers = [...polls];
  return fakeCore({
    save_settings: (args) => bridgeState({}, { worker_url: String(args.workerUrl), device_name: String(args.deviceName) }),
    start_sign_in: () => flow,
    poll_sign_in: () => {
      const next = answers.shift() ?? poll("authorization_pending");
      if (typeof next === "string") throw next;
      return next;
    },
  });
}

/** Seconds from the start of sign-in at which each poll ran. */
async function pollTimes(core: FakeCore, seconds: number): Promise<number[]> {
  const times: number[] = [];
  const original = core.handlers.poll_sign_in;
  const start = Date.now();
  core.handlers.poll_sign_in = (args) => {
    times.push((Date.now() - start) / 1000);
    return original(args);
  };
  const { actions } = shellPage(core);
  await actions.signIn();
  await vi.advanceTimersByTimeAsync(seconds * 1000);
  return times;
}

describe("sign-in polling", () => {
  it("waits at least five seconds before the first poll, and the flow's interval after", async () => {
    expect(await pollTimes(signInCore([]), 16)).toEqual([5, 10, 15]);
    expect(await pollTimes(signInCore([], { ...FLOW, interval: 8 }), 24)).toEqual([8, 16, 24]);
  });

  it("slows down by five seconds without an interval, and to the given interval with one", async () => {
    const slow = signInCore([poll("slow_down"), poll("authorization_pending"), poll("authorization_pending")]);
    expect(await pollTimes(slow, 36)).toEqual([5, 15, 25, 35]);
    const twice = signInCore([poll("slow_down"), poll("slow_down")]);
    expect(await pollTimes(twice, 36)).toEqual([5, 15, 30]);
    const named = signInCore([poll("slow_down", { interval: 2 })]);
    expect(await pollTimes(named, 11)).toEqual([5, 7, 9, 11]);
  });

  it("saves the settings, shows the code and opens the browser before polling", async () => {
    const core = signInCore([]);
    const { store, actions } = shellPage(core, { ...initialPageState("light"), workerUrlInput: " https://w.example.dev/ ", deviceNameInput: " Desk " });
    await actions.signIn();
    expect(core.calls.map((c) => c.command).slice(-2)).toEqual(["save_settings", "start_sign_in"]);
    expect(core.commands("save_settings")).toEqual([{ workerUrl: "https://w.example.dev", deviceName: " Desk " }]);
    expect(core.openUrl).toHaveBeenCalledWith("https://github.com/login/device");
    expect(store.get()).toMatchObject({ deviceFlow: FLOW, signingIn: true, notice: null, workerUrlInput: "https://w.example.dev" });
  });

  it("on authorized ends the attempt and refreshes the state and the fields", async () => {
    const core = signInCore([poll("authorized", { login: "ada" })]);
    core.handlers.get_state = () => bridgeState({ authenticated: true }, { github_login: "ada", worker_url: "https://stored.dev", device_name: "Stored" });
    const { store, actions } = shellPage(core);
    await actions.signIn();
    store.set({ workerUrlInput: "typed", deviceNameInput: "typed" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(store.get()).toMatchObject({
      deviceFlow: null,
      signingIn: false,
      notice: "Signed in as @ada",
      workerUrlInput: "https://stored.dev",
      deviceNameInput: "Stored",
    });
    expect(store.get().bridgeState.authenticated).toBe(true);
    expect(core.commands("list_workspace_trust_policies")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(core.commands("poll_sign_in")).toHaveLength(1);
  });

  it("a refresh that fails after authorized shows its text and leaves a newer attempt running", async () => {
    let failRefresh: (text: string) => void = () => {};
    const core = signInCore([poll("authorized", { login: "ada" })]);
    core.handlers.get_state = () => new Promise((_, reject) => (failRefresh = reject));
    const { store, actions } = shellPage(core);
    await actions.signIn();
    await vi.advanceTimersByTimeAsync(5000);
    expect(store.get()).toMatchObject({ deviceFlow: null, signingIn: false, notice: "Signed in as @ada" });

    await actions.signIn();
    failRefresh("Harness database unavailable");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.get()).toMatchObject({ deviceFlow: FLOW, signingIn: true, notice: "Harness database unavailable" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(core.commands("poll_sign_in")).toHaveLength(2);
  });

  it.each([
    [poll("failed", { description: "Access denied by user", error: "access_denied" }), "Access denied by user"],
    [poll("failed", { error: "expired_token" }), "expired_token"],
    [poll("failed"), "GitHub sign-in failed"],
    ["Worker unreachable: connection refused", "Worker unreachable: connection refused"],
  ])("ends the attempt on %j with the notice %j and polls no more", async (answer, notice) => {
    const core = signInCore([answer]);
    const { store, actions } = shellPage(core);
    await actions.signIn();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(core.commands("poll_sign_in")).toHaveLength(1);
    expect(store.get()).toMatchObject({ deviceFlow: null, signingIn: false, notice });
  });

  it("a failure before polling ends the attempt; a bad Worker URL sends nothing", async () => {
    const core = signInCore([]);
    const { store, actions } = shellPage(core, { ...initialPageState("light"), workerUrlInput: "  " });
    await actions.signIn();
    expect(store.get()).toMatchObject({ signingIn: false, deviceFlow: null, notice: "Error: Worker URL is required" });
    expect(core.commands("save_settings")).toHaveLength(0);

    core.handlers.start_sign_in = () => {
      throw "Sign-in request failed: 502";
    };
    store.set({ workerUrlInput: "https://w.example.dev" });
    await actions.signIn();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(store.get()).toMatchObject({ signingIn: false, deviceFlow: null, notice: "Sign-in request failed: 502" });
    expect(core.commands("poll_sign_in")).toHaveLength(0);
  });

  it("keeps the code and the address on screen with the reason when no browser opens, and polls on", async () => {
    const core = signInCore([poll("authorization_pending"), poll("authorized", { login: "ada" })]);
    core.openUrl.mockRejectedValueOnce("Cannot open https://github.com/login/device: no default browser");
    const { store, actions } = shellPage(core);
    await actions.signIn();
    expect(store.get()).toMatchObject({
      deviceFlow: FLOW,
      signingIn: true,
      notice: null,
      browserFailure: "Cannot open https://github.com/login/device: no default browser",
    });
    await actions.copyVerificationAddress();
    expect(store.get().addressCopied).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(core.commands("poll_sign_in")).toHaveLength(2);
    expect(store.get()).toMatchObject({ deviceFlow: null, browserFailure: null, notice: "Signed in as @ada" });
  });

  it("signing out stops the pending poll, and leaving the page stops it too", async () => {
    const core = signInCore([]);
    core.handlers.sign_out = () => bridgeState();
    const { store, actions } = shellPage(core);
    await actions.signIn();
    await actions.signOut();
    expect(store.get()).toMatchObject({ deviceFlow: null, signingIn: false });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(core.commands("poll_sign_in")).toHaveLength(0);

    const leaving = signInCore([]);
    const other = shellPage(leaving);
    const stop = other.actions.start();
    await other.actions.signIn();
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(leaving.commands("poll_sign_in")).toHaveLength(0);
  });
});

/** Lets the page paint a frame, and the work queued after that frame run. */
const afterFirstFrame = () => vi.advanceTimersByTimeAsync(50);

describe("start", () => {
  const stored = () => bridgeState({}, { worker_url: "https://stored.dev", device_name: "Stored" });

  it("listens at once and refreshes after the first frame is painted", async () => {
    const core = fakeCore({ get_state: stored, list_workspace_trust_policies: () => [] });
    const { store, actions } = shellPage(core);
    actions.start();
    core.emit("bridge-activity", { id: "e1", at: 1, kind: "info", message: "early" });
    expect(store.get().activity.map((e) => e.id)).toEqual(["e1"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.calls).toEqual([]);
    await afterFirstFrame();
    expect(core.calls.map((c) => c.command)).toEqual(["get_state", "list_workspace_trust_policies"]);
    expect(store.get()).toMatchObject({ workerUrlInput: "https://stored.dev", deviceNameInput: "Stored" });
  });

  it("refreshes as the next task in a hidden page, which paints no frames", async () => {
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const core = fakeCore({ get_state: stored });
    const { store, actions } = shellPage(core);
    actions.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(core.commands("get_state")).toHaveLength(1);
    expect(store.get().deviceNameInput).toBe("Stored");
    visibility.mockRestore();
  });

  it("sends nothing when the page goes away before its first frame", async () => {
    const core = fakeCore();
    const { actions } = shellPage(core);
    actions.start()();
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.calls).toEqual([]);
  });
});

describe("events", () => {
  const entry = (n: number): ActivityEntry => ({ id: `e${n}`, at: n, kind: "info", message: `entry ${n}` });

  it("keeps the eight newest activity entries, newest first", async () => {
    const core = fakeCore();
    const { store, actions } = shellPage(core);
    actions.start();
    for (let n = 1; n <= 9; n += 1) core.emit("bridge-activity", entry(n));
    expect(store.get().activity.map((e) => e.id)).toEqual(["e9", "e8", "e7", "e6", "e5", "e4", "e3", "e2"]);
    core.emit("bridge-activity", entry(10));
    expect(store.get().activity).toHaveLength(8);
    expect(store.get().activity[0].id).toBe("e10");
  });

  it("replaces the state on bridge-state but leaves the typed fields alone", async () => {
    const core = fakeCore();
    const { store, actions } = shellPage(core);
    actions.start();
    await afterFirstFrame();
    store.set({ workerUrlInput: "https://typing.dev", deviceNameInput: "Typing" });
    core.emit("bridge-state", bridgeState({ connection_state: "connected" }, { worker_url: "https://other.dev" }));
    expect(store.get().bridgeState.connection_state).toBe("connected");
    expect(store.get()).toMatchObject({ workerUrlInput: "https://typing.dev", deviceNameInput: "Typing" });
  });

  it("keeps the newest state when an older answer arrives after a newer event", async () => {
    let answerConnect: (state: unknown) => void = () => {};
    const core = fakeCore({ connect: () => new Promise((resolve) => (answerConnect = resolve)) });
    const { store, actions } = shellPage(core, initialPageState("light", bridgeState({ sequence: 4 })));
    actions.start();
    const connecting = actions.toggleConnection();
    core.emit("bridge-state", bridgeState({ connection_state: "connected", sequence: 6 }));
    answerConnect(bridgeState({ connection_state: "connecting", sequence: 5 }));
    await connecting;
    expect(store.get().bridgeState).toMatchObject({ connection_state: "connected", sequence: 6 });
    core.emit("bridge-state", bridgeState({ connection_state: "disconnected", sequence: 6 }));
    expect(store.get().bridgeState.connection_state).toBe("disconnected");
    core.emit("bridge-state", bridgeState({ connection_state: "error", sequence: 7 }));
    expect(store.get().bridgeState.connection_state).toBe("error");
  });

  it("stops listening when the page goes away", () => {
    const core = fakeCore();
    const { store, actions } = shellPage(core);
    actions.start()();
    core.emit("bridge-activity", entry(1));
    expect(store.get().activity).toEqual([]);
  });
});

describe("trust changes", () => {
  const entry: WorkspaceTrustPolicyEntry = {
    workspace_id: "ws_1",
    workspace_name: "site",
    canonical_root: "/srv/site",
    mode: "guarded",
    sandbox_scope: "workspace",
    credential_policy: "local_broker",
  };

  it("shows the choice at once, then the answer; a failure puts the old entry back", async () => {
    let answer: (value: unknown) => void = () => {};
    const core = fakeCore({
      set_workspace_trust_policy: () => new Promise((resolve) => (answer = resolve)),
    });
    const { store, actions } = shellPage(core, { ...initialPageState("light"), trustPolicies: [entry], notice: "old" });
    const pending = actions.updateTrustPolicy("ws_1", { mode: "full_access" });
    expect(store.get()).toMatchObject({ savingWorkspaceId: "ws_1", notice: null });
    expect(store.get().trustPolicies[0].mode).toBe("full_access");
    // A second change while the first is in flight is ignored.
    await actions.updateTrustPolicy("ws_1", { mode: "guarded" });
    expect(core.commands("set_workspace_trust_policy")).toEqual([
      { workspaceId: "ws_1", mode: "full_access", sandboxScope: "workspace" },
    ]);
    answer({ ...entry, mode: "full_access", sandbox_scope: "allowed_roots" });
    await pending;
    expect(store.get().trustPolicies[0]).toMatchObject({ mode: "full_access", sandbox_scope: "allowed_roots" });
    expect(store.get().savingWorkspaceId).toBeNull();

    core.handlers.set_workspace_trust_policy = () => {
      throw "TRUST_POLICY_READ_FAILED: disk I/O error";
    };
    await actions.updateTrustPolicy("ws_1", { sandbox_scope: "device" });
    expect(store.get().trustPolicies[0]).toMatchObject({ mode: "full_access", sandbox_scope: "allowed_roots" });
    expect(store.get()).toMatchObject({
      savingWorkspaceId: null,
      notice: "Trust policy update failed: TRUST_POLICY_READ_FAILED: disk I/O error",
    });
  });

  it("sends the current mode again when it is chosen, and ignores unknown workspaces", async () => {
    const core = fakeCore({ set_workspace_trust_policy: () => entry });
    const { actions } = shellPage(core, { ...initialPageState("light"), trustPolicies: [entry] });
    await actions.updateTrustPolicy("ws_1", { mode: "guarded" });
    await actions.updateTrustPolicy("ws_unknown", { mode: "guarded" });
    expect(core.commands("set_workspace_trust_policy")).toHaveLength(1);
  });
});

describe("other commands", () => {
  it("adds a chosen folder and reloads the trust list; a cancelled or multiple choice sends nothing", async () => {
    const core = fakeCore({ add_allowed_root: (args) => bridgeState({}, { allowed_roots: [String(args.path)] }) });
    const { store, actions } = shellPage(core);
    core.pickFolder.mockResolvedValueOnce(null).mockResolvedValueOnce(["/a", "/b"]).mockResolvedValueOnce("/srv/site");
    await actions.addRoot();
    await actions.addRoot();
    expect(core.calls).toEqual([]);
    await actions.addRoot();
    expect(core.calls.map((c) => c.command)).toEqual(["add_allowed_root", "list_workspace_trust_policies"]);
    expect(store.get().bridgeState.config.allowed_roots).toEqual(["/srv/site"]);
  });

  it("keeps the old state and shows the core's text when a command fails", async () => {
    const core = fakeCore({
      connect: () => {
        throw "Sign in with GitHub before connecting";
      },
      set_permission_policy: () => {
        throw "Unknown capability: bogus";
      },
    });
    const { store, actions } = shellPage(core);
    const before = store.get().bridgeState;
    await actions.toggleConnection();
    expect(store.get().notice).toBe("Sign in with GitHub before connecting");
    await actions.setPolicy("bogus", "allow");
    expect(store.get().notice).toBe("Unknown capability: bogus");
    expect(store.get().bridgeState).toBe(before);
  });

  it("disconnects while busy, and says so after an undo", async () => {
    const core = fakeCore({ disconnect: () => bridgeState(), rollback_change: () => bridgeState() });
    const { store, actions } = shellPage(core, initialPageState("light", bridgeState({ connection_state: "reconnecting" })));
    await actions.toggleConnection();
    expect(core.calls.map((c) => c.command)).toEqual(["disconnect"]);
    await actions.rollbackChange("chg_1");
    expect(core.commands("rollback_change")).toEqual([{ changeId: "chg_1" }]);
    expect(store.get().notice).toBe("Change successfully reverted");
  });

  it("marks a change undone when the undo succeeds or finds it undone already, not when it is refused", async () => {
    const answers: Record<string, () => unknown> = {
      chg_ok: () => bridgeState(),
      chg_again: () => {
        throw "CHANGE_ALREADY_UNDONE: Change was already undone";
      },
      chg_edited: () => {
        throw "ROLLBACK_CONFLICT: File was modified locally since this change was made. Undo aborted to protect local edits.";
      },
    };
    const core = fakeCore({ rollback_change: (args) => answers[String(args.changeId)]() });
    const { store, actions } = shellPage(core);
    await actions.rollbackChange("chg_ok");
    expect(store.get().undoneChanges).toEqual(["chg_ok"]);
    await actions.rollbackChange("chg_again");
    expect(store.get().notice).toBe("CHANGE_ALREADY_UNDONE: Change was already undone");
    await actions.rollbackChange("chg_again");
    await actions.rollbackChange("chg_edited");
    expect(store.get().notice).toMatch(/^ROLLBACK_CONFLICT: /);
    expect(store.get().undoneChanges).toEqual(["chg_ok", "chg_again"]);
  });

  it("shows the copied mark for two seconds", async () => {
    const core = fakeCore();
    const { store, actions } = shellPage(core, initialPageState("light", bridgeState()));
    await actions.copyDeviceId();
    expect(store.get().deviceIdCopied).toBe(true);
    await vi.advanceTimersByTimeAsync(1999);
    expect(store.get().deviceIdCopied).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.get().deviceIdCopied).toBe(false);
  });
});
