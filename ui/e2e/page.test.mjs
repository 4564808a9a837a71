// Drives the built page in Chromium against a stand-in for the window shell's bindings.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./browser.mjs";
import { startStaticServer } from "./static-server.mjs";

const MOCK_BINDINGS = fileURLToPath(new URL("./mock-bindings.js", import.meta.url));
const RESULTS = fileURLToPath(new URL("../test-results/", import.meta.url));

let server;

before(async () => {
  assert.ok(existsSync(new URL("../dist/index.html", import.meta.url)), "build the page first (npm run build)");
  await mkdir(RESULTS, { recursive: true });
  server = await startStaticServer();
});

after(async () => {
  await server?.close();
});

/** Runs body with a page on a fresh browser profile; the bindings are injected unless preview is asked for. */
async function withPage(body, { preview = false } = {}) {
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    if (!preview) await page.addInitScript({ path: MOCK_BINDINGS });
    await body(page);
    assert.deepEqual(errors, [], "the page raised no script error");
  } finally {
    await browser.close();
  }
}

const calls = (page, command) =>
  page.evaluate((name) => window.__mock.calls.filter((c) => c.command === name).map((c) => c.args), command);

async function waitForCalls(page, command, count) {
  await page.waitForFunction(
    ([name, n]) => window.__mock.calls.filter((c) => c.command === name).length >= n,
    [command, count],
  );
  return calls(page, command);
}

const text = (locator) => locator.innerText();

/** Lets every task the page has queued so far run (a message task: the page's clock may be paused). */
const nextTask = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      }),
  );

/** Opens the page with its clock standing still, so that the sign-in waits can be stepped through. */
async function openWithClockStopped(page) {
  await page.clock.install({ time: new Date("2030-01-01T09:00:00Z") });
  await page.goto(server.url);
  await page.getByRole("heading", { level: 1, name: "Build box" }).waitFor();
  await page.clock.pauseAt(new Date("2030-01-01T09:01:00Z"));
}

test("sign in, add a root, change trust mode and policy, connect", async () => {
  await withPage(async (page) => {
    await openWithClockStopped(page);

    const connectButton = page.locator(".connect-button");
    assert.equal(await connectButton.isDisabled(), true);
    await page.getByText("Sign in with GitHub and add a folder to enable").waitFor();

    // Sign in: the settings are saved first, the browser opens the verification page,
    // the code shows, and the first poll waits five seconds.
    await page.getByRole("button", { name: "Sign in with GitHub" }).click();
    await page.getByText("WDJB-MJHT").waitFor();
    assert.deepEqual(await calls(page, "save_settings"), [{ workerUrl: "http://127.0.0.1:8787", deviceName: "Build box" }]);
    assert.deepEqual(await page.evaluate(() => window.__mock.opened), ["https://github.com/login/device"]);
    await page.getByRole("button", { name: "Copy verification code" }).click();
    assert.equal(await page.evaluate(() => window.__mock.clipboard), "WDJB-MJHT");

    await page.clock.runFor(4900);
    assert.equal((await calls(page, "poll_sign_in")).length, 0);
    await page.clock.runFor(200);
    assert.deepEqual(await waitForCalls(page, "poll_sign_in", 1), [{ deviceCode: "mock-device-code" }]);
    await page.clock.runFor(5000);
    await waitForCalls(page, "poll_sign_in", 2);
    await page.locator(".identity-login", { hasText: "@octo-dev" }).waitFor();
    await page.getByText("Token in system keyring").waitFor();
    await page.locator(".activity-row.notice", { hasText: "Signed in as @octo-dev" }).waitFor();

    // Add a root through the folder dialog; the trust list reloads with its workspace.
    await page.getByRole("button", { name: "Add folder" }).click();
    await page.locator(".root-row", { hasText: "/home/tester/projects/tessarune" }).waitFor();
    assert.deepEqual(await calls(page, "add_allowed_root"), [{ path: "/home/tester/projects/tessarune" }]);
    assert.equal(await text(page.locator(".bento-card").nth(1).locator(".bento-value")), "1 Root");
    const trustCard = page.locator(".trust-card", { hasText: "tessarune" });
    assert.equal(await text(trustCard.locator(".trust-current")), "Guarded");

    await trustCard.getByRole("button", { name: /Full Access/ }).click();
    await trustCard.locator(".trust-current", { hasText: "Full Access" }).waitFor();
    assert.deepEqual(await calls(page, "set_workspace_trust_policy"), [
      { workspaceId: "ws_tessarune", mode: "full_access", sandboxScope: "workspace" },
    ]);
    await trustCard.getByRole("combobox", { name: "Authority scope for tessarune" }).selectOption("device");
    await trustCard.getByRole("note").waitFor();

    // A policy change shows once the core's answer holds it.
    const security = page.locator(".bento-card").nth(2).locator(".bento-value");
    assert.equal(await text(security), "Approval required");
    assert.equal(await text(page.locator(".footer span").nth(1)), "Shell on approval · 1 MB max");
    await page.getByRole("combobox", { name: "Policy for Run Command" }).selectOption("deny");
    await page.locator(".footer", { hasText: "Shell disabled · 1 MB max" }).waitFor();
    assert.deepEqual(await calls(page, "set_permission_policy"), [{ capability: "run_command", policy: "deny" }]);
    await page.getByRole("combobox", { name: "Policy for Write Files" }).selectOption("allow");
    await page.locator(".bento-card", { hasText: "Writes allowed" }).waitFor();

    // Connect.
    assert.equal(await connectButton.isDisabled(), false);
    await connectButton.click();
    await page.getByRole("status", { name: "Connection status: Live" }).waitFor();
    await page.getByText("@octo-dev · Build box is active on the MCP bridge.").waitFor();
    assert.equal(await text(connectButton), "Disconnect Bridge");
  });
});

