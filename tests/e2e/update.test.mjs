// The "Update tools" button runs the real updater. Its HTTPS traffic is sent
// to a proxy address on 127.0.0.1 where nothing listens, so the test never
// leaves the machine and both downloads fail; the log must still show every
// stage, the button and the header the result and the tools' versions, and
// the installed tools must stay as they were.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import {
  freePort, installRealTools, launchApp, logText, makeSandbox, missingProgramReason, waitFor, waitForLog,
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
    assert.equal(await page.textContent("#update-message"),
      "yt-dlp was not updated. Could not reach github.com: check your connection and try again. "
      + "gallery-dl was not updated. Could not reach codeberg.org: check your connection and try again.");
    assert.equal(await page.isHidden("#update-cancel"), true, "no Cancel once it has ended");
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

// A proxy on 127.0.0.1 that takes the connection and never answers: the
// update waits until Cancel ends it, at once, in the words and colour of a
// cancel, with the tool untouched.
test("Cancel ends a tool update that waits on the network", { skip: missingProgramReason() ?? false }, async () => {
  const sandbox = makeSandbox();
  installRealTools(sandbox);
  const ytDlp = path.join(sandbox.toolDir, "yt-dlp");
  const held = new Set();
  const silentProxy = net.createServer((socket) => {
    held.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => held.delete(socket));
  });
  await new Promise((resolve) => silentProxy.listen(0, "127.0.0.1", resolve));
  const proxy = `http://127.0.0.1:${silentProxy.address().port}`;
  let app;
  try {
    app = await launchApp(sandbox, { env: { https_proxy: proxy, HTTPS_PROXY: proxy, no_proxy: "", NO_PROXY: "" } });
    const { page } = app;
    await page.waitForSelector("#update-tools:not([disabled])");
    assert.equal(await page.isHidden("#update-cancel"), true, "no Cancel before an update");

    await page.click("#update-tools");
    await page.waitForSelector("#update-cancel:not([hidden]):not([disabled])");
    assert.equal(await page.getAttribute("#update-message", "data-state"), "running");
    await waitFor(() => held.size > 0, { what: "the update's connection to the proxy" });
    await page.click("#update-cancel");

    await page.waitForSelector("#update-message[data-state=cancelled]", { timeout: 60000 });
    assert.equal(await page.textContent("#update-message"), "Update cancelled. The tools were left as they were.");
    assert.equal(await page.isHidden("#update-cancel"), true);
    assert.equal(await page.isEnabled("#update-tools"), true, "a new update can start");
    await waitForLog(page, /Update cancelled: yt-dlp was left as it was\.\n/);
    const log = await logText(page);
    assert.ok(!log.includes("ERROR"), `a cancel is no failure:\n${log}`);
    assert.ok(!log.includes("gallery-dl Engine"), "gallery-dl's update does not start after a cancel");
    // The message's colour is the theme's, for this state.
    const colours = await page.evaluate(() => {
      const message = document.getElementById("update-message");
      const probe = document.createElement("span");
      probe.style.color = "var(--warning)";
      document.body.append(probe);
      const expected = getComputedStyle(probe).color;
      probe.remove();
      return { shown: getComputedStyle(message).color, expected };
    });
    assert.equal(colours.shown, colours.expected);
    assert.equal(fs.readlinkSync(ytDlp), "/usr/bin/yt-dlp", "the installed tool is untouched");
  } finally {
    if (app) await app.close();
    for (const socket of held) socket.destroy();
    silentProxy.close();
    sandbox.remove();
  }
});
