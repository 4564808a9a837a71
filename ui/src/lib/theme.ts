// The colour theme: chosen once at start, toggled by the user, kept in local storage.

export const THEME_STORAGE_KEY = "tessarune_theme";

function readStoredTheme(): string | null {
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY);
  } catch {
    return null;
  }
}

/** The stored theme when there is one (used as stored), else the system's preference. */
export function initialTheme(): string {
  if (typeof window === "undefined") return "light";
  const stored = readStoredTheme();
  if (stored) return stored;
  const prefersDark =
    typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
  return prefersDark ? "dark" : "light";
}

export function toggledTheme(theme: string): string {
  return theme === "dark" ? "light" : "dark";
}

/** Marks the document with the theme and remembers it. */
export function applyTheme(theme: string): void {
  if (typeof document !== "undefined") document.documentElement.setAttribute("data-theme", theme);
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Storage may be unavailable; the theme still applies for this session.
  }
}
