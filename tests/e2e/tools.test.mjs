// The first start with tools missing, through the window: the notice names
// them, "Get tools" fetches them from a stand-in release host on 127.0.0.1
// (with progress, and a Cancel that leaves nothing behind), and a download
// that needs a merge then works with the ffmpeg that was fetched.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import {
  DENO_VERSION_LINE, TEST_TOOLS_DIR, installTools, launchApp, logText, makeSandbox, makeTwoHeightHls,
  missingProgramReason, sha256Of, startMediaServer, startReleaseHost, stopSandboxed, waitFor, writeStampedProgram,
} from "./helpers.mjs";

const FFMPEG_ASSET = "ffmpeg-master-latest-linux64-gpl.tar.xz";
const DENO_ASSET = "deno-x86_64-unknown-linux-gnu.zip";

function skipReason() {
  if (missingProgramReason()) return missingProgramReason();
  if (!TEST_TOOLS_DIR || !fs.existsSync(path.join(TEST_TOOLS_DIR, "stamped_version"))) {
    return "TESSARY_TEST_TOOLS_DIR does not hold stamped_version";
  }
  return false;
}

// The two releases as their hosts publish them: ffmpeg's archive (Debian's
// real ffmpeg and ffprobe) with a checksum list, deno's zip (a stand-in that
// answers its version) with its own checksum file.
function makeReleases(root) {
  const ffmpegFolder = path.join(root, "ffmpeg");
  const build = path.join(root, "build");
  const bin = path.join(build, "ffmpeg-master-latest-linux64-gpl", "bin");
  fs.mkdirSync(bin, { recursive: true });
  fs.mkdirSync(ffmpegFolder, { recursive: true });
  fs.copyFileSync("/usr/bin/ffmpeg", path.join(bin, "ffmpeg"));
  fs.copyFileSync("/usr/bin/ffprobe", path.join(bin, "ffprobe"));
  // Real builds hold more than the two programs: 3 MB that xz cannot shrink
  // make the figures of a download worth reading.
  fs.mkdirSync(path.join(bin, "..", "doc"));
  fs.writeFileSync(path.join(bin, "..", "doc", "padding"), crypto.randomBytes(3e6));
  const ffmpegArchive = path.join(ffmpegFolder, FFMPEG_ASSET);
  execFileSync("tar", ["-cJf", ffmpegArchive, "-C", build, "ffmpeg-master-latest-linux64-gpl"]);
  fs.writeFileSync(path.join(ffmpegFolder, "checksums.sha256"),
    `${"0".repeat(64)}  ffmpeg-master-latest-win64-gpl.zip\n${sha256Of(ffmpegArchive)}  ${FFMPEG_ASSET}\n`);

  const denoFolder = path.join(root, "deno");
  fs.mkdirSync(path.join(denoFolder, "zip"), { recursive: true });
  writeStampedProgram(path.join(denoFolder, "zip", "deno"), DENO_VERSION_LINE);
  const denoArchive = path.join(denoFolder, DENO_ASSET);
  execFileSync("python3", ["-m", "zipfile", "-c", denoArchive, "deno"], { cwd: path.join(denoFolder, "zip") });
  fs.writeFileSync(`${denoArchive}.sha256sum`, `${sha256Of(denoArchive)}  ${DENO_ASSET}\n`);
  return { ffmpegArchive, denoArchive };
}

// The routes of both releases; `stall` holds ffmpeg's archive half-way for
// that many seconds, so its progress is seen (and can be cancelled).
function releaseRoutes({ ffmpegArchive, denoArchive }, stall) {
  const half = Math.floor(fs.statSync(ffmpegArchive).size / 2);
  return {
    [`/ffmpeg/${FFMPEG_ASSET}`]: { body_file: ffmpegArchive, stall, stall_after: half },
    "/ffmpeg/checksums.sha256": { body_file: path.join(path.dirname(ffmpegArchive), "checksums.sha256") },
    [`/deno/${DENO_ASSET}`]: { body_file: denoArchive },
    [`/deno/${DENO_ASSET}.sha256sum`]: { body_file: `${denoArchive}.sha256sum` },
  };
}

