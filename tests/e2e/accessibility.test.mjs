// What assistive technology meets in the window: axe-core's default rules
// on every tab, panel, the queue dialog, the Follow dialog and the
// Following panel with its Edit form, the control that has the focus
// after each action that disables or removes the one that had it, and what
// the live regions say. The real program, yt-dlp and a local server.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { makeClip, missingProgramReason, paste, sandboxForSuite, startSandboxed } from "./helpers.mjs";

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

// Records what the page's live regions say from now on, in order, as a
// screen reader hears them: each text added to a polite or assertive
// region in view (or to a read-out-only one), each on its own.
function recordAnnouncements(page) {
  return page.evaluate(() => {
    window.announced = [];
    if (window.hearing) return;
    window.hearing = true;
    const regionOf = (node) => {
      const element = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
      const region = element?.closest("[aria-live], [role=status], [role=alert], [role=log]");
      const live = region && (region.getAttribute("aria-live") ?? "polite") !== "off";
      return live && (region.getClientRects().length > 0 || region.matches(".visually-hidden")) ? region : null;
    };
    new MutationObserver((changes) => {
      for (const change of changes) {
        if (!regionOf(change.target)) continue;
        const added = change.type === "characterData" ? [change.target] : [...change.addedNodes];
        for (const node of added) {
          const words = node.textContent.trim();
          if (words) window.announced.push(words);
        }
      }
    }).observe(document.body, { childList: true, characterData: true, subtree: true });
  });
}

// Records where the focus goes from now on: each control that gets it, and
// "body" whenever it falls to the page itself.
function recordFocus(page) {
  return page.evaluate(() => {
    window.focusTrail = [];
    const name = (element) => element.id || element.getAttribute("aria-label") || element.textContent.trim();
    document.addEventListener("focusin", (event) => window.focusTrail.push(name(event.target)));
    document.addEventListener("focusout", () => setTimeout(() => {
      if (document.activeElement === document.body) window.focusTrail.push("body");
    }));
  });
}

// Requests the media server keeps waiting until the test lets them go.
const gate = { open: null };
const held = new Promise((resolve) => { gate.open = resolve; });
const hold = (pathname) => (pathname === "/held.mp4" ? held : null);

