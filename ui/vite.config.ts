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
  },
});
