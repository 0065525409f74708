// What to get from a source, chosen in the window: a fake yt-dlp describes
// a source when the address is looked at, and the tab offers exactly the
// choices that source has; left at their defaults they send nothing new,
// chosen they go into the download's options record (kept whole in the
// history), and they come back after a restart from the tab's settings.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import {
  journal, launchApp, missingFakeToolReason, readSettings, sandboxForSuite, startWithFakeTool, waitFor,
} from "./helpers.mjs";

const CHOICE_KEYS = [
  "video_codec", "hdr", "frame_rate", "audio_language", "subtitle_languages", "subtitle_source", "subtitle_mode",
  "sponsorblock_remove", "sponsorblock_mark", "chapters", "time_range", "embed_metadata", "embed_thumbnail",
];

// A source with a choice in everything: three codecs, HDR, two frame rates,
// the original audio and a dub, the author's and automatic subtitles, chapters.
const RICH = {
  _type: "video", title: "Rich", duration: 240,
  formats: [
    { vcodec: "av01.0.12M.10", acodec: "none", height: 2160, fps: 60, dynamic_range: "HDR10" },
    { vcodec: "vp09.00.40.08", acodec: "none", height: 1080, fps: 60 },
    { vcodec: "avc1.640028", acodec: "none", height: 1080, fps: 30 },
    { vcodec: "none", acodec: "opus", language: "en", language_preference: 10, format_note: "English original (default), medium", abr: 130 },
    { vcodec: "none", acodec: "opus", language: "de", language_preference: -1, format_note: "German, medium", abr: 130 },
  ],
  subtitles: { en: [{ ext: "vtt", name: "English" }] },
  automatic_captions: { fr: [{ ext: "vtt", name: "French" }] },
  chapters: [
    { title: "Intro", start_time: 0, end_time: 60 }, { title: "Middle", start_time: 60, end_time: 180 },
    { title: "End", start_time: 180, end_time: 240 },
  ],
};
// A source with one of everything: nothing to choose but a range and what to embed.
const PLAIN = {
  _type: "video", title: "Plain", duration: 10,
  formats: [{ vcodec: "avc1.42c00c", acodec: "mp4a.40.2", height: 240, fps: 25, language: "en" }],
};

const panel = "#panel-video";
const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// axe-core's findings on the page as it is now, one line each.
async function axeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => v.nodes.map((node) => `${v.id} (${v.impact}): ${node.target.join(" ")}`)).flat());
}

