// Shared pieces of the end-to-end tests: a sandbox (temporary APPDATA and
// HOME), the real program started as a user would start it, with a
// `chromium` wrapper first on PATH that runs Debian's chromium headless with
// a debugging port of ours (and otherwise with the program's own switches),
// and a local HTTP server for media.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

export const PROGRAM = process.env.TESSARY_PROGRAM;
export const TEST_TOOLS_DIR = process.env.TESSARY_TEST_TOOLS_DIR;
const REAL_CHROMIUM = "/usr/bin/chromium";
// The browser program Debian's launcher starts.
const DEBIAN_CHROMIUM_PROGRAM = "/usr/lib/chromium/chromium";

export function missingProgramReason() {
  if (!PROGRAM) return "TESSARY_PROGRAM is not set (run through ctest)";
  if (!fs.existsSync(PROGRAM)) return `the program is not built: ${PROGRAM}`;
  return null;
}

export async function waitFor(check, { timeout = 15000, interval = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// A port on 127.0.0.1 that nothing listens on (until someone takes it).
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A fresh temporary home for one test: APPDATA, HOME, a downloads folder and
// a folder for the chromium wrapper. `remove()` deletes all of it.
export function makeSandbox() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-e2e-"));
  const sandbox = {
    root,
    appData: path.join(root, "appdata"),
    home: path.join(root, "home"),
    downloads: path.join(root, "downloads"),
    wrapperDir: path.join(root, "wrapper"),
    get toolDir() { return path.join(this.appData, "TessaryDownloader", "bin"); },
    get settingsFile() { return path.join(this.appData, "TessaryDownloader", "settings.json"); },
    get journalFile() { return path.join(this.appData, "TessaryDownloader", "downloads.jsonl"); },
    // Retries while a process that just ended still has files open here.
    remove() { fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }); },
  };
  for (const dir of [sandbox.appData, sandbox.home, sandbox.downloads, sandbox.wrapperDir]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  return sandbox;
}

// Puts tools into the sandbox's tool folder, where the program looks first
// and never overwrites: `tools` maps a tool name to the program to link.
export function installTools(sandbox, tools) {
  fs.mkdirSync(sandbox.toolDir, { recursive: true });
  for (const [name, target] of Object.entries(tools)) {
    fs.symlinkSync(target, path.join(sandbox.toolDir, name));
  }
}

// The version deno stand-ins answer with.
export const DENO_VERSION_LINE = "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)";

// Writes to `file` a copy of the test tools' stamped_version (or of
// `program`, another build of it) that answers `versionLine` when asked its
// version, wherever it is run from. Null when the program is not there.
export function writeStampedProgram(file, versionLine,
  program = TEST_TOOLS_DIR && path.resolve(TEST_TOOLS_DIR, "stamped_version")) {
  if (!program || !fs.existsSync(program)) return null;
  const bytes = fs.readFileSync(program);
  const marker = Buffer.from("TESSARY-STAMPED-VERSION:");
  const at = bytes.indexOf(marker);
  if (at < 0 || bytes.indexOf(marker, at + 1) >= 0) throw new Error("stamped_version has no single marker to stamp");
  Buffer.from(`${versionLine}\0`).copy(bytes, at + marker.length);
  fs.writeFileSync(file, bytes, { mode: 0o755 });
  return file;
}

// The test tools' fake_tool: as yt-dlp, it runs the script file its address
// names after "?script=".
export const FAKE_TOOL = TEST_TOOLS_DIR && path.join(TEST_TOOLS_DIR, "fake_tool");

// Why a test that runs the program with the fake tool cannot run, or false.
export function missingFakeToolReason() {
  return missingProgramReason() ?? (FAKE_TOOL && fs.existsSync(FAKE_TOOL) ? false : "the fake tool is not built");
}

// The program's settings file, parsed; null while it is not written yet or
// is being replaced.
export function readSettings(sandbox) {
  try {
    return JSON.parse(fs.readFileSync(sandbox.settingsFile, "utf8"));
  } catch {
    return null;
  }
}

// The download history's newest record of each entry, newest entry first;
// empty while there is no history. A line still being written is passed over.
export function journal(sandbox) {
  if (!fs.existsSync(sandbox.journalFile)) return [];
  const latest = new Map();
  for (const line of fs.readFileSync(sandbox.journalFile, "utf8").split("\n")) {
    let record;
    try {
      record = JSON.parse(line);
    } catch {
      continue;
    }
    if (record?.id) latest.set(record.id, { ...latest.get(record.id), ...record });
  }
  return [...latest.values()].reverse();
}

