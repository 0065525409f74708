// What the window does with what the user gives it: typing right before
// closing, links dropped on it, closing while downloads run, and the log
// of one tab among several downloads. The stand-in yt-dlp reads its address:
// ".../say-WORD" prints three lines naming WORD within a second and ends,
// ".../wait" runs for half a minute.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox, missingProgramReason, readSettings, waitFor } from "./helpers.mjs";

const skip = missingProgramReason() ?? false;

const STAND_IN_TOOL = `#!/bin/sh
for address; do :; done
case "$address" in
  */say-*)
    word=\${address##*/say-}
    for n in 1 2 3; do echo "line $n of $word"; sleep 0.3; done ;;
  */wait)
    n=0; while [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done ;;
esac
`;

function sandboxWithTool() {
  const sandbox = makeSandbox();
  fs.mkdirSync(sandbox.toolDir, { recursive: true });
  fs.writeFileSync(path.join(sandbox.toolDir, "yt-dlp"), STAND_IN_TOOL, { mode: 0o755 });
  return sandbox;
}

// Closes the page as its window's close button does: the page's own
// handlers run (the browser's remote "close" skips them). A headless browser
// goes on without pages, so it is closed afterwards.
async function closeWindow(app) {
  // CDP's Page.close runs the page's beforeunload and pagehide handlers. Not
  // awaited: the program ends with its window and may take the browser with
  // it before the call is answered (Playwright's own page.close() then never
  // settles and leaves the next connection hanging). The page's close or the
  // browser's end tells that it is done.
  const session = await app.page.context().newCDPSession(app.page);
  session.send("Page.close").catch(() => {});
  await waitFor(() => app.page.isClosed() || !app.browser.isConnected(), { what: "the window to close" });
  return app.close();
}

async function startDownload(page, tab, address, folder) {
  await page.click(`#tab-${tab}`);
  await page.fill(`#${tab}-save_path`, folder);
  await page.fill(`#${tab}-url`, address);
  await page.click(`#panel-${tab} [data-action=download]`);
}

test("a folder typed just before the window closes is kept", { skip }, async () => {
  const sandbox = makeSandbox();
  let app;
  try {
    app = await launchApp(sandbox);
    await app.page.click("#tab-audio_playlist");
    await app.page.click("#audio_playlist-save_path");
    await app.page.keyboard.press("Control+A");   // the default folder shown there
    await app.page.keyboard.type("/typed/then/closed");
    // Closed at once, well within the pause after which typing is saved.
    assert.ok(await closeWindow(app), "the program ends with its window");
    assert.equal(readSettings(sandbox)?.audio_playlist?.save_path, "/typed/then/closed");

    app = await launchApp(sandbox);
    assert.equal(await app.page.inputValue("#audio_playlist-save_path"), "/typed/then/closed");
  } finally {
    if (app) await app.close();
    sandbox.remove();
  }
});

