import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPreviewController, initialPreviewState } from "../src/state/previewController";
import { createStore } from "../src/state/store";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function previewPage() {
  const store = createStore(initialPreviewState("light"));
  return { store, actions: createPreviewController(store) };
}

describe("preview mode", () => {
  it("starts signed in with demo data", () => {
    const { store } = previewPage();
    const state = store.get();
    expect(state.bridgeState.authenticated).toBe(true);
    expect(state.bridgeState.config.github_login).toBe("tessarune-dev");
    expect(state.bridgeState.config.device_name).toBe("Work laptop");
    expect(state.bridgeState.config.allowed_roots).toHaveLength(2);
    expect(state.activity.map((e) => e.kind)).toEqual(["read", "info"]);
    expect(state.trustPolicies[0]).toMatchObject({ workspace_id: "ws_demo_tessarune", mode: "approve_for_me" });
  });

  it("simulates sign-in after 3.5 seconds and connection after 1.2 seconds", async () => {
    const { store, actions } = previewPage();
    await actions.signOut();
    await actions.signIn();
    expect(store.get().deviceFlow?.interval).toBe(3);
    await vi.advanceTimersByTimeAsync(3499);
    expect(store.get().signingIn).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.get()).toMatchObject({ deviceFlow: null, signingIn: false, notice: "Signed in as @tessarune-dev (Browser Preview)" });

    await actions.toggleConnection();
    expect(store.get().bridgeState.connection_state).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1200);
    expect(store.get().bridgeState.connection_state).toBe("connected");
    expect(store.get().activity[0].message).toBe("Bridge connected to remote MCP worker");
  });

  it("adds demo folders in turn and keeps every entry it adds", async () => {
    const { store, actions } = previewPage();
    for (let n = 0; n < 8; n += 1) await actions.addRoot();
    const roots = store.get().bridgeState.config.allowed_roots;
    expect(new Set(roots).size).toBe(10);
    expect(store.get().activity).toHaveLength(10);
    await actions.saveSettings();
    expect(store.get().notice).toBe("Settings saved successfully");
    store.set({ workerUrlInput: "ftp://x" });
    await actions.saveSettings();
    expect(store.get().notice).toBe("Error: Worker URL must use http or https");
  });
});
