// A scriptable stand-in for the window shell's injected bindings, wrapped by the real
// bindings module, and a small state builder.
import { vi } from "vitest";
import { connectShell, type Shell } from "../../src/lib/bindings";
import { DEFAULT_PERMISSIONS } from "../../src/lib/permissions";
import { createShellController } from "../../src/state/shellController";
import { initialPageState, type PageState } from "../../src/state/pageState";
import { createStore, type Store } from "../../src/state/store";
import type { BridgeState } from "../../src/lib/types";
import type { PageActions } from "../../src/state/actions";

type Handler = (args: Record<string, unknown>) => unknown;

export function bridgeState(change: Partial<BridgeState> = {}, config: Partial<BridgeState["config"]> = {}): BridgeState {
  return {
    config: {
      worker_url: "https://worker.example.dev",
      device_id: "11111111-2222-4333-8444-555555555555",
      device_name: "Desk",
      allowed_roots: [],
      github_login: null,
      permissions: { ...DEFAULT_PERMISSIONS },
      ...config,
    },
    authenticated: false,
    connection_state: "disconnected",
    last_error: null,
    session_grants: [],
    pending_approvals: [],
    change_history: [],
    ...change,
  };
}

export interface FakeCore {
  shell: Shell;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  handlers: Record<string, Handler>;
  emit(event: string, payload: unknown): void;
  pickFolder: ReturnType<typeof vi.fn>;
  openUrl: ReturnType<typeof vi.fn>;
  commands(name: string): Array<Record<string, unknown>>;
}

/** Handlers throw a string to answer with an error text, as the core does. */
export function fakeCore(handlers: Record<string, Handler> = {}): FakeCore {
  const calls: FakeCore["calls"] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const pickFolder = vi.fn(async (): Promise<unknown> => null);
  const openUrl = vi.fn(async () => {});
  const core: FakeCore = {
    shell: null as unknown as Shell,
    calls,
    handlers: { get_state: () => bridgeState(), list_workspace_trust_policies: () => [], ...handlers },
    emit(event, payload) {
      for (const listener of listeners.get(event) ?? []) listener(payload);
    },
    pickFolder,
    openUrl,
    commands: (name) => calls.filter((c) => c.command === name).map((c) => c.args),
  };
  const injected = {
    invoke(command: string, args: object) {
      calls.push({ command, args: args as Record<string, unknown> });
      const handler = core.handlers[command];
      if (!handler) return Promise.reject(`command ${command} not found`);
      try {
        return Promise.resolve(handler(args as Record<string, unknown>));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event: string, handler: (payload: unknown) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
    pickFolder: pickFolder as unknown as () => Promise<string | null>,
    openUrl,
    writeClipboard: vi.fn(async () => {}),
  };
  core.shell = connectShell({ tessarune: injected } as unknown as Window)!;
  return core;
}

export function shellPage(core: FakeCore, state: PageState = initialPageState("light")): {
  store: Store<PageState>;
  actions: PageActions;
} {
  const store = createStore(state);
  return { store, actions: createShellController(store, core.shell) };
}