// Debian's tools, and a deno stand-in (Debian has no deno) when the test
// tools are there, so that the window finds no tool missing.
export function installRealTools(sandbox) {
  installTools(sandbox, {
    "yt-dlp": "/usr/bin/yt-dlp",
    "gallery-dl": "/usr/bin/gallery-dl",
    "ffmpeg": "/usr/bin/ffmpeg",
  });
  writeStampedProgram(path.join(sandbox.toolDir, "deno"), DENO_VERSION_LINE);
}

const HEADLESS_FLAGS = "--headless=new --no-sandbox --disable-gpu";

// The program's window gets the debugging port `cdpPort`; the sign-in window
// (the browser whose profile is the program's signin-profile) gets
// `signInPort` of its own, beside the pipe the program reads it through,
// so that a test can drive it too. Only tests ever open a port.
// Where the system's chromium is Debian's launcher script, the sandbox gets
// the same pair: `chromium` on PATH is a copy of that launcher (it sources
// /etc/chromium.d/ as the real one does) whose browser program, in the
// sandbox's lib/chromium/, is the script that adds the port. The program
// sees the launcher as it would see Debian's, and it is Debian's launcher
// that runs if the program starts it.
function writeChromiumWrapper(sandbox, cdpPort, displayFlags, signInPort) {
  const launcher = fs.readFileSync(REAL_CHROMIUM, "utf8");
  const launcherLibrary = /^LIBDIR=\/usr\/lib\/\$APPNAME$/m;
  const behindLauncher = launcherLibrary.test(launcher) && fs.existsSync(DEBIAN_CHROMIUM_PROGRAM);
  const script = `#!/bin/sh
port=${cdpPort}
for argument in "$@"; do
  case "$argument" in --user-data-dir=*/signin-profile) port=${signInPort} ;; esac
done
exec ${behindLauncher ? DEBIAN_CHROMIUM_PROGRAM : REAL_CHROMIUM} ${displayFlags} --remote-debugging-port=$port "$@"
`;
  if (!behindLauncher) {
    fs.writeFileSync(path.join(sandbox.wrapperDir, "chromium"), script, { mode: 0o755 });
    return;
  }
  const libraryDir = path.join(sandbox.root, "lib", "chromium");
  fs.mkdirSync(libraryDir, { recursive: true });
  fs.writeFileSync(path.join(libraryDir, "chromium"), script, { mode: 0o755 });
  fs.writeFileSync(path.join(sandbox.wrapperDir, "chromium"),
    launcher.replace(launcherLibrary, `LIBDIR=${path.join(sandbox.root, "lib")}/$APPNAME`), { mode: 0o755 });
}

// A zombie counts as gone: it runs nothing and holds no files.
function isAlive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

// Processes whose command line mentions `root`: the browser (its profile is
// under the sandbox) and any tool working on the sandbox's files.
function processesUnder(root) {
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").includes(root) && isAlive(Number(entry))) {
        pids.push(Number(entry));
      }
    } catch {
      // ended while we looked
    }
  }
  return pids;
}

function killQuietly(pid) {
  if (!pid) return;
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // already gone
  }
}

// The environment the program runs in inside the sandbox, with `env` over it.
export function programEnvironment(sandbox, env = {}) {
  return {
    ...process.env,
    PATH: `${sandbox.wrapperDir}:${process.env.PATH}`,
    APPDATA: sandbox.appData,
    HOME: sandbox.home,
    // The user dirs (the default save folder) come from the sandbox too.
    XDG_CONFIG_HOME: path.join(sandbox.home, ".config"),
    ...env,
  };
}

