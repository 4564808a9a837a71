import { describe, expect, it } from "vitest";
import { failureText } from "../src/lib/bindings";
import { securitySummary, shellSummary, MUTATING_CAPABILITIES, DEFAULT_PERMISSIONS } from "../src/lib/permissions";
import { connectionFlags, connectionTexts, grantScopeLabel, normalizeWorkerUrl, shortenPath } from "../src/lib/texts";
import { bridgeState } from "./support/fakeCore";

describe("shortenPath", () => {
  it("keeps a path of up to 44 characters and cuts a longer one to 16, an ellipsis and 24", () => {
    const exact = "/".padEnd(44, "a");
    expect(shortenPath(exact)).toBe(exact);
    const longer = "/home/tester/projects/" + "x".repeat(23);
    expect(longer).toHaveLength(45);
    const short = shortenPath(longer);
    expect(short).toBe(`${longer.slice(0, 16)}…${longer.slice(-24)}`);
    expect(Array.from(short)).toHaveLength(41);
  });

  it("counts characters, not UTF-16 units", () => {
    const path = "/" + "📁".repeat(44);
    expect(Array.from(shortenPath(path))).toHaveLength(41);
    expect(shortenPath("/" + "é".repeat(43))).toBe("/" + "é".repeat(43));
  });
});

describe("normalizeWorkerUrl", () => {
  it.each([
    ["https://bridge.example.dev", "https://bridge.example.dev"],
    ["  https://bridge.example.dev///  ", "https://bridge.example.dev"],
    ["https://user:pw@bridge.example.dev/api/v1//?q=1#frag", "https://bridge.example.dev/api/v1"],
    ["https://bridge.example.dev/api/?q=1", "https://bridge.example.dev/api"],
    ["http://127.0.0.1:8787/", "http://127.0.0.1:8787"],
    ["https://bridge.example.dev:443/x", "https://bridge.example.dev/x"],
    ["HTTPS://Bridge.Example.DEV/Path", "https://bridge.example.dev/Path"],
  ])("%j becomes %j", (input, expected) => {
    expect(normalizeWorkerUrl(input)).toBe(expected);
  });

  it.each([
    ["   ", "Error: Worker URL is required"],
    ["///", "Error: Worker URL is required"],
    ["file:///tmp/worker", "Error: Worker URL must use http or https"],
    ["ftp://bridge.example.dev", "Error: Worker URL must use http or https"],
  ])("%j fails with %j", (input, text) => {
    expect(() => normalizeWorkerUrl(input)).toThrow();
    try {
      normalizeWorkerUrl(input);
    } catch (error) {
      expect(failureText(error)).toBe(text);
    }
  });

  it("reports a text that is no URL with the parser's own error kind", () => {
    let caught: unknown;
    try {
      normalizeWorkerUrl("not a url");
    } catch (error) {
      caught = error;
    }
    expect(caught).toBeInstanceOf(TypeError);
    expect(failureText(caught)).toMatch(/^TypeError: /);
  });
});

describe("connection texts", () => {
  it("names the device, or this computer when it has no name", () => {
    const signedIn = { authenticated: true, connection_state: "connected" };
    expect(connectionTexts(bridgeState(signedIn, { github_login: "ada", device_name: "Desk" })).description).toBe(
      "@ada · Desk is active on the MCP bridge.",
    );
    expect(connectionTexts(bridgeState(signedIn, { github_login: "ada", device_name: "" })).description).toBe(
      "@ada · This computer is active on the MCP bridge.",
    );
  });

  it.each([
    ["connected", "Connected", "Live", "Disconnect Bridge"],
    ["connecting", "Connecting", "Linking", "Connecting..."],
    ["reconnecting", "Reconnecting", "Retrying", "Reconnecting..."],
    ["error", "Connection error", "Fault", "Connect to Bridge"],
    ["disconnected", "Disconnected", "Idle", "Connect to Bridge"],
    ["something-new", "Disconnected", "Idle", "Connect to Bridge"],
  ])("%s reads %s / %s / %s", (state, title, chip, button) => {
    const texts = connectionTexts(bridgeState({ connection_state: state }));
    expect([texts.title, texts.chipLabel, texts.buttonLabel]).toEqual([title, chip, button]);
  });

  it("lets a signed-in device with a root connect from disconnected or error, and stop while busy", () => {
    const ready = (connection_state: string, authenticated = true, roots = ["/srv"]) =>
      connectionFlags(bridgeState({ connection_state, authenticated }, { allowed_roots: roots }));
    expect(ready("error")).toEqual({ active: false, busy: false, canConnect: true });
    expect(ready("disconnected", false)).toEqual({ active: false, busy: false, canConnect: false });
    expect(ready("disconnected", true, [])).toEqual({ active: false, busy: false, canConnect: false });
    expect(ready("connecting")).toEqual({ active: true, busy: true, canConnect: false });
    expect(ready("connected")).toEqual({ active: true, busy: false, canConnect: false });
  });
});

describe("grantScopeLabel", () => {
  it("names each scope and shortens its path", () => {
    const sixty = "/srv/" + "d".repeat(55);
    expect(grantScopeLabel({ type: "device" })).toBe("Device");
    expect(grantScopeLabel({ type: "filesystem_root", path: "/srv" })).toBe("Root: /srv");
    expect(grantScopeLabel({ type: "directory", path: sixty })).toBe(`Folder: ${sixty.slice(0, 16)}…${sixty.slice(-24)}`);
    expect(grantScopeLabel({ type: "exact_path", path: "/srv/a.txt" })).toBe("File: /srv/a.txt");
    expect(grantScopeLabel({ type: "galaxy" })).toBe("Unknown");
  });
});

describe("policy summaries", () => {
  const withMutating = (policy: string, except: Record<string, string> = {}) => {
    const map: Record<string, string> = { ...DEFAULT_PERMISSIONS };
    for (const capability of MUTATING_CAPABILITIES) map[capability] = policy;
    return { ...map, ...except };
  };

  it("reads Read-only only while every mutating action is denied", () => {
    expect(securitySummary(withMutating("deny"))).toBe("Read-only");
    expect(securitySummary(withMutating("deny", { execute_retention: "ask" }))).toBe("Approval required");
    expect(securitySummary(withMutating("ask"))).toBe("Approval required");
    expect(securitySummary(withMutating("deny", { write_file: "allow" }))).toBe("Writes allowed");
    // A map without an entry counts that action at its default, ask.
    const partial = withMutating("deny");
    delete partial.execute_retention;
    expect(securitySummary(partial)).toBe("Approval required");
  });

  it("names the shell policy in the footer", () => {
    expect(shellSummary({ run_command: "deny" })).toBe("Shell disabled");
    expect(shellSummary({ run_command: "ask" })).toBe("Shell on approval");
    expect(shellSummary({ run_command: "allow" })).toBe("Shell allowed");
    expect(shellSummary({})).toBe("Shell on approval");
  });
});
