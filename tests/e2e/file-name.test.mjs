// The file name choice and its preview, through the window, with the real
// yt-dlp against a local page whose title reads as a path: nothing is named
// before the address is looked at, each choice shows the name yt-dlp would
// give inside the save folder, and a pattern that would leave it is refused
// in words.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  makeClip, missingProgramReason, readSettings, sandboxForSuite, startSandboxed, waitFor,
} from "./helpers.mjs";

describe("the file name and its preview", { skip: missingProgramReason() ?? false }, () => {
  const setup = sandboxForSuite(() => startSandboxed({
    makeMedia: (mediaDir) => {
      makeClip(path.join(mediaDir, "clip.mp4"), { seconds: 1, size: "160x120" });
      fs.writeFileSync(path.join(mediaDir, "page.html"),
        "<!DOCTYPE html><html><head><title>../x</title></head><body><video src=\"clip.mp4\"></video></body></html>");
    },
  }));
  // yt-dlp writes the title's "/" as the look-alike U+29F8, and numbers a
  // page's clips.
  const TITLE = "..\u29f8x (1)";
  const preview = "#panel-video [data-role=file-name-preview]";
  const nameShown = (name) => setup.app.page.waitForFunction(
    ([selector, wanted]) => document.querySelector(selector).querySelector(".file-name-result")?.textContent === wanted,
    [preview, name], { timeout: 60000 });

  test("the choices are offered with today's name first, and nothing is named before a look", async () => {
    const { page } = setup.app;
    await page.click("#tab-video");
    const choices = (tab) => page.$$eval(`#${tab}-file_name option`, (options) => options.map((o) => o.value));
    assert.deepEqual(await choices("video"), ["default", "title", "title_id", "channel_title", "custom"]);
    assert.deepEqual(await choices("video_playlist"),
      ["default", "title", "title_id", "channel_title", "playlist_numbered", "custom"]);
    assert.equal(await page.$("#panel-image [data-role=file-name]"), null, "gallery-dl's tabs have no choice");
    assert.equal(await page.inputValue("#video-file_name"), "default");
    assert.equal(await page.isVisible("#video-file_name_pattern"), false);
    assert.equal(await page.textContent(preview), "");
  });

  test("each choice shows the name yt-dlp would give inside the save folder", async () => {
    const { page } = setup.app;
    await page.fill("#video-save_path", setup.sandbox.downloads);
    await page.fill("#video-url", setup.media.url("/page.html"));
    await nameShown(`${TITLE}.mp4`);
    assert.match(await page.textContent(preview), /The extension may still change/);

    await page.selectOption("#video-file_name", "title_id");
    await nameShown(`${TITLE} [page-1].mp4`);
    await page.selectOption("#video-file_name", "channel_title");
    await nameShown(`Unknown - ${TITLE}.mp4`);

    await page.selectOption("#video-file_name", "custom");
    assert.equal(await page.isVisible("#video-file_name_pattern"), true);
    await page.fill("#video-file_name_pattern", "%(extractor)s/%(title)s");
    await nameShown(`html5/${TITLE}.mp4`);
    await waitFor(() => readSettings(setup.sandbox)?.video?.file_name_pattern === "%(extractor)s/%(title)s",
      { what: "the pattern to be kept with the tab's settings" });
    assert.deepEqual(fs.readdirSync(setup.sandbox.downloads), [], "a preview downloads nothing");
  });

  test("a pattern that would leave the save folder is refused in words", async () => {
    const { page } = setup.app;
    await page.selectOption("#video-file_name", "custom");
    await page.fill("#video-file_name_pattern", "../%(title)s");
    await page.waitForSelector(`${preview}[data-state=error]`, { timeout: 60000 });
    assert.equal(await page.textContent(preview),
      "The file name pattern (\"../%(title)s\") holds \"..\", which could name a folder above the save folder: remove it.");
    // Another address: nothing is named until it has been looked at.
    await page.fill("#video-url", "not an address");
    await page.waitForFunction((selector) => document.querySelector(selector).textContent === "", preview);
  });
});
