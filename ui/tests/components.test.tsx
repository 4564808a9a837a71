import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { ANSWERED_CARD_HOLD_MS, MOVED_CARD_GUARD_MS } from "../src/components/approvalCards";
import type { ApprovalRequest, BridgeState, WorkspaceTrustPolicyEntry } from "../src/lib/types";
import type { PageActions } from "../src/state/actions";
import { initialPageState, type PageState } from "../src/state/pageState";
import { createStore } from "../src/state/store";
import { bridgeState } from "./support/fakeCore";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function stubActions(): PageActions {
  const resolved = () => vi.fn(async () => {});
  return {
    start: vi.fn(() => () => {}),
    setWorkerUrlInput: vi.fn(),
    setDeviceNameInput: vi.fn(),
    saveSettings: resolved(),
    signIn: resolved(),
    signOut: resolved(),
    toggleConnection: resolved(),
    addRoot: resolved(),
    removeRoot: resolved(),
    setPolicy: resolved(),
    updateTrustPolicy: resolved(),
    respondApproval: resolved(),
    rollbackChange: resolved(),
    revokeGrant: resolved(),
    revokeAllGrants: resolved(),
    clearActivity: vi.fn(),
    toggleTheme: vi.fn(),
    copyUserCode: resolved(),
    copyVerificationAddress: resolved(),
    copyDeviceId: resolved(),
  };
}

function renderPage(state: BridgeState, extra: Partial<PageState> = {}) {
  const store = createStore({ ...initialPageState("light", state), ...extra });
  const actions = stubActions();
  const view = render(<App store={store} actions={actions} />);
  return { store, actions, view };
}

const request = (change: Partial<ApprovalRequest>): ApprovalRequest => ({
  approval_id: "appr-1",
  capability: "read_file",
  tool_name: "read_file",
  target: "/srv/site/README.md",
  requester_login: "ada",
  diff_preview: null,
  added_lines: null,
  removed_lines: null,
  command_line: null,
  resolved_binary: null,
  binary_sha256: null,
  binary_size: null,
  cwd: null,
  risk_level: null,
  timeout_secs: null,
  is_mutation: false,
  ...change,
});

function approvalCards(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>(".approval-card"));
}

