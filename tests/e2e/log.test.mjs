// The log panel under a flood of tool output: bounded, following the end
// unless the reader scrolled up, with working Copy and Clear buttons. A fake
// yt-dlp prints the lines ("line 0" onwards); its script is the file the
// address names.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  TEST_TOOLS_DIR, installTools, launchApp, logText, makeSandbox, missingProgramReason,
  waitForLog,
} from "./helpers.mjs";

const fakeTool = TEST_TOOLS_DIR && path.join(TEST_TOOLS_DIR, "fake_tool");
const skip = missingProgramReason()
  ?? (fakeTool && fs.existsSync(fakeTool) ? false : "the fake tool is not built");

describe("log panel", { skip }, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = makeSandbox();
    installTools(sandbox, { "yt-dlp": fakeTool });
    app = await launchApp(sandbox);
    await app.page.click("#tab-video");
    await app.page.fill("#video-save_path", sandbox.downloads);
  });

  after(async () => {
    if (app) await app.close();
    sandbox?.remove();
  });

  async function runScript(name, script) {
    const file = path.join(sandbox.root, name);
    fs.writeFileSync(file, script);
    // The program takes only web addresses; the fake tool finds its script
    // after "?script=".
    await app.page.fill("#video-url", `http://127.0.0.1:9/?script=${file}`);
    await app.page.press("#video-url", "Enter");
    return file;
  }

  const shownLines = () => app.page.evaluate(() => document.getElementById("log").textContent.split("\n").length - 1);
  // The text of the line at the top of the log's view.
  const topLine = () => app.page.evaluate(() => {
    const log = document.getElementById("log");
    const box = log.getBoundingClientRect();
    const range = document.caretRangeFromPoint(box.left + 16, box.top + 14);
    const text = range.startContainer.textContent;
    const start = text.lastIndexOf("\n", range.startOffset - 1) + 1;
    return text.slice(start, text.indexOf("\n", start));
  });
  const atEnd = () => app.page.evaluate(() => {
    const log = document.getElementById("log");
    return log.scrollHeight - log.scrollTop - log.clientHeight < 30;
  });

  test("a flood keeps only the newest lines and follows the end", async () => {
    const { page } = app;
    await runScript("flood", "lines 30000\n");
    await page.waitForSelector("#panel-video[data-state=finished]", { timeout: 60000 });
    await waitForLog(page, /line 29999\n/);

    const lines = await shownLines();
    assert.ok(lines >= 5000 && lines <= 6000, `lines kept: ${lines}`);
    assert.ok(!(await logText(page)).includes("line 20000\n"), "old lines are dropped");
    assert.equal(await page.isVisible("#log-note"), true);
    assert.equal(await atEnd(), true);
  });

  test("scrolling up stops following until the reader returns to the end", async () => {
    const { page } = app;
    // Read once the lines scrolled to are drawn: blocks out of view skip
    // their layout until then.
    await page.evaluate(async () => {
      const log = document.getElementById("log");
      log.scrollTop = log.scrollHeight / 2;
      for (let i = 0; i < 2; i++) await new Promise(requestAnimationFrame);
    });
    const readingBefore = await topLine();
    await runScript("trickle", "lines 700\nout trickle done\\n\n");
    await waitForLog(page, /trickle done\n/);
    assert.equal(await topLine(), readingBefore, "the line being read stays in place");
    assert.equal(await atEnd(), false);

    await page.evaluate(() => {
      const log = document.getElementById("log");
      log.scrollTop = log.scrollHeight;
    });
    await runScript("trickle2", "lines 60\nout second trickle done\\n\n");
    await waitForLog(page, /second trickle done\n/);
    assert.equal(await atEnd(), true);
  });

  test("Copy puts the whole log on the clipboard and Clear empties it", async () => {
    const { page } = app;
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.baseUrl });
    await page.click("#log-copy");
    await page.waitForFunction(() => document.getElementById("log-copy").textContent === "Copied");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, await logText(page));

    await page.click("#log-clear");
    assert.equal(await logText(page), "");
    assert.equal(await page.isVisible("#log-note"), false);
  });
});
