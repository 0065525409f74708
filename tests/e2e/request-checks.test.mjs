// What the window checks before a download starts: an address that is not a
// web address is told in words and starts nothing, and a missing save folder
// is made only once the user agrees, then downloaded into.
import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  logText, makeClip, missingProgramReason, sandboxForSuite, startSandboxed,
} from "./helpers.mjs";

describe("checks before a download", { skip: missingProgramReason() ?? false }, () => {
  const setup = sandboxForSuite(() => startSandboxed({
    makeMedia: (mediaDir) => makeClip(path.join(mediaDir, "clip.mp4"), { seconds: 1 }),
  }));
  before(() => setup.app.page.click("#tab-video"));

  async function start(url, saveFolder) {
    const { page } = setup.app;
    await page.fill("#video-url", url);
    await page.fill("#video-save_path", saveFolder);
    await page.click("#panel-video [data-action=download]");
  }

  test("words for an address that is not one, and no job", async () => {
    const { page } = setup.app;
    await start("hello world", setup.sandbox.downloads);
    await page.waitForSelector("#panel-video[data-state=refused]");
    assert.equal(await page.textContent("#panel-video [data-role=status]"),
      "'hello world' is not a web address: paste an address that begins with http:// or https://.");
    assert.doesNotMatch(await logText(page), /Starting download/);
    const journal = setup.sandbox.journalFile;
    assert.ok(!fs.existsSync(journal) || !fs.readFileSync(journal, "utf8").includes("hello world"),
      "no download was recorded");
  });

  test("a missing folder is made once the user agrees, and then downloaded into", async () => {
    const { page } = setup.app;
    const refusedFolder = path.join(setup.sandbox.downloads, "not made");
    setup.app.confirmAnswer = false;
    await start(setup.media.url("/clip.mp4"), refusedFolder);
    await page.waitForSelector("#panel-video[data-state=refused]");
    assert.equal(setup.app.dialogs.at(-1), `The folder ${refusedFolder} does not exist. Create it?`);
    assert.equal(fs.existsSync(refusedFolder), false);

    const folder = path.join(setup.sandbox.downloads, "new", "deeper");
    setup.app.confirmAnswer = true;
    await start(setup.media.url("/clip.mp4"), folder);
    await page.waitForSelector("#panel-video[data-state=finished]", { timeout: 60000 });
    assert.equal(setup.app.dialogs.at(-1), `The folder ${folder} does not exist. Create it?`);
    assert.deepEqual(fs.readdirSync(folder), ["clip.mp4"]);
  });
});
