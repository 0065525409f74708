// The "Update tools" button runs the real updater. Its HTTPS traffic is sent
// to a proxy address on 127.0.0.1 where nothing listens, so the test never
// leaves the machine and both downloads fail; the log must still show every
// stage, and the installed tools must stay as they were.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  freePort, installRealTools, launchApp, logText, makeSandbox, missingProgramReason, waitForLog,
} from "./helpers.mjs";

test("Update tools shows each stage of both updates in the log", { skip: missingProgramReason() ?? false }, async () => {
  const sandbox = makeSandbox();
  installRealTools(sandbox);
  const ytDlp = path.join(sandbox.toolDir, "yt-dlp");
  let app;
  try {
    const proxyPort = await freePort();
    const deadProxy = `http://127.0.0.1:${proxyPort}`;
    app = await launchApp(sandbox, {
      env: { https_proxy: deadProxy, HTTPS_PROXY: deadProxy, no_proxy: "", NO_PROXY: "" },
    });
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
    const refusedByProxy = log.match(new RegExp(`Details: .*127\\.0\\.0\\.1 port ${proxyPort}`, "g"));
    assert.equal(refusedByProxy?.length, 2, "both requests went to the local proxy only");
    assert.equal(fs.readlinkSync(ytDlp), "/usr/bin/yt-dlp", "the installed tool is untouched");
  } finally {
    if (app) await app.close();
    sandbox.remove();
  }
});
