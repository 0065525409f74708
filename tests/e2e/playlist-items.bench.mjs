// Benchmark: a playlist of ENTRIES entries listed in the Video playlist tab.
//
// A fake yt-dlp answers the probe with the playlist; a Chromium trace of the
// page is recorded while the answer is listed, while the list is scrolled
// to its end by the wheel and by jumps, and while a search is typed. For
// each it reports the longest task on the page's main thread (goal: none
// over 50 ms), and the time from the page's first reading of the answer to
// the frame that shows the list (goal: under 2 s).
//
//   cd tests/e2e && TESSARY_PROGRAM=$PWD/../../build/bench/dist/tessary-downloader \
//     node playlist-items.bench.mjs [ENTRIES]
//
// The fake tool comes from TESSARY_TEST_TOOLS_DIR, or else from the
// program's own build (its test-tools/ beside dist/).
import fs from "node:fs";
import path from "node:path";
import { PROGRAM, TEST_TOOLS_DIR, installTools, launchApp, makeSandbox, missingProgramReason, waitFor } from "./helpers.mjs";
import { mainThreadTasks } from "./trace.mjs";

const ENTRIES = Number(process.argv[2] ?? 10000);
const LONG_TASK_MS = 50;
const panel = "#panel-video_playlist";
const formatted = new Intl.NumberFormat("en-US").format(ENTRIES);

async function traced(app, action) {
  await app.browser.startTracing(app.page, { categories: ["toplevel", "devtools.timeline"] });
  await action();
  const tasks = mainThreadTasks(await app.browser.stopTracing());
  const walls = tasks.map((t) => t.wall).sort((a, b) => b - a);
  const cpus = tasks.map((t) => t.cpu).sort((a, b) => b - a);
  const over = (list) => list.filter((ms) => ms > LONG_TASK_MS).length;
  return `longest task ${walls[0]?.toFixed(1)} ms wall (${over(walls)} over ${LONG_TASK_MS} ms), `
    + `${cpus[0]?.toFixed(1)} ms CPU (${over(cpus)} over ${LONG_TASK_MS} ms)`;
}

const reason = missingProgramReason();
if (reason) throw new Error(reason);
const toolsDir = TEST_TOOLS_DIR ?? path.resolve(path.dirname(PROGRAM), "..", "test-tools");
const fakeTool = path.join(toolsDir, "fake_tool");
if (!fs.existsSync(fakeTool)) {
  throw new Error(`The fake tool is not built: ${fakeTool} (build the program's preset, or set TESSARY_TEST_TOOLS_DIR)`);
}
const sandbox = makeSandbox();
installTools(sandbox, { "yt-dlp": fakeTool });
const app = await launchApp(sandbox);
try {
  const { page } = app;
  await page.click("#tab-video_playlist");
  const script = path.join(sandbox.root, "playlist");
  fs.writeFileSync(script, `playlist ${ENTRIES} A video title of an ordinary length, number \n`);
  // The bridge parses every frame with JSON.parse: the answer's is the one
  // with "items_cut" in it.
  await page.evaluate((count) => {
    const parse = JSON.parse;
    JSON.parse = function parseNoting(text, ...rest) {
      if (typeof text === "string" && text.includes("\"items_cut\"")) window.answerAt ??= performance.now();
      return parse.call(this, text, ...rest);
    };
    const element = document.querySelector(count);
    new MutationObserver(() => {
      if (window.listDrawnAt === undefined && element.textContent.endsWith(" chosen") && !element.textContent.startsWith("0 of 0")) {
        requestAnimationFrame(() => { window.listDrawnAt ??= performance.now(); });
      }
    }).observe(element, { childList: true, characterData: true, subtree: true });
  }, `${panel} [data-role=items-count]`);
  console.log("list the answer:    " + await traced(app, async () => {
    await page.fill("#video_playlist-url", `http://127.0.0.1:9/?script=${script}`);
    await waitFor(async () => (await page.textContent(`${panel} [data-role=items-count]`)) === `${formatted} of ${formatted} chosen`,
      { timeout: 120000, what: "the list" });
  }));
  const { answerAt, listDrawnAt } = await waitFor(() => page.evaluate(() => window.listDrawnAt
    && { answerAt: window.answerAt, listDrawnAt: window.listDrawnAt }));
  console.log(`answer to list drawn: ${(listDrawnAt - answerAt).toFixed(0)} ms`);
  console.log("wheel to the end:   " + await traced(app, async () => {
    await page.hover(`${panel} [data-role=items-scroll]`);
    for (let i = 0; i < 60; i += 1) await page.mouse.wheel(0, 5000);
  }));
  console.log("jumps:              " + await traced(app, async () => {
    for (let i = 0; i < 20; i += 1) {
      await page.$eval(`${panel} [data-role=items-scroll]`, (box, n) => { box.scrollTop = (n * 7919 * 28) % box.scrollHeight; }, i);
      await page.waitForTimeout(50);
    }
  }));
  console.log("search \"number 12\": " + await traced(app, async () => {
    await page.type(`${panel} [data-role=items-search]`, "number 12");
    await page.waitForFunction((selector) => document.querySelector(selector).textContent.startsWith("111 "),
      `${panel} [data-role=items-matches]`, { polling: "raf" });
  }));
  console.log("None, All:          " + await traced(app, async () => {
    await page.fill(`${panel} [data-role=items-search]`, "");
    await page.click(`${panel} [data-action=items-none]`);
    await page.click(`${panel} [data-action=items-all]`);
  }));
  console.log(`row elements:        ${await page.locator(`${panel} .item-row`).count()}`);
} finally {
  await app.close();
  sandbox.remove();
}
