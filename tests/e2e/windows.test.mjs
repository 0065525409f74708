// The Windows program under Wine: it serves the page, and the Linux Chromium
// drives a download and a cancel through it, with the Windows fake tool
// standing in for yt-dlp.exe, checks the exact arguments a download gets
// with the tab's choices at their defaults and with several made, then
// fetches ffmpeg and deno from a stand-in release host on 127.0.0.1, updates
// ffmpeg and goes back, and runs "Update tools" and goes back from it; a
// later start of the program hands its link over the named pipe, and the
// page shows it. Runs in the
// Windows stage (scripts/test-windows.sh), which sets TESSARY_WINDOWS_PROGRAM
// and starts Wine's services.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { journal, logText, sha256Of, startReleaseHost, waitFor, waitForLog, writeStampedProgram } from "./helpers.mjs";

const PROGRAM = process.env.TESSARY_WINDOWS_PROGRAM;
const TOOLS = process.env.TESSARY_WINDOWS_TEST_TOOLS_DIR;

// A Linux path as Wine's Z: drive shows it.
const windowsPath = (p) => `Z:${p.replaceAll("/", "\\")}`;
let root;

const FFMPEG_ASSET = "ffmpeg-master-latest-win64-gpl.zip";
const DENO_ASSET = "deno-x86_64-pc-windows-msvc.zip";

// A stamped copy of the Windows build of stamped_version.
const writeStampedExe = (file, versionLine) =>
  writeStampedProgram(file, versionLine, path.join(TOOLS, "stamped_version.exe"));

// ffmpeg's Windows release at `version` in `folder`: the zip with ffmpeg.exe
// and ffprobe.exe under its bin/, and the checksum list. Returns its routes.
function ffmpegRelease(folder, version) {
  const build = path.join(folder, "build");
  const bin = path.join(build, "ffmpeg-master-latest-win64-gpl", "bin");
  fs.mkdirSync(bin, { recursive: true });
  writeStampedExe(path.join(bin, "ffmpeg.exe"), `ffmpeg version ${version} Copyright (c) 2000-2026`);
  writeStampedExe(path.join(bin, "ffprobe.exe"), `ffprobe version ${version} Copyright`);
  const archive = path.join(folder, FFMPEG_ASSET);
  execFileSync("python3", ["-m", "zipfile", "-c", archive, "ffmpeg-master-latest-win64-gpl"], { cwd: build });
  const sums = path.join(folder, "checksums.sha256");
  fs.writeFileSync(sums, `${sha256Of(archive)}  ${FFMPEG_ASSET}\n`);
  return {
    program: path.join(bin, "ffmpeg.exe"),
    routes: { [`/ffmpeg/${FFMPEG_ASSET}`]: { body_file: archive }, "/ffmpeg/checksums.sha256": { body_file: sums } },
  };
}

// deno's Windows release in `folder`: the zip with deno.exe and its own
// checksum file. Returns its routes.
function denoRelease(folder) {
  const build = path.join(folder, "build");
  fs.mkdirSync(build, { recursive: true });
  const program = writeStampedExe(path.join(build, "deno.exe"), "deno 2.1.4 (stable, release, x86_64-pc-windows-msvc)");
  const archive = path.join(folder, DENO_ASSET);
  execFileSync("python3", ["-m", "zipfile", "-c", archive, "deno.exe"], { cwd: build });
  fs.writeFileSync(`${archive}.sha256sum`, `${sha256Of(archive)}  ${DENO_ASSET}\n`);
  return {
    program,
    routes: { [`/deno/${DENO_ASSET}`]: { body_file: archive }, [`/deno/${DENO_ASSET}.sha256sum`]: { body_file: `${archive}.sha256sum` } },
  };
}

// Linux processes that are Wine running a tool from this test's folder.
function toolProcesses() {
  const marker = path.basename(root);
  return fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try {
      const commandLine = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      return commandLine.includes(marker) && commandLine.includes("yt-dlp.exe");
    } catch {
      return false;
    }
  });
}

