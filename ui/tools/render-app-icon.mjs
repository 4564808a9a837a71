// Renders public/app-icon.svg into public/app-icon.png: 1024 x 1024 with an alpha
// channel, the rounded square inset on a transparent margin. Run after changing the SVG.
import { readFile, writeFile } from "node:fs/promises";
import { launchBrowser } from "../e2e/browser.mjs";

const SIZE = 1024;
const INSET = 824;

const svg = await readFile(new URL("../public/app-icon.svg", import.meta.url), "utf8");
const browser = await launchBrowser({ viewport: { width: SIZE, height: SIZE } });
try {
  const page = await browser.context.newPage();
  const margin = (SIZE - INSET) / 2;
  await page.setContent(
    `<html><body style="margin:0;background:transparent">` +
      `<div style="position:absolute;left:${margin}px;top:${margin}px;width:${INSET}px;height:${INSET}px">` +
      svg.replace("<svg ", `<svg style="width:100%;height:100%;display:block" `) +
      `</div></body></html>`,
  );
  const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: SIZE, height: SIZE } });
  await writeFile(new URL("../public/app-icon.png", import.meta.url), png);
} finally {
  await browser.close();
}
