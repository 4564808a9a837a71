import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The window shell serves dist/ from its own URI scheme: index.html at the root,
// the hashed script and style sheet under /assets/, the icons from public/.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // One script bundle and one style sheet, nothing inlined as data URLs.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
  },
  test: {
    environment: "happy-dom",
    globals: true,
    include: ["tests/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // A deadline for a test that hangs, not a measure of speed: on a busy machine the
    // first render of a file (its imports, the fake DOM) alone took over 6 s, past
    // the default 5 s.
    testTimeout: 60_000,
  },
});
