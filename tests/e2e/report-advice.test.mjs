// What a tab shows under a job's result when the tools said a tool was
// missing or old: the note and what to do, replaced by the next job's. A fake
// yt-dlp prints the lines of a current yt-dlp; its script is the file the
// address names.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { missingFakeToolReason, sandboxForSuite, startWithFakeTool } from "./helpers.mjs";

const NO_RUNTIME = "WARNING: [youtube] No supported JavaScript runtime could be found. YouTube extraction "
  + "without a JS runtime has been deprecated, and some formats may be missing.";
const OLD = "WARNING: Your yt-dlp version (stable@2025.11.12) is older than 90 days! Run  yt-dlp -U  to update.";

describe("notes on missing and old tools under a job's result", { skip: missingFakeToolReason() }, () => {
  const setup = sandboxForSuite(() => startWithFakeTool("video"));

  // Runs the fake yt-dlp on `lines` (each printed as a line), ending with
  // `exitStatus`, and waits for the job's report to be shown.
  async function runJob(name, lines, exitStatus, outcome) {
    const file = path.join(setup.sandbox.root, name);
    fs.writeFileSync(file, `${lines.map((line) => `out ${line}\\n\n`).join("")}exit ${exitStatus}\n`);
    await setup.app.page.fill("#video-url", `http://127.0.0.1:9/?script=${file}`);
    await setup.app.page.click("#panel-video [data-action=download]");
    await setup.app.page.waitForSelector(`#panel-video[data-outcome=${outcome}]`, { timeout: 30000 });
    return {
      status: await setup.app.page.textContent("#panel-video [data-role=status]"),
      advice: await setup.app.page.$$eval("#panel-video .report-advice li", (items) => items.map((li) => li.textContent)),
    };
  }

  test("a saved job keeps its words and shows the note; the next job's replace it", async () => {
    const saved = path.join(setup.sandbox.downloads, "clip.mp4");
    fs.writeFileSync(saved, "video");
    const shown = await runJob("saved", [NO_RUNTIME, `[download] Destination: ${saved}`,
      "[download] 100% of 1.00MiB in 00:00:01 at 1.00MiB/s"], 0, "saved");
    assert.equal(shown.status, "Saved clip.mp4");
    assert.deepEqual(shown.advice, ["yt-dlp found no JavaScript runtime, so some of the site's formats may have "
      + "been missing. Install deno from the Tools panel."]);

    // Failed for want of the runtime: the failure says so; the age is a note.
    const failed = await runJob("failed", [OLD, NO_RUNTIME,
      "ERROR: [youtube] abc: Requested format is not available. Use --list-formats for a list of available formats"],
    1, "failed");
    assert.equal(failed.status,
      "Failed: yt-dlp found no JavaScript runtime, which this site needs. Install deno from the Tools panel.");
    assert.equal(await setup.app.page.getAttribute("#panel-video [data-role=status]", "title"),
      "The download tool said: Requested format is not available");
    assert.deepEqual(failed.advice, ["This yt-dlp is old, and sites change in ways only a newer one can follow. "
      + "Update yt-dlp from the Tools panel."]);

    const plain = await runJob("plain", [`[download] Destination: ${saved}`,
      "[download] 100% of 1.00MiB in 00:00:01 at 1.00MiB/s"], 0, "saved");
    assert.equal(plain.status, "Saved clip.mp4");
    assert.deepEqual(plain.advice, []);
    assert.equal(await setup.app.page.$("#panel-video .report-advice"), null, "the list is gone");
  });
});