describe("choosing what to get from a source", { skip: missingFakeToolReason() }, () => {
  const setup = sandboxForSuite(() => startWithFakeTool("video"));

  // The address of a source the fake yt-dlp describes as `description`.
  const sourceAddress = (name, description) => {
    const script = path.join(setup.sandbox.root, name);
    fs.writeFileSync(script, `out ${JSON.stringify(description).replaceAll("\\", "\\\\")}\\n\n`);
    return `http://127.0.0.1:9/?script=${script}`;
  };
  const lookAt = async (address, title) => {
    const { page } = setup.app;
    await page.fill("#video-url", address);
    await page.waitForFunction(([selector, words]) => document.querySelector(selector)?.textContent === words,
      [`${panel} [data-role=probe-title]`, title], { timeout: 60000 });
  };
  const offered = (key) => setup.app.page.$$eval(`${panel} select[data-choice=${key}] option`,
    (options) => options.map((o) => o.value));
  const checkboxes = (key) => setup.app.page.$$eval(`${panel} input[data-choice=${key}]`,
    (boxes) => boxes.map((b) => b.value));
  // The options the newest download of the tab ran with, once it has ended.
  const downloadedOptions = async (count) => {
    await setup.app.page.click(`${panel} [data-action=download]`);
    await waitFor(() => journal(setup.sandbox).length === count && journal(setup.sandbox)[0].status !== "running",
      { timeout: 30000, what: `download ${count} in the history` });
    return journal(setup.sandbox)[0].options;
  };

  test("at a first start, the choices left at their defaults send nothing new", async () => {
    await lookAt(sourceAddress("rich", RICH), "Rich");
    const options = await downloadedOptions(1);
    assert.deepEqual(CHOICE_KEYS.filter((key) => key in options), [], JSON.stringify(options));
  });

  test("each choice is offered only where the source has one", async () => {
    const { page } = setup.app;
    await lookAt(sourceAddress("rich", RICH), "Rich");
    assert.deepEqual(await offered("video_codec"), ["best", "compatible", "avc", "vp9", "av1"]);
    assert.deepEqual(await offered("frame_rate"), ["", "60", "30"]);
    assert.deepEqual(await offered("hdr"), ["allow", "avoid"]);
    assert.deepEqual(await offered("audio_language"), ["original", "de", "en"]);
    assert.equal(await page.textContent(`${panel} select[data-choice=audio_language] option[value=original]`),
      "Original (English)");
    assert.deepEqual(await checkboxes("subtitle_languages"), ["en", "fr"]);
    assert.deepEqual(await offered("subtitle_source"), ["author", "automatic", "both"]);
    assert.deepEqual(await offered("subtitle_mode"), ["beside", "embed"]);
    // The source's list is then the one subtitle choice: the tab's own fields give way.
    assert.equal(await page.isVisible(`${panel} [data-key=subtitle_choice]`), false);
    assert.equal(await page.isVisible(`${panel} [data-key=subtitle_lang]`), false);
    assert.deepEqual(await offered("chapters"), ["keep", "embed", "split"]);
    assert.deepEqual(await checkboxes("time_chapters"), ["Intro", "Middle", "End"]);
    assert.equal(await page.locator(`${panel} [data-choice=sponsorblock]`).count(), 0, "not a YouTube address");
    // "Most compatible" says what it gives.
    await page.selectOption(`${panel} select[data-choice=video_codec]`, "compatible");
    assert.equal(await page.textContent(`#video-choice-video_codec-note`),
      "AVC video and AAC audio: every player and editor opens it");
    await page.selectOption(`${panel} select[data-choice=video_codec]`, "best");
    assert.deepEqual(await axeFindings(page), [], "every choice is named for assistive technology");
    // However narrow the window, the choices never push the page sideways.
    for (const width of [640, 800, 1100]) {
      await page.setViewportSize({ width, height: 600 });
      await page.waitForFunction((w) => innerWidth === w, width);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth), 0,
        `${width} wide`);
    }

    await lookAt(sourceAddress("plain", PLAIN), "Plain");
    for (const key of ["video_codec", "frame_rate", "hdr", "audio_language", "subtitle_source", "subtitle_mode", "chapters"]) {
      assert.deepEqual(await offered(key), [], `${key} for a source without a choice`);
    }
    assert.deepEqual(await checkboxes("subtitle_languages"), []);
    assert.equal(await page.isVisible(`${panel} [data-key=subtitle_choice]`), true, "no list of the source's: the tab's own");
    assert.deepEqual(await checkboxes("embed_metadata"), ["on"]);
    assert.equal(await page.isVisible("#video-choice-time-from"), true);
  });

  test("the choices made go into the download, and a time range is read as seconds", async () => {
    const { page } = setup.app;
    await lookAt(sourceAddress("rich", RICH), "Rich");
    const choose = (key, value) => page.selectOption(`${panel} select[data-choice=${key}]`, value);
    await choose("video_codec", "vp9");
    await choose("hdr", "avoid");
    await choose("frame_rate", "30");
    await choose("audio_language", "de");
    await page.check("#video-choice-subtitle-en");
    await page.check("#video-choice-subtitle-fr");
    await choose("subtitle_source", "both");
    await choose("subtitle_mode", "embed");
    await choose("chapters", "embed");
    await page.check("#video-choice-embed_metadata");
    await page.check("#video-choice-embed_thumbnail");
    await page.fill("#video-choice-time-from", "1:30");
    await page.fill("#video-choice-time-to", "3:05");
    const options = await downloadedOptions(2);
    assert.equal("subtitle_choice" in options || "subtitle_lang" in options, false, "only the source's list is sent");
    assert.deepEqual(Object.fromEntries(CHOICE_KEYS.filter((key) => key in options).map((key) => [key, options[key]])), {
      video_codec: "vp9", hdr: "avoid", frame_rate: 30, audio_language: "de", subtitle_languages: ["en", "fr"],
      subtitle_source: "both", subtitle_mode: "embed", chapters: "embed", time_range: { start: 90, end: 185 },
      embed_metadata: true, embed_thumbnail: true,
    });

    // Chosen chapters stand for the range; a range that cannot be read starts nothing.
    await page.check("#video-choice-chapter-1");
    assert.deepEqual((await downloadedOptions(3)).time_range, { chapters: ["Middle"] });
    await page.uncheck("#video-choice-chapter-1");
    await page.fill("#video-choice-time-to", "soon");
    await page.click(`${panel} [data-action=download]`);
    assert.equal(await page.textContent(`${panel} [data-role=message]`),
      "\"soon\" is not a time: write it as 1:30, 1:02:05 or in seconds.");
    assert.equal(journal(setup.sandbox).length, 3);
    await page.fill("#video-choice-time-to", "");

    // A source that lacks a choice gets none of it: the file it would give today.
    await lookAt(sourceAddress("plain", PLAIN), "Plain");
    const plain = await downloadedOptions(4);
    assert.deepEqual(CHOICE_KEYS.filter((key) => key in plain), ["embed_metadata", "embed_thumbnail"]);
    // A choice of codecs without the one kept: the default is shown, and sent.
    await lookAt(sourceAddress("two-codecs", {
      _type: "video", title: "Two codecs",
      formats: [{ vcodec: "avc1.640028", height: 1080 }, { vcodec: "av01.0.08M.08", height: 1080 }],
    }), "Two codecs");
    assert.equal(await page.inputValue(`${panel} select[data-choice=video_codec]`), "best");
    assert.equal("video_codec" in await downloadedOptions(5), false);
  });

  test("the choices come back after a restart, from the tab's settings", async () => {
    await waitFor(() => readSettings(setup.sandbox)?.video?.subtitle_mode === "embed", { what: "the saved choices" });
    const saved = readSettings(setup.sandbox).video;
    assert.equal(saved.video_codec, "vp9");
    assert.deepEqual(saved.subtitle_languages, ["en", "fr"]);
    assert.equal("time_range" in saved, false, "a time range is of one video");
    await setup.app.close();
    setup.app = await launchApp(setup.sandbox);
    const { page } = setup.app;
    await page.click("#tab-video");
    await lookAt(sourceAddress("rich", RICH), "Rich");
    const value = (key) => page.inputValue(`${panel} select[data-choice=${key}]`);
    assert.equal(await value("video_codec"), "vp9");
    assert.equal(await value("hdr"), "avoid");
    assert.equal(await value("frame_rate"), "30");
    assert.equal(await value("audio_language"), "de");
    assert.equal(await page.isChecked("#video-choice-subtitle-fr"), true);
    assert.equal(await page.isChecked("#video-choice-embed_thumbnail"), true);
    assert.equal(await page.inputValue("#video-choice-time-from"), "");
  });

  test("the audio tab offers the audio's languages and nothing of the video", async () => {
    const { page } = setup.app;
    await page.click("#tab-audio");
    await page.fill("#audio-url", sourceAddress("rich", RICH));
    await page.waitForFunction(() => document.querySelector("#panel-audio [data-role=probe-title]")?.textContent === "Rich",
      null, { timeout: 60000 });
    assert.deepEqual(await page.$$eval("#panel-audio select[data-choice=audio_language] option", (o) => o.map((x) => x.value)),
      ["original", "de", "en"]);
    for (const key of ["video_codec", "hdr", "frame_rate", "subtitle_mode"]) {
      assert.equal(await page.locator(`#panel-audio [data-choice=${key}]`).count(), 0, key);
    }
    assert.equal(await page.isVisible("#audio-choice-subtitle-en"), true);
  });

  test("the playlist tabs offer every value for all items; SponsorBlock for YouTube only", async () => {
    const { page } = setup.app;
    const list = "#panel-video_playlist";
    await page.click("#tab-video_playlist");
    await page.fill("#video_playlist-save_path", setup.sandbox.downloads);
    await page.click(`${list} [data-action=more-choices]`);
    assert.equal(await page.getAttribute(`${list} [data-action=more-choices]`, "aria-expanded"), "true");
    assert.deepEqual(await page.$$eval(`${list} select[data-choice=video_codec] option`, (o) => o.map((x) => x.value)),
      ["best", "compatible", "avc", "vp9", "av1"]);
    assert.equal(await page.locator(`${list} [data-choice=sponsorblock]`).count(), 0);
    await page.fill("#video_playlist-url", "https://www.youtube.com/playlist?list=PL1");
    await page.click(`${list} .sponsorblock > summary`);
    await page.selectOption("#video_playlist-choice-sponsorblock-sponsor", "remove");
    await page.selectOption("#video_playlist-choice-sponsorblock-intro", "mark");
    await page.selectOption("#video_playlist-choice-sponsorblock-outro", "mark");
    await waitFor(() => readSettings(setup.sandbox)?.video_playlist?.sponsorblock_mark?.length === 2,
      { what: "the SponsorBlock choice saved" });
    assert.deepEqual(readSettings(setup.sandbox).video_playlist.sponsorblock_remove, ["sponsor"]);
    assert.deepEqual(readSettings(setup.sandbox).video_playlist.sponsorblock_mark, ["intro", "outro"]);
    assert.deepEqual(await axeFindings(page), []);
  });
});
