// The browser extension, loaded unpacked into Debian's Chromium on a virtual
// display: its button and its menu entry open the tessary: link for what
// they were used on, in the tab they came from. The link is caught as the
// tab starts navigating to it; the browser then asks the user before it
// hands it to a program, which no test answers.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { startXvfb, waitFor } from "./helpers.mjs";

const EXTENSION = new URL("../../extension", import.meta.url).pathname;
let xvfb;
let context;
let worker;
let profile;

before(async () => {
  xvfb = await startXvfb();
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-extension-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: false,
    env: { ...process.env, DISPLAY: xvfb.display },
    // No name resolves and nothing runs in the background: the browser
    // reaches no host beyond this machine.
    args: [`--load-extension=${EXTENSION}`, `--disable-extensions-except=${EXTENSION}`, "--no-first-run",
      "--no-default-browser-check", "--password-store=basic", "--host-resolver-rules=MAP * ~NOTFOUND",
      "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-pings",
      "--disable-domain-reliability", "--disable-client-side-phishing-detection", "--disable-breakpad"],
  });
  worker = context.serviceWorkers()[0] ?? await context.waitForEvent("serviceworker", { timeout: 15000 });
});

after(async () => {
  await context?.close();
  xvfb?.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

// Uses the button on a page at `pageUrl`, or the menu with `menu` (what the
// browser tells of the place clicked), in a fresh tab, and answers the
// address the tab started navigating to, or null when it stayed. The
// extension's own listeners are called: no test can click the browser's
// toolbar or its native menu.
async function linkOpenedBy({ pageUrl, menu }) {
  const page = await context.newPage();
  try {
    await page.goto("data:text/html,<p>a page</p>");
    const session = await context.newCDPSession(page);
    await session.send("Page.enable");
    let opened = null;
    session.on("Page.frameStartedNavigating", (event) => { opened = event.url; });
    await worker.evaluate(async ({ pageUrl, menu }) => {
      const [tab] = await chrome.tabs.query({ active: true, lastFocusedWindow: true });
      if (menu) onMenu({ menuItemId: "tessary-download", ...menu }, { id: tab.id });
      else onButton({ id: tab.id, url: pageUrl });
    }, { pageUrl, menu });
    await waitFor(() => opened, { timeout: 3000, what: "the tab to navigate" }).catch(() => {});
    return opened;
  } finally {
    await page.close();
  }
}

const CASES = [
  { what: "the button on a page", pageUrl: "https://v.example/watch?v=1&t=2",
    link: "tessary://add?url=https%3A%2F%2Fv.example%2Fwatch%3Fv%3D1%26t%3D2&kind=video" },
  { what: "the menu on a link", menu: { linkUrl: "https://x.example/a b" },
    link: "tessary://add?url=https%3A%2F%2Fx.example%2Fa%20b&kind=video" },
  { what: "the menu on a picture in a link",
    menu: { mediaType: "image", srcUrl: "https://i.example/p.png", linkUrl: "https://i.example/page" },
    link: "tessary://add?url=https%3A%2F%2Fi.example%2Fp.png&kind=image" },
  { what: "the menu on a video", menu: { mediaType: "video", srcUrl: "https://v.example/clip.mp4" },
    link: "tessary://add?url=https%3A%2F%2Fv.example%2Fclip.mp4&kind=video" },
  { what: "the button on a browser page", pageUrl: "chrome://settings/", link: null },
  { what: "the menu on a data: picture", menu: { mediaType: "image", srcUrl: "data:image/png;base64,AAAA" }, link: null },
];

for (const c of CASES) {
  test(`${c.what} opens ${c.link ?? "nothing"}`, async () => {
    assert.equal(await linkOpenedBy(c), c.link);
  });
}

test("the menu entry is there for links, videos and pictures", async () => {
  // update() fails for an entry that was never made.
  await worker.evaluate(() => chrome.contextMenus.update("tessary-download", { contexts: ["link", "video", "image"] }));
});