const WRITE_REQUEST = {
  approval_id: "appr-write",
  request_id: "req-1",
  capability: "write_file",
  tool_name: "write_file",
  target: "/home/tester/projects/tessarune/src/bridge/session_loop.cpp",
  scope: { type: "exact_path", path: "/home/tester/projects/tessarune/src/bridge/session_loop.cpp" },
  requester_login: "octo-dev",
  diff_preview: " int main() {\n-  return 1;\n+  return 0;\n }",
  added_lines: 1,
  removed_lines: 1,
  change_size_bytes: 12,
  command_line: null,
  resolved_binary: null,
  binary_sha256: null,
  binary_size: null,
  binary_mtime: null,
  binary_inode: null,
  cwd: null,
  risk_level: null,
  timeout_secs: null,
  is_mutation: true,
  created_at: 1,
};

const COMMAND_REQUEST = {
  ...WRITE_REQUEST,
  approval_id: "appr-command",
  request_id: "req-2",
  capability: "run_command",
  tool_name: "run_command",
  target: "git status",
  scope: { type: "directory", path: "/home/tester/projects/tessarune" },
  diff_preview: null,
  added_lines: null,
  removed_lines: null,
  command_line: "git status --short",
  resolved_binary: "/usr/bin/git",
  binary_sha256: "4f2c1a9be07d3c55aa10ee84c2b7d1f0e9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4",
  binary_size: 4212096,
  cwd: "/home/tester/projects/tessarune",
  risk_level: "low",
  timeout_secs: 60,
};

