// The buttons that reach the desktop, under a display of the test's own
// (Xvfb): Paste reads the clipboard (filled with xclip), and Browse opens the
// program's folder dialog, which the test cancels with xdotool. A clipboard
// owner that never answers holds neither.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox, missingProgramReason, startXvfb, waitFor, watchAnswers } from "./helpers.mjs";

const missingDesktopTool = ["/usr/bin/Xvfb", "/usr/bin/xclip", "/usr/bin/xdotool"].find((p) => !fs.existsSync(p));
const skip = missingProgramReason() ?? (missingDesktopTool ? `${missingDesktopTool} is not installed` : false);

describe("desktop buttons", { skip }, () => {
  let xvfb;
  let DISPLAY;
  let sandbox;
  let app;
  let browseAnswers;

  // Bounded: a call that cannot be answered (a window gone meanwhile) fails
  // instead of holding the test.
  const xdotool = (...args) => execFileSync("/usr/bin/xdotool", args, { env: { ...process.env, DISPLAY },
    timeout: 5000 }).toString();
  const DIALOG_NAME = "^Select Save Location$";
  // The shown dialog's window, or null while there is none.
  const shownDialog = () => {
    try {
      return xdotool("search", "--onlyvisible", "--name", DIALOG_NAME).trim().split("\n")[0] || null;
    } catch {
      return null;
    }
  };
  const waitForDialog = () => waitFor(shownDialog, { what: "the folder dialog" });
  const waitForNoDialog = () => waitFor(() => shownDialog() === null, { what: "the dialog to close" });
  // There is no window manager, and a dialog just shown may not take the
  // focus yet: the focus is asked for again until the server reports it
  // taken.
  const focus = (dialog) => waitFor(() => {
    try {
      xdotool("windowfocus", "--sync", dialog);
      return true;
    } catch {
      return false;   // not viewable yet, or the focus not taken yet
    }
  }, { what: `the focus on the dialog ${dialog}` });
  // Keys go to the focused window through XTEST, the press and the release
  // alike. A window is never named (`key --window`, or `key` chained after
  // `search`): xdotool then sends each event by XSendEvent once that window
  // has lost the focus, so a key whose press closes the dialog has its
  // release sent to a window already gone; xdotool ends with BadWindow, the
  // server keeps the key held down and repeats it into the next dialog,
  // which closes at once.
  const press = (keys) => xdotool("key", keys);
  const type = (text) => xdotool("type", text);
  // What the clipboard holds, or null while nobody serves it.
  const clipboard = () => {
    try {
      return execFileSync("/usr/bin/xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY },
        timeout: 5000 }).toString();
    } catch {
      return null;
    }
  };

  before(async () => {
    xvfb = await startXvfb();
    DISPLAY = xvfb.display;
    sandbox = makeSandbox();
    app = await launchApp(sandbox, { env: { DISPLAY } });
    browseAnswers = await watchAnswers(app.page, "select_save_location");
  });

  after(async () => {
    if (app) await app.close();
    sandbox?.remove();
    xvfb?.stop();
  });

  test("Paste puts the clipboard's text into the URL field", async () => {
    const { page } = app;
    const text = "https://example.com/watch?v=clip board";
    // -quiet keeps xclip in the foreground, serving the clipboard until killed.
    const xclip = spawn("/usr/bin/xclip", ["-quiet", "-selection", "clipboard"], {
      env: { ...process.env, DISPLAY }, stdio: ["pipe", "ignore", "ignore"],
    });
    try {
      xclip.stdin.end(`  ${text}\n`);
      await page.click("#tab-audio");
      await page.fill("#audio-url", "");
      await waitFor(async () => {
        await page.click("#panel-audio [data-action=paste]");
        return (await page.inputValue("#audio-url")) === text;
      }, { what: "the clipboard's text in the URL field", interval: 300 });
      assert.equal(await page.textContent("#panel-audio [data-role=message]"), "");
    } finally {
      xclip.kill();
    }
  });

  test("a cancelled folder dialog leaves the save folder as it was", async () => {
    const { page } = app;
    await page.click("#tab-video");
    await page.fill("#video-save_path", "/srv/media");
    const earlier = browseAnswers().length;
    await page.click("#panel-video [data-action=browse-folder]");
    const dialog = await waitForDialog();
    // The window stays usable while the dialog is open.
    await page.click("#tab-audio");
    await page.click("#tab-video");
    await focus(dialog);
    press("Escape");
    await waitForNoDialog();
    await waitFor(() => browseAnswers().length > earlier, { what: "the dialog's answer" });
    assert.deepEqual(browseAnswers().slice(earlier), [""]);
    assert.equal(await page.inputValue("#video-save_path"), "/srv/media");
    assert.equal(await page.textContent("#panel-video [data-role=message]"), "");
  });

  test("the folder dialog opens at the field's folder", async () => {
    const { page } = app;
    const start = path.join(sandbox.downloads, "start here");
    fs.mkdirSync(path.join(start, "inner"), { recursive: true });
    await page.click("#tab-audio");
    await page.fill("#audio-save_path", start);
    await page.click("#panel-audio [data-action=browse-folder]");
    const dialog = await waitForDialog();
    // A name typed into the location bar is taken in the folder the dialog is in.
    await focus(dialog);
    press("ctrl+l");
    type("inner/");
    press("alt+s");
    await waitFor(async () => (await page.inputValue("#audio-save_path")) !== start, { what: "the dialog's answer" });
    await waitForNoDialog();
    assert.equal(await page.inputValue("#audio-save_path"), path.join(start, "inner"));
  });

  test("a clipboard owner that never answers holds neither Paste nor the dialogs", async () => {
    const { page } = app;
    const text = "https://example.com/watch?v=stopped";
    const xclip = spawn("/usr/bin/xclip", ["-quiet", "-selection", "clipboard"], {
      env: { ...process.env, DISPLAY }, stdio: ["pipe", "ignore", "ignore"],
    });
    try {
      xclip.stdin.end(text);
      await waitFor(() => clipboard() === text, { what: "the text on the clipboard" });
      // Stopped, it still owns the clipboard but answers nobody.
      xclip.kill("SIGSTOP");
      await page.click("#tab-audio");
      await page.fill("#audio-url", "");
      await page.click("#panel-audio [data-action=paste]");
      await page.click("#panel-audio [data-action=browse-folder]");
      const dialog = await waitForDialog();
      await focus(dialog);
      press("Escape");
      await waitForNoDialog();
      const message = page.locator("#panel-audio [data-role=message]");
      await waitFor(async () => (await message.textContent()) === "The clipboard holds no text.",
        { what: "the read given up as empty" });
      assert.equal(await page.inputValue("#audio-url"), "");
    } finally {
      xclip.kill("SIGCONT");
      xclip.kill();
    }
  });
});
