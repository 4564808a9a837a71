// Texts and small pure rules that the panels share.
import type { BridgeState, GrantScope } from "./types";

/** The device's name where the user gave none. */
export const UNNAMED_DEVICE = "This computer";

const SHORT_PATH_LIMIT = 44;
const SHORT_PATH_HEAD = 16;
const SHORT_PATH_TAIL = 24;

/** A path of at most 44 characters whole, else its first 16, "…" and its last 24. */
export function shortenPath(path: string): string {
  const chars = Array.from(path);
  if (chars.length <= SHORT_PATH_LIMIT) return path;
  return `${chars.slice(0, SHORT_PATH_HEAD).join("")}…${chars.slice(-SHORT_PATH_TAIL).join("")}`;
}

function stripTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, "");
}

/**
 * The Worker URL as it is saved: origin and path without trailing slashes; user,
 * password, query and fragment dropped. Throws on an empty text, a text that is no
 * absolute URL, or a scheme other than http and https.
 */
export function normalizeWorkerUrl(input: string): string {
  const text = stripTrailingSlashes(input.trim());
  if (text.length === 0) throw new Error("Worker URL is required");
  const url = new URL(text);
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    throw new Error("Worker URL must use http or https");
  }
  return url.origin + stripTrailingSlashes(url.pathname);
}

export interface ConnectionTexts {
  title: string;
  chipLabel: string;
  buttonLabel: string;
  description: string;
}

/** The four texts that follow the connection state. */
export function connectionTexts(state: BridgeState): ConnectionTexts {
  const signedIn = state.authenticated;
  switch (state.connection_state) {
    case "connected": {
      const deviceName = state.config.device_name || UNNAMED_DEVICE;
      return {
        title: "Connected",
        chipLabel: "Live",
        buttonLabel: "Disconnect Bridge",
        description: signedIn
          ? `@${state.config.github_login ?? ""} · ${deviceName} is active on the MCP bridge.`
          : "Connected to bridge. Waiting for MCP requests.",
      };
    }
    case "connecting":
      return {
        title: "Connecting",
        chipLabel: "Linking",
        buttonLabel: "Connecting...",
        description: "Opening an outbound TLS tunnel to the Cloudflare Worker control plane.",
      };
    case "reconnecting":
      return {
        title: "Reconnecting",
        chipLabel: "Retrying",
        buttonLabel: "Reconnecting...",
        description: "Connection dropped. Retrying handshake with exponential backoff.",
      };
    case "error":
      return {
        title: "Connection error",
        chipLabel: "Fault",
        buttonLabel: "Connect to Bridge",
        description: "Handshake failed. Check your Worker URL settings and try again.",
      };
    default:
      return {
        title: "Disconnected",
        chipLabel: "Idle",
        buttonLabel: "Connect to Bridge",
        description: signedIn
          ? "Signed in with GitHub. Ready to connect and expose allowed roots to remote MCP."
          : "Sign in with GitHub and select an allowed folder to enable the MCP bridge.",
      };
  }
}

/** The connection flags the panels derive from the state. */
export function connectionFlags(state: BridgeState): { active: boolean; busy: boolean; canConnect: boolean } {
  const s = state.connection_state;
  const busy = s === "connecting" || s === "reconnecting";
  const active = busy || s === "connected";
  const canConnect = state.authenticated && state.config.allowed_roots.length > 0 && !active;
  return { active, busy, canConnect };
}

/** How far a session grant reaches, for its row. */
export function grantScopeLabel(scope: GrantScope): string {
  const path = "path" in scope && typeof scope.path === "string" ? shortenPath(scope.path) : "";
  switch (scope.type) {
    case "device":
      return "Device";
    case "filesystem_root":
      return `Root: ${path}`;
    case "directory":
      return `Folder: ${path}`;
    case "exact_path":
      return `File: ${path}`;
    default:
      return "Unknown";
  }
}

export const TRUST_MODES = [
  { mode: "guarded", label: "Guarded", description: "Ask when local policy requires approval." },
  {
    mode: "approve_for_me",
    label: "Approve for Me",
    description: "Automatically approve routine developer work; ask on risk or boundary.",
  },
  {
    mode: "full_access",
    label: "Full Access",
    description: "Keep working without operation approval prompts inside this scope.",
  },
] as const;

export function trustModeLabel(mode: string): string {
  return TRUST_MODES.find((m) => m.mode === mode)?.label ?? "";
}

export const SANDBOX_SCOPES = [
  { scope: "workspace", label: "Workspace" },
  { scope: "allowed_roots", label: "Allowed Roots" },
  { scope: "device", label: "Device" },
] as const;
