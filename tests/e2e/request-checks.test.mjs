// What the window checks before a download starts: an address that is not a
// web address is told in words and starts nothing, and a missing save folder
// is made only once the user agrees, then downloaded into.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  logText, makeClip, missingProgramReason, startSandboxed, stopSandboxed,
} from "./helpers.mjs";

describe("checks before a download", { skip: missingProgramReason() ?? false }, () => {
  let sandbox;
  let media;
  let app;

  before(async () => {
    ({ sandbox, media, app } = await startSandboxed({
      makeMedia: (mediaDir) => makeClip(path.join(mediaDir, "clip.mp4"), { seconds: 1 }),
    }));
    await app.page.click("#tab-video");
  });

  after(() => stopSandboxed({ app, media, sandbox }));

  async function start(url, saveFolder) {
    const { page } = app;
    await page.fill("#video-url", url);
    await page.fill("#video-save_path", saveFolder);
    await page.click("#panel-video [data-action=download]");
  }

  test("words for an address that is not one, and no job", async () => {
    const { page } = app;
    await start("hello world", sandbox.downloads);
    await page.waitForSelector("#panel-video[data-state=refused]");
    assert.equal(await page.textContent("#panel-video [data-role=status]"),
      "'hello world' is not a web address: paste an address that begins with http:// or https://.");
    assert.doesNotMatch(await logText(page), /Starting download/);
    const journal = sandbox.journalFile;
    assert.ok(!fs.existsSync(journal) || !fs.readFileSync(journal, "utf8").includes("hello world"),
      "no download was recorded");
  });

  test("a missing folder is made once the user agrees, and then downloaded into", async () => {
    const { page } = app;
    const refusedFolder = path.join(sandbox.downloads, "not made");
    app.confirmAnswer = false;
    await start(media.url("/clip.mp4"), refusedFolder);
    await page.waitForSelector("#panel-video[data-state=refused]");
    assert.equal(app.dialogs.at(-1), `The folder ${refusedFolder} does not exist. Create it?`);
    assert.equal(fs.existsSync(refusedFolder), false);

    const folder = path.join(sandbox.downloads, "new", "deeper");
    app.confirmAnswer = true;
    await start(media.url("/clip.mp4"), folder);
    await page.waitForSelector("#panel-video[data-state=finished]", { timeout: 60000 });
    assert.equal(app.dialogs.at(-1), `The folder ${folder} does not exist. Create it?`);
    assert.deepEqual(fs.readdirSync(folder), ["clip.mp4"]);
  });
});
