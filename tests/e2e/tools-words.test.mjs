// What the window says about the tools when their releases cannot be had
// (a release host on 127.0.0.1 that answers 404 to everything), at the sizes
// users have: each failure once, the notice short enough to leave Download
// in view, the header's result whole, the versions never gone, the Tools
// panel's own status line saying how a Get ended, and a closed notice about
// missing tools staying closed at the next start.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  launchApp, makeSandbox, missingProgramReason, readSettings, startReleaseHost, waitFor, writeStampedProgram,
} from "./helpers.mjs";

const MISSING = ["gallery-dl", "ffmpeg", "deno"];

describe("the tools' words when no release can be had", { skip: missingProgramReason() ?? false }, () => {
  let sandbox;
  let host;
  let app;
  let session = null;

  before(async () => {
    sandbox = makeSandbox();   // an old yt-dlp, and the other three missing
    fs.mkdirSync(sandbox.toolDir, { recursive: true });
    writeStampedProgram(path.join(sandbox.toolDir, "yt-dlp"), "2023.03.04");
    host = await startReleaseHost(path.join(sandbox.root, "host"), {});
    app = await launchApp(sandbox, { env: { TESSARY_TOOL_SOURCES: host.toolSources } });
  });

  after(async () => {
    if (app) await app.close();
    host?.stop();
    sandbox?.remove();
  });

  // The window's size in CSS pixels and its device scale factor.
  async function resize({ width, height, scale = 1 }) {
    session ??= await app.page.context().newCDPSession(app.page);
    await session.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: scale, mobile: false });
    await app.page.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [width, height]);
    await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }

  // Whether the element shows its whole text: nothing cut or clipped.
  const shownWhole = (selector) => app.page.evaluate((s) => {
    const element = document.querySelector(s);
    const box = element.getBoundingClientRect();
    return box.width > 0 && element.scrollWidth <= element.clientWidth + 1
      && element.scrollHeight <= element.clientHeight + 1 && box.right <= innerWidth + 1;
  }, selector);

  test("Get tools says each failure once, with no bars, and leaves Download in view", async () => {
    const { page } = app;
    await resize({ width: 1366, height: 768 });
    await page.waitForSelector("#tools-notice:not([hidden]) #tools-get:not([hidden]):not([disabled])");
    // What the notice says at start is read out, and Get tools is described by it.
    await waitFor(async () => /are missing: .*Get tools fetches them\.$/.test(await page.textContent("#announcer")),
      { what: "the missing tools to be announced at start" });
    assert.equal(await page.getAttribute("#tools-get", "aria-describedby"), "tools-notice-words");
    await page.click("#tools-get");
    await page.waitForSelector("#tools-result[data-state=error]", { timeout: 60000 });

    const notice = await page.textContent("#tools-notice");
    for (const tool of MISSING) {
      const said = notice.split(`${tool} was not installed.`).length - 1;
      assert.equal(said, 1, `${tool}'s failure once in: ${notice}`);
    }
    assert.equal(await page.isHidden("#tools-fetch"), true, "no progress bars once the fetch has ended");
    const download = await page.locator("#panel-video [data-action=download]").boundingBox();
    assert.ok(download && download.y + download.height <= 768, `Download in view: ${JSON.stringify(download)}`);
  });

  test("the header's update result is whole at 1366x768 and the versions stay at every size", async () => {
    const { page } = app;
    await page.click("#update-tools");
    await page.waitForSelector("#update-message[data-state=error]", { timeout: 60000 });
    assert.match(await page.textContent("#update-message"), /^yt-dlp was not updated\. /);
    assert.equal(await shownWhole("#update-message"), true, "the update's result is not cut");
    for (const size of [{ width: 640, height: 480 }, { width: 683, height: 384, scale: 2 }, { width: 1366, height: 768 }]) {
      await resize(size);
      assert.equal(await shownWhole("#tool-versions"), true, `the versions at ${JSON.stringify(size)}`);
    }
  });

  test("in the open panel, Check now says its failure once and a Get is told in the panel", async () => {
    const { page } = app;
    await page.click("#tools-open");
    await page.click("#tools-check-now");
    await page.waitForSelector("#tools-message[data-state=error]", { timeout: 60000 });
    const checked = await page.textContent("#tools-message");
    assert.match(checked, /^Could not check for a newer yt-dlp\. The server 127\.0\.0\.1 answered with an error \(HTTP 404\)/);
    assert.equal(checked.split("newer yt-dlp").length - 1, 1, checked);

    await page.click('#tools-rows tr[data-tool="yt-dlp"] button[data-action=update]');
    await waitFor(async () => /^yt-dlp was not updated\. .* The yt-dlp you had is still in use\.$/
      .test(await page.textContent("#tools-message")),
    { timeout: 60000, what: "the panel's status line to say how the Update ended" });
    assert.equal(await page.getAttribute("#tools-message", "data-state"), "error");
    // The notice behind, which holds the same words, stays quiet meanwhile.
    assert.equal(await page.getAttribute("#tools-result", "aria-live"), "off");

    // At 640x480 that failure reads in a few lines beside yt-dlp, not a word a line.
    await resize({ width: 640, height: 480 });
    const { lines, cells } = await page.evaluate(() => {
      const cell = document.querySelector('#tools-rows tr[data-tool="yt-dlp"] [data-role=check]');
      const style = getComputedStyle(cell);
      const padding = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
      return {
        lines: (cell.getBoundingClientRect().height - padding) / parseFloat(style.lineHeight),
        cells: [...cell.parentElement.children]
          .map((c) => `${c.dataset.role} ${Math.round(c.getBoundingClientRect().width)} px`).join(", "),
      };
    });
    assert.ok(lines <= 5, `the failure takes ${lines.toFixed(1)} lines (${cells})`);
    await resize({ width: 1366, height: 768 });
    await page.click("#tools-close");
  });

  test("a closed notice about missing tools stays closed at the next start", async () => {
    await app.page.click("#tools-notice-close");
    await app.page.waitForSelector("#tools-notice", { state: "hidden" });
    await app.close();
    app = await launchApp(sandbox, { env: { TESSARY_TOOL_SOURCES: host.toolSources } });
    session = null;
    const { page } = app;
    // The Tools panel still says what is missing.
    await page.waitForSelector('#tools-open[data-attention="true"]');
    await page.waitForSelector('#tools-rows tr[data-tool="deno"] [data-role=version]:text("missing")', { state: "attached" });
    assert.equal(readSettings(sandbox)?.tools?.notice_closed_for, "deno,ffmpeg,gallery-dl");
    assert.equal(await page.isHidden("#tools-notice"), true);
  });
});
