// The program-wide save folder every tab starts with, and the desktop
// notification when a download ends while the window is not in front.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import {
  installRealTools, launchApp, makeImage, makeSandbox, missingProgramReason, readSettings, startSandboxed,
  startSessionBus, startXvfb, stopSandboxed, waitFor,
} from "./helpers.mjs";

const skip = missingProgramReason() ?? false;
const TABS = ["video", "audio", "video_playlist", "audio_playlist", "image", "profile"];

test("every tab starts with the Downloads folder of the XDG user dirs until it gets its own", { skip }, async () => {
  const { sandbox, media: server } = await startSandboxed({
    makeMedia: (mediaDir) => makeImage(path.join(mediaDir, "photo.jpg")),
    launch: false,
  });
  const config = path.join(sandbox.home, ".config");
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, "user-dirs.dirs"),
    '# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/My \\"Downloads\\""\n');
  const downloads = path.join(sandbox.home, 'My "Downloads"');
  let app;
  try {
    app = await launchApp(sandbox);
    let { page } = app;
    for (const tab of TABS) assert.equal(await page.inputValue(`#${tab}-save_path`), downloads, tab);
    assert.equal(readSettings(sandbox).window.default_save_path, downloads);

    // A tab without its own folder downloads into the default one.
    await page.click("#tab-image");
    await page.fill("#image-url", server.url("/photo.jpg"));
    await page.click("#panel-image [data-action=download]");
    await page.waitForSelector("#panel-image[data-state=finished]", { timeout: 60000 });
    // A picture from a plain link goes into a folder named after its host.
    assert.deepEqual(fs.readdirSync(path.join(downloads, "127.0.0.1")), ["photo.jpg"]);

    // Typed into, the field is the tab's own; emptied, it shows the default again.
    await page.click("#tab-video");
    await page.fill("#video-save_path", "/srv/own");
    await page.press("#video-save_path", "Tab");
    await page.click("#tab-audio");
    await page.fill("#audio-save_path", "");
    await page.press("#audio-save_path", "Tab");
    assert.equal(await page.inputValue("#audio-save_path"), downloads);
    const settings = await waitFor(() => {
      const read = readSettings(sandbox);
      return read?.video?.save_path === "/srv/own" && read?.audio?.save_path === "" ? read : null;
    }, { what: "the tabs' own folders in the settings" });
    assert.equal(settings.image?.save_path, undefined, "the default is never stored as a tab's own");

    await app.close();
    app = await launchApp(sandbox);
    ({ page } = app);
    assert.equal(await page.inputValue("#video-save_path"), "/srv/own");
    assert.equal(await page.inputValue("#audio-save_path"), downloads);
    assert.equal(await page.inputValue("#image-save_path"), downloads);
  } finally {
    await stopSandboxed({ app, media: server, sandbox });
  }
});

// Answers every request with 404 after two seconds, long enough for the test
// to put another window in front.
async function startSlowNotFoundServer() {
  const timers = new Set();
  const server = http.createServer((request, response) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
    }, 2000);
    timers.add(timer);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/clip.mp4`,
    close: () => {
      for (const timer of timers) clearTimeout(timer);
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const missingDesktop = ["/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/dbus-daemon", "/usr/bin/gdbus"]
  .find((p) => !fs.existsSync(p));
const skipDesktop = skip || (missingDesktop ? `${missingDesktop} is not installed` : false);

test("a download that ends behind another window is notified, and the click brings the window back",
  { skip: skipDesktop }, async () => {
    const sandbox = makeSandbox();
    installRealTools(sandbox);
    let server;
    let xvfb;
    let bus;
    let app;
    try {
      server = await startSlowNotFoundServer();
      xvfb = await startXvfb();
      bus = await startSessionBus(sandbox.root);
      app = await launchApp(sandbox, {
        env: { DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address }, displayFlags: "",
      });
      const { page } = app;
      const xdotool = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: xvfb.display } })
        .toString().trim();
      // Playwright tells every page it has the focus; this test needs the truth.
      const session = await page.context().newCDPSession(page);
      await session.send("Emulation.setFocusEmulationEnabled", { enabled: false });
      const hasFocus = () => page.evaluate(() => document.hasFocus());
      const failVideo = async ({ thenLeave = async () => {} } = {}) => {
        await page.fill("#video-url", server.url);
        await page.click("#panel-video [data-action=download]");
        await thenLeave();
        await page.waitForSelector("#panel-video[data-state=stopped], #panel-video[data-state=error]",
          { timeout: 60000 });
      };

      // In front: the tab says it, no notification.
      await waitFor(hasFocus, { what: "the window to have the focus" });
      await failVideo();
      await page.waitForTimeout(500);
      assert.deepEqual(bus.notifications(), []);

      // Started, then another window comes in front: notified with the tab's outcome.
      let other;
      await failVideo({
        thenLeave: async () => {
          other = await app.browser.contexts()[0].newPage();
          await waitFor(async () => !(await hasFocus()), { what: "the window to lose the focus" });
        },
      });
      const [sent] = await waitFor(() => { const n = bus.notifications(); return n.length ? n : null; },
        { what: "the notification" });
      assert.equal(sent.app_name, "Tessary Downloader");
      assert.equal(sent.summary, "Video download");
      assert.equal(sent.body, await page.textContent("#panel-video [data-role=status]"));
      assert.ok(sent.actions.includes("default"));

      bus.click(sent.id);
      await waitFor(hasFocus, { what: "the window to come back to the front" });
      // The system's title of the window follows the page's title a moment later.
      await waitFor(() => xdotool("getwindowfocus", "getwindowname") === "Tessary Downloader",
        { interval: 200, what: "the focused window to be the program's, its title saying no download runs" });
      await other.close();
    } finally {
      if (app) await app.close();
      bus?.stop();
      xvfb?.stop();
      await server?.close();
      sandbox.remove();
    }
  });