test("answer approval cards, revoke a grant, render agent texts as text; screenshots of both themes", async () => {
  await withPage(async (page) => {
    await page.emulateMedia({ colorScheme: "light", reducedMotion: "reduce" });
    await page.goto(server.url);
    await page.getByRole("heading", { level: 1, name: "Build box" }).waitFor();
    await page.evaluate(
      ([write, command]) => {
        window.__mock.addApproval(write);
        window.__mock.addApproval(command);
        window.__mock.emit("bridge-activity", {
          id: "a1",
          at: Date.now(),
          kind: "write",
          message: '<img src=x onerror="window.__injected=1">wrote session_loop.cpp',
          change_id: "chg_1",
        });
        window.__mock.emit("bridge-activity", { id: "a2", at: Date.now(), kind: "read", message: "Read README.md" });
      },
      [WRITE_REQUEST, COMMAND_REQUEST],
    );
    await page.getByRole("heading", { name: "Pending Approval (2)" }).waitFor();

    const activity = page.locator(".activity");
    await activity.getByText('<img src=x onerror="window.__injected=1">wrote session_loop.cpp').waitFor();
    assert.equal(await activity.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);

    const writeCard = page.locator(".approval-card", { hasText: "write_file" });
    const commandCard = page.locator(".approval-card", { hasText: "run_command" });
    assert.equal(await writeCard.getByRole("button").count(), 3);
    assert.equal(await commandCard.getByRole("button").count(), 2);
    await commandCard.getByText("$ git status --short").waitFor();
    await commandCard.getByText("LOW RISK").waitFor();
    await commandCard.getByText("[sha256:4f2c1a9b]").waitFor();
    await writeCard.locator(".diff-line.add", { hasText: "+  return 0;" }).waitFor();

    await page.getByRole("button", { name: "Switch to dark mode" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await page.screenshot({ path: `${RESULTS}page-dark.png`, fullPage: true });
    await page.getByRole("button", { name: "Switch to light mode" }).click();
    await page.screenshot({ path: `${RESULTS}page-light.png`, fullPage: true });

    // Allow for the session: the card goes, a grant appears; then deny the command.
    await writeCard.getByRole("button", { name: "Allow for Session" }).click();
    await page.getByRole("heading", { name: "Pending Approval (1)" }).waitFor();
    assert.deepEqual(await calls(page, "respond_approval"), [{ approvalId: "appr-write", decision: "allow_session" }]);
    const grants = page.locator(".grants-panel");
    await grants.getByRole("heading", { name: "Session Grants (1)" }).waitFor();
    await grants.getByText("File: /home/tester/pro…/bridge/session_loop.cpp").waitFor();

    await commandCard.getByRole("button", { name: "Deny" }).click();
    await page.locator(".approval-banner").waitFor({ state: "detached" });
    assert.deepEqual((await calls(page, "respond_approval"))[1], { approvalId: "appr-command", decision: "deny" });

    await grants.getByRole("button", { name: "Revoke session grant" }).click();
    await grants.waitFor({ state: "detached" });
    assert.deepEqual(await calls(page, "revoke_session_grant"), [{ grantId: "grant-1" }]);

    await activity.getByRole("button", { name: "Undo" }).click();
    await activity.getByText("Change successfully reverted").waitFor();
    assert.deepEqual(await calls(page, "rollback_change"), [{ changeId: "chg_1" }]);
    // The row now shows the change undone, with nothing left to click.
    const undoneRow = activity.locator(".activity-row", { hasText: "wrote session_loop.cpp" });
    await undoneRow.locator(".undone-mark", { hasText: "Undone" }).waitFor();
    assert.equal(await undoneRow.getByRole("button", { name: "Undo" }).count(), 0);
  });
});

test("an undone change shows undone in each of its rows, also when the core finds it undone already", async () => {
  await withPage(async (page) => {
    await page.goto(server.url);
    await page.getByRole("heading", { level: 1, name: "Build box" }).waitFor();
    await page.evaluate(() => {
      for (const id of ["a1", "a2"])
        window.__mock.emit("bridge-activity", { id, at: Date.now(), kind: "write", message: `wrote ${id}`, change_id: "chg_1" });
    });
    const activity = page.locator(".activity");
    await activity.getByRole("button", { name: "Undo" }).first().click();
    await activity.getByText("Change successfully reverted").waitFor();
    // Both rows name the same change: it is undone in both.
    await page.waitForFunction(() => document.querySelectorAll(".undone-mark").length === 2);
    assert.equal(await activity.getByRole("button", { name: "Undo" }).count(), 0);
    // A change undone before the page was shown: the core says so, and the row then
    // shows it undone.
    await page.evaluate(() => {
      window.__mock.undoneBefore("chg_2");
      window.__mock.emit("bridge-activity", { id: "a3", at: Date.now(), kind: "write", message: "wrote a3", change_id: "chg_2" });
    });
    await activity.getByRole("button", { name: "Undo" }).click();
    await activity.locator(".activity-row.notice", { hasText: "CHANGE_ALREADY_UNDONE: Change was already undone" }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".undone-mark").length === 3);
    assert.equal(await activity.getByRole("button", { name: "Undo" }).count(), 0);
    assert.deepEqual(await calls(page, "rollback_change"), [{ changeId: "chg_1" }, { changeId: "chg_2" }]);
  });
});

test("with the settings naming another Worker than the token's, the page shows a device not signed in", async () => {
  await withPage(async (page) => {
    await openWithClockStopped(page);
    await page.getByRole("button", { name: "Sign in with GitHub" }).click();
    await page.getByText("WDJB-MJHT").waitFor();
    await page.clock.runFor(5100);
    await waitForCalls(page, "poll_sign_in", 1);
    await page.clock.runFor(5000);
    await page.locator(".identity-login", { hasText: "@octo-dev" }).waitFor();
    await page.getByRole("button", { name: "Add folder" }).click();
    await page.locator(".root-row", { hasText: "/home/tester/projects/tessarune" }).waitFor();
    const connectButton = page.locator(".connect-button");
    assert.equal(await connectButton.isDisabled(), false);

    const workerUrl = page.getByLabel("Remote MCP Worker URL");
    await page.locator(".settings-panel > summary").click();
    for (const [url, signedIn] of [
      ["https://other-worker.example.dev", false],
      ["http://127.0.0.1:8787/", true],
    ]) {
      await workerUrl.fill(url);
      await page.getByRole("button", { name: "Save settings" }).click();
      if (signedIn) {
        await page.getByText("Verified").waitFor();
        assert.equal(await connectButton.isDisabled(), false);
        assert.equal(await page.getByRole("button", { name: "Sign in with GitHub" }).count(), 0);
      } else {
        await page.getByRole("button", { name: "Sign in with GitHub" }).waitFor();
        assert.equal(await page.getByText("Verified").count(), 0, url);
        assert.equal(await page.getByRole("button", { name: "Sign out" }).count(), 0, url);
        assert.equal(await connectButton.isDisabled(), true, url);
        await page.getByText("Sign in with GitHub and add a folder to enable").waitFor();
      }
    }
  });
});

test("repeated clicks select no label or button text; fields, commands and paths stay selectable", async () => {
  await withPage(async (page) => {
    await page.goto(server.url);
    await page.getByRole("heading", { level: 1, name: "Build box" }).waitFor();
    await page.evaluate(
      ([command]) => {
        window.__mock.update({}, { allowed_roots: ["/home/tester/projects/tessarune"] });
        window.__mock.addApproval(command);
        window.__mock.emit("bridge-activity", { id: "a1", at: Date.now(), kind: "read", message: "Read /srv/site/README.md" });
      },
      [COMMAND_REQUEST],
    );
    await page.getByText("$ git status --short").waitFor();
    const selected = () => page.evaluate(() => window.getSelection().toString().trim());
    const unselectable = [
      page.locator(".section-label", { hasText: "GitHub" }),
      page.getByRole("heading", { name: "Identity" }),
      page.locator(".hero-kicker"),
      page.locator(".status-copy"),
      page.locator(".bento-label").first(),
      // Last: its click starts a sign-in.
      page.getByRole("button", { name: "Sign in with GitHub" }),
    ];
    for (const element of unselectable) {
      const shown = await element.innerText();
      await page.evaluate(() => window.getSelection().removeAllRanges());
      await element.click({ clickCount: 3 });
      assert.equal(await selected(), "", shown);
    }
    const selectable = [
      [page.getByText("$ git status --short"), "$ git status --short"],
      [page.locator(".root-path"), "/home/tester/projects/tessarune"],
      [page.getByText("Read /srv/site/README.md"), "Read /srv/site/README.md"],
    ];
    for (const [element, expected] of selectable) {
      await page.evaluate(() => window.getSelection().removeAllRanges());
      await element.click({ clickCount: 3 });
      assert.equal(await selected(), expected);
    }
    await page.locator(".settings-panel > summary").click();
    const workerUrl = page.getByLabel("Remote MCP Worker URL");
    await workerUrl.click({ clickCount: 3 });
    assert.deepEqual(
      await workerUrl.evaluate((input) => [input.selectionStart, input.selectionEnd]),
      [0, "http://127.0.0.1:8787".length],
    );
  });
});

test("a double-click on the first of two approval cards answers only the first", async () => {
  await withPage(async (page) => {
    await page.clock.install({ time: new Date("2030-01-01T09:00:00Z") });
    await page.goto(server.url);
    await page.getByRole("heading", { level: 1, name: "Build box" }).waitFor();
    // Two cards of the same kind and height: the second's buttons come to lie where
    // the first's were.
    const second = { ...WRITE_REQUEST, approval_id: "appr-second", request_id: "req-3" };
    await page.evaluate(([a, b]) => (window.__mock.addApproval(a), window.__mock.addApproval(b)), [WRITE_REQUEST, second]);
    await page.getByRole("heading", { name: "Pending Approval (2)" }).waitFor();
    await page.clock.pauseAt(new Date("2030-01-01T09:01:00Z"));
    const cards = page.locator(".approval-card");
    const firstAllow = cards.nth(0).getByRole("button", { name: "Allow Once" });
    // Freshly shown cards ignore clicks for a moment.
    await page.clock.runFor(1000);
    await firstAllow.scrollIntoViewIfNeeded();
    const box = await firstAllow.boundingBox();
    const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };

    await page.mouse.dblclick(point.x, point.y);
    await waitForCalls(page, "respond_approval", 1);
    await nextTask(page);
    assert.deepEqual(await calls(page, "respond_approval"), [{ approvalId: "appr-write", decision: "allow_once" }]);
    await page.getByRole("heading", { name: "Pending Approval (1)" }).waitFor();
    // The answered card keeps its place, showing the answer.
    assert.equal(await text(cards.nth(0).getByRole("status")), "Allowed once");
    assert.equal(await cards.count(), 2);

    // Once it goes, the second card moves up under the pointer and ignores clicks for a moment.
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.querySelectorAll(".approval-card").length === 1);
    const secondAllow = cards.getByRole("button", { name: "Allow Once" });
    const moved = await secondAllow.boundingBox();
    assert.equal(Math.round(moved.y), Math.round(box.y), "the second card now lies under the pointer");
    assert.equal(await secondAllow.isDisabled(), true);
    await page.mouse.click(point.x, point.y);
    assert.equal((await calls(page, "respond_approval")).length, 1);
    assert.deepEqual(await page.evaluate(() => window.__mock.pendingApprovals()), ["appr-second"]);

    await page.clock.runFor(500);
    await page.waitForFunction((button) => !button.disabled, await secondAllow.elementHandle());
    await page.mouse.click(point.x, point.y);
    await page.locator(".approval-banner .approval-card.answered").waitFor();
    assert.deepEqual((await calls(page, "respond_approval"))[1], { approvalId: "appr-second", decision: "allow_once" });
  });
});

