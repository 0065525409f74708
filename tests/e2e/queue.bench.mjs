// Benchmark: the real program running a queue of ENTRIES downloads, each of
// whose tools prints LINES lines.
//
// The tool folder holds a stand-in yt-dlp (a shell script) that prints LINES
// lines as fast as it can, every other one a "[download]" percentage line,
// and ends. ENTRIES addresses are pasted into the video tab and queued
// through the window's own dialog, as a user would, and the queue runs them
// all, LIMIT at once (the setting, written before the start; 3 is the
// program's default). Meanwhile the host process's resident memory (VmRSS)
// and threads are sampled from /proc every 250 ms, and a Chromium trace of
// the page is recorded. Prints the host's memory at the start, its peak and
// at the end (goal: flat, under 40 MB), the CPU time it spent (utime +
// stime), and the longest task on the page's main thread (goal: none over
// 50 ms), in wall and in CPU time. Last, the program is started again on
// the history the run left, and its memory printed.
//
//   cd tests/e2e && TESSARY_PROGRAM=../../build/bench/dist/tessary-downloader \
//     node queue.bench.mjs [ENTRIES [LINES [LIMIT]]]
import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox, missingProgramReason } from "./helpers.mjs";
import { longestTaskBreakdown, mainThreadTasks } from "./trace.mjs";

const ENTRIES = Number(process.argv[2] ?? 1000);
const LINES = Number(process.argv[3] ?? 1000);
const LIMIT = Number(process.argv[4] ?? 3);
const LONG_TASK_MS = 50;
const SAMPLE_MS = 250;
// What each event holds is only traced when it is asked for: a trace of the
// whole run would be large.
const TRACE_CATEGORIES = process.env.BENCH_BREAKDOWN ? ["toplevel", "devtools.timeline"] : ["toplevel"];
const TICKS_PER_SECOND = 100;   // USER_HZ on Linux

function writeTool(sandbox) {
  fs.mkdirSync(sandbox.toolDir, { recursive: true });
  const script = `#!/bin/sh
case "$*" in *--version*) echo 2024.04.09; exit 0 ;; esac
seq 1 ${LINES} | awk '{
  if ($1 % 2) printf "[download] %5.1f%% of   57.62MiB at   14.09MiB/s ETA 00:%02d\\n", $1 * 100 / ${LINES}, (${LINES} - $1) * 60 / ${LINES}
  else print "[debug] bench line " $1 " of ${LINES}: words to give it a usual length"
}'
`;
  fs.writeFileSync(path.join(sandbox.toolDir, "yt-dlp"), script, { mode: 0o755 });
}

function writeLimit(sandbox) {
  fs.mkdirSync(path.dirname(sandbox.settingsFile), { recursive: true });
  fs.writeFileSync(sandbox.settingsFile, JSON.stringify({ queue: { limit: LIMIT } }));
}

// {rss (KiB), threads, cpu (s)} of a process, or null once it has ended.
function sample(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return {
      rss: Number(status.match(/^VmRSS:\s+(\d+)/m)[1]),
      threads: Number(status.match(/^Threads:\s+(\d+)/m)[1]),
      // utime and stime are the 14th and 15th fields of stat.
      cpu: (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND,
    };
  } catch {
    return null;
  }
}

// The longest main-thread tasks of a trace, in wall and in CPU time, and
// the main thread's CPU time in all.
function longestTasks(trace) {
  const tasks = mainThreadTasks(trace);
  const walls = tasks.map((t) => t.wall).sort((a, b) => b - a);
  const cpus = tasks.map((t) => t.cpu).sort((a, b) => b - a);
  const over = (list) => list.filter((ms) => ms > LONG_TASK_MS).length;
  const pageCpu = cpus.reduce((sum, ms) => sum + ms, 0);
  return `longest task ${walls[0]?.toFixed(1)} ms wall (${over(walls)} over ${LONG_TASK_MS} ms), `
    + `${cpus[0]?.toFixed(1)} ms CPU (${over(cpus)} over ${LONG_TASK_MS} ms); main thread's CPU in all ${(pageCpu / 1000).toFixed(2)} s`
    + (process.env.BENCH_BREAKDOWN ? `\n${longestTaskBreakdown(trace)}` : "");
}

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

