// Takes docs/screenshot.png, docs/screenshot-800x600.png,
// docs/screenshot-downloads.png, docs/screenshot-tools.png,
// docs/screenshot-queue.png and docs/screenshot-following.png: the real window (Chromium in app mode, not
// headless) under Xvfb, after a real download from a local server: the tab
// with what the address holds and the file it saved, in a window of 1366x768
// and of 800x600, then the Downloads panel, then the Tools panel. The tool
// folder holds Debian's tools, with the test tools' deno stand-in when
// TESSARY_TEST_TOOLS_DIR is given. Last, yt-dlp is replaced by a stand-in
// that reports a download part way done and holds it there, a list of
// addresses is queued, one of the waiting entries is paused, and the
// Downloads panel shows the queue. Then, with Debian's yt-dlp back, a local
// page of clips is followed from the Video playlist tab and (as root, which
// may serve the port 80 gallery-dl's generic extractor needs) a local page
// of pictures from the Images tab, and the Following panel shows both.
//
//   cd tests/e2e && TESSARY_PROGRAM=$PWD/../../build/debug/dist/tessary-downloader \
//     TESSARY_TEST_TOOLS_DIR=$PWD/../../build/debug/test-tools \
//     node take-screenshot.mjs [OUTPUT.png [SMALL-OUTPUT.png [PANEL-OUTPUT.png [TOOLS-OUTPUT.png [QUEUE-OUTPUT.png
//     [FOLLOWING-OUTPUT.png]]]]]]
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { grab, setWindowSize } from "./screenshots.mjs";
import {
  installRealTools, installTools, launchApp, makeClip, makeImage, makeSandbox, startMediaServer,
  startMediaServerOnPort80, startXvfb,
} from "./helpers.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const output = path.resolve(process.argv[2] ?? path.join(here, "..", "..", "docs", "screenshot.png"));
const smallOutput = path.resolve(process.argv[3] ?? path.join(here, "..", "..", "docs", "screenshot-800x600.png"));
const panelOutput = path.resolve(process.argv[4] ?? path.join(here, "..", "..", "docs", "screenshot-downloads.png"));
const toolsOutput = path.resolve(process.argv[5] ?? path.join(here, "..", "..", "docs", "screenshot-tools.png"));
const queueOutput = path.resolve(process.argv[6] ?? path.join(here, "..", "..", "docs", "screenshot-queue.png"));
const followingOutput = path.resolve(process.argv[7] ?? path.join(here, "..", "..", "docs", "screenshot-following.png"));
const SCREEN = { width: 1366, height: 768 };
// Chromium keeps a window a pixel inside the screen: the screen is larger
// than the largest window, which is grabbed from the top left.
const XVFB_SIZE = "1400x820x24";

// The queued videos' files, with the percentage the stand-in yt-dlp holds
// each of the first three at.
const QUEUED_VIDEOS = [
  ["harbour-at-dawn.mp4", 64], ["mountain-railway-cab-ride.mp4", 37], ["night-market-walk.mp4", 12],
  ["glacier-lake-timelapse.mp4"], ["old-town-tram-line-5.mp4"], ["lighthouse-in-a-storm.mp4"],
  ["desert-road-at-noon.mp4"], ["tidal-island-crossing.mp4"],
];

// A yt-dlp that reports its download part way done and then holds it, so
// that the picture shows the same figures however long it takes to grab.
function writeHoldingYtDlp(sandbox) {
  const file = path.join(sandbox.toolDir, "yt-dlp");
  const cases = QUEUED_VIDEOS.filter(([, percent]) => percent !== undefined)
    .map(([name, percent]) => `  */${name}) percent=${percent} ;;`).join("\n");
  fs.rmSync(file);
  fs.writeFileSync(file, `#!/bin/sh
case "$*" in *--version*) echo 2024.04.09; exit 0 ;; esac
for address; do :; done
percent=50
case "$address" in
${cases}
esac
echo "[download] Destination: video.mp4"
echo "[download]  \${percent}.0% of   84.20MiB at    3.12MiB/s ETA 00:17"
exec sleep 3600
`, { mode: 0o755 });
}

// A page of clips, as a channel's page lists its videos, and a page of
// pictures, both in `mediaDir`.
function writeFollowedPages(mediaDir) {
  const clips = ["harbour-morning", "harbour-noon", "harbour-evening"];
  for (const clip of clips) makeClip(path.join(mediaDir, `${clip}.mp4`), { seconds: 1, size: "64x48" });
  fs.writeFileSync(path.join(mediaDir, "harbour.html"), "<html><head><title>Harbour webcams</title></head><body>"
    + clips.reverse().map((clip) => `<video src="${clip}.mp4"></video>`).join("") + "</body></html>");
  for (const picture of ["dunes", "lagoon", "reef"]) makeImage(path.join(mediaDir, `${picture}.png`));
  fs.writeFileSync(path.join(mediaDir, "coast.html"), "<html><head><title>Coast photos</title></head><body>"
    + ["reef", "lagoon", "dunes"].map((picture) => `<img src="${picture}.png">`).join("") + "</body></html>");
}

