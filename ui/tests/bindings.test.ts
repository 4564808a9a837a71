import { afterEach, describe, expect, it, vi } from "vitest";
import { CommandError, connectShell, failureText } from "../src/lib/bindings";
import { applyTheme, initialTheme, THEME_STORAGE_KEY, toggledTheme } from "../src/lib/theme";

describe("shell bindings", () => {
  it("are absent without the injected global, which means preview mode", () => {
    expect(connectShell({} as Window)).toBeNull();
    expect(connectShell(undefined)).toBeNull();
  });

  it("pass the command and its arguments through, and turn a rejection into its text", async () => {
    const invoke = vi.fn((command: string) =>
      command === "connect" ? Promise.reject("Sign in with GitHub before connecting") : Promise.resolve({ ok: 1 }),
    );
    const shell = connectShell({ tessarune: { invoke, listen: () => () => {} } } as unknown as Window)!;
    await expect(shell.invoke("get_state", {})).resolves.toEqual({ ok: 1 });
    expect(invoke).toHaveBeenCalledWith("get_state", {});
    const failure = await shell.invoke("connect", {}).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CommandError);
    expect(failureText(failure)).toBe("Sign in with GitHub before connecting");
  });

  it("fall back to the browser clipboard when the shell offers none", async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    const shell = connectShell({ tessarune: { invoke: vi.fn(), listen: vi.fn() } } as unknown as Window)!;
    await shell.writeClipboard("ABCD-EFGH");
    expect(writeText).toHaveBeenCalledWith("ABCD-EFGH");
    vi.unstubAllGlobals();
  });

  it("show failures raised in the page as their kind and message", () => {
    expect(failureText(new Error("Worker URL is required"))).toBe("Error: Worker URL is required");
    expect(failureText(new TypeError("Invalid URL"))).toBe("TypeError: Invalid URL");
    expect(failureText("plain text")).toBe("plain text");
  });
});

describe("colour theme", () => {
  const preferDark = (dark: boolean) =>
    vi.spyOn(window, "matchMedia").mockImplementation(
      (query: string) => ({ matches: dark && query.includes("dark") }) as MediaQueryList,
    );

  afterEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute("data-theme");
  });

  it("uses the stored theme over the system preference, else the preference", () => {
    preferDark(true);
    expect(initialTheme()).toBe("dark");
    localStorage.setItem(THEME_STORAGE_KEY, "light");
    expect(initialTheme()).toBe("light");
    preferDark(false);
    localStorage.removeItem(THEME_STORAGE_KEY);
    expect(initialTheme()).toBe("light");
  });

  it("applies an unknown stored text unchanged, and the toggle turns it into dark", () => {
    localStorage.setItem(THEME_STORAGE_KEY, "sepia");
    const theme = initialTheme();
    applyTheme(theme);
    expect(document.documentElement.getAttribute("data-theme")).toBe("sepia");
    expect(toggledTheme(theme)).toBe("dark");
    expect(toggledTheme("dark")).toBe("light");
    applyTheme("dark");
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe("dark");
  });
});
