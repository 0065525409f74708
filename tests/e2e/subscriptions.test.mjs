// Following a "channel" in the real window with Debian's yt-dlp: a page of
// clips on 127.0.0.1, followed from the Video playlist tab taking its
// newest clip, then checked again after a clip was added, edited in the
// panel, and unfollowed; and a check that finds something while the window
// is behind another, told in one desktop notice.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  launchApp, makeClip, makeImage, missingProgramReason, startMediaServerOnPort80, startSandboxed, startSessionBus,
  startXvfb, waitFor,
} from "./helpers.mjs";

function writeChannel(mediaDir, clips) {
  const videos = clips.map((clip) => `<video src="${clip}.mp4"></video>`).join("");
  fs.writeFileSync(path.join(mediaDir, "channel.html"),
    `<html><head><title>Clips channel</title></head><body>${videos}</body></html>`);
}

test("a followed page's newest clip and then its new one are downloaded by themselves",
  { skip: missingProgramReason() ?? false }, async () => {
    const setup = await startSandboxed({
      makeMedia: (mediaDir) => {
        for (const clip of ["one", "two", "three"]) makeClip(path.join(mediaDir, `${clip}.mp4`), { seconds: 1, size: "64x48" });
        writeChannel(mediaDir, ["two", "one"]);
      },
    });
    const { page } = setup.app;
    const folder = path.join(setup.sandbox.downloads, "Clips channel");
    // The clips saved whole: not yt-dlp's files of a download under way
    // (".part", ".ytdl", a format's ".f1.mp4", a ".temp.mp4" being remuxed).
    const finished = (name) => name.endsWith(".mp4") && !/\.(temp|f\d+)\.mp4$/.test(name);
    const saved = () => (fs.existsSync(folder) ? fs.readdirSync(folder).filter(finished).sort() : []);
    try {
      await page.click("#tab-video_playlist");
      await page.fill("#video_playlist-save_path", setup.sandbox.downloads);
      await page.fill("#video_playlist-url", setup.media.url("/channel.html"));
      // The look names the source, so the folder is named after it.
      await page.waitForFunction(() => document.querySelector("#panel-video_playlist [data-role=probe-title]")
        ?.textContent.includes("Clips channel"), null, { timeout: 30000 });

      await page.click("#panel-video_playlist [data-action=follow]");
      assert.equal(await page.inputValue("#follow-folder"), folder);
      assert.match(await page.textContent("#follow-everything-words"), /Everything so far \(2 items\)/);
      await page.check("#follow-newest");
      await page.fill("#follow-count", "1");
      await page.click("#follow-go");
      await waitFor(() => saved().length === 1, { timeout: 60000, what: "the newest clip saved" });
      assert.match(saved()[0], /^two/);

      await page.click("#subscriptions-open");
      const row = "#subscriptions-rows tr";
      await page.waitForFunction((selector) => document.querySelector(`${selector} td`)?.textContent
        .startsWith("Checked just now: 1 new"), row, { timeout: 30000 });
      assert.equal(await page.textContent(`${row} th span`), "Clips channel");
      assert.equal(await page.textContent(`${row} td:nth-of-type(2)`), "1 taken");

      writeChannel(setup.mediaDir, ["three", "two", "one"]);
      await page.click(`${row} button:text("Check now")`);
      await waitFor(() => saved().some((name) => name.startsWith("three")), { timeout: 60000, what: "the new clip saved" });
      assert.equal(saved().length, 2);
      await page.waitForFunction((selector) => document.querySelector(`${selector} td:nth-of-type(2)`)
        ?.textContent === "2 taken", row, { timeout: 30000 });

      // Edited in the panel: a folder that is no full path is refused in
      // words; a new name and the tab's choices as they are now are kept.
      await page.click(`${row} button:text("Edit…")`);
      assert.equal(await page.inputValue("#subscription-edit-folder"), folder);
      await page.fill("#subscription-edit-folder", "not a full path");
      await page.click("#subscription-edit-save");
      await page.waitForFunction(() => document.querySelector("#subscriptions-message")
        ?.textContent.includes("must be a full path"), null, { timeout: 15000 });
      await page.fill("#subscription-edit-folder", folder);
      await page.fill("#subscription-edit-name", "My clips");
      await page.click("#subscription-edit-save");
      await page.waitForFunction((selector) => document.querySelector(`${selector} th span`)
        ?.textContent === "My clips", row, { timeout: 15000 });
      assert.equal(await page.textContent("#subscriptions-message"), "Saved.");
      assert.equal(await page.textContent("#subscription-edit-choices"), "Use the Video playlist tab's choices");
      await page.click("#subscription-edit-choices");
      await page.waitForFunction(() => document.querySelector("#subscriptions-message")
        ?.textContent.startsWith("Its new items download with the Video playlist tab's choices"), null, { timeout: 15000 });
      // It keeps its own folder, not the tab's.
      await page.click("#subscription-edit-close");
      await page.click(`${row} button:text("Edit…")`);
      assert.equal(await page.inputValue("#subscription-edit-folder"), folder);
      await page.click("#subscription-edit-close");
      assert.equal(await page.isHidden("#subscription-edit"), true);

      await page.click(`${row} button:text("Unfollow…")`);
      await page.click(`${row} button:text-is("Unfollow")`);
      await page.waitForSelector("#subscriptions-empty:not([hidden])", { timeout: 15000 });
      // No file goes with it.
      assert.equal(saved().length, 2);
    } finally {
      await setup.app?.close();
      await setup.media?.close();
      setup.sandbox.remove();
    }
  });

