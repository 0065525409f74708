// Benchmark: opening the Downloads panel on a full history, and searching it.
//
// Writes a history of ENTRIES entries (the most the program keeps) with long
// titles, addresses and file paths, starts the real program on it, and
// records a Chromium trace of the page while the panel opens and shows its
// first rows, then while a search is typed. Reports the longest task on the
// page's main thread for each (goal: none over 50 ms) and how long the panel
// took to show its first rows and to read the whole history.
//
//   cd tests/e2e && TESSARY_PROGRAM=../../build/bench/dist/tessary-downloader \
//     node downloads-panel.bench.mjs [ENTRIES]
import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox, missingProgramReason } from "./helpers.mjs";
import { longestTaskBreakdown, mainThreadTasks } from "./trace.mjs";

const ENTRIES = Number(process.argv[2] ?? 5000);
const LONG_TASK_MS = 50;

function writeHistory(sandbox) {
  const lines = [];
  const longWords = "a rather long title of the kind video sites give their uploads ".repeat(4);
  const started = Date.UTC(2026, 0, 1);
  for (let i = 0; i < ENTRIES; i += 1) {
    const title = `Entry ${i} - ${longWords}`.trim();
    const file = `/home/user/Downloads/Videos/${title} - [1080p].mp4`;
    lines.push(JSON.stringify({
      id: `bench${String(i).padStart(6, "0")}`,
      kind: "video",
      tab: "video",
      address: `https://video.example/watch?v=${i}&list=${"x".repeat(60)}`,
      options: { save_path: "/home/user/Downloads/Videos", resolution: "1080", video_format: "mp4" },
      title,
      started: started + i * 60000,
      ended: started + i * 60000 + 30000,
      status: "finished",
      report: {
        title, files: [file], files_not_listed: 0, already_downloaded: false, items: null, error: "",
        status: "finished", cancel_requested: false, outcome: "saved", words: `Saved ${path.basename(file)}`,
        bytes: 12345678 + i,
      },
    }));
  }
  const folder = path.join(sandbox.appData, "TessaryDownloader");
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "downloads.jsonl"), `${lines.join("\n")}\n`);
  return fs.statSync(path.join(folder, "downloads.jsonl")).size;
}

async function traced(app, action) {
  await app.browser.startTracing(app.page, { categories: ["toplevel", "devtools.timeline"] });
  const started = Date.now();
  await action();
  const took = Date.now() - started;
  const trace = await app.browser.stopTracing();
  const tasks = mainThreadTasks(trace);
  if (process.env.BENCH_BREAKDOWN) console.log(longestTaskBreakdown(trace));
  const walls = tasks.map((t) => t.wall).sort((a, b) => b - a);
  const cpus = tasks.map((t) => t.cpu).sort((a, b) => b - a);
  const over = (list) => list.filter((ms) => ms > LONG_TASK_MS).length;
  return `${took} ms; longest task ${walls[0]?.toFixed(1)} ms wall (${over(walls)} over ${LONG_TASK_MS} ms), `
    + `${cpus[0]?.toFixed(1)} ms CPU (${over(cpus)} over ${LONG_TASK_MS} ms)`;
}

const reason = missingProgramReason();
if (reason) throw new Error(reason);
const sandbox = makeSandbox();
const bytes = writeHistory(sandbox);
const app = await launchApp(sandbox);
try {
  const { page } = app;
  console.log(`history:              ${ENTRIES} entries, ${(bytes / 1e6).toFixed(1)} MB`);
  let firstRows = 0;
  console.log("open, all read:       " + await traced(app, async () => {
    const started = Date.now();
    await page.click("#downloads-open");
    await page.waitForSelector("#downloads-list li", { polling: "raf" });
    firstRows = Date.now() - started;
    await page.waitForSelector("#downloads-dialog[data-state=ready]", { timeout: 300000 });
  }));
  console.log(`first rows shown:     ${firstRows} ms`);
  console.log("search \"entry 4999\":  " + await traced(app, async () => {
    await page.type("#downloads-search", "entry 4999");
    await page.waitForFunction(() => document.getElementById("downloads-count").textContent.startsWith("1 of"),
      null, { polling: "raf" });
  }));
  await page.fill("#downloads-search", "");
  console.log("scroll to the end:    " + await traced(app, async () => {
    for (let i = 0; i < 20; i += 1) {
      await page.evaluate(() => { const s = document.querySelector(".downloads-scroll"); s.scrollTop = s.scrollHeight; });
      await page.waitForTimeout(50);
    }
  }));
  console.log(`rows in the list:     ${await page.$$eval("#downloads-list li", (rows) => rows.length)}`);
  console.log("close and reopen:     " + await traced(app, async () => {
    await page.click("#downloads-close");
    await page.click("#downloads-open");
    await page.waitForSelector("#downloads-list li");
  }));
} finally {
  await app.close();
  sandbox.remove();
}