describe("the window with downloads", { skip }, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = sandboxWithTool();
    app = await launchApp(sandbox);
  });

  after(async () => {
    if (app) await app.close();
    sandbox?.remove();
  });

  // Drags `data` (type -> text; "Files" adds a file) over `target` and drops
  // it there; tells whether the page refused the browser's own handling of
  // each event.
  function drop(target, data) {
    return app.page.evaluate(({ target, data }) => {
      const transfer = new DataTransfer();
      for (const [type, text] of Object.entries(data)) {
        if (type === "Files") transfer.items.add(new File([text], "clip.mp4", { type: "video/mp4" }));
        else transfer.setData(type, text);
      }
      const element = document.querySelector(target);
      const refused = {};
      for (const type of ["dragenter", "dragover", "drop"]) {
        const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer });
        refused[type] = !element.dispatchEvent(event);
      }
      return refused;
    }, { target, data });
  }

  test("a dropped link replaces the tab's address; several are offered for the queue; anything else changes nothing", async () => {
    const { page } = app;
    await page.click("#tab-video");
    await page.fill("#video-url", "http://127.0.0.1:9/typed-before");
    const folder = await page.inputValue("#video-save_path");
    const cases = [
      // target, what is dropped, the address afterwards, how many the queue is offered
      ["#log", { "text/uri-list": "http://127.0.0.1:9/from-a-link" }, "http://127.0.0.1:9/from-a-link", 0],
      ["#video-url", { "text/plain": " https://127.0.0.1:9/onto-the-field " }, "https://127.0.0.1:9/onto-the-field", 0],
      ["#video-save_path", { "text/plain": "some words, not an address" }, "https://127.0.0.1:9/onto-the-field", 0],
      ["#log", { "text/plain": "ftp://127.0.0.1/file" }, "https://127.0.0.1:9/onto-the-field", 0],
      ["#log", { "text/plain": "javascript:alert(1)" }, "https://127.0.0.1:9/onto-the-field", 0],
      ["#tabs", { "text/uri-list": "# a comment\r\nhttp://127.0.0.1:9/listed\r\nhttp://127.0.0.1:9/second" },
        "https://127.0.0.1:9/onto-the-field", 2],
      ["#log", { "text/plain": "http://127.0.0.1:9/a http://127.0.0.1:9/b" }, "https://127.0.0.1:9/onto-the-field", 2],
      [".app-header", { Files: "not a video" }, "https://127.0.0.1:9/onto-the-field", 0],
    ];
    const pageUrl = page.url();
    for (const [target, data, expected, offered] of cases) {
      const refused = await drop(target, data);
      assert.deepEqual(refused, { dragenter: true, dragover: true, drop: true }, `${target} ${JSON.stringify(data)}`);
      assert.equal(await page.inputValue("#video-url"), expected, JSON.stringify(data));
      assert.equal(await page.isVisible("#enqueue-dialog"), offered > 0, JSON.stringify(data));
      if (offered > 0) {
        assert.equal(await page.textContent("#enqueue-go"), `Queue ${offered} downloads`);
        await page.click("#enqueue-cancel");
      }
    }
    assert.equal(await page.inputValue("#video-save_path"), folder, "nothing went into the field under the drop");
    assert.equal(page.url(), pageUrl);
  });

  // What the window's live region says from now on, each text it took.
  function recordAnnouncements(page) {
    return page.evaluate(() => {
      window.heard = [];
      const announcer = document.getElementById("announcer");
      // Each piece of news is a node of its own: what is read out is what is added.
      window.hearing ??= new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) if (node.textContent) window.heard.push(node.textContent);
        }
      });
      window.hearing.observe(announcer, { childList: true, characterData: true, subtree: true });
    });
  }
  const announcements = (page) => page.evaluate(() => window.heard);

  test("the log shows every download's lines, or only the tab's", async () => {
    const { page } = app;
    await recordAnnouncements(page);
    await startDownload(page, "video", "http://127.0.0.1:9/say-first", sandbox.downloads);
    await startDownload(page, "audio", "http://127.0.0.1:9/say-second", sandbox.downloads);
    // The video download ends while its tab is out of view: it is read out.
    await page.waitForSelector("#panel-video[data-state=finished]", { state: "attached" });
    await waitFor(async () => (await announcements(page)).some((words) => /^Video: /.test(words)),
      { what: "the announcement" });
    await page.waitForSelector("#panel-audio[data-state=finished]");
    // The lines on screen (each block of lines ends a line of its own).
    const shown = () => page.evaluate(() => document.getElementById("log").innerText.replace(/\n+/g, "\n"));
    assert.match(await shown(), /line 3 of first[\s\S]*line 3 of second|line 3 of second[\s\S]*line 3 of first/);

    await page.selectOption("#log-filter", "tab");
    let text = await shown();
    assert.match(text, /line 1 of second\nline 2 of second\nline 3 of second/);
    assert.doesNotMatch(text, /of first/);
    await page.click("#tab-video");
    text = await shown();
    assert.match(text, /line 1 of first\nline 2 of first\nline 3 of first/);
    assert.doesNotMatch(text, /of second/);
    await waitFor(() => readSettings(sandbox)?.window?.log_filter === "tab", { what: "the saved filter" });

    await page.selectOption("#log-filter", "all");
    assert.match(await shown(), /of first[\s\S]*of second|of second[\s\S]*of first/);
  });

  test("a download's status is read out once it settles, and no sentence twice in a row", async () => {
    const { page } = app;
    // The downloads of the test before are read out first, a moment after
    // they settle: their news is not this download's.
    const earlier = [];
    for (const tab of ["video", "audio"]) {
      if (await page.getAttribute(`#panel-${tab}`, "data-state") !== "idle") {
        earlier.push(await page.textContent(`#panel-${tab} [data-role=status]`));
      }
    }
    await waitFor(async () => {
      const heard = (await announcements(page)) ?? [];
      return earlier.every((words) => heard.some((news) => news.includes(words)));
    }, { what: "the earlier downloads read out" });
    // The looks at the last test's addresses have answered: their news is theirs.
    await waitFor(() => page.evaluate(() => [...document.querySelectorAll("[data-role=probe]")]
      .every((box) => box.dataset.state !== "looking")), { what: "the earlier looks' answers" });
    await recordAnnouncements(page);
    await startDownload(page, "video", "http://127.0.0.1:9/say-heard", sandbox.downloads);
    await page.waitForSelector("#panel-video[data-state=finished]");
    await page.waitForSelector("#panel-video[data-outcome]");
    const result = await page.textContent("#panel-video [data-role=status]");
    await waitFor(async () => (await page.textContent("#announcer")) === result, { what: "the result read out" });
    const heard = await announcements(page);
    assert.ok(heard.every((words, i) => words !== heard[i - 1]), heard.join(" | "));
    assert.equal(heard.filter((words) => words === result).length, 1, heard.join(" | "));
    assert.ok(heard.includes("Downloading…"), heard.join(" | "));
  });

  test("while downloads run the title says what closing does to the tabs' and the queue's, and closing asks nothing", async () => {
    const { page } = app;
    const titled = (words) => waitFor(async () => (await page.title()) === words, { what: `the title "${words}"` });
    await startDownload(page, "video", "http://127.0.0.1:9/wait", sandbox.downloads);
    await startDownload(page, "audio", "http://127.0.0.1:9/wait", sandbox.downloads);
    await page.waitForSelector("#panel-audio[data-state=running]");
    assert.equal(await page.title(), "Tessary Downloader (2 downloads are running — closing stops them)");
    // Two from the queue as well, which closing pauses rather than stops.
    const offered = await drop("#log", { "text/plain": "http://127.0.0.1:9/first/wait http://127.0.0.1:9/second/wait" });
    assert.equal(offered.drop, true);
    await page.click("#enqueue-go");
    await titled("Tessary Downloader (4 downloads are running — closing stops 2 and pauses 2 of the queue; "
      + "Resume in Downloads carries on next time)");

    await page.click("#panel-audio [data-action=cancel]");
    await page.waitForSelector("#panel-audio[data-state=cancelled]");
    await titled("Tessary Downloader (3 downloads are running — closing stops 1 and pauses 2 of the queue; "
      + "Resume in Downloads carries on next time)");

    // No browser question ("Leave app?"): the window closes, and the
    // program with it, which pauses the queue's entries.
    const asked = [];
    page.on("dialog", (dialog) => {
      asked.push(dialog.type());
      dialog.dismiss();
    });
    assert.ok(await closeWindow(app), "the program ends with its window");
    assert.deepEqual(asked, []);
    app = await launchApp(sandbox);
    await app.page.click("#downloads-open");
    await waitFor(async () => (await app.page.locator("#queue-list li", { hasText: "Paused" }).count()) === 2,
      { what: "the queue's two entries paused" });
  });
});