// A page of pictures followed from the Images tab, with Debian's gallery-dl:
// its newest picture is downloaded as the Images tab downloads a file.
test("a followed gallery's newest picture is downloaded by itself", async (t) => {
  if (missingProgramReason()) {
    t.skip(missingProgramReason());
    return;
  }
  const setup = await startSandboxed({});
  const mediaDir = path.join(setup.sandbox.root, "gallery");
  fs.mkdirSync(mediaDir);
  for (const name of ["old", "new"]) makeImage(path.join(mediaDir, `${name}.png`));
  fs.writeFileSync(path.join(mediaDir, "gallery.html"),
    '<html><head><title>Pictures</title></head><body><img src="new.png"><img src="old.png"></body></html>');
  const gallery = await startMediaServerOnPort80(mediaDir);
  const { page } = setup.app;
  try {
    if (!gallery) {
      t.skip("gallery-dl's generic extractor needs a gallery on port 80, which only root can serve");
      return;
    }
    // The Images tab does not look at the address: the folder is named after it.
    const folder = path.join(setup.sandbox.downloads, "gallery");
    await page.click("#tab-image");
    await page.fill("#image-save_path", setup.sandbox.downloads);
    await page.fill("#image-url", gallery.url("/gallery.html"));
    await page.click("#panel-image [data-action=follow]");
    assert.equal(await page.inputValue("#follow-folder"), folder);
    await page.check("#follow-newest");
    await page.fill("#follow-count", "1");
    await page.click("#follow-go");
    const host = new URL(gallery.url("/")).hostname;
    const saved = path.join(folder, host, "new.png");
    await waitFor(() => fs.existsSync(saved), { timeout: 60000, what: "the newest picture saved" });
    assert.equal(fs.existsSync(path.join(folder, host, "old.png")), false);
    await page.click("#subscriptions-open");
    await page.waitForFunction(() => document.querySelector("#subscriptions-rows tr th span")
      ?.textContent === "Pictures", null, { timeout: 30000 });
    assert.equal(await page.textContent("#subscriptions-rows tr td:nth-of-type(2)"), "1 taken");
  } finally {
    await setup.app?.close();
    await gallery?.close();
    setup.sandbox.remove();
  }
});

const missingDesktop = ["/usr/bin/Xvfb", "/usr/bin/dbus-daemon"].find((p) => !fs.existsSync(p));

test("a check that finds something while the window is behind another says so in one notice", {
  skip: missingProgramReason() ?? (missingDesktop ? `${missingDesktop} is not installed` : false),
}, async () => {
  // The channel's page is held, once asked for, until the window is behind another.
  let holding = false;
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const hold = (pathname) => (holding && pathname === "/channel.html" ? gate : null);
  let setup = {};
  let xvfb;
  let bus;
  try {
    setup = await startSandboxed({
      makeMedia: (mediaDir) => {
        for (const clip of ["one", "two", "three", "four"]) {
          makeClip(path.join(mediaDir, `${clip}.mp4`), { seconds: 1, size: "64x48" });
        }
        // Two at least: a page of one video is that video, no channel.
        writeChannel(mediaDir, ["two", "one"]);
      },
      hold,
      launch: false,
    });
    xvfb = await startXvfb();
    bus = await startSessionBus(setup.sandbox.root);
    setup.app = await launchApp(setup.sandbox, {
      env: { DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address }, displayFlags: "",
    });
    const { page } = setup.app;
    // Playwright tells every page it has the focus; this test needs the truth.
    const session = await page.context().newCDPSession(page);
    await session.send("Emulation.setFocusEmulationEnabled", { enabled: false });
    await page.click("#tab-video_playlist");
    await page.fill("#video_playlist-save_path", setup.sandbox.downloads);
    await page.fill("#video_playlist-url", setup.media.url("/channel.html"));
    await page.click("#panel-video_playlist [data-action=follow]");
    await page.click("#follow-go");
    await page.click("#subscriptions-open");
    const row = "#subscriptions-rows tr";
    await page.waitForFunction((selector) => document.querySelector(`${selector} td`)?.textContent
      .startsWith("Checked just now: nothing new"), row, { timeout: 30000 });

    writeChannel(setup.mediaDir, ["four", "three", "two", "one"]);
    holding = true;
    const asked = setup.media.state.requests.length;
    await page.click(`${row} button:text("Check now")`);
    await waitFor(() => setup.media.state.requests.slice(asked).includes("/channel.html"),
      { timeout: 30000, what: "the check's request for the channel" });
    const other = await setup.app.browser.contexts()[0].newPage();
    await waitFor(async () => !(await page.evaluate(() => document.hasFocus())), { what: "the window to lose the focus" });
    release();
    const [sent] = await waitFor(() => {
      const found = bus.notifications().filter((n) => n.summary === "Followed sources");
      return found.length ? found : null;
    }, { timeout: 60000, what: "the notice of what the check found" });
    assert.equal(sent.body, "2 new videos from Clips channel");
    await other.close();
  } finally {
    release();
    await setup.app?.close();
    bus?.stop();
    xvfb?.stop();
    await setup.media?.close();
    setup.sandbox?.remove();
  }
});
