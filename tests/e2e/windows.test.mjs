// The Windows program under Wine: it serves the page, and the Linux Chromium
// drives a download and a cancel through it, with the Windows fake tool
// standing in for yt-dlp.exe. Runs in the Windows stage (scripts/test-windows.sh),
// which sets TESSARY_WINDOWS_PROGRAM and starts Wine's services.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { logText, waitFor, waitForLog } from "./helpers.mjs";

const PROGRAM = process.env.TESSARY_WINDOWS_PROGRAM;
const TOOLS = process.env.TESSARY_WINDOWS_TEST_TOOLS_DIR;

// A Linux path as Wine's Z: drive shows it.
const windowsPath = (p) => `Z:${p.replaceAll("/", "\\")}`;
let root;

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

describe("the Windows program under Wine", {
  skip: PROGRAM ? false : "TESSARY_WINDOWS_PROGRAM is not set (run by scripts/test-windows.sh)",
}, () => {
  let host;
  let output = "";
  let browser;
  let page;

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-wine-e2e-"));
    const appData = path.join(root, "appdata");
    const toolDir = path.join(appData, "TessaryDownloader", "bin");
    fs.mkdirSync(toolDir, { recursive: true });
    fs.copyFileSync(path.join(TOOLS, "fake_tool.exe"), path.join(toolDir, "yt-dlp.exe"));
    // The save folder is there, so the page asks nothing before it starts.
    fs.mkdirSync(path.join(root, "downloads"));
    // Wine sets APPDATA from its own profile: cmd sets ours before the program starts.
    host = spawn("wine", ["cmd", "/c", `set APPDATA=${windowsPath(appData)}&& ${windowsPath(PROGRAM)}`], {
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
});
