// Looking at an address before downloading, through the window, with the
// real yt-dlp against a local server: an HLS source in two heights, then a
// page with no media on it.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  makeTwoHeightHls, missingProgramReason, sandboxForSuite, startSandboxed, waitFor,
} from "./helpers.mjs";

describe("a look at the address before downloading", { skip: missingProgramReason() ?? false }, () => {
  const setup = sandboxForSuite(() => startSandboxed({
    makeMedia: (mediaDir) => {
      makeTwoHeightHls(mediaDir);
      fs.writeFileSync(path.join(mediaDir, "page.html"),
        "<!DOCTYPE html><html><head><title>Nothing</title></head><body>No media here.</body></html>");
      // A page that arrives a byte a second: yt-dlp is still reading it
      // when the window closes.
      fs.writeFileSync(path.join(mediaDir, "slow.html"), "<html>".padEnd(1000, " "));
    },
    throttle: (pathname) => (pathname === "/slow.html" ? { chunk: 1, everyMs: 1000 } : null),
  }));

  const offeredHeights = () => setup.app.page.$$eval("#video-resolution option", (options) => options.map((o) => o.value));

  test("typing an address shows its title and offers only the heights it has", async () => {
    const { page } = setup.app;
    await page.click("#tab-video");
    const fullList = await offeredHeights();
    await page.selectOption("#video-resolution", "240");
    await page.fill("#video-url", setup.media.url("/hls/master.m3u8"));

    await page.waitForSelector("#panel-video [data-role=probe][data-state=found]", { timeout: 60000 });
    assert.equal(await page.textContent("#panel-video [data-role=probe-title]"), "master");
    assert.deepEqual(await offeredHeights(), ["best", "360", "180"]);
    // 240 is not there: the nearest below it is chosen, as the download would.
    assert.equal(await page.inputValue("#video-resolution"), "180");

    await page.fill("#video-url", setup.media.url("/page.html"));
    await page.waitForSelector("#panel-video [data-role=probe][data-state=nothing]", { timeout: 60000 });
    assert.equal(await page.textContent("#panel-video [data-role=probe-details]"),
      "This address holds nothing the download tool can read. Check the address, or use the Images tab for pictures.");
    assert.deepEqual(await offeredHeights(), fullList);
    assert.equal(await page.inputValue("#video-resolution"), "240", "the user's own choice comes back");
    assert.equal(await page.getAttribute("#panel-video", "data-state"), "idle", "nothing was started");
  });

  test("a cookie file that cannot be read is named, not taken for an empty address", async () => {
    const { page } = setup.app;
    const cookies = "#panel-video [data-key=cookie_file]";
    const details = "#panel-video [data-role=probe-details]";
    await page.fill(cookies, path.join(setup.sandbox.root, "no-such-cookies.txt"));
    try {
      await page.fill("#video-url", setup.media.url("/hls/master.m3u8?with-cookies"));
      // The box already says "nothing" for the address before: wait for the words.
      await page.waitForFunction((selector) => document.querySelector(selector).textContent.startsWith("The cookie"),
        details, { timeout: 60000 });
      assert.match(await page.textContent(details), /^The cookie file cannot be read: .*no-such-cookies\.txt/);
      assert.equal(await page.getAttribute("#panel-video [data-role=probe]", "data-state"), "nothing");
    } finally {
      await page.fill(cookies, "");
    }
  });

  test("closing the window ends a probe still running", async () => {
    const { page } = setup.app;
    // yt-dlp runs as python3 with its path in the sandbox on its command line.
    const probes = () => execFileSync("ps", ["-eo", "args"], { encoding: "utf8" }).split("\n")
      .filter((line) => line.includes(setup.sandbox.root) && line.includes("--dump-single-json"));
    await page.fill("#video-url", setup.media.url("/slow.html"));
    await waitFor(() => probes().length > 0, { timeout: 30000, what: "the probe to start" });

    const session = await setup.app.browser.newBrowserCDPSession();
    await session.send("Browser.close").catch(() => {});
    await setup.app.exited;
    await waitFor(() => probes().length === 0, { timeout: 3000, what: "the probe to end with the program" });
  });
});