describe("approval cards", () => {
  it("offer a command only Deny and Allow Once, with its risk, command and program", async () => {
    const { actions } = renderPage(
      bridgeState({
        pending_approvals: [
          request({
            approval_id: "cmd-1",
            capability: "run_command",
            tool_name: "run_command",
            target: "npm test",
            command_line: "",
            is_mutation: true,
            resolved_binary: "/usr/bin/npm",
            binary_size: null,
            binary_sha256: "0123456789abcdef",
            timeout_secs: 30,
          }),
          request({ approval_id: "cmd-2", capability: "run_command", tool_name: "run_command", risk_level: "high", command_line: "rm -r build" }),
        ],
      }),
    );
    const [first, second] = approvalCards().map((c) => within(c));
    expect(first.getAllByRole("button").map((b) => b.textContent)).toEqual(["Deny", "Allow Once"]);
    expect(first.getByText("MEDIUM RISK").className).toBe("risk-badge medium");
    expect(first.getByText("$ npm test")).toBeTruthy();
    expect(first.getByText("Timeout: 30s")).toBeTruthy();
    expect(first.getByText("[sha256:01234567]").getAttribute("title")).toBe("0123456789abcdef");
    expect(first.queryByText(/bytes\)/)).toBeNull();
    expect(second.getByText("HIGH RISK").className).toBe("risk-badge high");
    expect(second.getByText("$ rm -r build")).toBeTruthy();
    // A card that has just appeared ignores clicks for a moment.
    const allowOnce = first.getByRole("button", { name: "Allow Once" }) as HTMLButtonElement;
    expect(allowOnce.disabled).toBe(true);
    act(() => vi.advanceTimersByTime(MOVED_CARD_GUARD_MS));
    expect(allowOnce.disabled).toBe(false);
    fireEvent.click(allowOnce);
    expect(actions.respondApproval).toHaveBeenCalledWith("cmd-1", "allow_once");
  });

  it("keep an answered card in its place showing the answer, and send one answer however often clicked", async () => {
    const { store, actions } = renderPage(
      bridgeState({ pending_approvals: [request({ approval_id: "a" }), request({ approval_id: "b" })] }),
    );
    act(() => vi.advanceTimersByTime(MOVED_CARD_GUARD_MS));
    const [first] = approvalCards().map((c) => within(c));
    const allowOnce = first.getByRole("button", { name: "Allow Once" });
    fireEvent.click(allowOnce);
    fireEvent.click(allowOnce);
    expect(actions.respondApproval).toHaveBeenCalledTimes(1);
    expect(approvalCards()[0].className).toBe("approval-card answered");
    expect(first.getByRole("status").textContent).toBe("Allowed once");
    expect(first.getAllByRole("button").every((b) => (b as HTMLButtonElement).disabled)).toBe(true);

    // The core's state no longer holds it: it stays until its hold ends.
    await act(async () => {
      store.set({ bridgeState: bridgeState({ pending_approvals: [request({ approval_id: "b" })] }) });
    });
    expect(approvalCards()).toHaveLength(2);
    expect(screen.getByRole("heading", { name: "Pending Approval (1)" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(ANSWERED_CARD_HOLD_MS));
    expect(approvalCards()).toHaveLength(1);
    expect(within(approvalCards()[0]).queryByRole("status")).toBeNull();
  });

  it("give a card its buttons back when its answer failed", async () => {
    const { actions } = renderPage(bridgeState({ pending_approvals: [request({ approval_id: "a" })] }));
    act(() => vi.advanceTimersByTime(MOVED_CARD_GUARD_MS));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    });
    expect(actions.respondApproval).toHaveBeenCalledWith("a", "deny");
    expect(approvalCards()[0].className).toBe("approval-card");
    expect((screen.getByRole("button", { name: "Deny" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(actions.respondApproval).toHaveBeenCalledTimes(2);
  });

  it("show a change's statistics and diff, and none for a read", async () => {
    const diff = "+added\n-removed\n +context that starts with a blank";
    renderPage(
      bridgeState({
        pending_approvals: [
          request({ approval_id: "r" }),
          request({ approval_id: "w", capability: "write_file", tool_name: "write_file", is_mutation: true, added_lines: 3, diff_preview: diff }),
        ],
      }),
    );
    const [read, write] = approvalCards();
    expect(read.querySelector(".diff-stats")).toBeNull();
    expect(read.querySelector(".mutation-alert")).toBeNull();
    expect(within(read).getAllByRole("button").map((b) => b.textContent)).toEqual(["Deny", "Allow Once", "Allow for Session"]);
    expect(write.className).toBe("approval-card mutation-card");
    expect(write.querySelector(".diff-stats")?.textContent).toBe("+3-0lines changed");
    expect(Array.from(write.querySelectorAll(".diff-line")).map((l) => l.className)).toEqual([
      "diff-line add",
      "diff-line del",
      "diff-line ctx",
    ]);
    expect(screen.getByRole("heading", { name: "Pending Approval (2)" })).toBeTruthy();
  });

  it("render the agent's texts as text, never as markup", async () => {
    const hostile = '<img src=x onerror="alert(1)"><b>bold</b>';
    const { view } = renderPage(
      bridgeState({
        pending_approvals: [
          request({ target: hostile, requester_login: hostile, tool_name: hostile, diff_preview: `+${hostile}` }),
        ],
      }),
      { activity: [{ id: "1", at: 0, kind: hostile, message: hostile }], notice: hostile },
    );
    expect(view.container.querySelector("img:not(.brand-mark)")).toBeNull();
    expect(view.container.querySelector("b")).toBeNull();
    expect(screen.getAllByText(hostile, { exact: false }).length).toBeGreaterThanOrEqual(4);
  });
});

describe("permissions", () => {
  it("fall back to the group's policy for a capability the map lacks", async () => {
    const permissions = { ...bridgeState().config.permissions };
    delete permissions.run_command;
    delete permissions.read_file;
    permissions.write_file = "deny";
    const { actions } = renderPage(bridgeState({}, { permissions }));
    const select = (name: string) => screen.getByRole("combobox", { name: `Policy for ${name}` }) as HTMLSelectElement;
    expect(select("Run Command").value).toBe("ask");
    expect(select("Read Files").value).toBe("allow");
    expect(select("Write Files").className).toBe("permission-select deny");
    expect(document.querySelectorAll(".permission-row")).toHaveLength(32);
    fireEvent.change(select("Write Files"), { target: { value: "allow" } });
    expect(actions.setPolicy).toHaveBeenCalledWith("write_file", "allow");
  });

  it("sum up the mutating policies and the shell policy", async () => {
    const permissions: Record<string, "allow" | "ask" | "deny"> = {};
    for (const key of Object.keys(bridgeState().config.permissions)) permissions[key] = "deny";
    permissions.execute_retention = "deny";
    const { store } = renderPage(bridgeState({}, { permissions }));
    const security = () => document.querySelectorAll(".bento-value")[2].textContent;
    expect(security()).toBe("Read-only");
    expect(screen.getByText("Shell disabled · 1 MB max")).toBeTruthy();
    act(() => store.set((s) => ({ bridgeState: bridgeState({}, { permissions: { ...s.bridgeState.config.permissions, run_command: "allow" } }) })));
    expect(security()).toBe("Writes allowed");
    expect(screen.getByText("Shell allowed · 1 MB max")).toBeTruthy();
  });
});

describe("panels", () => {
  it("name an unnamed device this computer and count its roots", async () => {
    renderPage(bridgeState({}, { device_name: "" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("This computer");
    expect(document.querySelectorAll(".bento-value")[1].textContent).toBe("0 Roots");
    expect(screen.getByText("Add a project folder")).toBeTruthy();
  });

  it("enable the connection button only when it can act", async () => {
    const button = () => document.querySelector<HTMLButtonElement>(".connect-button")!;
    const { store } = renderPage(bridgeState());
    expect(button().disabled).toBe(true);
    expect(screen.getByText("Sign in with GitHub and add a folder to enable")).toBeTruthy();
    act(() => store.set({ bridgeState: bridgeState({ authenticated: true, connection_state: "error", last_error: "TLS handshake failed" }, { allowed_roots: ["/srv"] }) }));
    expect(button().disabled).toBe(false);
    expect(button().textContent).toBe("Connect to Bridge");
    expect(screen.getByRole("alert").textContent).toBe("TLS handshake failed");
    expect(screen.queryByText("Sign in with GitHub and add a folder to enable")).toBeNull();
    act(() => store.set({ bridgeState: bridgeState({ authenticated: true, connection_state: "connecting" }, { allowed_roots: ["/srv"] }) }));
    expect(button().disabled).toBe(false);
    expect(button().className).toBe("connect-button active busy");
    expect(button().querySelector(".btn-spinner")).not.toBeNull();
    expect(button().textContent).toBe("Connecting...");
  });

  it("count the notice with the activity and offer Undo only for changes", async () => {
    const { store, actions } = renderPage(bridgeState(), { notice: "Worker URL is invalid" });
    expect(document.querySelector(".activity-count")?.textContent).toBe("1");
    act(() =>
      store.set({
        activity: [
          { id: "1", at: 0, kind: "write", message: "Wrote a.txt", change_id: "chg_1" },
          { id: "2", at: 0, kind: "mystery", message: "Something" },
        ],
      }),
    );
    expect(document.querySelector(".activity-count")?.textContent).toBe("3");
    const undo = screen.getAllByRole("button", { name: "Undo" });
    expect(undo).toHaveLength(1);
    fireEvent.click(undo[0]);
    expect(actions.rollbackChange).toHaveBeenCalledWith("chg_1");
    act(() => store.set({ activity: [], notice: null }));
    expect(document.querySelector(".activity")).toBeNull();
  });

  it("show an undone change as undone, without its Undo button", async () => {
    const { store, actions } = renderPage(bridgeState());
    act(() =>
      store.set({
        activity: [
          { id: "1", at: 0, kind: "write", message: "Wrote a.txt", change_id: "chg_1" },
          { id: "2", at: 0, kind: "write", message: "Wrote b.txt", change_id: "chg_2" },
        ],
        undoneChanges: ["chg_1"],
      }),
    );
    const rows = Array.from(document.querySelectorAll<HTMLElement>(".activity-row"));
    expect(within(rows[0]).queryByRole("button", { name: "Undo" })).toBeNull();
    expect(within(rows[0]).getByText("Undone").className).toBe("undone-mark");
    expect(within(rows[1]).queryByText("Undone")).toBeNull();
    fireEvent.click(within(rows[1]).getByRole("button", { name: "Undo" }));
    expect(actions.rollbackChange).toHaveBeenCalledWith("chg_2");
  });

  it("show a device whose token is for another Worker as not signed in", async () => {
    // The login stays in the settings; the core says the device holds no token for
    // the Worker they name.
    renderPage(bridgeState({ authenticated: false }, { github_login: "ada", allowed_roots: ["/srv"] }));
    expect(screen.getByRole("button", { name: /Sign in with GitHub/ })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Sign out" })).toBeNull();
    expect(screen.queryByText("Verified")).toBeNull();
    expect(screen.queryByText("@ada")).toBeNull();
    expect(document.querySelector<HTMLButtonElement>(".connect-button")!.disabled).toBe(true);
    expect(screen.getByText("Sign in with GitHub and add a folder to enable")).toBeTruthy();
    expect(screen.getByText(/^Sign in with GitHub and select an allowed folder/)).toBeTruthy();
  });

  it("show a trust entry with an unknown mode with an empty pill and nothing pressed", async () => {
    const entry: WorkspaceTrustPolicyEntry = {
      workspace_id: "ws_1",
      workspace_name: "site",
      canonical_root: "/srv/site",
      mode: "experimental",
      sandbox_scope: "device",
      credential_policy: "local_broker",
    };
    const { actions, store } = renderPage(bridgeState(), { trustPolicies: [entry] });
    expect(document.querySelector(".trust-current")?.textContent).toBe("");
    const group = screen.getByRole("group", { name: "Trust mode for site" });
    expect(within(group).getAllByRole("button").map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "false", "false"]);
    expect(screen.getByRole("note").textContent).toMatch(/^Device scope grants/);
    fireEvent.click(within(group).getByRole("button", { name: /Guarded/ }));
    expect(actions.updateTrustPolicy).toHaveBeenCalledWith("ws_1", { mode: "guarded" });
    act(() => store.set({ savingWorkspaceId: "ws_1" }));
    expect(document.querySelector(".trust-current")?.textContent).toBe("Saving…");
    expect(within(group).getAllByRole("button").every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });

  it("list session grants with their scope and revoke them", async () => {
    const path = "/srv/" + "d".repeat(55);
    const { actions } = renderPage(
      bridgeState({ session_grants: [{ id: "g1", capability: "create_file", scope: { type: "directory", path } }] }),
    );
    expect(screen.getByRole("heading", { name: "Session Grants (1)" })).toBeTruthy();
    const scope = screen.getByText(`Folder: ${path.slice(0, 16)}…${path.slice(-24)}`);
    expect(scope.getAttribute("title")).toBe(path);
    fireEvent.click(screen.getByRole("button", { name: "Revoke session grant" }));
    expect(actions.revokeGrant).toHaveBeenCalledWith("g1");
  });

  it("shows the sign-in states of the identity panel", async () => {
    const { store } = renderPage(bridgeState());
    expect(screen.getByRole("button", { name: /Sign in with GitHub/ })).toBeTruthy();
    act(() => store.set({ signingIn: true }));
    const starting = screen.getByRole("button", { name: /Opening browser/ }) as HTMLButtonElement;
    expect(starting.disabled).toBe(true);
    act(() => store.set({ deviceFlow: { device_code: "d", user_code: "WXYZ-1234", verification_uri: "u", expires_in: 1, interval: 5 } }));
    expect(screen.getByText("WXYZ-1234")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Sign in with GitHub/ })).toBeNull();
    act(() => store.set({ deviceFlow: null, signingIn: false, bridgeState: bridgeState({ authenticated: true }, { github_login: "ada" }) }));
    expect(screen.getByText("@ada")).toBeTruthy();
    expect(screen.getByText("Token in system keyring")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Sign out" })).toBeTruthy();
  });
});