test("a connect answer that arrives after a newer connected state leaves the page connected", async () => {
  await withPage(async (page) => {
    await page.goto(server.url);
    await page.getByRole("heading", { level: 1, name: "Build box" }).waitFor();
    await page.evaluate(() =>
      window.__mock.update({ authenticated: true }, { github_login: "octo-dev", allowed_roots: ["/home/tester/projects/tessarune"] }),
    );
    const connectButton = page.locator(".connect-button");
    await page.waitForFunction((button) => !button.disabled, await connectButton.elementHandle());
    await connectButton.click();
    await waitForCalls(page, "connect", 1);
    // The answer (taken while connecting) came after the "connected" event; let every
    // task queued by then run.
    await nextTask(page);
    assert.equal(await text(page.getByRole("status")), "Live");
    assert.equal(await text(connectButton), "Disconnect Bridge");
  });
});

test("a sign-in whose address cannot be opened keeps the code and the address on screen", async () => {
  await withPage(async (page) => {
    await page.clock.install({ time: new Date("2030-01-01T09:00:00Z") });
    await page.addInitScript(() => {
      window.__mock.openUrlFailure = "Cannot open https://github.com/login/device: no default browser";
    });
    await page.goto(server.url);
    await page.getByRole("heading", { level: 1, name: "Build box" }).waitFor();
    await page.clock.pauseAt(new Date("2030-01-01T09:01:00Z"));

    await page.getByRole("button", { name: "Sign in with GitHub" }).click();
    const flow = page.locator(".device-flow");
    await flow.getByText("WDJB-MJHT").waitFor();
    await flow.getByText("https://github.com/login/device", { exact: true }).waitFor();
    assert.equal(await text(flow.getByRole("alert")), "Cannot open https://github.com/login/device: no default browser");
    await flow.getByRole("button", { name: "Copy verification address" }).click();
    assert.equal(await page.evaluate(() => window.__mock.clipboard), "https://github.com/login/device");
    assert.equal(await page.locator(".activity-row.notice").count(), 0);

    // The polls go on, and the sign-in completes.
    await page.clock.runFor(5100);
    await waitForCalls(page, "poll_sign_in", 1);
    await flow.getByText("WDJB-MJHT").waitFor();
    await page.clock.runFor(5000);
    await waitForCalls(page, "poll_sign_in", 2);
    await page.locator(".identity-login", { hasText: "@octo-dev" }).waitFor();
  });
});

