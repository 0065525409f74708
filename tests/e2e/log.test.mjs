// The log panel under a flood of tool output: bounded, following the end
// unless the reader scrolled up (also when the form above changes), the
// tools' debug lines behind a switch, with working Copy and Clear buttons. A fake
// yt-dlp prints the lines ("line 0" onwards); its script is the file the
// address names.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  logText, missingFakeToolReason, readSettings, sandboxForSuite, startWithFakeTool, waitFor, waitForLog,
} from "./helpers.mjs";

describe("log panel", { skip: missingFakeToolReason() }, () => {
  const setup = sandboxForSuite(() => startWithFakeTool("video"));

  async function runScript(name, script) {
    const file = path.join(setup.sandbox.root, name);
    fs.writeFileSync(file, script);
    // The program takes only web addresses; the fake tool finds its script
    // after "?script=".
    await setup.app.page.fill("#video-url", `http://127.0.0.1:9/?script=${file}`);
    await setup.app.page.press("#video-url", "Enter");
    return file;
  }

  const shownLines = () => setup.app.page.evaluate(() => document.getElementById("log").textContent.split("\n").length - 1);
  // The text of the line at the top of the log's view.
  const topLine = () => setup.app.page.evaluate(() => {
    const log = document.getElementById("log");
    const box = log.getBoundingClientRect();
    const range = document.caretRangeFromPoint(box.left + 16, box.top + 14);
    const text = range.startContainer.textContent;
    const start = text.lastIndexOf("\n", range.startOffset - 1) + 1;
    return text.slice(start, text.indexOf("\n", start));
  });
  const atEnd = () => setup.app.page.evaluate(() => {
    const log = document.getElementById("log");
    return log.scrollHeight - log.scrollTop - log.clientHeight < 30;
  });

  test("a flood keeps only the newest lines and follows the end", async () => {
    const { page } = setup.app;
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
    const { page } = setup.app;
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

  test("after a download ends with a saved file, a download in another tab is followed to its end", async () => {
    const { page } = setup.app;
    await page.click("#log-clear");
    const saved = path.join(setup.sandbox.downloads, "saved.mp4");
    await runScript("saves", `lines 300\nout [download] Destination: ${saved}\\n\n`
      + "out [download] 100% of 1.00MiB in 00:00:01 at 1.00MiB/s\\n\n");
    await page.waitForSelector("#panel-video [data-role=files] button");
    await waitFor(atEnd, { what: "the log at its end after the first download" });

    await page.click("#tab-audio");
    await page.fill("#audio-save_path", setup.sandbox.downloads);
    const file = path.join(setup.sandbox.root, "second");
    fs.writeFileSync(file, "lines 200\nsleep 300\nlines 200\nout second download done\\n\n");
    await page.fill("#audio-url", `http://127.0.0.1:9/?script=${file}`);
    await page.press("#audio-url", "Enter");
    await waitForLog(page, /second download done\n/);
    await waitFor(atEnd, { timeout: 5000, what: "the log to follow the second download to its end" });
    await page.click("#tab-video");
  });

  test("the tools' [debug] lines show only when asked for, and Copy takes them either way", async () => {
    const { page } = setup.app;
    await page.click("#log-clear");
    await runScript("verbose", "out [debug] Command-line config: ['--verbose']\\n[debug] Python 3.11\\n\n"
      + "out [info] first\\n\nout [debug] Invoking downloader\\n[info] last\\n\n");
    await waitForLog(page, /\[info\] last\n/);
    // The lines on screen after the engine's own "Starting" line.
    const shown = () => page.evaluate(() => document.getElementById("log").innerText.replace(/\n+/g, "\n").trim()
      .replace(/^Video: \[Engine\] Starting .*\n/, ""));
    assert.equal(await page.isChecked("#log-debug"), false);
    assert.equal(await shown(), "[info] first\n[info] last");
    assert.match(await logText(page), /\[debug\] Python 3.11\n\[info\] first\n\[debug\] Invoking downloader\n/);

    await page.check("#log-debug");
    assert.equal(await shown(), "[debug] Command-line config: ['--verbose']\n[debug] Python 3.11\n"
      + "[info] first\n[debug] Invoking downloader\n[info] last");
    await waitFor(() => readSettings(setup.sandbox)?.window?.log_debug === true, { what: "the switch in the settings" });
    await page.uncheck("#log-debug");
  });

  test("a cancelled download's unfinished progress line neither follows its banner nor joins the next download's line", async () => {
    const { page } = setup.app;
    await page.click("#log-clear");
    // The second progress line is left unended, as yt-dlp leaves its
    // newest one until the next; the tool is killed there.
    await runScript("cancelled", "out [download]  40.0% of 1.00MiB at 1.00MiB/s ETA 00:16\\n"
      + "\\r[download]  45.0% of 1.00MiB at 1.00MiB/s ETA 00:14\nsleep 60000\n");
    await page.waitForSelector("#panel-video [data-role=eta]:text('ETA 00:16')");
    await page.click("#panel-video [data-action=cancel]");
    await page.waitForSelector("#panel-video[data-state=cancelled]");
    await runScript("next", "out next download\\n\n");
    await waitForLog(page, /next download\n/);
    const text = await logText(page);
    assert.match(text, /--- Download forcefully cancelled for video ---\n\[Engine\] Starting download for video\.\.\.\n/);
    assert.doesNotMatch(text, /ETA 00:14\[Engine\]/);
  });

  test("downloads that run at once mark each run of their lines with their tab, with the debug lines shown or not", async () => {
    const { page } = setup.app;
    await page.click("#log-clear");
    // Debug lines too, which are hidden between the others.
    const script = (word) => Array.from({ length: 6 }, (_, n) =>
      `out [debug] ${word} ${n}\\n\nsleep 60\nout ${word} ${n}\\n\nsleep 90\n`).join("");
    await runScript("first", script("first"));
    await page.click("#tab-audio");
    await page.fill("#audio-save_path", setup.sandbox.downloads);
    const second = path.join(setup.sandbox.root, "second-at-once");
    fs.writeFileSync(second, script("second"));
    await page.fill("#audio-url", `http://127.0.0.1:9/?script=${second}`);
    await page.press("#audio-url", "Enter");
    await page.waitForSelector("#panel-audio[data-state=finished]");
    await page.click("#tab-video");
    await page.waitForSelector("#panel-video[data-state=finished]");
    await waitForLog(page, /first 5\n[\s\S]*second 5\n|second 5\n[\s\S]*first 5\n/);

    // Every line of a download comes under its own tab's mark, each mark
    // starting a line that has more to it.
    const MARKED = /^(?:(Video|Audio): )?(.*)$/;
    const whose = (text) => {
      let mark = null;
      const found = new Set();
      // innerText puts a blank line between the log's boxes; no line is blank on screen.
      for (const line of text.split(/\n+/)) {
        const [, newMark, rest] = MARKED.exec(line);
        mark = newMark ?? mark;
        assert.doesNotMatch(rest, /^(Video|Audio): |^$/, `a mark with nothing after it: ${JSON.stringify(line)}`);
        const word = /^(?:\[debug\] )?(first|second) \d$/.exec(rest)?.[1];
        if (word) found.add(`${word} ${mark}`);
      }
      return [...found].sort();
    };
    const shown = () => page.evaluate(() => document.getElementById("log").innerText.replace(/\n+$/, ""));
    assert.deepEqual(whose(await shown()), ["first Video", "second Audio"]);
    await page.check("#log-debug");
    assert.match(await shown(), /\[debug\] first 5/);
    assert.deepEqual(whose(await shown()), ["first Video", "second Audio"]);
    await page.uncheck("#log-debug");

    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: setup.app.baseUrl });
    await page.click("#log-copy");
    await page.waitForFunction(() => document.getElementById("log-copy").textContent === "Copied");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^Audio: (?:\[Engine\].*\n)?\[debug\] second \d\n/m);
    assert.match(copied, /^Video: (?:\[Engine\].*\n)?\[debug\] first \d\n/m);
    // The later test of Copy waits for "Copied" of its own.
    await page.waitForFunction(() => document.getElementById("log-copy").textContent === "Copy");
  });

  test("a yt-dlp traceback shows only with the debug lines", async () => {
    const { page } = setup.app;
    await page.click("#log-clear");
    await runScript("traceback", "out ERROR: Unsupported URL: http://127.0.0.1:9/page\\n"
      + "Traceback (most recent call last):\\n  File \"/usr/lib/yt_dlp/YoutubeDL.py\", line 1518, in wrapper\\n"
      + "    return func(self, *args, **kwargs)\\n"
      + "yt_dlp.utils.UnsupportedError: Unsupported URL: http://127.0.0.1:9/page\\n\n"
      + "out [info] after\\n\nexit 1\n");
    await page.waitForSelector("#panel-video:not([data-state=starting]):not([data-state=running])");
    await waitForLog(page, /\[info\] after\n/);
    const shown = () => page.evaluate(() => document.getElementById("log").innerText);
    assert.match(await shown(), /ERROR: Unsupported URL: http:\/\/127\.0\.0\.1:9\/page\n+\[info\] after/);
    assert.doesNotMatch(await shown(), /Traceback|File "|UnsupportedError/);
    await page.check("#log-debug");
    assert.match(await shown(), /Traceback \(most recent call last\):\n {2}File "[^\n]*\n {4}return func[^\n]*\n/);
    assert.match(await shown(), /yt_dlp\.utils\.UnsupportedError: Unsupported URL/);
    await page.uncheck("#log-debug");
  });

  test("speed and time left go once a download ends, however it ends", async () => {
    const { page } = setup.app;
    const figures = () => page.evaluate(() => ["speed", "eta"]
      .map((role) => document.querySelector(`#panel-video [data-role=${role}]`).textContent));
    for (const [end, state] of [["exit 0", "finished"], ["exit 1", "stopped"], ["sleep 60000", "cancelled"]]) {
      await runScript("figures", `out [download]  50.0% of 1.00MiB at 1.00MiB/s ETA 00:09\\n\nsleep 400\n${end}\n`);
      await waitFor(async () => (await figures())[1] === "ETA 00:09", { what: `the figures before "${end}"` });
      if (state === "cancelled") await page.click("#panel-video [data-action=cancel]");
      await page.waitForSelector(`#panel-video[data-state=${state}]`);
      assert.deepEqual(await figures(), ["", ""], state);
    }
  });

  test("Copy puts the whole log on the clipboard and Clear empties it", async () => {
    const { page } = setup.app;
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: setup.app.baseUrl });
    await page.click("#log-copy");
    await page.waitForFunction(() => document.getElementById("log-copy").textContent === "Copied");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    // Copy takes the text not drawn yet too; the log shows it within a draw.
    await waitFor(async () => (await logText(page)) === copied, { what: "the log to show what was copied" })
      .catch(async (error) => assert.equal(copied, await logText(page), error.message));

    await page.click("#log-clear");
    assert.equal(await logText(page), "");
    assert.equal(await page.isVisible("#log-note"), false);
  });
});