// Starts the program in the sandbox and connects to the window it opens.
// Resolves to {page, browser, host, baseUrl, output(), close(), dialogs,
// confirmAnswer}.
// `displayFlags` replace the headless ones to show a real window on $DISPLAY.
// `prefix` is a command the program is started through (its pid is the
// program's when the command execs it), `cdpPort` the window's debugging port
// when the test has chosen it, `args` the program's command line.
export async function launchApp(sandbox, { env = {}, displayFlags = HEADLESS_FLAGS, prefix = [], cdpPort, args = [] } = {}) {
  cdpPort ??= await freePort();
  let signInPort = await freePort();
  while (signInPort === cdpPort) signInPort = await freePort();
  writeChromiumWrapper(sandbox, cdpPort, displayFlags, signInPort);
  let output = "";
  const [command, ...prefixArguments] = [...prefix, PROGRAM];
  const host = spawn(command, [...prefixArguments, ...args],
    { cwd: sandbox.home, env: programEnvironment(sandbox, env), stdio: ["ignore", "pipe", "pipe"] });
  const exited = new Promise((resolve) => host.on("exit", (code, signal) => resolve({ code, signal })));
  host.stdout.on("data", (data) => { output += data; });
  host.stderr.on("data", (data) => { output += data; });
  const app = {
    sandbox,
    host,
    exited,
    output: () => output,
    signInPort,
    browser: null,
    page: null,
    baseUrl: null,
    close: () => closeApp(app),
  };
  try {
    const match = await waitFor(() => output.match(/Tessary Downloader serving on (http:\/\/127\.0\.0\.1:\d+\/)/)
      || host.exitCode !== null, { timeout: 20000, what: "the program to serve" });
    if (match === true) throw new Error(`The program ended at startup:\n${output}`);
    app.baseUrl = match[1];
    // Each try bounded in time: a try that is never settled would end the wait.
    app.browser = await waitFor(() => Promise.race([
      chromium.connectOverCDP(`http://127.0.0.1:${cdpPort}`).catch(() => null),
      new Promise((resolve) => setTimeout(() => resolve(null), 5000)),
    ]), { timeout: 20000, interval: 200, what: "the browser's debugging port" });
    app.page = await waitFor(() => app.browser.contexts().flatMap((c) => c.pages())
      .find((p) => p.url().startsWith(app.baseUrl)), { what: "the program's window" });
    // The page asks before it makes a missing save folder: the question is
    // recorded and answered with `app.confirmAnswer` (yes unless a test says
    // otherwise). Any other dialog is left to a test's own listener, or else
    // dismissed, as Playwright does when nobody listens.
    app.dialogs = [];
    app.confirmAnswer = true;
    app.page.on("dialog", (dialog) => {
      let answer;
      if (dialog.type() === "confirm") {
        app.dialogs.push(dialog.message());
        answer = app.confirmAnswer ? dialog.accept() : dialog.dismiss();
      } else if (app.page.listenerCount("dialog") === 1) {
        answer = dialog.dismiss();
      }
      answer?.catch(() => {});  // the page may be gone
    });
    await app.page.waitForSelector("#connection[data-state=open]");
    await app.page.waitForFunction(() => !document.getElementById("panels").inert);
  } catch (error) {
    await closeApp(app);
    error.message += `\nProgram output:\n${output}`;
    throw error;
  }
  return app;
}

// Closes the window as the user would (the browser ends) and waits for the
// program to end with it; anything left running is killed.
export async function closeApp(app) {
  if (app.browser?.isConnected()) {
    // Bounded: a browser that ends meanwhile may leave the call unsettled.
    const closing = app.browser.newBrowserCDPSession()
      .then((session) => session.send("Browser.close"))
      .catch(() => {});  // the browser is already gone
    await Promise.race([closing, new Promise((resolve) => setTimeout(resolve, 5000))]);
  }
  const ended = await Promise.race([
    app.exited.then(() => true),
    new Promise((resolve) => setTimeout(() => resolve(false), 10000)),
  ]);
  if (!ended) killQuietly(app.host.pid);
  await app.exited;
  // The browser and its helpers end on their own once the window is closed;
  // whatever is still running after a grace period is killed.
  await waitFor(() => processesUnder(app.sandbox.root).length === 0, { timeout: 5000 })
    .catch(() => processesUnder(app.sandbox.root).forEach(killQuietly));
  return ended;
}

// A virtual display of our own; Xvfb picks a free display number and tells
// it on the descriptor given to -displayfd.
export async function startXvfb(size = "1280x1024x24") {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let told = "";
  xvfb.stdio[3].on("data", (data) => { told += data; });
  const number = await waitFor(() => told.match(/^(\d+)\n/)?.[1], { what: "Xvfb to start" });
  return { display: `:${number}`, stop: () => xvfb.kill() };
}

