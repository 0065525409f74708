// Benchmark: the page with a queue of ENTRIES downloads.
//
// Measures the page alone: web/ is served from a local server and the
// program's end of the bridge is played by this script (Playwright's
// WebSocket routing), which holds a queue of ENTRIES entries, answers the
// queue operations and sends queue_changed and update_progress as the
// program does. Records a Chromium trace of the page while it starts on
// that queue, while the Downloads panel opens, while the running entries
// report progress as fast as a tool can and the queue moves on, and while a
// paste of ENTRIES more addresses is queued. Reports the longest task on
// the page's main thread for each (goal: none over 50 ms).
//
//   cd tests/e2e && node queue-panel.bench.mjs [ENTRIES]
import { chromium } from "playwright-core";
import { serveWeb } from "./helpers.mjs";
import { longestTaskBreakdown, mainThreadTasks } from "./trace.mjs";

const ENTRIES = Number(process.argv[2] ?? 1000);
const LIMIT = 3;
const LONG_TASK_MS = 50;

// The program's queue as far as the page sees it.
class QueueStandIn {
  entries = new Map();
  nextOrder = 1;
  nextJob = 1;
  limit = LIMIT;

  add(url) {
    const id = `q${String(this.nextOrder).padStart(6, "0")}`;
    const entry = {
      id, kind: "video", tab: "video", address: url, options: { save_path: "/home/user/Videos" },
      title: "", started: Date.now(), status: "queued", queued: true, order: this.nextOrder++,
    };
    this.entries.set(id, entry);
    return entry;
  }

  summary() {
    const count = (status) => [...this.entries.values()].filter((e) => e.status === status).length;
    return { limit: this.limit, running: count("running"), queued: count("queued"), paused: count("paused") };
  }

  // Starts what the limit allows; the entries that changed.
  startMore() {
    const changed = [];
    const waiting = [...this.entries.values()].filter((e) => e.status === "queued").sort((a, b) => a.order - b.order);
    while (this.summary().running < this.limit && waiting.length > 0) {
      const entry = waiting.shift();
      Object.assign(entry, { status: "running", job: `video#${this.nextJob++}` });
      changed.push(entry);
    }
    return changed;
  }

  finish(entry) {
    this.entries.delete(entry.id);
    return { ...entry, status: "finished", ended: Date.now(), report: { outcome: "saved", words: "Saved" } };
  }

  running() {
    return [...this.entries.values()].filter((e) => e.status === "running");
  }

  ordered() {
    return [...this.entries.values()].sort((a, b) => (b.status === "running") - (a.status === "running") || a.order - b.order);
  }
}

function hostStandIn(socket, queue) {
  const send = (message) => socket.send(JSON.stringify(message));
  const call = (name, ...args) => send({ call: name, args });
  const answers = {
    load_settings: () => ({ video: { save_path: "/home/user/Videos" } }),
    list_queue: () => ({ ...queue.summary(), entries: queue.ordered() }),
    list_downloads: () => [],
    get_tools: () => [],
    tools_status: () => ({}),
    tool_versions: () => ({}),
    enqueue_many: (kind, urls) => {
      const added = urls.map((url) => queue.add(url));
      const started = queue.startMore();
      setTimeout(() => call("queue_changed", queue.summary(), [...added, ...started]), 0);
      return { added: added.map((e) => e.id), refused: [] };
    },
  };
  socket.onMessage((frame) => {
    const { id, call: name, args } = JSON.parse(frame);
    const answer = answers[name];
    send({ id, result: answer ? answer(...args) : null });
  });
  return { call };
}

async function traced(browser, page, action) {
  await browser.startTracing(page, { categories: ["toplevel", "devtools.timeline"] });
  const started = Date.now();
  await action();
  const took = Date.now() - started;
  const trace = await browser.stopTracing();
  if (process.env.BENCH_BREAKDOWN) console.log(longestTaskBreakdown(trace));
  const tasks = mainThreadTasks(trace);
  const walls = tasks.map((t) => t.wall).sort((a, b) => b - a);
  const cpus = tasks.map((t) => t.cpu).sort((a, b) => b - a);
  const over = (list) => list.filter((ms) => ms > LONG_TASK_MS).length;
  return `${took} ms; longest task ${walls[0]?.toFixed(1)} ms wall (${over(walls)} over ${LONG_TASK_MS} ms), `
    + `${cpus[0]?.toFixed(1)} ms CPU (${over(cpus)} over ${LONG_TASK_MS} ms)`;
}

const server = await serveWeb();
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const page = await browser.newPage();
  const queue = new QueueStandIn();
  for (let i = 0; i < ENTRIES; i += 1) queue.add(`https://video.example/watch?v=${i}&list=${"x".repeat(60)}`);
  queue.startMore();
  let host = null;
  await page.routeWebSocket(/\/bridge/, (socket) => { host = hostStandIn(socket, queue); });
  const base = `http://127.0.0.1:${server.address().port}`;

  console.log(`queue:                ${ENTRIES} entries, ${LIMIT} at once`);
  console.log("start on the queue:   " + await traced(browser, page, async () => {
    await page.goto(`${base}/index.html?token=bench`);
    await page.waitForFunction((rows) => document.querySelectorAll("#queue-list li").length === rows,
      Math.min(ENTRIES, 50), { polling: "raf", timeout: 60000 });
  }));
  console.log("open the panel:       " + await traced(browser, page, async () => {
    await page.click("#downloads-open");
    await page.waitForSelector("#queue-list:not([hidden])");
    await page.waitForTimeout(300);
  }));
  // Progress records as fast as the bridge brings them (a thousand a
  // second across the running jobs), and an entry ending every 100 ms.
  console.log("progress and ends:    " + await traced(browser, page, async () => {
    const until = Date.now() + 3000;
    let step = 0;
    while (Date.now() < until) {
      for (const entry of queue.running()) {
        host.call("update_progress", entry.job, { status: "downloading", percent: (step % 100), speed: 1e6 + step, eta: 9 });
      }
      step += 1;
      if (step % 100 === 0) {
        const ended = queue.finish(queue.running()[0]);
        host.call("queue_changed", queue.summary(), [ended, ...queue.startMore()]);
      }
      if (step % 3 === 0) await new Promise((resolve) => setTimeout(resolve, 1));
    }
    await page.waitForTimeout(200);
  }));
  const moreAddresses = Array.from({ length: ENTRIES }, (_, i) => `https://more.example/watch?v=${i}`).join("\n");
  const queuedAfterPaste = queue.summary().queued + ENTRIES;
  console.log(`paste ${ENTRIES} more:     ` + await traced(browser, page, async () => {
    await page.click("#downloads-close");
    await page.$eval("#video-url", (element, text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, moreAddresses);
    await page.click("#enqueue-go");
    await page.waitForFunction((count) => document.getElementById("downloads-open-count").textContent.endsWith(`${count} queued`),
      queuedAfterPaste, { polling: "raf", timeout: 60000 });
  }));
  console.log("scroll to the end:    " + await traced(browser, page, async () => {
    await page.click("#downloads-open");
    for (let i = 0; i < 20; i += 1) {
      await page.evaluate(() => { const s = document.querySelector(".downloads-scroll"); s.scrollTop = s.scrollHeight; });
      await page.waitForTimeout(50);
    }
  }));
  console.log(`rows in the queue:    ${await page.$$eval("#queue-list li", (rows) => rows.length)}`);
  console.log(`header:               ${await page.textContent("#downloads-open-count")}`);
} finally {
  await browser.close();
  server.close();
}