describe("the window for assistive technology", { skip: missingProgramReason() ?? false }, () => {
  const setup = sandboxForSuite(() => startSandboxed({
    makeMedia: (mediaDir) => {
      makeMedia(mediaDir);
      fs.copyFileSync(path.join(mediaDir, "clip.mp4"), path.join(mediaDir, "held.mp4"));
    },
    hold,
  }));
  const focusTrail = () => setup.app.page.evaluate(() => window.focusTrail);
  const announced = () => setup.app.page.evaluate(() => window.announced);
  const focusedId = () => setup.app.page.evaluate(() => document.activeElement.id || document.activeElement.textContent);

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
    // The Follow dialog, and the Following panel with a source and its Edit form.
    await page.click("#tab-video_playlist");
    await page.click("#panel-video_playlist [data-action=follow]");
    await page.waitForSelector("#follow-dialog", { state: "visible" });
    findings.push(...await axeFindings(page, "the Follow dialog"));
    await page.click("#follow-go");
    await page.waitForSelector("#follow-dialog", { state: "hidden" });
    await page.click("#subscriptions-open");
    await page.waitForSelector("#subscriptions-rows tr button:text('Edit…')", { timeout: 30000 });
    await page.click("#subscriptions-rows tr button:text('Edit…')");
    await page.waitForSelector("#subscription-edit", { state: "visible" });
    findings.push(...await axeFindings(page, "the Following panel"));
    await page.click("#subscriptions-rows tr button:text('Unfollow…')");
    await page.click("#subscriptions-rows tr button:text-is('Unfollow')");
    await page.waitForSelector("#subscriptions-empty", { state: "visible", timeout: 15000 });
    await page.click("#subscriptions-close");
    await page.click("#tab-video");
    await paste(page, "#video-url", [1, 2].map((i) => media.url(`/clip.mp4?${i}`)).join("\n"));
    await page.waitForSelector("#enqueue-dialog", { state: "visible" });
    findings.push(...await axeFindings(page, "the queue dialog"));
    await page.click("#enqueue-cancel");
    assert.deepEqual(findings, []);
  });

  test("Download hands the focus to Cancel and back; the look at the address and the result are read once", async () => {
    const { page } = setup.app;
    const { media, sandbox } = setup;
    await page.click("#tab-video");
    await page.fill("#video-save_path", sandbox.downloads);
    await recordAnnouncements(page);
    await page.fill("#video-url", media.url("/clip.mp4?again"));
    await page.waitForSelector("#panel-video [data-role=probe][data-state=found]", { timeout: 30000 });
    await page.waitForFunction(() => window.announced.length > 0);
    assert.deepEqual(await announced(), ["clip"]);

    await recordFocus(page);
    await page.focus("#panel-video [data-action=download]");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#panel-video[data-state=finished] [data-role=files] button", { timeout: 60000 });
    await page.waitForFunction(() => document.activeElement.dataset.action === "download");
    const trail = await focusTrail();
    assert.ok(!trail.includes("body"), `the focus went: ${trail.join(", ")}`);
    assert.ok(trail.includes("Cancel"), `the focus went: ${trail.join(", ")}`);
    const result = await page.textContent("#panel-video [data-role=status]");
    // The status is read once it has settled: waited for, then counted.
    await page.waitForFunction((words) => window.announced.includes(words), result);
    assert.deepEqual((await announced()).filter((words) => words === result), [result]);

    // A file gone from its folder: Show in folder says so, and it is read.
    // (Another test saved this clip from another address first, so this
    // one may have a numbered name: the one the result gives.)
    const saved = result.match(/^Saved (.+)$/)?.[1];
    assert.ok(saved, result);
    fs.rmSync(path.join(sandbox.downloads, saved));
    await page.click("#panel-video [data-role=files] button:text('Show in folder')");
    await page.waitForFunction(() => document.querySelector("#panel-video [data-role=message]").textContent !== "");
    const failure = await page.textContent("#panel-video [data-role=message]");
    assert.deepEqual((await announced()).filter((words) => words === failure), [failure]);
  });

  test("the queue dialog is read with its words; a queue row's buttons keep the focus as it runs, pauses and ends", async () => {
    const { page } = setup.app;
    const { media } = setup;
    await page.click("#tab-video");
    await paste(page, "#video-url", [media.url("/held.mp4"), media.url("/clip.mp4?queued")].join("\n"));
    await page.waitForSelector("#enqueue-dialog", { state: "visible" });
    const session = await page.context().newCDPSession(page);
    const { nodes } = await session.send("Accessibility.getFullAXTree");
    const dialog = nodes.find((node) => node.role?.value === "dialog" && !node.ignored);
    assert.equal(dialog.description?.value, "2 addresses found. Each is downloaded with the Video tab's options as they are now.");
    const focused = nodes.filter((node) => node.role?.value !== "RootWebArea"
      && node.properties?.some((property) => property.name === "focused" && property.value.value));
    assert.deepEqual(focused.map((node) => node.name?.value), ["Cancel"]);
    await session.detach();

    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#enqueue-dialog", { state: "hidden" });
    await page.click("#downloads-open");
    await recordAnnouncements(page);
    const pause = "#queue-list .queue-row[data-state=running] button[data-action=pause]";
    await page.waitForSelector(pause, { timeout: 30000 });
    await recordFocus(page);
    await page.focus(pause);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement.dataset.action === "resume", null, { timeout: 30000 });
    assert.match(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), /^Resume: /);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement.closest(".queue-row")?.dataset.state === "running"
      || document.activeElement.closest(".download-row"), null, { timeout: 30000 });
    gate.open();
    await page.waitForSelector("#queue-list[hidden]", { state: "attached", timeout: 60000 });
    await page.waitForFunction(() => document.activeElement.closest("#downloads-list"), null, { timeout: 30000 });
    const trail = await focusTrail();
    assert.ok(!trail.includes("body"), `the focus went: ${trail.join(", ")}`);
    // The button the focus is on tells how its entry ended.
    const outcome = await page.evaluate(() => document.activeElement.closest(".download-row").querySelector(".download-status").textContent);
    const axSession = await page.context().newCDPSession(page);
    const focusedNode = (await axSession.send("Accessibility.getFullAXTree")).nodes.find((node) => node.role?.value === "button"
      && node.properties?.some((property) => property.name === "focused" && property.value.value));
    await axSession.detach();
    assert.equal(focusedNode?.description?.value, outcome);
    await page.waitForFunction(() => window.announced.some((words) => words.startsWith("Downloads finished")), null, { timeout: 30000 });
    const news = await announced();
    assert.deepEqual(news.filter((words) => words.startsWith("Downloads finished")), ["Downloads finished: 2 saved"]);
    assert.deepEqual(news.filter((words) => /^held: /.test(words)), ["held: Saved held.mp4"]);
    await page.click("#downloads-close");
  });
});