// A bus of the test's own, with the stand-in notification service on it.
export async function startSessionBus(root) {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let printed = "";
  bus.stdout.on("data", (data) => { printed += data; });
  const address = await waitFor(() => printed.match(/^(unix:\S+)\n/)?.[1], { what: "dbus-daemon to start" });
  const records = path.join(root, "notifications.jsonl");
  const service = spawn("/usr/bin/python3", [new URL("./stand-ins/notification-service.py", import.meta.url).pathname,
    records], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ["ignore", "pipe", "inherit"] });
  let told = "";
  service.stdout.on("data", (data) => { told += data; });
  await waitFor(() => told.includes("ready"), { what: "the stand-in notification service" });
  return {
    address,
    notifications: () => (fs.existsSync(records)
      ? fs.readFileSync(records, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line))
      : []),
    click: (id) => execFileSync("gdbus", ["call", "--address", address, "--dest", "org.freedesktop.Notifications",
      "--object-path", "/org/freedesktop/Notifications", "--method", "test.StandIn.Click", String(id)]),
    stop: () => {
      service.kill();
      bus.kill();
    },
  };
}

// An ffmpeg-made test clip with sound, small enough to make in a moment.
export function makeClip(file, { seconds = 4, size = "320x240" } = {}) {
  execFileSync("ffmpeg", [
    "-loglevel", "error", "-y",
    "-f", "lavfi", "-i", `testsrc=duration=${seconds}:size=${size}:rate=25`,
    "-f", "lavfi", "-i", `sine=duration=${seconds}`,
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file,
  ]);
}

// A two-second clip offered at 360 and 180 pixels high in separate video
// and audio streams, as root/hls/master.m3u8: yt-dlp merges the two with
// ffmpeg.
export function makeTwoHeightHls(root) {
  fs.mkdirSync(path.join(root, "hls"), { recursive: true });
  execFileSync("ffmpeg", [
    "-nostdin", "-loglevel", "error",
    "-f", "lavfi", "-i", "testsrc=duration=2:size=640x360:rate=25", "-f", "lavfi", "-i", "sine=duration=2",
    "-filter_complex", "[0:v]split=2[big][b];[b]scale=320:180[small]",
    "-map", "[big]", "-map", "[small]", "-map", "1:a",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
    "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod", "-master_pl_name", "master.m3u8",
    "-var_stream_map", "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud",
    path.join(root, "hls", "stream_%v.m3u8"),
  ]);
}

export function makeImage(file) {
  execFileSync("ffmpeg", [
    "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", file,
  ]);
}