// Follows `url` from `tab`, taking the newest `count`, and waits until the
// dialog has closed.
async function follow(page, tab, url, saveFolder, count, { looked = false } = {}) {
  await page.click(`#tab-${tab}`);
  await page.fill(`#${tab}-save_path`, saveFolder);
  await page.fill(`#${tab}-url`, url);
  if (looked) await page.waitForSelector(`#panel-${tab} [data-role=probe][data-state=found]`, { timeout: 60000 });
  await page.click(`#panel-${tab} [data-action=follow]`);
  await page.check("#follow-newest");
  await page.fill("#follow-count", String(count));
  await page.click("#follow-go");
  await page.waitForSelector("#follow-dialog:not([open])", { state: "attached", timeout: 30000 });
}

async function main() {
  const xvfb = await startXvfb(XVFB_SIZE);
  const DISPLAY = xvfb.display;
  const sandbox = makeSandbox();
  let media;
  let gallery;
  let app;
  try {
    installRealTools(sandbox);
    const mediaDir = path.join(sandbox.root, "media");
    fs.mkdirSync(mediaDir);
    makeClip(path.join(mediaDir, "Big Buck Test Pattern.mp4"), { seconds: 6, size: "640x360" });
    media = await startMediaServer(mediaDir, { throttle: () => ({ chunk: 16384, everyMs: 40 }) });
    app = await launchApp(sandbox, {
      env: { DISPLAY },
      displayFlags: "--no-sandbox --test-type --disable-gpu --force-device-scale-factor=1 --window-position=0,0",
    });
    const { page } = app;
    await page.click("#tab-video");
    await page.fill("#video-url", media.url("/Big%20Buck%20Test%20Pattern.mp4"));
    await page.fill("#video-save_path", path.join(sandbox.home, "Videos"));
    await page.selectOption("#video-video_format", "mp4");
    await page.waitForSelector("#panel-video [data-role=probe][data-state=found]", { timeout: 60000 });
    await page.press("#video-url", "Enter");
    await page.waitForSelector("#panel-video[data-outcome]", { timeout: 60000 });
    await page.evaluate(() => document.activeElement?.blur());
    // The pointer rests where nothing shows a hover.
    await page.mouse.move(2, 2);
    await setWindowSize(page, SCREEN);
    await page.waitForTimeout(800);
    grab(DISPLAY, SCREEN, output);
    const small = { width: 800, height: 600 };
    await setWindowSize(page, small);
    grab(DISPLAY, small, smallOutput);

    await setWindowSize(page, SCREEN);
    await page.click("#downloads-open");
    await page.waitForSelector(".download-row", { timeout: 30000 });
    await page.waitForTimeout(800);
    grab(DISPLAY, SCREEN, panelOutput);

    await page.click("#downloads-close");
    await page.click("#tools-open");
    await page.waitForSelector('#tools-rows tr[data-tool="yt-dlp"] [data-role=age]:not(:empty)', { timeout: 30000 });
    await page.evaluate(() => document.activeElement?.blur());
    await page.waitForTimeout(800);
    grab(DISPLAY, SCREEN, toolsOutput);

    await page.click("#tools-close");
    writeHoldingYtDlp(sandbox);
    const addresses = QUEUED_VIDEOS.map(([name]) => media.url(`/${name}`));
    await page.$eval("#video-url", (element, text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, addresses.join("\n"));
    await page.click("#enqueue-go");
    await page.click("#downloads-open");
    await page.waitForFunction(() => document.querySelectorAll("#queue-list .queue-figures:not(:empty)").length === 3,
      null, { timeout: 30000 });
    // The last of the waiting entries is paused.
    await page.click("#queue-list .queue-row[data-state=queued]:last-of-type [data-action=pause]");
    await page.waitForSelector("#queue-list .queue-row[data-state=paused]", { timeout: 30000 });
    await page.evaluate(() => {
      document.activeElement?.blur();
      document.querySelector(".downloads-scroll").scrollTop = 0;
    });
    await page.mouse.move(2, 2);
    await page.waitForTimeout(800);
    grab(DISPLAY, SCREEN, queueOutput);

    await page.click("#downloads-close");
    fs.rmSync(path.join(sandbox.toolDir, "yt-dlp"));
    installTools(sandbox, { "yt-dlp": "/usr/bin/yt-dlp" });
    writeFollowedPages(mediaDir);
    await follow(page, "video_playlist", media.url("/harbour.html"), path.join(sandbox.home, "Videos"), 2,
      { looked: true });
    gallery = await startMediaServerOnPort80(mediaDir);
    if (gallery) await follow(page, "image", gallery.url("/coast.html"), path.join(sandbox.home, "Pictures"), 3);
    else console.log("the gallery is left out: only root may serve it on port 80");
    await page.click("#subscriptions-open");
    await page.waitForFunction((rows) => {
      const checks = [...document.querySelectorAll("#subscriptions-rows tr td:first-of-type")];
      return checks.length === rows && checks.every((cell) => cell.textContent.startsWith("Checked just now"));
    }, gallery ? 2 : 1, { timeout: 60000 });
    await page.evaluate(() => document.activeElement?.blur());
    await page.mouse.move(2, 2);
    await page.waitForTimeout(800);
    grab(DISPLAY, SCREEN, followingOutput);
  } finally {
    if (app) await app.close();
    if (media) await media.close();
    if (gallery) await gallery.close();
    sandbox.remove();
    xvfb.stop();
  }
}

await main();