// A source the fake yt-dlp describes with a choice in codecs, audio
// languages, the author's subtitles and chapters.
const RICH_SOURCE = {
  _type: "video", title: "Rich", duration: 240,
  formats: [
    { vcodec: "vp09.00.40.08", acodec: "none", height: 1080, fps: 30 },
    { vcodec: "avc1.640028", acodec: "none", height: 1080, fps: 30 },
    { vcodec: "none", acodec: "opus", language: "en", language_preference: 10, abr: 130 },
    { vcodec: "none", acodec: "opus", language: "de", language_preference: -1, abr: 130 },
  ],
  subtitles: { de: [{ ext: "vtt", name: "Deutsch" }], en: [{ ext: "vtt", name: "English" }] },
  chapters: [
    { title: "Intro", start_time: 0, end_time: 60 }, { title: "Middle", start_time: 60, end_time: 180 },
    { title: "End", start_time: 180, end_time: 240 },
  ],
};

// What the fake yt-dlp was given for each download, oldest first: not the
// looks at an address, nor the asks for its version. A record cut by a
// cancel is passed over.
function downloadCalls() {
  const file = path.join(toolDir, "calls.jsonl");
  const lines = fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n") : [];
  return lines.map((line) => { try { return JSON.parse(line); } catch { return null; } })
    .filter((call) => call?.tool === "yt-dlp")
    .map((call) => call.args)
    // Not the look at an address, the file name's preview or a version check.
    .filter((args) => !args.includes("--dump-single-json") && !args.includes("--simulate") && !args.includes("--version"));
}

// The arguments with the file of each --print-to-file, a new one for each
// run in the program's data folder, named by what it stands for.
function withListFiles(args, appData) {
  const folder = `${windowsPath(appData)}\\TessaryDownloader\\final-paths\\`;
  return args.map((arg, i) => {
    if (i < 2 || args[i - 2] !== "--print-to-file") return arg;
    return arg.startsWith(folder) && /^[0-9a-f]{16}\.txt$/.test(arg.slice(folder.length)) ? "<a run's list file>" : arg;
  });
}

let toolDir;

