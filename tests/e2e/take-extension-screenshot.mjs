// Takes docs/screenshot-extension.png: Debian's Chromium under Xvfb with the
// extension loaded and pinned to the toolbar, on a page served from
// 127.0.0.1, its menu open on a link to show "Download with Tessary
// Downloader". The display is captured with ffmpeg's x11grab.
//
//   cd tests/e2e && node take-extension-screenshot.mjs [OUTPUT.png]
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startXvfb } from "./helpers.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const output = path.resolve(process.argv[2] ?? path.join(here, "..", "..", "docs", "screenshot-extension.png"));
const extension = path.resolve(here, "..", "..", "extension");
const SCREEN = { width: 1000, height: 640 };

// Chromium names an unpacked extension by its folder: the SHA-256 of the
// path, its first 32 hex digits written with the letters a to p.
const extensionId = crypto.createHash("sha256").update(extension).digest("hex").slice(0, 32)
  .replace(/[0-9a-f]/g, (digit) => String.fromCharCode(97 + parseInt(digit, 16)));

const PAGE = `<!doctype html><title>Clips of the week</title>
<style>body{font:16px sans-serif;margin:40px}a{display:block;margin:12px 0}</style>
<h1>Clips of the week</h1><a href="https://media.example/watch?v=clip-1">The first clip</a>
<a href="https://media.example/watch?v=clip-2">The second clip</a>`;

const server = http.createServer((request, response) => {
  response.writeHead(200, { "Content-Type": "text/html" });
  response.end(PAGE);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const xvfb = await startXvfb(`${SCREEN.width}x${SCREEN.height}x24`);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-extension-shot-"));
fs.mkdirSync(path.join(profile, "Default"));
fs.writeFileSync(path.join(profile, "Default", "Preferences"),
  JSON.stringify({ extensions: { pinned_extensions: [extensionId] } }));
const env = { ...process.env, DISPLAY: xvfb.display };
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: false,
  env,
  viewport: null,
  args: [`--load-extension=${extension}`, `--disable-extensions-except=${extension}`, "--no-first-run",
    // --test-type: no bar above the page about the resolver switch.
    "--no-default-browser-check", "--password-store=basic", "--test-type",
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-pings",
    `--window-size=${SCREEN.width},${SCREEN.height}`, "--window-position=0,0"],
});
try {
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForTimeout(1500);
  const link = await page.locator("a").first().boundingBox();
  // The page's place on the screen: the window's frame above it.
  const top = await page.evaluate(() => window.outerHeight - window.innerHeight);
  const x = Math.round(link.x + 40);
  const y = Math.round(link.y + link.height / 2 + top);
  execFileSync("/usr/bin/xdotool", ["mousemove", String(x), String(y), "click", "3"], { env });
  await page.waitForTimeout(1500);
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "x11grab", "-video_size", `${SCREEN.width}x${SCREEN.height}`,
    "-i", `${xvfb.display}.0`, "-frames:v", "1", output], { env });
  console.log(`wrote ${output}`);
} finally {
  await context.close();
  xvfb.stop();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
