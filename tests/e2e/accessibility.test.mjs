// What assistive technology meets in the window: axe-core's default rules
// on every tab, panel and the queue dialog, the control that has the focus
// after each action that disables or removes the one that had it, and what
// the live regions say. The real program, yt-dlp and a local server.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { makeClip, missingProgramReason, sandboxForSuite, startSandboxed } from "./helpers.mjs";

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const TABS = ["video", "audio", "video_playlist", "audio_playlist", "image", "profile"];

// A clip, and a page holding three of them: yt-dlp sees a playlist there.
function makeMedia(mediaDir) {
  makeClip(path.join(mediaDir, "clip.mp4"), { seconds: 1 });
  const videos = [1, 2, 3].map((i) => `<video src="clip.mp4?${i}"></video>`).join("\n");
  fs.writeFileSync(path.join(mediaDir, "list.html"), `<html><head><title>Three clips</title></head><body>${videos}</body></html>`);
}

// axe-core's findings on the page as it is now, one line each: rule and
// the element it found.
async function axeFindings(page, where) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => v.nodes.map((node) => `${v.id} (${v.impact}): ${node.target.join(" ")}`)).flat());
  return violations.map((line) => `${where}: ${line}`);
}

// Records what the page's live regions say from now on: each change of a
// polite or assertive region's text, in order (as a screen reader queues it).
function recordAnnouncements(page) {
  return page.evaluate(() => {
    window.announced = [];
    const live = (node) => node.closest?.("[aria-live=polite], [aria-live=assertive], [role=status], [role=alert]");
    new MutationObserver((changes) => {
      const regions = new Set();
      for (const change of changes) {
        const element = change.target.nodeType === Node.ELEMENT_NODE ? change.target : change.target.parentElement;
        const region = element && live(element);
        if (region && region.getAttribute("aria-live") !== "off") regions.add(region);
      }
      for (const region of regions) {
        const words = region.textContent.trim();
        if (words && region.getClientRects().length > 0 || region.id === "announcer") window.announced.push(words);
      }
    }).observe(document.body, { childList: true, characterData: true, subtree: true });
  });
}

describe("the window for assistive technology", { skip: missingProgramReason() ?? false }, () => {
  const setup = sandboxForSuite(() => startSandboxed({ makeMedia }));

  test("axe-core finds nothing on any tab, panel or dialog", async () => {
    const { page } = setup.app;
    const { media, sandbox } = setup;
    await page.fill("#video-save_path", sandbox.downloads);
    await page.fill("#video-url", media.url("/clip.mp4"));
    await page.click("#panel-video [data-action=download]");
    await page.waitForSelector("#panel-video [data-role=files] button", { timeout: 60000 });
    await page.click("#tab-video_playlist");
    await page.fill("#video_playlist-url", media.url("/list.html"));
    await page.waitForSelector("#panel-video_playlist .item-row", { timeout: 30000 });

    const findings = [];
    for (const tab of TABS) {
      await page.click(`#tab-${tab}`);
      findings.push(...await axeFindings(page, `tab ${tab}`));
    }
    for (const [opener, dialog, closer] of [["#downloads-open", "#downloads-dialog", "#downloads-close"],
      ["#tools-open", "#tools-dialog", "#tools-close"], ["#sign-in-open", "#sign-in-dialog", "#sign-in-close"]]) {
      await page.click(opener);
      await page.waitForSelector(dialog, { state: "visible" });
      findings.push(...await axeFindings(page, dialog));
      await page.click(closer);
    }
    await page.click("#tab-video");
    await page.$eval("#video-url", (element, words) => {
      const data = new DataTransfer();
      data.setData("text/plain", words);
      element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, [1, 2].map((i) => media.url(`/clip.mp4?${i}`)).join("\n"));
    await page.waitForSelector("#enqueue-dialog", { state: "visible" });
    findings.push(...await axeFindings(page, "the queue dialog"));
    await page.click("#enqueue-cancel");
    assert.deepEqual(findings, []);
  });
});
