// Benchmark: how smooth the window stays while a tool floods the log.
//
// Runs the real program with a stand-in yt-dlp that prints LINES lines as fast
// as it can, starts a download in the video tab, and records a Chromium trace
// of the page until the last line is shown. Does so twice: with plain lines,
// and with every other line a "[download]" percentage line, which the program
// also sends as a progress record. Reports for each the longest task on the
// page's main thread (goal: none over 50 ms) and how many went over 50 ms,
// both in wall time and in the main thread's own CPU time (wall time also
// counts the time the thread waited for a core on a busy machine), and how
// long the page took to show everything.
//
//   cd tests/e2e && TESSARY_PROGRAM=../../build/bench/dist/tessary-downloader \
//     node page-log.bench.mjs [LINES] [plain|progress]
import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox, missingProgramReason } from "./helpers.mjs";
import { mainThreadTasks } from "./trace.mjs";

const LINES = Number(process.argv[2] ?? 100000);
const FLOODS = process.argv[3] ? [process.argv[3]] : ["plain", "progress"];
const LONG_TASK_MS = 50;

// The last line is a plain one in both floods, so that it can be looked for.
const TOOL_OUTPUT = {
  plain: `seq 1 ${LINES} | sed 's/.*/[debug] bench line & of ${LINES}: words to give it a usual length/'`,
  progress: `seq 1 ${LINES} | awk '{
  if ($1 % 2) printf "[download] %5.1f%% of   57.62MiB at   14.09MiB/s ETA 00:%02d\\n", $1 * 100 / ${LINES}, (${LINES} - $1) * 60 / ${LINES}
  else print "[debug] bench line " $1 " of ${LINES}: words to give it a usual length"
}'`,
};

function writeFloodingTool(sandbox, flood) {
  fs.mkdirSync(sandbox.toolDir, { recursive: true });
  const script = `#!/bin/sh\n${TOOL_OUTPUT[flood]}\n`;
  fs.writeFileSync(path.join(sandbox.toolDir, "yt-dlp"), script, { mode: 0o755 });
}

async function measure(flood) {
  const sandbox = makeSandbox();
  writeFloodingTool(sandbox, flood);
  const app = await launchApp(sandbox);
  try {
    const { page, browser } = app;
    await page.click("#tab-video");
    await page.fill("#video-url", "http://127.0.0.1:9/flood");
    await page.fill("#video-save_path", sandbox.downloads);
    await browser.startTracing(page, { categories: ["toplevel", "devtools.timeline"] });
    const started = Date.now();
    await page.press("#video-url", "Enter");
    await page.waitForFunction((lines) => document.getElementById("log").textContent
      .includes(`bench line ${lines} of`), LINES, { timeout: 300000, polling: 250 });
    const shownAfter = Date.now() - started;
    const tasks = mainThreadTasks(await browser.stopTracing());
    const kept = await page.evaluate(() => document.getElementById("log").textContent.split("\n").length - 1);
    await page.waitForSelector("#panel-video[data-state=finished]", { timeout: 60000 });
    const percent = await page.textContent("#panel-video [data-role=percent]");

    const walls = tasks.map((t) => t.wall).sort((a, b) => b - a);
    const cpus = tasks.map((t) => t.cpu).sort((a, b) => b - a);
    const over = (list) => list.filter((ms) => ms > LONG_TASK_MS).length;
    console.log(`flood:                     ${flood}`);
    console.log(`lines sent:                ${LINES}`);
    console.log(`all shown after:           ${shownAfter} ms (${Math.round(LINES / (shownAfter / 1000))} lines/s)`);
    console.log(`main-thread tasks:         ${tasks.length}`);
    console.log(`longest task, wall:        ${walls[0]?.toFixed(1)} ms (${over(walls)} over ${LONG_TASK_MS} ms)`);
    console.log(`longest task, CPU:         ${cpus[0]?.toFixed(1)} ms (${over(cpus)} over ${LONG_TASK_MS} ms)`);
    console.log(`five longest, wall:        ${walls.slice(0, 5).map((t) => t.toFixed(1)).join(", ")} ms`);
    // What the page's work costs, whatever else the machine runs meanwhile.
    console.log(`main thread's CPU in all:  ${Math.round(cpus.reduce((sum, ms) => sum + ms, 0))} ms`);
    console.log(`lines kept in the page:    ${kept}`);
    console.log(`percent shown at the end:  ${percent}`);
    console.log("");
  } finally {
    await app.close();
    sandbox.remove();
  }
}

const reason = missingProgramReason();
if (reason) throw new Error(reason);
for (const flood of FLOODS) await measure(flood);
