// The browser extension, loaded unpacked into Debian's Chromium on a virtual
// display: its button and its menu entry open the tessary: link for what
// they were used on, in the tab they came from. The link is caught as the
// tab starts navigating to it; the browser then asks the user before it
// hands it to a program, which no test answers. The menu entry is also
// chosen from the browser's real menu with xdotool; the toolbar button is
// out of any test's reach, so its listener is called in the extension.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { startXvfb, waitFor } from "./helpers.mjs";

const EXTENSION = new URL("../../extension", import.meta.url).pathname;
let xvfb;
let context;
let worker;
let profile;
let site;        // a page with a link and a picture, on 127.0.0.1

// One transparent pixel.
const PICTURE = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");

before(async () => {
  site = http.createServer((request, response) => {
    if (request.url === "/picture.png") {
      response.writeHead(200, { "Content-Type": "image/png" });
      return response.end(PICTURE);
    }
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(`<body style="margin:40px"><p><a id="link" href="https://x.example/clip?id=3">a clip</a></p>
      <p><img id="picture" src="/picture.png" width="80" height="80"></p></body>`);
  });
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  xvfb = await startXvfb();
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-extension-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: false,
    env: { ...process.env, DISPLAY: xvfb.display },
    // The page where the window shows it, so that xdotool can point at it.
    viewport: null,
    // No name resolves and nothing runs in the background: the browser
    // reaches no host beyond this machine.
    args: [`--load-extension=${EXTENSION}`, `--disable-extensions-except=${EXTENSION}`, "--no-first-run",
      "--no-default-browser-check", "--password-store=basic", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-pings",
      "--disable-domain-reliability", "--disable-client-side-phishing-detection", "--disable-breakpad",
      "--window-position=0,0", "--window-size=1000,700", "--test-type"],
  });
  worker = context.serviceWorkers()[0] ?? await context.waitForEvent("serviceworker", { timeout: 15000 });
});

after(async () => {
  await context?.close();
  xvfb?.stop();
  site?.close();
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

// The browser's own menu, opened with the pointer's right button on the
// page under Xvfb: "d" picks the one entry that begins with it.
const MENU_CASES = [
  { what: "link", element: "#link", link: "tessary://add?url=https%3A%2F%2Fx.example%2Fclip%3Fid%3D3&kind=video" },
  { what: "picture", element: "#picture", link: (port) => `tessary://add?url=${encodeURIComponent(`http://127.0.0.1:${port}/picture.png`)}&kind=image` },
];

for (const c of MENU_CASES) {
  test(`the browser's menu on a ${c.what} opens its link`, {
    skip: !fs.existsSync("/usr/bin/xdotool") && "no xdotool",
  }, async () => {
    const display = { ...process.env, DISPLAY: xvfb.display };
    const page = await context.newPage();
    try {
      const { port } = site.address();
      await page.goto(`http://127.0.0.1:${port}/`);
      await page.bringToFront();
      const session = await context.newCDPSession(page);
      await session.send("Page.enable");
      let opened = null;
      session.on("Page.frameStartedNavigating", (event) => { opened = event.url; });
      const box = await page.locator(c.element).boundingBox();
      const frame = await page.evaluate(() => window.outerHeight - window.innerHeight);
      const x = Math.round(box.x + Math.min(10, box.width / 2));
      const y = Math.round(box.y + box.height / 2 + frame);
      // The menu may not have opened, or taken the key, the first time.
      await waitFor(async () => {
        execFileSync("/usr/bin/xdotool", ["key", "Escape", "mousemove", String(x), String(y), "click", "3"], { env: display });
        await page.waitForTimeout(500);
        execFileSync("/usr/bin/xdotool", ["key", "d"], { env: display });
        await waitFor(() => opened, { timeout: 700 }).catch(() => {});
        if (!opened) execFileSync("/usr/bin/xdotool", ["key", "Return"], { env: display });
        return waitFor(() => opened, { timeout: 1500 }).catch(() => null);
      }, { what: "the menu entry to open the link", interval: 200 });
      assert.equal(opened, typeof c.link === "function" ? c.link(port) : c.link);
    } finally {
      await page.close();
    }
  });
}