test("the chosen theme is kept after a reload", async () => {
  await withPage(async (page) => {
    await page.emulateMedia({ colorScheme: "light" });
    await page.goto(server.url);
    const theme = () => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    await page.getByRole("button", { name: "Switch to dark mode" }).click();
    assert.equal(await theme(), "dark");
    await page.reload();
    await page.getByRole("button", { name: "Switch to light mode" }).waitFor();
    assert.equal(await theme(), "dark");
    assert.equal(await page.evaluate(() => localStorage.getItem("tessarune_theme")), "dark");
    await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === "rgb(15, 15, 19)");
  });
});

test("without the bindings the page shows the preview", async () => {
  await withPage(
    async (page) => {
      await page.emulateMedia({ reducedMotion: "reduce" });
      // The preview connects after a moment: the page's clock stands still meanwhile.
      await page.clock.install({ time: new Date("2030-01-01T09:00:00Z") });
      await page.goto(server.url);
      await page.getByRole("heading", { level: 1, name: "Work laptop" }).waitFor();
      await page.clock.pauseAt(new Date("2030-01-01T09:01:00Z"));
      assert.equal(await page.locator(".root-row").count(), 2);
      await page.getByRole("button", { name: "Connect to Bridge" }).click();
      await page.getByRole("status", { name: "Connection status: Linking" }).waitFor();
      // With reduced motion the spinning ring and the spinner run once, at once.
      for (const selector of [".ring-spin", ".btn-spinner", ".live-pip"]) {
        const motion = await page
          .locator(selector)
          .first()
          .evaluate((element) => [getComputedStyle(element).animationDuration, getComputedStyle(element).animationIterationCount]);
        assert.deepEqual(motion, ["1e-05s", "1"], selector);
      }
      await page.clock.runFor(1500);
      await page.getByRole("status", { name: "Connection status: Live" }).waitFor();
      await page.getByText("Bridge connected to remote MCP worker").waitFor();
    },
    { preview: true },
  );
});
