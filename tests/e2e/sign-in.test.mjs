// The Sign-in panel and the tab's cookie choice: the signed-in profile's
// sites shown without any cookie's name or value, signing out (asked first),
// and a download set to the signed-in profile refused in words once signed
// out.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox, missingProgramReason, waitFor } from "./helpers.mjs";

test("the Sign-in panel shows the sites, signs out, and a tab then asks for a sign-in",
  { skip: missingProgramReason() ?? false }, async () => {
    const sandbox = makeSandbox();
    const data = path.join(sandbox.appData, "TessaryDownloader");
    fs.mkdirSync(path.join(data, "signin-profile", "Default"), { recursive: true });
    const cookieFile = path.join(data, "signin-cookies.txt");
    fs.writeFileSync(cookieFile, "# Netscape HTTP Cookie File\n"
      + ".example.com\tTRUE\t/\tTRUE\t2000000000\tsid\tSECRET-VALUE-1\n"
      + "#HttpOnly_example.com\tFALSE\t/\tFALSE\t1900000000\tauth\tSECRET-VALUE-2\n"
      + "media.example.org\tFALSE\t/\tFALSE\t0\tSECRET-NAME\tSECRET-VALUE-3\n"
      // Ran out in 2020; and Firefox's "never", 2^63-1 milliseconds.
      + "old.example.net\tFALSE\t/\tFALSE\t1577836800\tsid\tSECRET-VALUE-4\n"
      + "far.example.net\tFALSE\t/\tFALSE\t9223372036854775\tsid\tSECRET-VALUE-5\n");
    fs.writeFileSync(path.join(data, "signin-cookies.json"), JSON.stringify({ signed_in_at: 1800000000 }));
    let app;
    try {
      app = await launchApp(sandbox);
      const { page } = app;
      await page.click("#sign-in-open");
      await page.waitForSelector("#sign-in-sites tr:nth-child(2)");
      const rows = await page.$$eval("#sign-in-sites tr",
        (trs) => trs.map((tr) => [...tr.cells].map((cell) => cell.textContent)));
      assert.deepEqual(rows.map((row) => row.slice(0, 2)),
        [["example.com", "2"], ["far.example.net", "1"], ["media.example.org", "1"], ["old.example.net", "1"]]);
      assert.deepEqual(rows.slice(1).map((row) => row[2]),
        ["Does not expire", "When the browser closes", "Expired: sign in again"]);
      assert.match(await page.textContent("#sign-in-summary"),
        /^Signed in on .+: 4 sites\. 1 needs signing in again: its cookies have expired\.$/);
      assert.equal(await page.isVisible("#sign-in-window-open"), true, "the sign-in window's controls at the top");
      assert.doesNotMatch(await page.content(), /SECRET|Invalid Date/);

      // Modal as the other panels, with a name, over a backdrop, its
      // sentences inside its padding; Tab stays inside and Escape closes it,
      // the focus back on the button that opened it.
      await page.getByRole("dialog", { name: "Sign-in" }).waitFor();
      const look = await page.evaluate(() => {
        const dialog = document.getElementById("sign-in-dialog");
        const left = (id) => document.getElementById(id).getBoundingClientRect().left;
        return {
          modal: dialog.matches(":modal"),
          backdrop: getComputedStyle(dialog, "::backdrop").backgroundColor,
          top: dialog.getBoundingClientRect().top,
          summaryIndent: left("sign-in-summary") - left("sign-in-title"),
        };
      });
      assert.equal(look.modal, true);
      assert.notEqual(look.backdrop, "rgba(0, 0, 0, 0)");
      assert.ok(look.top > 0, `the panel is not pinned to the window's top edge (${look.top})`);
      assert.equal(look.summaryIndent, 0);
      for (const [step, key] of [...Array(12).fill("Tab"), ...Array(4).fill("Shift+Tab")].entries()) {
        await page.keyboard.press(key);
        assert.equal(await page.evaluate(() => document.getElementById("sign-in-dialog").contains(document.activeElement)),
          true, `the focus left the panel after ${step + 1} steps`);
      }
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.getElementById("sign-in-dialog").open);
      assert.equal(await page.evaluate(() => document.activeElement?.id), "sign-in-open");

      // Words of an earlier attempt go with a sign-out.
      await page.click("#sign-in-open");
      await page.fill("#sign-in-window-address", "ftp://example.com/");
      await page.click("#sign-in-window-open");
      await page.waitForFunction(() => document.getElementById("sign-in-window-status").textContent !== "");

      await page.click("#sign-out");
      assert.ok(fs.existsSync(cookieFile), "nothing is removed before the user agrees");
      await page.click("#sign-out-yes");
      await page.waitForFunction(() => document.getElementById("sign-in-summary").textContent.startsWith("Not signed in"));
      assert.equal(fs.existsSync(cookieFile), false);
      assert.equal(fs.existsSync(path.join(data, "signin-profile")), false);
      assert.equal(await page.textContent("#sign-in-window-status"), "");
      await page.click("#sign-in-close");

      await page.click("#tab-video");
      await page.selectOption("#video-cookie_source", "signed_in");
      assert.ok(await page.isVisible("#panel-video .input-row [data-action=open-sign-in]"));
      await page.fill("#video-url", "http://127.0.0.1:9/clip.mp4");
      await page.fill("#video-save_path", sandbox.downloads);
      await page.click("#panel-video [data-action=download]");
      await page.waitForSelector("#panel-video[data-state=refused]");
      assert.equal(await page.textContent("#panel-video [data-role=status]"),
        "You are not signed in yet: Sign in to a site… first, or choose another cookie setting.");
      const saved = await waitFor(() => {
        const settings = JSON.parse(fs.readFileSync(sandbox.settingsFile, "utf8"));
        return settings.video?.cookie_source === "signed_in" ? settings.video : null;
      }, { what: "the cookie choice saved" });
      assert.equal(saved.cookie_source, "signed_in");

      // The tab's "Sign in to a site…" opens the panel.
      await page.click("#panel-video .input-row [data-action=open-sign-in]");
      await page.waitForSelector("#sign-in-dialog[open]");
    } finally {
      if (app) await app.close();
      sandbox.remove();
    }
  });
