// Many addresses at once: pasted into a tab they are offered for the queue
// (duplicates skipped), the Downloads panel shows the queue in run order
// with the limit of downloads at once honoured, an entry pauses and
// resumes, the header counts, and the entries end up in the history. A list
// file is read in the page and refused in words when it is no text. Behind
// another window, the queue's end is one notice. The real program and
// yt-dlp against a local server that holds each download until the test
// lets it go.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  launchApp, makeClip, missingProgramReason, paste, readSettings, startSandboxed, startSessionBus, startXvfb,
  stopSandboxed, waitFor,
} from "./helpers.mjs";

// Two one-second clips, one.mp4 and two.mp4.
function makeTwoClips(mediaDir) {
  makeClip(path.join(mediaDir, "one.mp4"), { seconds: 1 });
  fs.copyFileSync(path.join(mediaDir, "one.mp4"), path.join(mediaDir, "two.mp4"));
}

// Requests the media server keeps waiting until the test lets them go.
function heldRequests(pathnames) {
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  return { hold: (pathname) => (pathnames.includes(pathname) ? gate : null), releaseAll: () => release() };
}

describe("the download queue", { skip: missingProgramReason() ?? false }, () => {
  let sandbox;
  let media;
  let app;
  const held = heldRequests(["/one.mp4", "/two.mp4"]);

  before(async () => {
    ({ sandbox, media, app } = await startSandboxed({ makeMedia: makeTwoClips, hold: held.hold }));
    await app.page.fill("#video-save_path", path.join(sandbox.downloads, "queued"));
  });

  after(async () => {
    held.releaseAll();
    await stopSandboxed({ app, media, sandbox });
  });

  test("one address pasted goes into the field as always; a list file that is no text is refused in words", async () => {
    const { page } = app;
    assert.equal(await paste(page, "#video-url", "https://one.example/video"), true);
    assert.equal(await page.isVisible("#enqueue-dialog"), false);

    const listFile = path.join(sandbox.root, "list.bin");
    fs.writeFileSync(listFile, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]));
    const [chooser] = await Promise.all([
      page.waitForEvent("filechooser"),
      page.click("#panel-video [data-action=import-list]"),
    ]);
    await chooser.setFiles(listFile);
    await page.waitForFunction(() => document.querySelector("#panel-video [data-role=message]").textContent
      === "Could not import the list: This file is not a text list of addresses.");
  });

  test("pasted addresses are queued, run as many at once as the limit allows, pause, resume and end in the history", async () => {
    const { page } = app;
    const one = media.url("/one.mp4");
    const two = media.url("/two.mp4");
    const rowState = (url) => page.$eval("#queue-list", (list, address) => [...list.children]
      .find((row) => row.querySelector(".download-title").title.endsWith(address))?.dataset.state ?? null, url);
    const badge = () => page.textContent("#downloads-open-count");

    // One at a time, so that the second waits while the first is held.
    await page.click("#downloads-open");
    await page.waitForSelector("#queue-limit");
    await page.fill("#queue-limit", "1");
    await page.dispatchEvent("#queue-limit", "change");
    await waitFor(() => readSettings(sandbox)?.queue?.limit === 1, { what: "the limit in the settings" });
    await page.click("#downloads-close");

    assert.equal(await paste(page, "#video-url", `${one}\n${two}  ${one}\n`), false, "the page takes the paste");
    await page.waitForSelector("#enqueue-dialog[open]");
    assert.match(await page.textContent("#enqueue-words"), /^3 addresses found\. .*Video tab's options/);
    assert.deepEqual(await page.$$eval("#enqueue-duplicate-list li", (items) => items.map((i) => i.textContent)), [one]);
    assert.equal(await page.textContent("#enqueue-go"), "Queue 2 downloads");
    await page.uncheck("#enqueue-skip");
    assert.equal(await page.textContent("#enqueue-go"), "Queue 3 downloads");
    await page.check("#enqueue-skip");
    await page.click("#enqueue-go");
    // The dialog closes once all are queued; it stays open to tell a refusal.
    await page.waitForFunction(() => !document.getElementById("enqueue-dialog").open
      || /not queued/.test(document.getElementById("enqueue-result").textContent), null, { timeout: 30000 });
    assert.equal(await page.textContent("#enqueue-result"), "");

    // The header's button counts with the panel closed.
    await page.waitForFunction(() => document.getElementById("downloads-open-count").textContent === "1 running, 1 queued",
      null, { timeout: 30000 });
    await page.click("#downloads-open");
    await page.waitForSelector("#queue-list:not([hidden])");
    assert.equal(await page.textContent("#queue-summary"), "1 running, 1 queued");
    assert.deepEqual([await rowState(one), await rowState(two)], ["running", "queued"]);
    // The first has asked for its file and is held there: the second still
    // waits its turn.
    await waitFor(() => media.state.requests.includes("/one.mp4"), { timeout: 30000, what: "the first download to ask" });
    assert.equal(await rowState(two), "queued");
    // Its title may be looked up meanwhile (a request for /two.mp4 too), but
    // nothing of it is downloaded.
    const saved = path.join(sandbox.downloads, "queued");
    assert.equal(fs.existsSync(saved) && fs.readdirSync(saved).some((name) => name.startsWith("two")), false);

    // Pausing the running one lets the next run; resuming puts it back in line.
    await page.click(`#queue-list .queue-row[data-state=running] [data-action=pause]`);
    await page.waitForFunction(() => document.getElementById("queue-summary").textContent === "1 running, 1 paused",
      null, { timeout: 30000 });
    assert.deepEqual([await rowState(one), await rowState(two)], ["paused", "running"]);
    assert.equal(await badge(), "1 running, 1 paused");
    await page.click(`#queue-list .queue-row[data-state=paused] [data-action=resume]`);
    await page.waitForFunction(() => document.getElementById("queue-summary").textContent === "1 running, 1 queued",
      null, { timeout: 30000 });
    assert.equal(await rowState(one), "queued");

    // Let both go: the queue empties into the history.
    held.releaseAll();
    await page.waitForSelector("#queue-list[hidden]", { state: "attached", timeout: 90000 });
    assert.equal(await page.textContent("#queue-summary"), "");
    assert.equal(await page.isHidden("#downloads-open-count"), true);
    await page.waitForFunction((addresses) => addresses.every((address) => [...document.querySelectorAll("#downloads-list .download-row")]
      .some((row) => row.querySelector(".download-title").title.endsWith(address))), [one, two], { timeout: 30000 });
    assert.equal(await page.$$eval("#downloads-list .download-row", (rows) => rows.length), 2);
    assert.ok(fs.readdirSync(path.join(sandbox.downloads, "queued")).length >= 2, "both saved");
  });
});

