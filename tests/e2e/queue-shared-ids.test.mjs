// The Images and Profile tabs share their job ids ("image", "profile") with
// the queue's entries of those kinds. Which job a progress record or a
// report under such an id belongs to follows the queue's entries: a running
// entry holds the id, one that waits holds none. The page alone, with the
// program played by the test, which sends the calls the program sends when
// a tab's start takes the id in the gap before the queue's own start: the
// entry is told running, then queued again, and the tab's job runs.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { chromium } from "playwright-core";
import { serveWeb, waitFor } from "./helpers.mjs";

const CHROMIUM = "/usr/bin/chromium";

// The program's end of the bridge: answers what the page asks (nothing
// saved, an empty queue and history, every download may start), records the
// operations it was asked for and the notices' titles, and sends calls.
function standInProgram(socket) {
  const program = { asked: [], notices: [] };
  const answers = {
    list_queue: () => ({ limit: 3, running: 0, queued: 0, paused: 0, entries: [] }),
    list_downloads: () => [],
    get_tools: () => [],
    check_download: () => ({}),
    notify_download: (title) => { program.notices.push(title); },
  };
  socket.onMessage((frame) => {
    const { id, call, args } = JSON.parse(frame);
    program.asked.push(call);
    socket.send(JSON.stringify({ id, result: answers[call]?.(...args) ?? null }));
  });
  // Calls sent in one frame are handled in one task, as a burst of the
  // program's calls may be.
  program.send = (...calls) => socket.send(JSON.stringify(calls.map(([call, ...args]) => ({ call, args }))));
  return program;
}

const summary = (running, queued) => ({ limit: 3, running, queued, paused: 0 });
const entry = (id, kind, status) => ({
  id, kind, tab: kind, address: `https://${kind}.example/${id}`, options: {}, title: "", started: 1,
  status, queued: true, order: 1, job: kind,
});
const progress = (job, percent) => ["update_progress", job, { status: "downloading", percent, speed: 1000, eta: 5 }];
const report = (job, entryId, title) => ["job_report", job, {
  entry: entryId, title, outcome: "saved", words: "Saved 1 file.", files: [], replaced_entry: null,
}];

describe("a job id the tabs share with the queue", { skip: fs.existsSync(CHROMIUM) ? false : `${CHROMIUM} is not installed` }, () => {
  let server;
  let browser;
  let page;
  let program;

  before(async () => {
    server = await serveWeb();
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
  });

  after(async () => {
    await browser?.close();
    server?.close();
  });

  beforeEach(async () => {
    await page?.close();
    page = await browser.newPage();
    // The window is behind another, so a download's end asks for a notice.
    await page.addInitScript(() => { document.hasFocus = () => false; });
    await page.routeWebSocket(/\/bridge/, (socket) => { program = standInProgram(socket); });
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html?token=test`);
    await page.waitForFunction(() => !document.getElementById("panels").inert);
    await waitFor(() => program.asked.includes("list_queue"), { what: "the page to read the queue" });
  });

  const rowOf = (id) => `#queue-list .queue-row[data-entry="${id}"]`;
  const noticesAre = (titles) => waitFor(() => JSON.stringify(program.notices) === JSON.stringify(titles),
    { what: `the notices ${JSON.stringify(titles)}, not ${JSON.stringify(program.notices)}` });

  test("the tab's own job that took the id before the queue's start is the tab's, and the entry's later run its own", async () => {
    await page.click("#tab-image");
    await page.fill("#image-url", "https://image.example/tab");
    await page.click("#panel-image [data-action=download]");
    await waitFor(() => program.asked.includes("start_image_download"), { what: "the tab's start" });

    // The queue told the entry running, the tab's job took the id (its tool
    // already reporting), and the queue's refused start put the entry back.
    program.send(
      ["queue_changed", summary(1, 0), [entry("q1", "image", "running")]],
      progress("image", 40),
      ["queue_changed", summary(0, 1), [entry("q1", "image", "queued")]],
    );
    program.send(progress("image", 60), ["update_progress", "image", { status: "finished" }],
      report("image", "tab-job", "Tab pictures"));
    await page.waitForSelector("#panel-image[data-state=finished]");
    await noticesAre(["Tab pictures"]);

    // The tab's job has ended: the entry runs under the id, with none of the
    // tab's figures, and the progress under it is its own.
    program.send(["queue_changed", summary(1, 0), [entry("q1", "image", "running")]]);
    await page.waitForSelector(`${rowOf("q1")}[data-state=running]`, { state: "attached" });
    assert.equal(await page.textContent(`${rowOf("q1")} .queue-figures`), "");
    program.send(progress("image", 25));
    await page.waitForFunction((row) => document.querySelector(`${row} .queue-figures`)?.textContent.startsWith("25.0%"),
      rowOf("q1"));

    // Its end gives no notice of its own: the queue gives one when it runs
    // dry. The next tab job's does, and comes right after the tab's first.
    program.send(["update_progress", "image", { status: "finished" }], report("image", "q1", "Queued pictures"),
      ["queue_changed", summary(0, 0), [{ ...entry("q1", "image", "finished"), ended: 2 }]]);
    program.send(report("image", "tab-job-2", "More tab pictures"));
    await noticesAre(["Tab pictures", "More tab pictures"]);
  });

  // The program sends a job's report before the change that ends its entry,
  // but another change may carry the ended entry first.
  for (const reportFirst of [true, false]) {
    test(`an entry's own report, ${reportFirst ? "before" : "after"} the change that ends it, gives no notice`, async () => {
      const ended = ["queue_changed", summary(0, 0), [{ ...entry("q2", "profile", "finished"), ended: 2 }]];
      const own = report("profile", "q2", "Queued profile");
      program.send(["queue_changed", summary(1, 0), [entry("q2", "profile", "running")]]);
      program.send(...(reportFirst ? [own, ended] : [ended, own]));
      program.send(report("profile", "tab-job", "Tab profile"));
      await noticesAre(["Tab profile"]);
    });
  }
});
