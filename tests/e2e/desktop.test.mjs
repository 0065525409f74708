// The buttons that reach the desktop, under a display of the test's own
// (Xvfb): Paste reads the clipboard (filled with xclip), and Browse opens the
// program's folder dialog, which the test cancels with xdotool.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox, missingProgramReason, startXvfb, waitFor } from "./helpers.mjs";

const missingDesktopTool = ["/usr/bin/Xvfb", "/usr/bin/xclip", "/usr/bin/xdotool"].find((p) => !fs.existsSync(p));
const skip = missingProgramReason() ?? (missingDesktopTool ? `${missingDesktopTool} is not installed` : false);

describe("desktop buttons", { skip }, () => {
  let xvfb;
  let DISPLAY;
  let sandbox;
  let app;

  const xdotool = (...args) => execFileSync("/usr/bin/xdotool", args, { env: { ...process.env, DISPLAY } })
    .toString();

  // There is no window manager, and a dialog just shown may not take the
  // focus yet (or xdotool may say so after it did): tried until it is taken.
  const focusDialog = (window) => waitFor(() => {
    try {
      xdotool("windowfocus", "--sync", window);
      return true;
    } catch {
      return false;
    }
  }, { what: `the focus on the dialog ${window}` });

  before(async () => {
    xvfb = await startXvfb();
    DISPLAY = xvfb.display;
    sandbox = makeSandbox();
    app = await launchApp(sandbox, { env: { DISPLAY } });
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
      // Paste is pressed once xclip holds the clipboard, and once only: a
      // pile of reads still waiting when xclip is ended would hold the
      // program's desktop thread (GTK gives up on a dead owner only after
      // 30 s), and the dialogs below would wait behind them.
      await waitFor(() => {
        try {
          return execFileSync("/usr/bin/xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY } })
            .toString().includes(text);
        } catch {
          return false;   // not served yet
        }
      }, { what: "xclip holding the clipboard" });
      await page.click("#tab-audio");
      await page.fill("#audio-url", "");
      await page.click("#panel-audio [data-action=paste]");
      await waitFor(async () => (await page.inputValue("#audio-url")) === text,
        { what: "the clipboard's text in the URL field" });
      assert.equal(await page.textContent("#panel-audio [data-role=message]"), "");
    } finally {
      xclip.kill();
    }
  });

  test("a cancelled folder dialog leaves the save folder as it was", async () => {
    const { page } = app;
    await page.click("#tab-video");
    await page.fill("#video-save_path", "/srv/media");
    await page.click("#panel-video [data-action=browse-folder]");
    const shown = await waitFor(() => {
      try {
        return xdotool("search", "--onlyvisible", "--name", "^Select Save Location$").trim().split("\n")[0];
      } catch {
        return null;   // not shown yet
      }
    }, { what: "the folder dialog" });
    // The window stays usable while the dialog is open.
    await page.click("#tab-audio");
    await page.click("#tab-video");
    // Keys go to the dialog's own window (--window), never to whatever has
    // the focus: on a loaded machine the display may take a key in late,
    // and a key sent to the focus could then close the next test's dialog.
    // Only the focus is tried again, which does no harm twice.
    await focusDialog(shown);
    xdotool("key", "--window", shown, "Escape");
    await waitFor(async () => {
      try {
        xdotool("search", "--onlyvisible", "--name", "^Select Save Location$");
        return false;
      } catch {
        return true;   // gone
      }
    }, { what: "the dialog to close on Escape" });
    await page.waitForTimeout(300);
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
    const dialog = await waitFor(() => {
      try {
        return xdotool("search", "--onlyvisible", "--name", "^Select Save Location$").trim().split("\n")[0];
      } catch {
        return null;   // not shown yet
      }
    }, { what: "the folder dialog" });
    // A name typed into the location bar is taken in the folder the dialog is in.
    await focusDialog(dialog);
    xdotool("key", "--window", dialog, "ctrl+l");
    xdotool("type", "--window", dialog, "inner/");
    xdotool("key", "--window", dialog, "alt+s");
    await waitFor(async () => (await page.inputValue("#audio-save_path")) !== start, { what: "the dialog's answer" });
    assert.equal(await page.inputValue("#audio-save_path"), path.join(start, "inner"));
  });
});