// A sandbox with Debian's yt-dlp and gallery-dl and neither ffmpeg nor deno.
// The program's PATH holds only the browser's wrapper, so the tools find no
// ffmpeg but the one in the tool folder.
function sandboxWithoutFfmpeg() {
  const sandbox = makeSandbox();
  installTools(sandbox, { "yt-dlp": "/usr/bin/yt-dlp", "gallery-dl": "/usr/bin/gallery-dl" });
  const emptyPath = path.join(sandbox.root, "empty-path");
  fs.mkdirSync(emptyPath);
  return { sandbox, env: { PATH: `${sandbox.wrapperDir}:${emptyPath}` } };
}

const toolFiles = (sandbox) => fs.readdirSync(sandbox.toolDir).sort();

// Every text one tool's line of the fetch shows from now on, including
// those shown only for a moment.
async function recordFetchWords(page, tool) {
  await page.evaluate((name) => {
    const list = document.getElementById("tools-fetch");
    window.seenFetchWords = [];
    new MutationObserver(() => {
      const words = list.querySelector(`li[data-tool="${name}"] [data-role=words]`)?.textContent;
      if (words && words !== window.seenFetchWords.at(-1)) window.seenFetchWords.push(words);
    }).observe(list, { childList: true, characterData: true, subtree: true });
  }, tool);
  return () => page.evaluate(() => window.seenFetchWords);
}

describe("getting missing tools on the first start", { skip: skipReason() }, () => {
  let sandbox;
  let host;
  let media;
  let app;
  let releases;

  before(async () => {
    let env;
    ({ sandbox, env } = sandboxWithoutFfmpeg());
    releases = makeReleases(path.join(sandbox.root, "releases"));
    host = await startReleaseHost(path.join(sandbox.root, "host"), releaseRoutes(releases, 2));
    const mediaDir = path.join(sandbox.root, "media");
    makeTwoHeightHls(mediaDir);
    media = await startMediaServer(mediaDir);
    app = await launchApp(sandbox, { env: { ...env, TESSARY_TOOL_SOURCES: host.toolSources } });
  });

  after(async () => {
    host?.stop();
    await stopSandboxed({ app, media, sandbox });
  });

  test("the notice names the missing tools and Get tools fetches them with progress", async () => {
    const { page } = app;
    await page.waitForSelector("#tools-notice:not([hidden]) #tools-get:not([hidden]):not([disabled])");
    assert.match(await page.textContent("#tools-notice-words"),
      /^ffmpeg and deno are missing: without them, .*ffmpeg merges video and audio.*deno lets yt-dlp read some sites/);
    assert.deepEqual(host.requests(), [], "nothing is fetched before the click");

    const seenFigures = await recordFetchWords(page, "ffmpeg");
    // By the keyboard: Get tools gives way to Cancel, which takes the focus.
    await page.focus("#tools-get");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#tools-cancel:not([hidden])");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tools-cancel");
    // ffmpeg's archive stops half-way for a moment: its bar shows how far.
    const halfWay = await waitFor(async () => (await seenFigures()).find((words) => {
      const [received, total] = (words.match(/^(\d+\.\d) of (\d+\.\d) MB/) ?? []).slice(1).map(Number);
      return received > 0 && received < total;
    }), { timeout: 30000, what: "ffmpeg download figures half-way" }).catch(async (e) => { console.log("SEEN", JSON.stringify(await seenFigures())); throw e; });
    assert.match(halfWay, /^\d+\.\d of 3\.\d MB, \d+\.\d MB\/s$/);
    // The window stays usable meanwhile.
    await page.click("#tab-audio");
    await page.waitForSelector("#panel-audio:not([hidden])");
    await page.click("#tab-video");

    await page.waitForSelector("#tools-result[data-state=ok]", { timeout: 60000 });
    assert.match(await page.textContent("#tools-result"), /ffmpeg .*installed.*deno .*installed/s);
    assert.equal(await page.isHidden("#tools-cancel"), true);
    await page.waitForSelector("#tools-get", { state: "hidden" });
    assert.equal(await page.isHidden("#tools-notice-words"), true, "nothing is missing now");
    for (const tool of ["ffmpeg", "ffprobe", "deno"]) {
      assert.ok(fs.statSync(path.join(sandbox.toolDir, tool)).isFile(), `${tool} in the tool folder`);
    }
    assert.ok(host.requests().includes(`/ffmpeg/${FFMPEG_ASSET}`));
  });

  test("a download that needs a merge uses the fetched ffmpeg", async () => {
    const { page } = app;
    const saveFolder = path.join(sandbox.downloads, "merged");
    await page.click("#tab-video");
    await page.fill("#video-url", media.url("/hls/master.m3u8"));
    await page.fill("#video-save_path", saveFolder);
    await page.click("#panel-video [data-action=download]");
    await page.waitForSelector("#panel-video[data-state=finished]", { timeout: 120000 });
    assert.match(await logText(page), /\[Merger\] Merging formats into/);
    const files = fs.readdirSync(saveFolder);
    assert.equal(files.length, 1, `files: ${files}`);
    assert.match(files[0], /^master.*\.mp4$/);
  });

  test("the panel updates ffmpeg and goes back to the ffmpeg before it", async () => {
    const { page } = app;
    await page.click("#tools-open");
    const row = (tool) => `#tools-rows tr[data-tool="${tool}"]`;
    await page.waitForSelector(`${row("ffmpeg")} [data-role=origin]:text("Fetched")`);
    assert.match(await page.textContent(`${row("deno")} [data-role=version]`), /2\.1\.4/);
    assert.equal(await page.isVisible(`${row("ffmpeg")} button[data-action=back]`), false, "nothing to go back to yet");

    // By the keyboard: the rows are drawn anew with Update disabled, and
    // the focus stays in the panel.
    await page.focus(`${row("ffmpeg")} button[data-action=update]`);
    await page.keyboard.press("Enter");
    await page.waitForSelector("#tools-result[data-state=ok]:not(:empty)", { timeout: 60000 });
    await page.waitForSelector(`${row("ffmpeg")} button[data-action=back]`);
    assert.equal(await page.evaluate(() => document.activeElement.closest("#tools-dialog") !== null), true, "the focus in the panel");
    assert.ok(fs.existsSync(path.join(sandbox.toolDir, "ffmpeg.previous")));

    await page.click(`${row("ffmpeg")} button[data-action=back]`);
    await page.waitForSelector("#tools-message[data-state=ok]");
    assert.match(await page.textContent("#tools-message"), /^ffmpeg is .+ again\.$/);
    await waitFor(async () => !(await page.isVisible(`${row("ffmpeg")} button[data-action=back]`)),
      { what: "Go back to leave once the previous ffmpeg is back" });
    assert.ok(!fs.existsSync(path.join(sandbox.toolDir, "ffmpeg.previous")));
  });
});

