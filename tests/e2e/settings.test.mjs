// Options chosen in the window are saved by the program and come back after
// it is closed and started again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { launchApp, makeSandbox, missingProgramReason, readSettings, waitFor } from "./helpers.mjs";

test("options changed in two tabs survive a restart", { skip: missingProgramReason() ?? false }, async () => {
  const sandbox = makeSandbox();
  let app;
  try {
    app = await launchApp(sandbox);
    let { page } = app;
    await page.click("#tab-video");
    await page.selectOption("#video-resolution", "720");
    await page.selectOption("#video-video_format", "mkv");
    await page.selectOption("#video-subtitle_choice", "best");
    await page.fill("#video-subtitle_lang", "en,de");
    await page.fill("#video-save_path", "/srv/Ünïcode folder/videos");
    await page.press("#video-save_path", "Tab");
    await page.click("#tab-profile");
    await page.uncheck("#profile-auto_organize");
    await page.fill("#profile-cookie_file", "/home/me/cookies.txt");
    await page.press("#profile-cookie_file", "Tab");

    const saved = await waitFor(() => {
      const settings = readSettings(sandbox);
      return settings?.profile?.cookie_source && settings?.window?.active_tab === "profile"
        ? settings : null;
    }, { what: "the settings file" });
    assert.deepEqual(saved.video, {
      resolution: "720", video_format: "mkv", subtitle_choice: "best",
      subtitle_lang: "en,de", save_path: "/srv/Ünïcode folder/videos",
    });
    // A file typed in is the tab's cookie choice.
    assert.deepEqual(saved.profile, { auto_organize: false, cookie_file: "/home/me/cookies.txt", cookie_source: "file" });

    assert.ok(await app.close(), "the program ends with its window");
    app = await launchApp(sandbox);
    ({ page } = app);

    assert.equal(await page.getAttribute("#tab-profile", "aria-selected"), "true");
    assert.equal(await page.isChecked("#profile-auto_organize"), false);
    assert.equal(await page.inputValue("#profile-cookie_file"), "/home/me/cookies.txt");
    assert.equal(await page.inputValue("#video-resolution"), "720");
    assert.equal(await page.inputValue("#video-video_format"), "mkv");
    assert.equal(await page.inputValue("#video-subtitle_choice"), "best");
    assert.equal(await page.inputValue("#video-subtitle_lang"), "en,de");
    assert.equal(await page.isEnabled("#video-subtitle_lang"), true);
    assert.equal(await page.inputValue("#video-save_path"), "/srv/Ünïcode folder/videos");
    // Tabs nobody touched keep their defaults.
    assert.equal(await page.inputValue("#video_playlist-resolution"), "best");
    assert.equal(await page.isEnabled("#video_playlist-subtitle_lang"), false);
  } finally {
    if (app) await app.close();
    sandbox.remove();
  }
});
