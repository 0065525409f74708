// "Download again" from the Downloads panel: the entry's address and
// options go back into the form, the old address's look is dropped and the
// entry's address looked at, and the download runs with what the form then
// shows. The real program and yt-dlp against a local server; what the page
// sent is read from the history journal.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {
  journal, makeClip, missingProgramReason, readSettings, sandboxForSuite, startSandboxed, waitFor,
} from "./helpers.mjs";

describe("Download again", { skip: missingProgramReason() ?? false }, () => {
  const setup = sandboxForSuite(() => startSandboxed({
    makeMedia: (mediaDir) => {
      makeClip(path.join(mediaDir, "first.mp4"), { seconds: 1 });
      makeClip(path.join(mediaDir, "second.mp4"), { seconds: 1 });
    },
  }));

  const probeTitle = () => setup.app.page.textContent("#panel-video [data-role=probe-title]");

  test("puts the entry's address and options in the form, looks at the address, and runs what the form shows", async () => {
    const { page } = setup.app;
    const firstFolder = path.join(setup.sandbox.downloads, "first");
    await page.click("#tab-video");
    await page.fill("#video-url", setup.media.url("/first.mp4"));
    await page.fill("#video-save_path", firstFolder);
    await page.selectOption("#video-video_format", "mkv");
    await page.selectOption("#video-subtitle_choice", "author");
    await page.click("#panel-video [data-action=download]");
    await page.waitForSelector("#panel-video[data-outcome]", { timeout: 90000 });

    // The form moves on: another address (looked at), other options.
    await page.fill("#video-url", setup.media.url("/second.mp4"));
    await page.fill("#video-save_path", path.join(setup.sandbox.downloads, "second"));
    await page.selectOption("#video-video_format", "webm");
    await page.selectOption("#video-subtitle_choice", "none");
    await waitFor(async () => await probeTitle() === "second", { timeout: 60000, what: "the second address to be looked at" });

    await page.click("#downloads-open");
    await page.waitForSelector("#downloads-dialog[data-state=ready]");
    await page.click("#downloads-list li:first-child button:text-is('Download again')");
    // At once: the second address's look is gone, the form holds the entry's.
    assert.notEqual(await probeTitle(), "second");
    assert.equal(await page.inputValue("#video-url"), setup.media.url("/first.mp4"));
    assert.equal(await page.inputValue("#video-save_path"), firstFolder);
    assert.equal(await page.inputValue("#video-video_format"), "mkv");
    assert.equal(await page.inputValue("#video-subtitle_choice"), "author");
    assert.equal(await page.isDisabled("#video-subtitle_lang"), false);
    await waitFor(async () => await probeTitle() === "first", { timeout: 60000, what: "the entry's address to be looked at" });

    await waitFor(() => journal(setup.sandbox).length === 2 && journal(setup.sandbox)[0].status !== "running",
      { timeout: 90000, what: "the second download to end" });
    const [again, first] = journal(setup.sandbox);
    assert.equal(again.address, setup.media.url("/first.mp4"));
    assert.deepEqual(again.options, first.options, "the entry's options ran");
    const shown = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll("#panel-video [data-key]")]
      .map((field) => [field.dataset.key, field.type === "checkbox" ? field.checked : field.value])));
    for (const [key, value] of Object.entries(again.options)) assert.equal(shown[key], value, `${key} as the form shows it`);
    // Shown, not saved: the tab's own choices are what it starts with next time.
    assert.match(await page.textContent("#panel-video [data-role=message]"), /saved choices are unchanged/);
    const saved = readSettings(setup.sandbox).video;
    assert.deepEqual([saved.video_format, saved.subtitle_choice, saved.save_path],
      ["webm", "none", path.join(setup.sandbox.downloads, "second")]);
  });
});