test("Cancel during a stalled fetch installs nothing and says cancelled", { skip: skipReason() }, async () => {
  const { sandbox, env } = sandboxWithoutFfmpeg();
  let host;
  let app;
  try {
    const releases = makeReleases(path.join(sandbox.root, "releases"));
    host = await startReleaseHost(path.join(sandbox.root, "host"), releaseRoutes(releases, 600));
    app = await launchApp(sandbox, { env: { ...env, TESSARY_TOOL_SOURCES: host.toolSources } });
    const { page } = app;
    const before = toolFiles(sandbox);
    await page.click("#tools-get");
    await waitFor(async () => /^\d+\.\d of 3\.\d MB/.test(
      await page.textContent('#tools-fetch li[data-tool="ffmpeg"] [data-role=words]')),
    { timeout: 30000, what: "ffmpeg's download to start" });
    await waitFor(() => host.requests().includes(`/ffmpeg/${FFMPEG_ASSET}`), { what: "the request for ffmpeg's archive" });
    await page.click("#tools-cancel");

    await page.waitForSelector("#tools-result[data-state=cancelled]", { timeout: 30000 });
    assert.match(await page.textContent("#tools-result"), /cancelled/i);
    assert.equal(await page.isHidden("#tools-cancel"), true);
    await page.waitForSelector("#tools-get:not([hidden])");
    assert.deepEqual(toolFiles(sandbox), before, "no tool and no partial file is left");
    assert.ok(!host.requests().some((request) => request.startsWith("/deno/")), "deno, after ffmpeg, never started");
  } finally {
    if (app) await app.close();
    host?.stop();
    sandbox.remove();
  }
});
