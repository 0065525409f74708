// What the window tells about downloads once they run and after they end:
// the playlist item a job is at, the words and files a job leaves in its
// tab, "Open" and "Show in folder", and the Downloads panel across a
// restart. The real program and yt-dlp against a local server; the desktop's
// file opener is a stand-in on PATH that records what it was asked.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  launchApp, makeClip, missingProgramReason, startSandboxed, stopSandboxed, waitFor,
} from "./helpers.mjs";

// Texts an element of the page showed from now on, each one even when
// several came in one task (each text is a new text node).
// Requests the media server keeps waiting until the test lets each go.
function heldRequests(pathnames) {
  const gates = new Map(pathnames.map((pathname) => {
    let release;
    const promise = new Promise((resolve) => { release = resolve; });
    return [pathname, { promise, release }];
  }));
  return {
    hold: (pathname) => gates.get(pathname)?.promise ?? null,
    release: (pathname) => gates.get(pathname).release(),
    releaseAll: () => { for (const gate of gates.values()) gate.release(); },
  };
}

describe("downloads after they end", { skip: missingProgramReason() ?? false }, () => {
  let sandbox;
  let media;
  let app;
  let openerLog;
  let openerFails;
  let held = null;

  // Each call of xdg-open: its arguments as one JSON line.
  function opened() {
    if (!fs.existsSync(openerLog)) return [];
    return fs.readFileSync(openerLog, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l));
  }

  async function launch() {
    // No session bus, so "Show in folder" takes its xdg-open fallback.
    app = await launchApp(sandbox, { env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${sandbox.root}/no-bus` } });
    return app.page;
  }

  before(async () => {
    ({ sandbox, media } = await startSandboxed({
      makeMedia: (mediaDir) => {
        makeClip(path.join(mediaDir, "clip.mp4"), { seconds: 2 });
        fs.copyFileSync(path.join(mediaDir, "clip.mp4"), path.join(mediaDir, "other.mp4"));
        // A playlist of three, the second missing on the server.
        fs.writeFileSync(path.join(mediaDir, "list.html"), `<!DOCTYPE html><html><head><title>My List</title></head>
<body><video><source src="/clip.mp4" type="video/mp4"></video>
<video><source src="/missing.mp4" type="video/mp4"></video>
<video><source src="/other.mp4" type="video/mp4"></video></body></html>`);
      },
      hold: (pathname) => held?.hold(pathname),
      launch: false,
    }));
    openerLog = path.join(sandbox.root, "xdg-open.log");
    openerFails = path.join(sandbox.root, "xdg-open-fails");
    // While openerFails exists it fails as xdg-open does with no program
    // for the file.
    fs.writeFileSync(path.join(sandbox.wrapperDir, "xdg-open"),
      `#!/usr/bin/node\nconst fs = require("fs");\n` +
      `if (fs.existsSync(${JSON.stringify(openerFails)})) {\n` +
      `  process.stderr.write("xdg-open: no method available for opening '" + process.argv[2] + "'\\n");\n` +
      `  process.exit(3);\n}\n` +
      `fs.appendFileSync(${JSON.stringify(openerLog)}, JSON.stringify(process.argv.slice(2)) + "\\n");\n`,
      { mode: 0o755 });
    await launch();
  });

  after(() => stopSandboxed({ app, media, sandbox }));

  async function download(tab, url, saveFolder) {
    const { page } = app;
    await page.click(`#tab-${tab}`);
    await page.fill(`#${tab}-url`, url);
    await page.fill(`#${tab}-save_path`, saveFolder);
    await page.click(`#panel-${tab} [data-action=download]`);
  }

  // Until the job's report is shown (the tab's data-outcome).
  async function waitUntilEnded(tab) {
    await app.page.waitForSelector(`#panel-${tab}[data-outcome]`, { timeout: 90000 });
  }

  const status = (tab) => app.page.textContent(`#panel-${tab} [data-role=status]`);

  test("a playlist with a missing item shows the item it is at, then what it saved", async () => {
    const { page } = app;
    // Each item's download waits until the page shows that item: progress
    // not yet sent gives way to newer progress, so a quick item could
    // otherwise pass unseen.
    const items = ["/clip.mp4", "/missing.mp4", "/other.mp4"];
    held = heldRequests(items);
    try {
      await download("video_playlist", media.url("/list.html"), path.join(sandbox.downloads, "lists"));
      for (const [index, item] of items.entries()) {
        await page.waitForFunction((text) => document.querySelector("#panel-video_playlist [data-role=item]").textContent === text,
          `Item ${index + 1} of 3`, { timeout: 60000 });
        held.release(item);
      }
    } finally {
      held.releaseAll();
      held = null;
    }
    await waitUntilEnded("video_playlist");

    assert.equal(await status("video_playlist"), "Finished with errors: 2 of 3 saved");
    assert.equal(await page.getAttribute("#panel-video_playlist", "data-state"), "partial");
    assert.equal(await page.textContent("#panel-video_playlist [data-role=item]"), "", "gone once ended");
    const files = await page.$$eval("#panel-video_playlist [data-role=files] .file-name", (e) => e.map((n) => n.textContent));
    assert.deepEqual(files, ["1 - My List (1).mp4", "3 - My List (3).mp4"]);
    const failed = await page.$$eval("#panel-video_playlist .failed-items li", (e) => e.map((n) => n.textContent));
    assert.deepEqual(failed, ["Item 2: HTTP Error 404: Not Found"], "under the status, the item that failed");
  });

  test("Open and Show in folder ask the desktop for the saved file, and say when it is gone", async () => {
    const { page } = app;
    const folder = path.join(sandbox.downloads, "single");
    await download("video", media.url("/clip.mp4"), folder);
    await waitUntilEnded("video");
    const saved = path.join(folder, "clip.mp4");
    assert.equal(await status("video"), "Saved clip.mp4");
    assert.ok(fs.existsSync(saved));

    await page.click("#panel-video [data-role=files] button:text-is('Open')");
    await waitFor(() => opened().length === 1, { what: "xdg-open to be run" });
    await page.click("#panel-video [data-role=files] button:text-is('Show in folder')");
    await waitFor(() => opened().length === 2, { what: "xdg-open of the folder" });
    assert.deepEqual(opened(), [[saved], [folder]]);

    fs.renameSync(saved, path.join(sandbox.root, "moved.mp4"));
    await page.click("#panel-video [data-role=files] button:text-is('Open')");
    await page.waitForFunction(() => document.querySelector("#panel-video [data-role=message]").textContent !== "");
    assert.equal(await page.textContent("#panel-video [data-role=message]"), `The file is no longer there: ${saved}`);
    assert.equal(opened().length, 2, "nothing more was opened");
    fs.renameSync(path.join(sandbox.root, "moved.mp4"), saved);

    // The desktop cannot open it: the tab and the Downloads panel say so in
    // the opener's words.
    fs.writeFileSync(openerFails, "");
    try {
      const cannot = `The desktop could not open ${saved} (xdg-open: no method available for opening '${saved}').`;
      await page.click("#panel-video [data-role=files] button:text-is('Open')");
      await page.waitForFunction((words) => document.querySelector("#panel-video [data-role=message]").textContent === words,
        cannot);
      await openPanel();
      await page.click("#downloads-list li:first-child button[data-action=open]");
      await page.waitForFunction((words) => document.getElementById("downloads-message").textContent === words, cannot);
      await page.click("#downloads-close");
      await page.waitForFunction(() => !document.getElementById("downloads-dialog").open);
    } finally {
      fs.rmSync(openerFails);
    }
  });

  const rowTitles = () => app.page.$$eval("#downloads-list .download-title", (e) => e.map((n) => n.textContent));

  async function openPanel() {
    await app.page.click("#downloads-open");
    await app.page.waitForSelector("#downloads-dialog[open]");
    await app.page.waitForSelector("#downloads-dialog[data-state=ready]");
  }

  test("the Downloads panel lists the history across a restart; Download again, Remove and Clear", async () => {
    await app.close();
    app = null;
    let page = await launch();
    await openPanel();
    assert.deepEqual(await rowTitles(), ["clip", "My List"], "newest first");
    assert.match(await page.textContent("#downloads-list li:first-child .download-status"), /^Saved clip/);
    assert.match(await page.textContent("#downloads-list li:first-child .download-meta"), /^Video · \d+(\.\d)? kB · /);

    await page.fill("#downloads-search", "list.html");
    await page.waitForFunction(() => document.getElementById("downloads-count").textContent === "1 of 2 downloads");
    assert.deepEqual(await rowTitles(), ["My List"], "searched by address");
    // A file's name finds its download: "(3).mp4" is in neither title nor address.
    await page.fill("#downloads-search", "(3).mp4");
    await page.waitForFunction(() => document.getElementById("downloads-count").textContent === "1 of 2 downloads");
    assert.deepEqual(await rowTitles(), ["My List"], "searched by file name");
    await page.fill("#downloads-search", "");
    await page.waitForFunction(() => document.getElementById("downloads-count").textContent === "2 downloads");

    // Download again, twice: the same tab, address and options (the same
    // folder, where the file already is). Each run that finds the file there
    // takes the place of the entry before it, so one entry stays.
    let previous = await page.getAttribute("#downloads-list li:first-child", "data-entry");
    for (let run = 1; run <= 2; run += 1) {
      await page.fill("#video-url", "");
      await page.click("#downloads-list li:first-child button:text-is('Download again')");
      await page.waitForFunction(() => !document.getElementById("downloads-dialog").open);
      assert.equal(await page.getAttribute("#tab-video", "aria-selected"), "true");
      assert.equal(await page.inputValue("#video-url"), media.url("/clip.mp4"));
      // The panel, open again while the job runs or once it ended, shows the
      // new entry with its outcome in place of the earlier one.
      await openPanel();
      await page.waitForFunction((earlier) => {
        const rows = document.querySelectorAll("#downloads-list li");
        return rows.length === 2 && rows[0].dataset.entry !== earlier
          && rows[0].querySelector(".download-status").textContent === "Already downloaded";
      }, previous, { timeout: 90000 });
      assert.equal(await status("video"), "Already downloaded", `run ${run}`);
      assert.deepEqual(await rowTitles(), ["clip", "My List"], `run ${run}`);
      assert.equal(await page.textContent("#downloads-count"), "2 downloads");
      previous = await page.getAttribute("#downloads-list li:first-child", "data-entry");
    }
    await page.click("#downloads-list li:last-child button:text-is('Remove')");
    await page.waitForFunction(() => document.querySelectorAll("#downloads-list li").length === 1);
    assert.equal(await page.textContent("#downloads-count"), "1 download");

    await app.close();
    app = null;
    page = await launch();
    await openPanel();
    assert.deepEqual(await rowTitles(), ["clip"], "removed for good");
    assert.equal(await page.getAttribute("#downloads-list li:first-child", "data-entry"), previous);

    await page.click("#downloads-clear");
    await page.waitForSelector("#downloads-confirm[open]");
    assert.match(await page.textContent("#downloads-confirm-words"), /files are not deleted/);
    await page.click("#downloads-confirm button:text-is('Keep history')");
    assert.equal((await rowTitles()).length, 1, "kept when the user says so");
    await page.click("#downloads-clear");
    await page.click("#downloads-confirm button:text-is('Clear history')");
    await page.waitForSelector("#downloads-empty:not([hidden])");
    assert.equal(await page.textContent("#downloads-count"), "0 downloads");
    assert.ok(fs.existsSync(path.join(sandbox.downloads, "single", "clip.mp4")), "files stay");

    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("downloads-dialog").open);
  });
});
