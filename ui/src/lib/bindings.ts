/*
 * The page's only link to the native window shell.
 *
 * The shell injects one global at document start, in the main frame only:
 *
 *   window.tessarune = {
 *     invoke(command: string, args: object): Promise<any>
 *         Runs a named core command with its arguments (keys in lower camel case).
 *         Resolves with the command's JSON answer (already parsed); rejects with the
 *         command's error text, a plain string.
 *     listen(event: string, handler: (payload: any) => void): () => void
 *         Calls handler with each event's parsed JSON payload ("bridge-state",
 *         "bridge-activity"); the returned function stops listening.
 *     pickFolder(): Promise<string | null>
 *         Shows the native folder chooser (folders only, single selection, titled
 *         "Choose an Allowed Root"); resolves with the chosen path, or null when the
 *         user cancels.
 *     openUrl(url: string): Promise<void>
 *         Opens the address in the system's default browser.
 *     writeClipboard?(text: string): Promise<void>
 *         Optional: puts a text on the clipboard; navigator.clipboard is used when
 *         the shell does not offer it.
 *   }
 *
 * When the global is absent (the page opened in an ordinary browser) the page runs in
 * preview mode with demo data and never calls any of these.
 */
import type {
  ApprovalAnswer,
  BridgeState,
  DeviceFlow,
  PollResult,
  SandboxScopeText,
  TrustModeText,
  WorkspaceTrustPolicyEntry,
} from "./types";

interface InjectedBindings {
  invoke(command: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  pickFolder(): Promise<string | null>;
  openUrl(url: string): Promise<void>;
  writeClipboard?(text: string): Promise<void>;
}

declare global {
  interface Window {
    tessarune?: InjectedBindings;
  }
}

type NoArgs = Record<string, never>;

/** Every command the page calls, with its arguments and its answer. */
export interface CommandMap {
  get_state: { args: NoArgs; result: BridgeState };
  list_workspace_trust_policies: { args: NoArgs; result: WorkspaceTrustPolicyEntry[] };
  save_settings: { args: { workerUrl: string; deviceName: string }; result: BridgeState };
  start_sign_in: { args: NoArgs; result: DeviceFlow };
  poll_sign_in: { args: { deviceCode: string }; result: PollResult };
  sign_out: { args: NoArgs; result: BridgeState };
  connect: { args: NoArgs; result: BridgeState };
  disconnect: { args: NoArgs; result: BridgeState };
  add_allowed_root: { args: { path: string }; result: BridgeState };
  remove_allowed_root: { args: { path: string }; result: BridgeState };
  set_permission_policy: { args: { capability: string; policy: string }; result: BridgeState };
  set_workspace_trust_policy: {
    args: { workspaceId: string; mode: TrustModeText | string; sandboxScope: SandboxScopeText | string };
    result: WorkspaceTrustPolicyEntry;
  };
  respond_approval: { args: { approvalId: string; decision: ApprovalAnswer }; result: BridgeState };
  rollback_change: { args: { changeId: string }; result: BridgeState };
  revoke_session_grant: { args: { grantId: string }; result: BridgeState };
  revoke_all_session_grants: { args: NoArgs; result: BridgeState };
}

export type CommandName = keyof CommandMap;

export interface EventMap {
  "bridge-state": BridgeState;
  "bridge-activity": import("./types").ActivityEntry;
}

/** A command that the core answered with an error text; the message is that text. */
export class CommandError extends Error {
  constructor(text: string) {
    super(text);
    this.name = "CommandError";
  }
}

export interface Shell {
  invoke<K extends CommandName>(command: K, args: CommandMap[K]["args"]): Promise<CommandMap[K]["result"]>;
  listen<E extends keyof EventMap>(event: E, handler: (payload: EventMap[E]) => void): () => void;
  pickFolder(): Promise<string | null>;
  openUrl(url: string): Promise<void>;
  writeClipboard(text: string): Promise<void>;
}

function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/**
 * The text a failure shows: a command's error text unchanged, any other failure as
 * its kind, a colon, a blank and its message ("Error: Worker URL is required").
 */
export function failureText(reason: unknown): string {
  if (reason instanceof CommandError) return reason.message;
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  return rejectionText(reason);
}

/** Writes to the browser's own clipboard. */
export function writeBrowserClipboard(text: string): Promise<void> {
  if (typeof navigator === "undefined" || !navigator.clipboard) {
    return Promise.reject(new Error("Clipboard is unavailable"));
  }
  return navigator.clipboard.writeText(text);
}

/** The shell's bindings when the page runs inside the window shell, else null (preview mode). */
export function connectShell(win: Window | undefined = typeof window === "undefined" ? undefined : window): Shell | null {
  const injected = win?.tessarune;
  if (!injected || typeof injected.invoke !== "function") return null;
  return {
    invoke(command, args) {
      let answer: Promise<unknown>;
      try {
        answer = Promise.resolve(injected.invoke(command, args));
      } catch (error) {
        answer = Promise.reject(error);
      }
      return answer.then(
        (value) => value as never,
        (reason: unknown) => {
          throw new CommandError(rejectionText(reason));
        },
      );
    },
    listen(event, handler) {
      const stop = injected.listen(event, (payload) => handler(payload as never));
      return typeof stop === "function" ? stop : () => {};
    },
    pickFolder: () => injected.pickFolder(),
    openUrl: (url) => injected.openUrl(url),
    writeClipboard: (text) =>
      typeof injected.writeClipboard === "function" ? injected.writeClipboard(text) : writeBrowserClipboard(text),
  };
}
