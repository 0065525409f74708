// Benchmark: from the program's start to its page's `load`, beside the floor
// Chromium sets for it in the same run: the same browser with the same
// switches (those the program gave its window, read from the window's
// command line) opening a blank page served from 127.0.0.1. Runs alternate,
// first headless and then in a window on a virtual display of our own.
//
//   cd tests/e2e && TESSARY_PROGRAM=$PWD/../../build/bench/dist/tessary-downloader \
//     node page-load.bench.mjs [RUNS=5]
//
// For each run: start to `load`, split into the time until the browser
// begins to navigate (`performance.timeOrigin`) and the navigation's own
// time to its `load` event; then the medians and their ratio (goal: the
// program within 1.15x of the floor). Connecting to the browser is done the
// same way for both, after the start, through its debugging port.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { chromium } from "playwright-core";
import { freePort, launchApp, makeSandbox, missingProgramReason, startXvfb, waitFor } from "./helpers.mjs";

const RUNS = Number(process.argv[2] ?? 5);
const HEADLESS_FLAGS = "--headless=new --no-sandbox --disable-gpu";

// Epoch milliseconds of the page's navigation start and of its load event.
async function loadTimes(page) {
  await page.waitForFunction(() => document.readyState === "complete");
  return page.evaluate(() => {
    const [navigation] = performance.getEntriesByType("navigation");
    return { navigatedAt: performance.timeOrigin, pageAt: performance.timeOrigin + navigation.responseEnd,
      loadAt: performance.timeOrigin + navigation.loadEventStart };
  });
}

// The window's browser: its program and arguments, read from /proc.
function windowCommandLine(root) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let argv;
    try {
      argv = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").filter(Boolean);
    } catch {
      continue;
    }
    if (argv.some((a) => a.startsWith("--app=")) && argv.some((a) => a.startsWith("--user-data-dir=") && a.includes(root))) {
      return argv;
    }
  }
  throw new Error("The window's browser was not found");
}

async function connectWhenUp(port) {
  return waitFor(() => Promise.race([
    chromium.connectOverCDP(`http://127.0.0.1:${port}`).catch(() => null),
    new Promise((resolve) => setTimeout(() => resolve(null), 5000)),
  ]), { timeout: 20000, interval: 200, what: "the browser's debugging port" });
}

async function programRun(env, displayFlags) {
  const sandbox = makeSandbox();
  const startedAt = Date.now();
  const app = await launchApp(sandbox, { env, displayFlags });
  try {
    const times = await loadTimes(app.page);
    return { ...times, startedAt, argv: windowCommandLine(sandbox.root) };
  } finally {
    await app.close();
    sandbox.remove();
  }
}

async function floorRun(argv, blankUrl, env) {
  const sandbox = makeSandbox();
  const port = await freePort();
  const [program, ...rest] = argv;
  const args = rest.map((a) => {
    if (a.startsWith("--app=")) return `--app=${blankUrl}`;
    if (a.startsWith("--user-data-dir=")) return `--user-data-dir=${path.join(sandbox.root, "profile")}`;
    if (a.startsWith("--remote-debugging-port=")) return `--remote-debugging-port=${port}`;
    return a;
  });
  const startedAt = Date.now();
  const browser = spawn(program, args, { env: { ...process.env, HOME: sandbox.home, ...env }, stdio: "ignore" });
  const exited = new Promise((resolve) => browser.on("exit", resolve));
  let connection;
  try {
    connection = await connectWhenUp(port);
    const page = await waitFor(() => connection.contexts().flatMap((c) => c.pages()).find((p) => p.url() === blankUrl),
      { what: "the blank page" });
    return { ...await loadTimes(page), startedAt };
  } finally {
    await connection?.newBrowserCDPSession().then((s) => s.send("Browser.close")).catch(() => {});
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 10000))]);
    browser.kill("SIGKILL");
    sandbox.remove();
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];
const spans = (run) => ({ total: run.loadAt - run.startedAt, toNavigation: run.navigatedAt - run.startedAt,
  navigation: run.loadAt - run.navigatedAt, page: run.pageAt - run.navigatedAt });

async function measure(label, env, displayFlags, blankUrl) {
  const program = [];
  const floor = [];
  for (let i = 0; i < RUNS; i += 1) {
    const run = await programRun(env, displayFlags);
    program.push(spans(run));
    floor.push(spans(await floorRun(run.argv, blankUrl, env)));
    const [p, f] = [program.at(-1), floor.at(-1)];
    console.log(`${label} run ${i + 1}: program ${p.total.toFixed(0)} ms (${p.toNavigation.toFixed(0)} + ${p.navigation.toFixed(0)}, page read after ${p.page.toFixed(0)}), `
      + `floor ${f.total.toFixed(0)} ms (${f.toNavigation.toFixed(0)} + ${f.navigation.toFixed(0)}, page read after ${f.page.toFixed(0)})`);
  }
  const [p, f] = [median(program.map((s) => s.total)), median(floor.map((s) => s.total))];
  console.log(`${label}: start to load, median of ${RUNS}: program ${p.toFixed(0)} ms `
    + `(to navigation ${median(program.map((s) => s.toNavigation)).toFixed(0)}, navigation ${median(program.map((s) => s.navigation)).toFixed(0)}), `
    + `floor ${f.toFixed(0)} ms (to navigation ${median(floor.map((s) => s.toNavigation)).toFixed(0)}, `
    + `navigation ${median(floor.map((s) => s.navigation)).toFixed(0)}): ${(p / f).toFixed(2)}x`);
}

const reason = missingProgramReason();
if (reason) throw new Error(reason);
const blank = http.createServer((request, response) => {
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  response.end("<!doctype html><title>blank</title>");
});
await new Promise((resolve) => blank.listen(0, "127.0.0.1", resolve));
const blankUrl = `http://127.0.0.1:${blank.address().port}/blank.html`;
try {
  await measure("headless", {}, HEADLESS_FLAGS, blankUrl);
  const xvfb = await startXvfb();
  try {
    await measure("window", { DISPLAY: xvfb.display }, "", blankUrl);
  } finally {
    xvfb.stop();
  }
} finally {
  blank.close();
}
