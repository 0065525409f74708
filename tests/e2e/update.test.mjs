// The "Update tools" button runs the real updater. Its HTTPS traffic is sent
// to a proxy address on 127.0.0.1 where nothing listens, so the test never
// leaves the machine and both downloads fail; the log must still show every
// stage, the button and the header the result and the tools' versions, and
// the installed tools must stay as they were.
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
    // Debian's tools, asked at start.
    const versions = /^yt-dlp \d{4}\.\d\d\.\d\d · gallery-dl \d+\.\d+\.\d+$/;
    await page.waitForFunction(() => document.getElementById("tool-versions").textContent !== "");
    assert.match(await page.textContent("#tool-versions"), versions);

    await page.click("#update-tools");
    assert.equal(await page.isDisabled("#update-tools"), true, "disabled while the update runs");
    await waitForLog(page, /ERROR: gallery-dl Update\/Download failed\.\nDetails: \S/, 120000);
    await page.waitForSelector("#update-message[data-state=error]", { timeout: 60000 });
    assert.equal(await page.isEnabled("#update-tools"), true, "enabled again once it has ended");
    const result = await page.textContent("#update-message");
    assert.match(result, new RegExp(`^yt-dlp could not be updated: .*127\\.0\\.0\\.1 port ${proxyPort}.*; `
      + "gallery-dl could not be updated: "));
    assert.match(await page.textContent("#tool-versions"), versions, "the untouched tools' versions");

    const log = await logText(page);
    const stages = [
      "--- Starting yt-dlp Engine Update/Download ---\n",
      // On Linux the file really fetched.
      "Downloading latest yt-dlp_linux from GitHub...\n",
      "ERROR: yt-dlp Update/Download failed.\nDetails: ",
      "--- Starting gallery-dl Engine Update/Download ---\n",
      "Downloading latest gallery-dl.bin from Codeberg...\n",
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