const missingDesktop = ["/usr/bin/Xvfb", "/usr/bin/dbus-daemon"].find((p) => !fs.existsSync(p));

test("behind another window the queue's end is one notice, not one for each download", {
  skip: missingProgramReason() ?? (missingDesktop ? `${missingDesktop} is not installed` : false),
}, async () => {
  const held = heldRequests(["/one.mp4", "/missing.mp4", "/two.mp4"]);
  let sandbox;
  let media;
  let xvfb;
  let bus;
  let app;
  try {
    ({ sandbox, media } = await startSandboxed({ makeMedia: makeTwoClips, hold: held.hold, launch: false }));
    xvfb = await startXvfb();
    bus = await startSessionBus(sandbox.root);
    app = await launchApp(sandbox, { env: { DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address }, displayFlags: "" });
    const { page } = app;
    // Playwright tells every page it has the focus; this test needs the truth.
    const session = await page.context().newCDPSession(page);
    await session.send("Emulation.setFocusEmulationEnabled", { enabled: false });
    await page.fill("#video-save_path", sandbox.downloads);

    // Queued in front (a click brings the window back), held until another
    // window is in front.
    const addresses = ["/one.mp4", "/missing.mp4", "/two.mp4"].map((pathname) => media.url(pathname));
    assert.equal(await paste(page, "#video-url", addresses.join("\n")), false);
    await page.click("#enqueue-go");
    await page.waitForFunction(() => document.getElementById("downloads-open-count").textContent === "3 running",
      null, { timeout: 30000 });
    const other = await app.browser.contexts()[0].newPage();
    await waitFor(async () => !(await page.evaluate(() => document.hasFocus())), { what: "the window to lose the focus" });
    held.releaseAll();
    const [sent] = await waitFor(() => {
      const finished = bus.notifications().filter((n) => n.summary === "Downloads finished");
      return finished.length ? finished : null;
    }, { timeout: 120000, what: "the notice of the queue's end" });
    assert.equal(sent.body, "2 saved, 1 failed");
    await page.waitForSelector("#downloads-open-count", { state: "hidden" });
    assert.deepEqual(bus.notifications().map((n) => n.summary), ["Downloads finished"]);
    await other.close();
  } finally {
    held.releaseAll();
    if (app) await app.close();
    bus?.stop();
    xvfb?.stop();
    await stopSandboxed({ media, sandbox });
  }
});