// Counts of the history's entries by status.
function historyStatuses(sandbox) {
  const file = path.join(sandbox.appData, "TessaryDownloader", "downloads.jsonl");
  const counts = {};
  if (!fs.existsSync(file)) return counts;
  const last = new Map();
  for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    try {
      const record = JSON.parse(line);
      if (record.id) last.set(record.id, { ...last.get(record.id), ...record });
    } catch {
      // an empty last line
    }
  }
  for (const entry of last.values()) counts[entry.status] = (counts[entry.status] ?? 0) + 1;
  return counts;
}

async function main() {
  const reason = missingProgramReason();
  if (reason) throw new Error(reason);
  const sandbox = makeSandbox();
  writeTool(sandbox);
  writeLimit(sandbox);
  let app = await launchApp(sandbox);
  try {
    const { page, browser } = app;
    const pid = app.host.pid;
    await page.click("#tab-video");
    await page.fill("#video-save_path", sandbox.downloads);
    await page.waitForTimeout(1000);
    const start = sample(pid);

    const samples = [];
    const timer = setInterval(() => {
      const now = sample(pid);
      if (now) samples.push({ at: Date.now(), ...now });
    }, SAMPLE_MS);

    await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    const began = Date.now();
    const addresses = Array.from({ length: ENTRIES }, (_, i) => `http://127.0.0.1:9/bench/${i + 1}`).join("\n");
    await page.$eval("#video-url", (element, text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, addresses);
    await page.click("#enqueue-go");
    await page.waitForFunction(() => /queued/.test(document.getElementById("downloads-open-count").textContent),
      null, { timeout: 60000 });
    const queuedAfter = Date.now() - began;
    const queueing = await browser.stopTracing();
    await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    let mostRunning = 0;
    // The header empties when nothing runs or waits any more.
    for (;;) {
      const words = await page.textContent("#downloads-open-count");
      mostRunning = Math.max(mostRunning, Number(words.match(/(\d+) running/)?.[1] ?? 0));
      if (words.trim() === "") break;
      if (Date.now() - began > 30 * 60 * 1000) throw new Error(`the queue did not run dry: ${words}`);
      await page.waitForTimeout(500);
    }
    const ranFor = Date.now() - began;
    const running = await browser.stopTracing();
    const atDry = sample(pid);
    if (process.env.BENCH_SMAPS) fs.writeFileSync(process.env.BENCH_SMAPS, fs.readFileSync(`/proc/${pid}/smaps`));
    await page.waitForTimeout(5000);
    clearInterval(timer);
    const end = sample(pid);

    const peak = samples.reduce((most, s) => (s.rss > most.rss ? s : most), start);
    // The memory at each tenth of the run, to see whether it is flat.
    const during = samples.filter((s) => s.at - began <= ranFor);
    const tenths = Array.from({ length: 10 }, (_, i) => during[Math.floor((during.length - 1) * (i + 1) / 10)])
      .filter(Boolean).map((s) => (s.rss / 1024).toFixed(1));

    console.log(`queue:                ${ENTRIES} entries of ${LINES} lines, ${LIMIT} at once (most seen running: ${mostRunning})`);
    console.log(`all queued after:     ${(queuedAfter / 1000).toFixed(1)} s; queue dry after ${(ranFor / 1000).toFixed(1)} s`);
    console.log(`history:              ${JSON.stringify(historyStatuses(sandbox))}`);
    console.log(`host memory (VmRSS):  start ${mib(start.rss)} (${start.threads} threads), peak ${mib(peak.rss)} `
      + `(${peak.threads} threads, at ${((peak.at - began) / 1000).toFixed(1)} s), at the end ${mib(atDry.rss)}, `
      + `5 s later ${mib(end.rss)} (${end.threads} threads)`);
    console.log(`host memory by tenth: ${tenths.join(" ")} MiB`);
    console.log(`host CPU time:        ${(atDry.cpu - start.cpu).toFixed(2)} s during the run `
      + `(${((atDry.cpu - start.cpu) * 1e6 / (ENTRIES * LINES)).toFixed(2)} µs a line), ${end.cpu.toFixed(2)} s in all`);
    console.log(`page, queueing:       ${longestTasks(queueing)}`);
    console.log(`page, queue running:  ${longestTasks(running)}`);

    // The same history read at a new start: what of the memory the entries
    // themselves hold.
    await app.close();
    app = await launchApp(sandbox);
    await app.page.waitForTimeout(2000);
    const restarted = sample(app.host.pid);
    console.log(`restarted on it:      ${mib(restarted.rss)} (${restarted.threads} threads)`);
  } finally {
    await app.close();
    sandbox.remove();
  }
}

await main();
