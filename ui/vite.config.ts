import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page is written against React's API and ships on Preact's compatible runtime:
// a quarter of the script to parse and run at start, and a lighter page in memory.
// The component tests run on React itself; the built page's tests (npm run e2e) and
// the window's tests run the shipped runtime.
const PREACT = {
  "react-dom/client": "preact/compat/client",
  "react-dom/test-utils": "preact/test-utils",
  "react-dom": "preact/compat",
  "react/jsx-runtime": "preact/jsx-runtime",
  "react/jsx-dev-runtime": "preact/jsx-dev-runtime",
  react: "preact/compat",
};

// The window shell serves dist/ from its own URI scheme: index.html at the root,
// the hashed script and style sheet under /assets/, the icons from public/.
export default defineConfig(({ mode }) => ({
  plugins: [react()],
  resolve: { alias: mode === "test" ? {} : PREACT },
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
}));
