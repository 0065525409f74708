// A profile scrape through the window: photos with the real gallery-dl, then
// videos with the real yt-dlp, against a local server whose paths look like a
// profile address.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  logText, makeImage, missingProgramReason, startSandboxed, stopSandboxed,
} from "./helpers.mjs";

test("the profile tab scrapes photos into the user's folder in two phases", { skip: missingProgramReason() ?? false }, async () => {
  const { sandbox, media, app } = await startSandboxed({
    makeMedia: (mediaDir) => {
      fs.mkdirSync(path.join(mediaDir, "x.com", "alice"), { recursive: true });
      makeImage(path.join(mediaDir, "x.com", "alice", "photo.jpg"));
    },
  });
  const saveFolder = path.join(sandbox.downloads, "profiles");
  try {
    const { page } = app;
    const finals = [];
    await page.exposeFunction("recordFinal", (state) => finals.push(state));
    await page.evaluate(() => {
      const panel = document.getElementById("panel-profile");
      new MutationObserver(() => {
        if (!["starting", "running"].includes(panel.dataset.state)) window.recordFinal(panel.dataset.state);
      }).observe(panel, { attributes: true, attributeFilter: ["data-state"] });
    });
    await page.evaluate(() => {
      const phase = document.querySelector("#panel-profile [data-role=item]");
      window.seenPhases = [];
      new MutationObserver(() => window.seenPhases.push(phase.textContent))
        .observe(phase, { childList: true, characterData: true, subtree: true });
    });
    await page.click("#tab-profile");
    await page.fill("#profile-url", media.url("/x.com/alice/photo.jpg"));
    await page.fill("#profile-save_path", saveFolder);
    assert.equal(await page.isChecked("#profile-auto_organize"), true);
    await page.click("#panel-profile [data-action=download]");

    await page.waitForFunction(() => !["starting", "running"]
      .includes(document.getElementById("panel-profile").dataset.state), null, { timeout: 90000 });
    // The photo arrives; yt-dlp finds no video in a JPEG, and one phase
    // succeeding is enough.
    assert.equal(await page.getAttribute("#panel-profile", "data-state"), "finished");
    assert.ok(fs.existsSync(path.join(saveFolder, "alice", "Photos", "photo.jpg")),
      `files: ${fs.readdirSync(saveFolder, { recursive: true })}`);
    const log = await logText(page);
    const phase1 = log.indexOf("[Engine] Phase 1 - Scraping photos...");
    const phase2 = log.indexOf("[Engine] Phase 2 - Scraping videos...");
    assert.ok(phase1 >= 0 && phase2 > phase1, log);
    assert.deepEqual(finals, ["finished"], "one final status for both phases");
    // The tab showed the phase it was in, beside the bar.
    const phases = await page.evaluate(() => window.seenPhases);
    assert.ok(phases.includes("Phase 1: photos") && phases.includes("Phase 2: videos"), JSON.stringify(phases));
    // Then its report: yt-dlp takes the JPEG for a video, so both phases saved a file.
    await page.waitForFunction(() => document.querySelector("#panel-profile [data-role=status]").textContent !== "Finished.");
    assert.equal(await page.textContent("#panel-profile [data-role=status]"), "Photos: saved 1 file. Videos: saved 1 file.");
  } finally {
    await stopSandboxed({ app, media, sandbox });
  }
});
