// The page written into index.html at build time is the view of the shell's default
// state, and the page's script adopts it as it stands in either theme.
import { act } from "@testing-library/react";
import { hydrateRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { renderFirstScreen } from "../src/prerender";
import { firstScreenState } from "../src/firstScreen";
import { initialPageState } from "../src/state/pageState";
import { createShellController } from "../src/state/shellController";
import { createStore } from "../src/state/store";
import { fakeCore } from "./support/fakeCore";

let root: Root | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.useRealTimers();
});

describe("the prepared page", () => {
  it.each(["light", "dark"])("is adopted in the %s theme without a change to its elements", async (theme) => {
    vi.useFakeTimers();
    document.documentElement.dataset.theme = theme;
    const container = document.createElement("div");
    container.innerHTML = renderFirstScreen();
    document.body.append(container);
    const main = container.querySelector("main");
    const heading = container.querySelector("h1");
    expect(heading?.textContent).toBe("This computer");
    const permissions = container.querySelector(".permissions-panel");
    expect(permissions).not.toBeNull();

    const errors: unknown[] = [];
    const store = createStore(initialPageState(theme), firstScreenState());
    const actions = createShellController(store, fakeCore({ get_state: () => new Promise(() => {}) }).shell);
    await act(async () => {
      root = hydrateRoot(container, <App store={store} actions={actions} />, {
        onRecoverableError: (error) => errors.push(error),
      });
    });
    expect(errors).toEqual([]);
    expect(container.querySelector("main")).toBe(main);
    expect(container.querySelector("h1")).toBe(heading);
    const toggle = container.querySelector(".theme-toggle-btn");
    expect(toggle?.getAttribute("aria-label")).toBe(theme === "dark" ? "Switch to light mode" : "Switch to dark mode");
    expect(container.querySelector(".permissions-panel")).toBe(permissions);
  });
});
