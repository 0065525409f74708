// The sign-in window, driven: the program opens a second browser window on
// its own profile, the user signs in to a local site there, presses Done in
// the program's window, and a download the site keeps for signed-in
// visitors then works with the saved cookies.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import {
  makeClip, missingProgramReason, startSandboxed, stopSandboxed, waitFor,
} from "./helpers.mjs";

const SITE_SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "support", "sign_in_site.py");

// tests/support/sign_in_site.py on 127.0.0.1; resolves to {url(path), close()}.
async function startSignInSite(folder) {
  const child = spawn("/usr/bin/python3", [SITE_SCRIPT, folder], {
    env: { ...process.env, PYTHONPATH: path.dirname(SITE_SCRIPT) }, stdio: ["ignore", "pipe", "inherit"],
  });
  let output = "";
  child.stdout.on("data", (data) => { output += data; });
  const port = await waitFor(() => output.match(/^(\d+)\n/)?.[1], { what: "the sign-in site's port" });
  return {
    url: (pathname) => `http://127.0.0.1:${port}${pathname}`,
    close: () => child.kill("SIGKILL"),
  };
}

describe("sign-in window", { skip: missingProgramReason() ?? false }, () => {
  let sandbox;
  let app;
  let site;
  let signInBrowser;

  before(async () => {
    ({ sandbox, app } = await startSandboxed());
    const siteDir = path.join(sandbox.root, "site");
    fs.mkdirSync(siteDir);
    makeClip(path.join(siteDir, "clip.mp4"));
    site = await startSignInSite(siteDir);
  });

  after(async () => {
    await signInBrowser?.close().catch(() => {});
    site?.close();
    await stopSandboxed({ app, sandbox });
  });

  async function downloadClip(saveFolder, cookieSource) {
    const { page } = app;
    await page.click("#tab-video");
    await page.fill("#video-url", site.url("/media/clip.mp4"));
    await page.fill("#video-save_path", saveFolder);
    await page.selectOption("#video-cookie_source", cookieSource);
    await page.click("#panel-video [data-action=download]");
  }

  test("sign in with a password in the sign-in window, press Done, and the download works", async () => {
    const { page } = app;
    // Not signed in: the site refuses the media.
    await downloadClip(path.join(sandbox.downloads, "before"), "none");
    await page.waitForSelector("#panel-video[data-state=error]", { timeout: 60000 });

    // Cookies an import left: another site's stay, and this site's older
    // cookie gives way to what the window holds.
    const cookieFile = path.join(sandbox.appData, "TessaryDownloader", "signin-cookies.txt");
    fs.writeFileSync(cookieFile, "# Netscape HTTP Cookie File\n"
      + "imported.example\tFALSE\t/\tFALSE\t0\tkept\t1\n"
      + "127.0.0.1\tFALSE\t/\tFALSE\t0\tstale\t1\n");

    await page.click("#sign-in-open");
    await page.fill("#sign-in-window-address", site.url("/"));
    await page.click("#sign-in-window-open");
    await waitFor(async () => /window that opened/.test(await page.textContent("#sign-in-window-status")),
      { timeout: 30000, what: "the sign-in window to open" });

    signInBrowser = await waitFor(() => Promise.race([
      chromium.connectOverCDP(`http://127.0.0.1:${app.signInPort}`).catch(() => null),
      new Promise((resolve) => setTimeout(() => resolve(null), 5000)),
    ]), { timeout: 20000, interval: 200, what: "the sign-in window's browser" });
    // The browser took the settings the program gave its new profile: no
    // search suggestions from the address bar.
    const settingsPage = await signInBrowser.contexts()[0].newPage();
    await settingsPage.goto("chrome://prefs-internals");
    const settings = JSON.parse(await settingsPage.evaluate(() => document.body.innerText));
    await settingsPage.close();
    assert.equal(settings.search.suggest_enabled.value, false);
    const form = await waitFor(() => signInBrowser.contexts().flatMap((c) => c.pages())
      .find((p) => p.url().startsWith(site.url("/"))), { what: "the site's sign-in page" });
    await form.waitForSelector("#password");
    await form.fill("#user", "someone");
    await form.fill("#password", "opensesame");
    await form.click("#sign-in");
    await form.waitForURL(site.url("/account"));

    await page.click("#sign-in-window-done");
    await waitFor(async () => /^Saved \d+ cookies? for 1 site\./.test(await page.textContent("#sign-in-window-status")),
      { timeout: 30000, what: "the saved sign-in" });
    assert.equal(await page.isVisible("#sign-in-window-done"), false);
    // The sign-in browser has closed.
    await waitFor(() => !signInBrowser.isConnected(), { what: "the sign-in window to close" });

    assert.equal(fs.statSync(cookieFile).mode & 0o777, 0o600);
    const names = fs.readFileSync(cookieFile, "utf8").split("\n").filter((line) => line && !line.startsWith("# "))
      .map((line) => line.split("\t")[5]);
    assert.ok(names.includes("kept"), `the imported site stays: ${names}`);
    assert.ok(!names.includes("stale"), `the site's older cookie gives way: ${names}`);
    // The panel lists the site; the tab takes the signed-in profile.
    await waitFor(async () => (await page.textContent("#sign-in-sites")).includes("127.0.0.1"),
      { what: "the panel to list the site" });
    await page.click("#sign-in-close");
    await downloadClip(path.join(sandbox.downloads, "after"), "signed_in");
    await page.waitForSelector("#panel-video[data-state=finished]", { timeout: 60000 });
    assert.ok(fs.statSync(path.join(sandbox.downloads, "after", fs.readdirSync(path.join(sandbox.downloads, "after"))[0]))
      .size > 10000);
  });
});
