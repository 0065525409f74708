// The "Update tools" button runs the real updater. There is no network here,
// so both tools fail to download; the log must still show every stage, and
// the installed tools must stay as they were.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  installRealTools, launchApp, logText, makeSandbox, missingProgramReason, waitForLog,
} from "./helpers.mjs";

test("Update tools shows each stage of both updates in the log", { skip: missingProgramReason() ?? false }, async () => {
  const sandbox = makeSandbox();
  installRealTools(sandbox);
  const ytDlp = path.join(sandbox.toolDir, "yt-dlp");
  let app;
  try {
    app = await launchApp(sandbox);
    const { page } = app;
    await page.click("#update-tools");
    await waitForLog(page, /ERROR: gallery-dl Update\/Download failed\.\nDetails: \S/, 120000);

    const log = await logText(page);
    const stages = [
      "--- Starting yt-dlp Engine Update/Download ---\n",
      "Downloading latest yt-dlp",
      "ERROR: yt-dlp Update/Download failed.\nDetails: ",
      "--- Starting gallery-dl Engine Update/Download ---\n",
      "Downloading latest gallery-dl",
      "ERROR: gallery-dl Update/Download failed.\nDetails: ",
    ];
    let from = 0;
    for (const stage of stages) {
      const at = log.indexOf(stage, from);
      assert.ok(at >= 0, `"${stage}" in order in:\n${log}`);
      from = at + stage.length;
    }
    assert.ok(!log.includes("SUCCESS"), "nothing claims success");
    assert.equal(fs.readlinkSync(ytDlp), "/usr/bin/yt-dlp", "the installed tool is untouched");
  } finally {
    if (app) await app.close();
    sandbox.remove();
  }
});