// Serves files from `root` on 127.0.0.1, or on `host` and `port` (by default
// a free one). `throttle(pathname)` may return {chunk, everyMs} to send that
// file slowly. `closedEarly` counts responses whose client went away before
// the whole body was sent.
// `hold(pathname)` may return a promise: the answer waits until it settles,
// so a test can keep a download at a point until the page has shown it.
export async function startMediaServer(root,
  { throttle = () => null, hold = () => null, host = "127.0.0.1", port = 0 } = {}) {
  const state = { closedEarly: 0, requests: [] };
  const timers = new Set();
  const server = http.createServer(async (request, response) => {
    const pathname = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
    state.requests.push(pathname);
    await hold(pathname);
    const file = path.join(root, pathname);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
      return;
    }
    const body = fs.readFileSync(file);
    response.writeHead(200, { "Content-Type": contentType(file), "Content-Length": body.length });
    const slow = throttle(pathname);
    if (!slow || request.method === "HEAD") {
      response.end(request.method === "HEAD" ? undefined : body);
      return;
    }
    sendSlowly(response, body, slow, timers, state);
  });
  await new Promise((resolve, reject) => server.once("error", reject).listen(port, host, resolve));
  // Port 80 goes unsaid, as gallery-dl's generic extractor needs it.
  const place = server.address().port === 80 ? host : `${host}:${server.address().port}`;
  return {
    state,
    url: (pathname) => `http://${place}${pathname}`,
    close: () => {
      for (const timer of timers) clearInterval(timer);
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// A media server on port 80 of a loopback address of its own (127.0.0.77
// and on), for gallery-dl's generic extractor, which drops the port from an
// address; null when none can listen (only root may use port 80).
export async function startMediaServerOnPort80(root) {
  for (let last = 77; last < 97; last += 1) {
    try {
      return await startMediaServer(root, { host: `127.0.0.${last}`, port: 80 });
    } catch {
      // taken by another run, or not root: the next address
    }
  }
  return null;
}

function sendSlowly(response, body, { chunk, everyMs }, timers, state) {
  let offset = 0;
  const timer = setInterval(() => {
    response.write(body.subarray(offset, offset + chunk));
    offset += chunk;
    if (offset >= body.length) finish();
  }, everyMs);
  timers.add(timer);
  const finish = () => {
    clearInterval(timer);
    timers.delete(timer);
    response.end();
  };
  response.on("close", () => {
    if (offset < body.length) state.closedEarly += 1;
    clearInterval(timer);
    timers.delete(timer);
  });
}

function contentType(file) {
  const types = { ".mp4": "video/mp4", ".jpg": "image/jpeg", ".png": "image/png", ".html": "text/html" };
  return types[path.extname(file)] ?? "application/octet-stream";
}

// The set-up most window tests share: a fresh sandbox with tools in its
// tool folder (Debian's, or `tools` as installTools takes them), a media
// folder that `makeMedia(mediaDir)` fills, served on 127.0.0.1 (`throttle`
// and `hold` as startMediaServer takes them), and the program started with
// `launch`, launchApp's options (false: the test starts it itself). Without
// `makeMedia` there is no media folder and no server.
// Resolves to {sandbox, mediaDir, media, app}; a start that fails half-way
// ends what it started before it throws.
export async function startSandboxed({ tools, makeMedia, throttle, hold, launch = {} } = {}) {
  const setup = { sandbox: makeSandbox(), mediaDir: null, media: null, app: null };
  try {
    if (tools) installTools(setup.sandbox, tools);
    else installRealTools(setup.sandbox);
    if (makeMedia) {
      setup.mediaDir = path.join(setup.sandbox.root, "media");
      fs.mkdirSync(setup.mediaDir);
      makeMedia(setup.mediaDir);
      setup.media = await startMediaServer(setup.mediaDir, { throttle, hold });
    }
    if (launch) setup.app = await launchApp(setup.sandbox, launch);
  } catch (error) {
    await stopSandboxed(setup);
    throw error;
  }
  return setup;
}

// Ends what startSandboxed started, given as the test holds it now (a test
// may have started the program again meanwhile): the program, the media
// server, then the sandbox's files. Any of them may be missing.
export async function stopSandboxed({ app, media, sandbox }) {
  if (app) await app.close();
  if (media) await media.close();
  sandbox?.remove();
}

// Runs `start()` (startSandboxed or startWithFakeTool) before the tests of
// the suite this is called in, and stopSandboxed after them. Returns the
// setup, filled in by the time the tests run.
export function sandboxForSuite(start) {
  const setup = {};
  before(async () => { Object.assign(setup, await start()); });
  after(() => stopSandboxed(setup));
  return setup;
}

// The program with the fake tool as yt-dlp, showing tab `tab` with the
// sandbox's downloads folder as its save folder: startSandboxed's setup.
export async function startWithFakeTool(tab) {
  const setup = await startSandboxed({ tools: { "yt-dlp": FAKE_TOOL } });
  try {
    await setup.app.page.click(`#tab-${tab}`);
    await setup.app.page.fill(`#${tab}-save_path`, setup.sandbox.downloads);
  } catch (error) {
    await stopSandboxed(setup);
    throw error;
  }
  return setup;
}

// The text of the page's log, including lines not yet drawn.
export async function logText(page) {
  return page.evaluate(() => document.getElementById("log").textContent);
}

export async function waitForLog(page, pattern, timeout = 30000) {
  await waitFor(async () => pattern.test(await logText(page)), {
    timeout, interval: 100, what: `the log to show ${pattern}`,
  });
}

// Every result the program has answered the page's calls of `operation`
// with from now on, in order: the bridge's frames, heard over the browser's
// debugging protocol. An answer with an error counts as undefined.
export async function watchAnswers(page, operation) {
  const cdp = await page.context().newCDPSession(page);
  const asked = new Set();
  const results = [];
  // A frame holds one message or an array of them (docs/bridge.md).
  const messages = (payload) => {
    try {
      return [JSON.parse(payload)].flat();
    } catch {
      return [];   // not the bridge's
    }
  };
  cdp.on("Network.webSocketFrameSent", ({ response }) => {
    for (const message of messages(response.payloadData)) {
      if (message.call === operation) asked.add(message.id);
    }
  });
  cdp.on("Network.webSocketFrameReceived", ({ response }) => {
    for (const message of messages(response.payloadData)) {
      if (asked.delete(message.id)) results.push(message.result);
    }
  });
  await cdp.send("Network.enable");
  return () => [...results];
}

// Every text the tab's percent figure showed from now on.
export async function recordPercents(page, tab) {
  await page.evaluate((id) => {
    const element = document.querySelector(`#panel-${id} [data-role=percent]`);
    window.seenPercents = [];
    new MutationObserver(() => window.seenPercents.push(element.textContent))
      .observe(element, { childList: true, characterData: true, subtree: true });
  }, tab);
  return () => page.evaluate(() => window.seenPercents);
}

const HTTPS_STAND_IN = new URL("../support/https_test_server.py", import.meta.url).pathname;

// The release hosts' stand-in: tests/support/https_test_server.py on
// 127.0.0.1 with a certificate made for it, answering `routes` (path ->
// answer, see that file). `toolSources` is a TESSARY_TOOL_SOURCES file that
// sends every release address there and trusts the certificate;
// The certificate names 127.0.0.1 as a DNS name too: WinHTTP under Wine
// matches the host against DNS names alone and refuses an IP-only one.
// `programPath` turns the certificate's path into the one the program under
// test opens (a Wine path for the Windows program).
export async function startReleaseHost(folder, routes = {}, { programPath = (file) => file } = {}) {
  fs.mkdirSync(folder, { recursive: true });
  const certificate = path.join(folder, "certificate.pem");
  const key = path.join(folder, "key.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1",
    "-keyout", key, "-out", certificate,
  ], { stdio: "ignore" });
  const routesFile = path.join(folder, "routes.json");
  const requestLog = path.join(folder, "requests.log");
  fs.writeFileSync(routesFile, JSON.stringify(routes));
  fs.writeFileSync(requestLog, "");
  const server = spawn("python3", [HTTPS_STAND_IN, certificate, key, routesFile, requestLog], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let told = "";
  server.stdout.on("data", (data) => { told += data; });
  const port = await waitFor(() => told.match(/^(\d+)\n/)?.[1], { what: "the release host's stand-in to listen" });
  const base = `https://127.0.0.1:${port}`;
  const toolSources = path.join(folder, "tool-sources.json");
  fs.writeFileSync(toolSources, JSON.stringify({
    ytdlp_release_url: `${base}/yt-dlp/`,
    gallerydl_latest_release_url: `${base}/gallery-dl/latest`,
    gallerydl_release_download_url: `${base}/gallery-dl/download/`,
    ytdlp_nightly_release_url: `${base}/yt-dlp-nightly/`,
    deno_release_url: `${base}/deno/`,
    ffmpeg_release_url: `${base}/ffmpeg/`,
    ytdlp_latest_release_api_url: `${base}/yt-dlp-api/latest`,
    ca_bundle: programPath(certificate),
  }));
  return {
    toolSources,
    setRoutes: (newRoutes) => fs.writeFileSync(routesFile, JSON.stringify(newRoutes)),
    requests: () => fs.readFileSync(requestLog, "utf8").split("\n").filter(Boolean),
    stop: () => { server.kill(); },
  };
}

// The SHA-256 of a file, in hex, as release checksum lists give it.
export function sha256Of(file) {
  return execFileSync("sha256sum", [file], { encoding: "utf8" }).split(" ")[0];
}

// web/ served as the program serves it, for a page whose program is played
// by the test (Playwright's WebSocket routing of /bridge).
const WEB = new URL("../../web/", import.meta.url).pathname;
const WEB_TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

export function serveWeb() {
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, "http://localhost").pathname.slice(1) || "index.html";
    const file = path.join(WEB, name);
    if (!file.startsWith(WEB) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": WEB_TYPES[path.extname(file)] ?? "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Why a network namespace of the test's own cannot be made, or null.
export function missingNetworkNamespaceReason() {
  if (process.getuid?.() !== 0) return "making a network namespace needs root";
  // Made and entered for real: a chroot without a mount of its own for /
  // lists namespaces but cannot enter one.
  const name = `tessary-probe-${process.pid}`;
  try {
    execFileSync("ip", ["netns", "add", name], { stdio: ["ignore", "ignore", "pipe"] });
    execFileSync("ip", ["-n", name, "link", "set", "lo", "up"], { stdio: ["ignore", "ignore", "pipe"] });
  } catch (error) {
    return `ip netns does not work here: ${String(error.stderr ?? error.message).trim()}`;
  } finally {
    try {
      execFileSync("ip", ["netns", "delete", name], { stdio: "ignore" });
    } catch {
      // never made
    }
  }
  return null;
}

// A network namespace whose only way out is a link to nowhere (a veth pair
// with both ends inside: the address says "online", nothing answers) and
// whose only name server is the network-watch stand-in on 127.0.0.53, which
// records every lookup. `prefix` starts a command inside it; the browser's
// debugging port `cdpPort` inside is reachable on 127.0.0.1:cdpPort outside.
export async function startNetworkNamespace(sandbox, cdpPort) {
  const name = `tessary-${process.pid}-${path.basename(sandbox.root).slice(-6)}`;
  const resolvFolder = path.join("/etc/netns", name);
  const ip = (...args) => execFileSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] });
  const stopped = [];
  const stop = () => {
    for (const undo of stopped.reverse()) {
      try {
        undo();
      } catch {
        // already gone
      }
    }
  };
  try {
    ip("netns", "add", name);
    stopped.push(() => ip("netns", "delete", name));
    ip("-n", name, "link", "set", "lo", "up");
    ip("-n", name, "link", "add", "out0", "type", "veth", "peer", "name", "out1");
    ip("-n", name, "addr", "add", "10.255.0.2/24", "dev", "out0");
    ip("-n", name, "link", "set", "out0", "up");
    ip("-n", name, "link", "set", "out1", "up");
    ip("-n", name, "route", "add", "default", "via", "10.255.0.1", "dev", "out0");
    // `ip netns exec` puts this file over /etc/resolv.conf for what it starts.
    fs.mkdirSync(resolvFolder, { recursive: true });
    stopped.push(() => fs.rmSync(resolvFolder, { recursive: true, force: true }));
    fs.writeFileSync(path.join(resolvFolder, "resolv.conf"), "nameserver 127.0.0.53\n");
    const prefix = ["ip", "netns", "exec", name];
    const doorPath = path.join(sandbox.root, "door.sock");
    const watcher = spawn(prefix[0], [...prefix.slice(1), process.execPath,
      new URL("./stand-ins/network-watch.mjs", import.meta.url).pathname, doorPath, String(cdpPort)],
    { stdio: ["ignore", "pipe", "inherit"] });
    stopped.push(() => watcher.kill());
    let printed = "";
    watcher.stdout.on("data", (data) => { printed += data; });
    // Whole lines only: the last may still be on its way.
    const records = () => printed.slice(0, printed.lastIndexOf("\n") + 1).split("\n").filter(Boolean)
      .map((line) => JSON.parse(line));
    await waitFor(() => records().some((record) => record.ready) || watcher.exitCode !== null,
      { what: "the network watch to listen" });
    if (watcher.exitCode !== null) throw new Error("the network watch ended at its start");
    const joined = new Set();
    const door = net.createServer((outside) => {
      const inside = net.connect(doorPath);
      outside.pipe(inside).pipe(outside);
      for (const end of [outside, inside]) {
        joined.add(end);
        end.on("error", () => { outside.destroy(); inside.destroy(); });
        end.on("close", () => joined.delete(end));
      }
    });
    await new Promise((resolve, reject) => door.once("error", reject).listen(cdpPort, "127.0.0.1", resolve));
    stopped.push(() => {
      door.close();
      for (const end of joined) end.destroy();
    });
    return {
      name,
      prefix,
      lookups: () => records().filter((record) => record.lookup !== undefined),
      stop,
    };
  } catch (error) {
    stop();
    throw error;
  }
}

// A paste into the element as the browser sends it; true when the page
// left it to the browser (the text then goes into the field as always).
export function paste(page, selector, text) {
  return page.$eval(selector, (element, words) => {
    const data = new DataTransfer();
    data.setData("text/plain", words);
    return element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}