describe("the Windows program under Wine", {
  skip: PROGRAM ? false : "TESSARY_WINDOWS_PROGRAM is not set (run by scripts/test-windows.sh)",
}, () => {
  let host;
  let output = "";
  let browser;
  let page;
  let releaseHost;
  let deno;
  let firstFfmpeg;
  let appDataWindows;

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-wine-e2e-"));
    const appData = path.join(root, "appdata");
    toolDir = path.join(appData, "TessaryDownloader", "bin");
    fs.mkdirSync(toolDir, { recursive: true });
    fs.copyFileSync(path.join(TOOLS, "fake_tool.exe"), path.join(toolDir, "yt-dlp.exe"));
    writeStampedExe(path.join(toolDir, "gallery-dl.exe"), "1.32.0");
    // The save folder is there, so the page asks nothing before it starts.
    fs.mkdirSync(path.join(root, "downloads"));
    // ffmpeg and deno are missing from the tool folder; their releases wait
    // on the stand-in host.
    deno = denoRelease(path.join(root, "releases", "deno"));
    firstFfmpeg = ffmpegRelease(path.join(root, "releases", "ffmpeg-1"), "N-118000-g1234567-20261201");
    releaseHost = await startReleaseHost(path.join(root, "release-host"), { ...deno.routes, ...firstFfmpeg.routes },
      { programPath: windowsPath });
    // Wine sets APPDATA from its own profile, and the program opens the
    // sources file by a Windows path: cmd sets both before the program starts.
    appDataWindows = windowsPath(appData);
    const variables = `set APPDATA=${appDataWindows}&& set TESSARY_TOOL_SOURCES=${windowsPath(releaseHost.toolSources)}&&`;
    host = spawn("wine", ["cmd", "/c", `${variables} ${windowsPath(PROGRAM)}`], {
      cwd: root, env: { ...process.env, DISPLAY: "" }, stdio: ["ignore", "pipe", "pipe"],
    });
    host.stdout.on("data", (data) => { output += data; });
    host.stderr.on("data", (data) => { output += data; });
    // No Windows browser in the prefix: the program offers its address.
    const match = await waitFor(() => output.match(/(http:\/\/127\.0\.0\.1:\d+\/index\.html\?token=\w+)/),
      { timeout: 60000, what: `the program's address; output so far:\n${output}` });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
    page = await browser.newPage();
    await page.goto(match[1]);
    await page.waitForSelector("#connection[data-state=open]");
    await page.waitForFunction(() => !document.getElementById("panels").inert);
  });

  after(async () => {
    await browser?.close();
    if (host && host.exitCode === null) {
      const ended = new Promise((resolve) => host.on("exit", resolve));
      // Closing the last page ends the program; else Wine's taskkill does.
      await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 10000))]);
      if (host.exitCode === null) spawn("wine", ["taskkill", "/F", "/IM", "TessaryDownloader.exe"]);
      await ended;
    }
    releaseHost?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  });

  async function startVideo(script) {
    const file = path.join(root, `${script.name}`);
    fs.writeFileSync(file, script.lines);
    await page.click("#tab-video");
    // The program takes only web addresses; the fake tool finds its script
    // after "?script=".
    await page.fill("#video-url", `http://127.0.0.1:9/?script=${windowsPath(file)}`);
    await page.fill("#video-save_path", windowsPath(path.join(root, "downloads")));
    await page.press("#video-url", "Enter");
  }

  test("a download runs the tool and ends as finished", async () => {
    await startVideo({ name: "quick", lines: "out [download]  50.0% of 1.00MiB\\n\nout [download] 100% of 1.00MiB\\n\nexit 0\n" });
    await page.waitForSelector("#panel-video[data-state=finished]", { timeout: 60000 });
    assert.match(await logText(page), /\[Engine\] Starting download for video/);
  });

  test("cancel ends the tool and everything it started", async () => {
    await startVideo({ name: "slow", lines: "grandchild\nout waiting for cancel\\n\nsleep 60000\nexit 0\n" });
    await waitForLog(page, /waiting for cancel/, 60000);
    await page.click("#panel-video [data-action=cancel]");
    await page.waitForSelector("#panel-video[data-state=cancelled]", { timeout: 60000 });
    await waitForLog(page, /--- Download forcefully cancelled for video ---/);
    // The tool and its grandchild (whose parent ended at once) are gone.
    // The page's look at the address runs the same fake script (a web
    // address is probed), and that look is ended at its 30 s limit.
    await waitFor(() => toolProcesses().length === 0, { timeout: 60000, what: "the tool's processes to end" });
  });

  test("a download's arguments: today's with the choices at their defaults, and each choice made", async () => {
    const script = path.join(root, "rich");
    fs.writeFileSync(script, `out ${JSON.stringify(RICH_SOURCE)}\\n\nexit 0\n`);
    const address = `http://127.0.0.1:9/?script=${windowsPath(script)}`;
    await page.click("#tab-video");
    await page.fill("#video-save_path", windowsPath(path.join(root, "downloads")));
    await page.fill("#video-url", address);
    const panel = "#panel-video";
    await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === "Rich",
      `${panel} [data-role=probe-title]`, { timeout: 60000 });
    await page.waitForSelector(`${panel} select[data-choice=video_codec]`);
    // The arguments of a download started now, once it has ended.
    const history = { journalFile: path.join(root, "appdata", "TessaryDownloader", "downloads.jsonl") };
    const download = async () => {
      const [entries, calls] = [journal(history).length, downloadCalls().length];
      await page.click(`${panel} [data-action=download]`);
      const [ended] = await waitFor(() => journal(history).length > entries && journal(history)[0].status !== "running"
        && journal(history), { timeout: 60000, what: "the download's end in the history" });
      assert.equal(ended.status, "finished");
      assert.equal(downloadCalls().length, calls + 1, "one tool run");
      return withListFiles(downloadCalls()[calls], path.join(root, "appdata"));
    };
    const name = `${windowsPath(path.join(root, "downloads"))}/%(title)s%(height& - [|)s%(height|)s%(height&p]|)s.%(ext)s`;
    const savedFiles = ["--print-to-file", "after_move:filepath", "<a run's list file>"];

    // Offered, but left as they are: the arguments of a download today.
    assert.deepEqual(await download(), [
      "--verbose", "--format", "bestvideo+bestaudio/best", "-o", name,
      "--merge-output-format", "mp4", "--remux-video", "mp4", "--no-playlist", ...savedFiles, address,
    ]);

    const choose = (key, value) => page.selectOption(`${panel} select[data-choice=${key}]`, value);
    await choose("video_codec", "avc");
    await choose("audio_language", "de");
    await page.check("#video-choice-subtitle-de");
    await page.check("#video-choice-subtitle-en");
    await choose("subtitle_mode", "embed");
    await choose("chapters", "embed");
    await page.fill("#video-choice-time-from", "1:30");
    await page.fill("#video-choice-time-to", "3:05");
    await page.check("#video-choice-embed_metadata");
    await page.check("#video-choice-embed_thumbnail");
    assert.deepEqual(await download(), [
      "--verbose", "--format", "bestvideo+bestaudio[language=de]/best[language=de]/bestvideo+bestaudio/best", "-o", name,
      "--merge-output-format", "mp4", "--remux-video", "mp4", "-S", "lang,vcodec:h264", "--no-playlist",
      "--sub-langs", "de,en", "--write-subs", "--embed-subs", "--compat-options", "no-keep-subs",
      "--embed-chapters", "--download-sections", "*90-185", "--embed-metadata", "--embed-thumbnail",
      ...savedFiles,
      "--print-to-file",
      "after_move:{\"parts\":%(requested_formats.:.{vcodec,acodec,language,dynamic_range})j,"
        + "\"whole\":%(.{vcodec,acodec,language,dynamic_range})j}",
      "<a run's list file>",
      address,
    ]);
  });

  test("Get tools installs ffmpeg.exe and deno.exe, and Go back undoes an update of ffmpeg", async () => {
    const sameBytes = (a, b) => fs.readFileSync(a).equals(fs.readFileSync(b));
    await page.waitForSelector("#tools-notice:not([hidden]) #tools-get:not([hidden]):not([disabled])");
    await page.click("#tools-get");
    const result = await page.waitForSelector("#tools-result:is([data-state=ok], [data-state=error])",
      { timeout: 120000 });
    const words = await result.textContent();
    assert.equal(await result.getAttribute("data-state"), "ok", `${words}\nrequests: ${releaseHost.requests()}`);
    assert.match(words, /ffmpeg .*installed.*deno .*installed/s);
    assert.ok(sameBytes(path.join(toolDir, "ffmpeg.exe"), firstFfmpeg.program), "the served ffmpeg.exe");
    assert.ok(fs.statSync(path.join(toolDir, "ffprobe.exe")).isFile(), "ffprobe.exe in the tool folder");
    assert.ok(sameBytes(path.join(toolDir, "deno.exe"), deno.program), "the served deno.exe");

    const newerFfmpeg = ffmpegRelease(path.join(root, "releases", "ffmpeg-2"), "N-119000-g89abcde-20261215");
    releaseHost.setRoutes({ ...deno.routes, ...newerFfmpeg.routes });
    await page.click("#tools-open");
    const row = '#tools-rows tr[data-tool="ffmpeg"]';
    // The click clears the last outcome at once; the update's own outcome follows.
    await page.click(`${row} button[data-action=update]`);
    const updated = await page.waitForSelector("#tools-result:is([data-state=ok], [data-state=error])",
      { timeout: 120000 });
    const updateWords = await updated.textContent();
    assert.equal(await updated.getAttribute("data-state"), "ok", `${updateWords}\nrequests: ${releaseHost.requests()}`);
    assert.ok(sameBytes(path.join(toolDir, "ffmpeg.exe"), newerFfmpeg.program), `the newer ffmpeg.exe: ${updateWords}`);
    await page.waitForSelector(`${row} button[data-action=back]`, { timeout: 30000 });

    await page.click(`${row} button[data-action=back]`);
    await page.waitForSelector("#tools-message[data-state=ok]", { timeout: 60000 });
    assert.match(await page.textContent("#tools-message"), /^ffmpeg is N-118000-g1234567-20261201 again\.$/);
    assert.ok(sameBytes(path.join(toolDir, "ffmpeg.exe"), firstFfmpeg.program), "the first ffmpeg.exe is back");
    await page.click("#tools-close");
  });

  test("Update tools installs through the tool manager, and Go back undoes it", async () => {
    const sameBytes = (a, b) => fs.readFileSync(a).equals(fs.readFileSync(b));
    const releases = path.join(root, "releases", "update-tools");
    fs.mkdirSync(releases, { recursive: true });
    const ytdlp = writeStampedExe(path.join(releases, "yt-dlp.exe"), "2026.12.01");
    const gallerydl = writeStampedExe(path.join(releases, "gallery-dl.exe"), "1.33.0");
    fs.writeFileSync(path.join(releases, "SHA2-256SUMS"), `${sha256Of(ytdlp)}  yt-dlp.exe\n`);
    releaseHost.setRoutes({
      "/yt-dlp/yt-dlp.exe": { body_file: ytdlp },
      "/yt-dlp/SHA2-256SUMS": { body_file: path.join(releases, "SHA2-256SUMS") },
      "/gallery-dl/latest": { body: JSON.stringify({ tag_name: "v1.33.0" }) },
      "/gallery-dl/download/v1.33.0/gallery-dl.exe": { body_file: gallerydl },
    });
    const before = fs.readFileSync(path.join(toolDir, "yt-dlp.exe"));

    await page.click("#update-tools");
    const result = await page.waitForSelector("#update-message:is([data-state=ok], [data-state=error])",
      { timeout: 120000 });
    const words = await result.textContent();
    assert.equal(await result.getAttribute("data-state"), "ok", `${words}\nrequests: ${releaseHost.requests()}`);
    assert.match(await logText(page), /SUCCESS: Tessary Downloader's engine is ready!/);
    assert.ok(sameBytes(path.join(toolDir, "yt-dlp.exe"), ytdlp), "the served yt-dlp.exe");
    assert.ok(sameBytes(path.join(toolDir, "gallery-dl.exe"), gallerydl), "the served gallery-dl.exe");
    assert.ok(fs.readFileSync(path.join(toolDir, "yt-dlp.exe.previous")).equals(before), "the yt-dlp.exe it replaced kept");

    await page.click("#tools-open");
    const row = '#tools-rows tr[data-tool="yt-dlp"]';
    await page.click(`${row} button[data-action=back]`, { timeout: 30000 });
    await page.waitForSelector("#tools-message[data-state=ok]", { timeout: 60000 });
    assert.ok(fs.readFileSync(path.join(toolDir, "yt-dlp.exe")).equals(before), "the yt-dlp.exe from before is back");
    await page.click("#tools-close");
  });

  // A later start as Windows makes it from the user's tessary: handler
  // ("PROGRAM" "%1"), from a batch file: Wine writes a Linux argument with
  // spaces or quotes into the Windows command line as "...\"...\"...", which
  // cmd does not read back, and a link's & ends a command outside quotes.
  // The batch file's %% is one %. Resolves to {code, output}.
  function startAgain(name, link) {
    const batch = path.join(root, `${name}.cmd`);
    const quoted = link === undefined ? "" : ` "${link.replaceAll("%", "%%")}"`;
    fs.writeFileSync(batch, `@echo off\r\nset APPDATA=${appDataWindows}\r\n"${windowsPath(PROGRAM)}"${quoted}\r\n`);
    return new Promise((resolve, reject) => {
      const later = spawn("wine", ["cmd", "/c", windowsPath(batch)], {
        cwd: root, env: { ...process.env, DISPLAY: "" }, stdio: ["ignore", "pipe", "pipe"],
      });
      let laterOutput = "";
      later.stdout.on("data", (data) => { laterOutput += data; });
      later.stderr.on("data", (data) => { laterOutput += data; });
      const timer = setTimeout(() => {
        later.kill("SIGKILL");
        reject(new Error(`the later start kept running:\n${laterOutput}`));
      }, 60000);
      later.on("exit", (code) => { clearTimeout(timer); resolve({ code, output: laterOutput }); });
    });
  }

  test("a later start hands its link over the pipe to the running window and ends", async () => {
    const handed = await startAgain("link", "tessary://add?url=https%3A%2F%2Fi.example%2Fp%2F1&kind=image");
    assert.equal(handed.code, 0, handed.output);
    assert.match(handed.output, /already running; the link went to its window/);
    await page.waitForSelector("#tab-image[aria-selected=true]", { timeout: 30000 });
    assert.equal(await page.inputValue("#panel-image [data-role=url]"), "https://i.example/p/1");
    // A bad link is read, and refused, by the running copy.
    const refused = await startAgain("bad-link", "ftp://f.example/");
    assert.equal(refused.code, 0, refused.output);
    const message = page.locator("#panel-image [data-role=message]");
    await waitFor(async () => /refused/.test(await message.textContent()), { what: "the refusal", timeout: 30000 });
    assert.equal(await message.textContent(),
      "This link was refused: the address \"ftp://f.example/\" does not begin with http:// or https://.");
    // Without a link it only asks for the window.
    const bare = await startAgain("no-link");
    assert.equal(bare.code, 0, bare.output);
    assert.match(bare.output, /already running; its window was asked to come to the front/);
  });
});
