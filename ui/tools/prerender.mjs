// Writes the page's first screen into the built dist/index.html: renders
// src/prerender.tsx on the server side of React (built by Vite into a temporary
// folder) and puts its HTML inside the root element, where the page's script adopts
// it. Run after `vite build` (npm run build does).
import { readFile, rm, writeFile } from "node:fs/promises";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "vite";

const UI = fileURLToPath(new URL("../", import.meta.url));
const OUT = fileURLToPath(new URL("../node_modules/.prerender/", import.meta.url));
const INDEX = fileURLToPath(new URL("../dist/index.html", import.meta.url));
const ROOT = '<div id="root"></div>';

await build({
  root: UI,
  logLevel: "warn",
  build: { ssr: "src/prerender.tsx", outDir: OUT, emptyOutDir: true, copyPublicDir: false },
});
const { renderFirstScreen } = await import(pathToFileURL(`${OUT}prerender.js`).href);
const html = await readFile(INDEX, "utf8");
if (!html.includes(ROOT)) throw new Error(`dist/index.html holds no empty ${ROOT}`);
await writeFile(INDEX, html.replace(ROOT, `<div id="root">${renderFirstScreen()}</div>`));
await rm(OUT, { recursive: true, force: true });
