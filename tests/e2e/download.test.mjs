// Downloads through the window with the real yt-dlp against a local server.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  logText, makeClip, makeImage, missingProgramReason, recordPercents, sandboxForSuite, startSandboxed,
  waitFor, waitForLog,
} from "./helpers.mjs";

describe("downloads through the window", { skip: missingProgramReason() ?? false }, () => {
  const setup = sandboxForSuite(() => startSandboxed({
    makeMedia: (mediaDir) => {
      makeClip(path.join(mediaDir, "clip.mp4"));
      makeImage(path.join(mediaDir, "picture.jpg"));
      // yt-dlp's generic extractor reads a page of several videos as a
      // playlist titled by the page's <title>.
      fs.writeFileSync(path.join(mediaDir, "list.html"), `<!DOCTYPE html><html><head><title>Test Reel</title></head>
<body><video><source src="/clip.mp4" type="video/mp4"></video>
<video><source src="/picture-show.mp4" type="video/mp4"></video></body></html>`);
      fs.copyFileSync(path.join(mediaDir, "clip.mp4"), path.join(mediaDir, "endless.mp4"));
      fs.copyFileSync(path.join(mediaDir, "clip.mp4"), path.join(mediaDir, "picture-show.mp4"));
    },
    // clip.mp4 (about 94 KiB) takes over two seconds, so yt-dlp reports
    // progress on the way, and the page, which draws the latest record once
    // a frame, draws some of it even when a loaded machine gives it few
    // frames; endless.mp4 would take minutes, long enough to cancel it.
    throttle: (pathname) => ({
      "/clip.mp4": { chunk: 4096, everyMs: 100 },
      "/endless.mp4": { chunk: 256, everyMs: 200 },
    })[pathname],
  }));

  async function startVideo(url, saveFolder) {
    const { page } = setup.app;
    await page.click("#tab-video");
    await page.fill("#video-url", url);
    await page.fill("#video-save_path", saveFolder);
    await page.press("#video-url", "Enter");
  }

  test("a download shows its progress, ends as finished and leaves the file", async () => {
    const { page } = setup.app;
    const saveFolder = path.join(setup.sandbox.downloads, "single");
    const percents = await recordPercents(page, "video");
    await startVideo(setup.media.url("/clip.mp4"), saveFolder);

    await page.waitForSelector("#panel-video[data-state=finished]", { timeout: 60000 });
    // The job's report names the file.
    await waitFor(async () => (await page.textContent("#panel-video [data-role=status]")) !== "Finished.",
      { what: "the job's report" });
    // A plain link states no height, so the name has no height part.
    assert.match(await page.textContent("#panel-video [data-role=status]"), /^Saved clip\.mp4$/);
    const between = (await percents()).map(parseFloat).filter((p) => p > 0 && p < 100);
    assert.ok(between.length > 0, `expected progress between 0 and 100%, saw ${await percents()}`);
    assert.equal(await page.textContent("#panel-video [data-role=percent]"), "100.0%");

    const files = fs.readdirSync(saveFolder);
    assert.equal(files.length, 1, `files: ${files}`);
    assert.match(files[0], /^clip.*\.mp4$/);
    assert.ok(fs.statSync(path.join(saveFolder, files[0])).size > 10000);
    assert.match(await logText(page), /\[Engine\] Starting download for video/);
  });

  test("cancel stops a slow download and kills the tool", async () => {
    const { page } = setup.app;
    const closedBefore = setup.media.state.closedEarly;
    await startVideo(setup.media.url("/endless.mp4"), path.join(setup.sandbox.downloads, "cancelled"));
    await page.waitForSelector("#panel-video[data-state=running]");
    await waitForLog(page, /\[download\] Destination:.*endless/);

    await page.click("#panel-video [data-action=cancel]");
    await page.waitForSelector("#panel-video[data-state=cancelled]");
    // The report follows: the partial file stays, for the download to carry on from.
    const kept = /^Cancelled\. The partial file endless\.mp4\.part was kept: downloading the same address into the same folder again carries on from it\.$/;
    await waitFor(async () => kept.test(await page.textContent("#panel-video [data-role=status]")),
      { what: "the cancel's words about the partial file" });
    await waitForLog(page, /--- Download forcefully cancelled for video ---/);
    // The server sees the tool hang up once its process is killed.
    await waitFor(() => setup.media.state.closedEarly > closedBefore, { what: "the tool to hang up" });
    assert.equal(await page.isEnabled("#panel-video [data-action=download]"), true);
  });

  test("a request the program refuses shows the program's error once, under the button, with no bar", async () => {
    const { page } = setup.app;
    await page.click("#tab-video");
    // The tab looks at each address typed (probe.js), once typing has paused
    // for 0.6 s; a look the last test started must have ended before the
    // server's requests are counted.
    await page.waitForTimeout(1000);
    await page.waitForFunction(() => document.querySelector("#panel-video [data-role=probe]").dataset.state
      !== "looking", null, { timeout: 60000 });
    // An address that reads as an option is never handed to the tool.
    await page.fill("#video-url", "--exec=touch x");
    await page.fill("#video-save_path", setup.sandbox.downloads);
    const requestsBefore = setup.media.state.requests.length;
    await page.click("#panel-video [data-action=download]");

    await page.waitForSelector("#panel-video[data-state=refused]");
    const problem = await page.textContent("#panel-video [data-role=status]");
    assert.match(problem, /^\S.*\S$/);
    assert.equal(await page.textContent("#panel-video [data-role=message]"), "", "said once");
    assert.equal(await page.isHidden("#panel-video .progress-bar"), true, "no bar");
    assert.ok((await logText(page)).includes(`Could not start the download: ${problem}`), "the log holds the same words");
    assert.equal(setup.media.state.requests.length, requestsBefore, "no tool ran");
  });

  test("a tool that fails on its own is shown as the failure it reported", async () => {
    const { page } = setup.app;
    // yt-dlp ends with status 1 on a missing file, which reads as "cancelled";
    // the job's report then tells the reason.
    await startVideo(setup.media.url("/missing.mp4"), path.join(setup.sandbox.downloads, "missing"));
    await page.waitForSelector("#panel-video[data-state=error]", { timeout: 60000 });
    assert.equal(await page.textContent("#panel-video [data-role=status]"),
      "Failed: the address was not found on the site (HTTP 404): check that it is whole, or open it in a browser.");
    assert.equal(await page.isHidden("#panel-video [data-role=files]"), true, "no file to open");
    await waitForLog(page, /ERROR.*404/);
  });

  test("an image download converts to the chosen format", async () => {
    const { page } = setup.app;
    const saveFolder = path.join(setup.sandbox.downloads, "images");
    await page.click("#tab-image");
    await page.fill("#image-url", setup.media.url("/picture.jpg"));
    await page.fill("#image-save_path", saveFolder);
    await page.selectOption("#image-image_format", "png");
    await page.click("#panel-image [data-action=download]");

    await page.waitForSelector("#panel-image[data-state=finished]", { timeout: 60000 });
    const files = fs.readdirSync(saveFolder, { recursive: true }).map(String);
    assert.ok(files.some((f) => f.endsWith(".png")), `files: ${files}`);
    assert.ok(!files.some((f) => f.endsWith(".jpg")), `the original is replaced: ${files}`);
  });

  test("an audio download extracts the sound in the chosen format", async () => {
    const { page } = setup.app;
    const saveFolder = path.join(setup.sandbox.downloads, "audio");
    await page.click("#tab-audio");
    await page.fill("#audio-url", setup.media.url("/picture-show.mp4"));
    await page.fill("#audio-save_path", saveFolder);
    await page.selectOption("#audio-audio_format", "mp3");
    await page.selectOption("#audio-audio_quality", "192K");
    await page.press("#audio-url", "Enter");

    await page.waitForSelector("#panel-audio[data-state=finished]", { timeout: 60000 });
    assert.deepEqual(fs.readdirSync(saveFolder), ["picture-show.mp3"]);
  });

  test("a playlist download puts every item into the playlist's folder", async () => {
    const { page } = setup.app;
    const saveFolder = path.join(setup.sandbox.downloads, "playlists");
    await page.click("#tab-video_playlist");
    await page.fill("#video_playlist-url", setup.media.url("/list.html"));
    await page.fill("#video_playlist-save_path", saveFolder);
    await page.press("#video_playlist-url", "Enter");

    await page.waitForSelector("#panel-video_playlist[data-state=finished]", { timeout: 90000 });
    const files = fs.readdirSync(path.join(saveFolder, "Test Reel")).sort();
    assert.equal(files.length, 2, `files: ${files}`);
    assert.match(files[0], /^1 - .*\.mp4$/);
    assert.match(files[1], /^2 - .*\.mp4$/);
  });
});
