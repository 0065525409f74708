// The window at small and large sizes, the details and their height
// handle, and what keyboard and screen-reader users need of the form.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  DENO_VERSION_LINE, installTools, launchApp, makeSandbox, missingProgramReason, readSettings, waitFor,
  writeStampedProgram,
} from "./helpers.mjs";

const skip = missingProgramReason() ?? false;
const TABS = ["video", "audio", "video_playlist", "audio_playlist", "image", "profile"];

// Everything wrong with the layout in view, as a list of findings: regions
// out of order or overlapping, a page that scrolls sideways, a control of
// the form overlapping another, clipped by a box around it, or not to be
// brought into view by scrolling the page; with `atOnce`, the Download
// button or the status not in view without scrolling; with `maxFieldWidth`,
// a field wider than that; with `fits`, a page that scrolls at all; open
// details with fewer than eight lines.
function layoutFaults({ atOnce = false, maxFieldWidth = null, fits = false } = {}) {
  const faults = [];
  const box = (element) => element.getBoundingClientRect();
  const name = (element) => element.id || element.dataset.key || element.dataset.action
    || element.dataset.role || element.className || element.tagName;
  const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5
    && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  const inWindow = (r) => r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
  const inside = (r, outer) => r.left >= outer.left - 0.5 && r.top >= outer.top - 0.5
    && r.right <= outer.right + 0.5 && r.bottom <= outer.bottom + 0.5;
  // A box around the element that cuts what overflows it, and cuts it.
  const clippedBy = (element) => {
    const r = box(element);
    for (let up = element.parentElement; up && up !== document.body; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      if (!inside(r, box(up))) return up;
    }
    return null;
  };
  // Brought into view the way the keyboard would (scrolling the page), the
  // element lies in the window and is what is under its centre.
  const reachable = (element) => {
    element.scrollIntoView({ block: "nearest", inline: "nearest" });
    const r = box(element);
    if (!inWindow(r)) return `${name(element)} lies outside the window`;
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    if (!hit || !(element === hit || element.contains(hit) || hit.contains(element)
        || element.labels?.[0]?.contains(hit))) {
      return `${name(element)} is covered by ${hit ? name(hit) : "nothing"}`;
    }
    return null;
  };

  window.scrollTo(0, 0);
  const regions = ["header.app-header", "#tabs", "#panels", "#details"].map((selector) => document.querySelector(selector));
  for (let i = 0; i < regions.length; i++) {
    const r = box(regions[i]);
    if (r.left < -0.5 || r.right > innerWidth + 0.5) faults.push(`${name(regions[i])} is wider than the window`);
    if (i > 0 && r.top < box(regions[i - 1]).bottom - 0.5) faults.push(`${name(regions[i])} overlaps the one above`);
  }
  if (document.scrollingElement.scrollWidth > innerWidth + 0.5) faults.push("the page scrolls sideways");
  const overflow = document.scrollingElement.scrollHeight - innerHeight;
  if (fits && overflow > 0.5) faults.push(`the page scrolls ${overflow}px`);
  const brand = box(document.querySelector(".brand"));
  for (const element of document.querySelectorAll(".header-actions > *")) {
    if (element.getClientRects().length > 0 && overlap(box(element), brand)) faults.push(`${name(element)} is drawn over the title`);
  }

  const panel = document.querySelector(".panel:not([hidden])");
  const controls = [...panel.querySelectorAll("input, select, button, label, [role=progressbar], "
    + "[data-role=status], [data-role=probe], [data-role=files] > li")]
    .filter((element) => element.getClientRects().length > 0);
  if (atOnce) {
    for (const element of [panel.querySelector("[data-action=download]"), panel.querySelector("[data-role=status]")]) {
      if (!inWindow(box(element))) faults.push(`${name(element)} is not in view without scrolling`);
    }
  }
  for (let i = 0; i < controls.length; i++) {
    for (let j = i + 1; j < controls.length; j++) {
      const [a, b] = [controls[i], controls[j]];
      const related = a.control === b || b.control === a || a.contains(b) || b.contains(a);
      if (!related && overlap(box(a), box(b))) faults.push(`${name(a)} overlaps ${name(b)}`);
    }
  }
  for (const element of controls) {
    const clip = clippedBy(element);
    if (clip) faults.push(`${name(element)} is cut by ${name(clip)}`);
    if (maxFieldWidth !== null && /^(INPUT|SELECT)$/.test(element.tagName) && element.type !== "checkbox"
        && box(element).width > maxFieldWidth) {
      faults.push(`${name(element)} is ${Math.round(box(element).width)}px wide`);
    }
  }
  const outside = [...document.querySelectorAll(".app-header button, .tab, #details-toggle, "
    + ".log-header input, .log-header select, .log-header button, #log-resizer, #log")]
    .filter((element) => element.getClientRects().length > 0);
  for (const element of [...controls.filter((c) => c.tagName !== "LABEL"), ...outside]) {
    const fault = reachable(element);
    if (fault) faults.push(fault);
  }
  const log = document.getElementById("log");
  if (document.getElementById("details-toggle").getAttribute("aria-expanded") === "true") {
    const style = getComputedStyle(log);
    const textHeight = log.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    if (textHeight < 8 * parseFloat(style.lineHeight) - 0.5) faults.push(`the log shows only ${textHeight}px`);
  } else if (log.getClientRects().length > 0) {
    faults.push("the log shows while the details are closed");
  }
  window.scrollTo(0, 0);
  return faults;
}

// A stand-in yt-dlp and gallery-dl: each download "saves" a file with a long
// name (a probe reads no JSON from it and finds nothing), so that each tab
// shows a probe's note, its status and a saved file with its buttons.
function standInTool(file) {
  return `#!/bin/sh
echo "[download] Destination: ${file}"
echo "[download] 100% of 1.00MiB in 00:00:01 at 1.00MiB/s"
echo "${file}"
`;
}

// The window's sizes: "200% zoom" is 1366x768 at a device scale factor of 2.
const SIZES = [
  { name: "640x480", width: 640, height: 480 },
  { name: "800x600", width: 800, height: 600, atOnce: true },
  { name: "1366x768", width: 1366, height: 768, atOnce: true, fits: true },
  { name: "1920x1080", width: 1920, height: 1080, maxFieldWidth: 1100, fits: true },
  { name: "1366x768 at 200%", width: 683, height: 384, scale: 2 },
];
const DETAILS_OPEN_FROM_HEIGHT = 700;

describe("the window", { skip }, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = makeSandbox();
    const file = path.join(sandbox.downloads, "A video with a rather long name, to see how the saved files row wraps - [NAp].mp4");
    fs.writeFileSync(file, "");
    fs.mkdirSync(sandbox.toolDir, { recursive: true });
    for (const tool of ["yt-dlp", "gallery-dl"]) {
      fs.writeFileSync(path.join(sandbox.toolDir, tool), standInTool(file), { mode: 0o755 });
    }
    // Every tool in place: the form as it is laid out once the tools are
    // there, without the notice of missing ones above it.
    installTools(sandbox, { ffmpeg: "/usr/bin/ffmpeg" });
    writeStampedProgram(path.join(sandbox.toolDir, "deno"), DENO_VERSION_LINE);
    app = await launchApp(sandbox);
    const { page } = app;
    for (const tab of TABS.filter((t) => t !== "profile")) {
      await page.click(`#tab-${tab}`);
      await page.fill(`#${tab}-save_path`, sandbox.downloads);
      await page.fill(`#${tab}-url`, "http://127.0.0.1:9/saved");
      await page.click(`#panel-${tab} [data-action=download]`);
      await page.waitForSelector(`#panel-${tab} [data-role=files] button`);
    }
    for (const tab of ["video", "audio", "video_playlist", "audio_playlist"]) {
      await page.waitForSelector(`#panel-${tab} [data-role=probe][data-state=nothing]`, { state: "attached" });
    }
  });

  after(async () => {
    if (app) await app.close();
    sandbox?.remove();
  });

  // Sets the window's size in CSS pixels and its device scale factor, and
  // waits for the page to have handled it (resize events come before the
  // next frame's callbacks). The override lasts as long as its session.
  let session = null;
  async function resize({ width, height, scale = 1 }) {
    session ??= await app.page.context().newCDPSession(app.page);
    await session.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: scale, mobile: false });
    await app.page.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [width, height]);
    await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }

  async function faultsInEveryTab(size) {
    const { page } = app;
    const found = [];
    for (const tab of TABS) {
      await page.click(`#tab-${tab}`);
      const faults = await page.evaluate(layoutFaults, { atOnce: size.atOnce, maxFieldWidth: size.maxFieldWidth ?? null, fits: size.fits });
      found.push(...faults.map((fault) => `${size.name}, tab ${tab}: ${fault}`));
    }
    return found;
  }

  const detailsOpen = () => app.page.evaluate(() => document.getElementById("details-toggle").getAttribute("aria-expanded") === "true");

  test("at every size each tab's form comes first and whole; the details open only where there is room", async () => {
    const faults = [];
    for (const size of SIZES) {
      await resize(size);
      assert.equal(await detailsOpen(), size.height >= DETAILS_OPEN_FROM_HEIGHT, `${size.name}: details open`);
      faults.push(...await faultsInEveryTab(size));
    }
    assert.deepEqual(faults, []);
  });

  test("opened, the details show eight lines at least at every size, under a whole form, and stay open", async () => {
    const { page } = app;
    await resize(SIZES[0]);
    await page.click("#details-toggle");
    const faults = [];
    for (const size of SIZES) {
      await resize(size);
      assert.equal(await detailsOpen(), true, `${size.name}: the user's choice holds`);
      faults.push(...await faultsInEveryTab(size));
    }
    assert.deepEqual(faults, []);
    await waitFor(() => readSettings(sandbox)?.window?.log_open === true, { what: "the open details in the settings" });
    await session.send("Emulation.clearDeviceMetricsOverride");
  });

  test("the form's boxes stay where they are when the look at an address answers", async () => {
    const { page } = app;
    await resize(SIZES[0]);
    await page.click("#tab-video");
    const probeState = (state) => page.waitForSelector(`#panel-video [data-role=probe][data-state="${state}"]`, { state: "attached" });
    const boxes = () => page.$$eval("#panel-video :is(input, select, button)", (elements) => elements
      .filter((element) => element.getClientRects().length > 0)
      .map((element) => `${element.id || element.dataset.action}: ${Math.round(element.getBoundingClientRect().top)}`));
    await page.fill("#video-url", "not an address yet");
    await probeState("");
    const before = await boxes();
    await page.fill("#video-url", "http://127.0.0.1:9/answered");
    await probeState("nothing");
    assert.deepEqual(await boxes(), before);
    await session.send("Emulation.clearDeviceMetricsOverride");
  });

  test("each Browse button and progress bar has a name of its own", async () => {
    const { page } = app;
    await page.click("#tab-video");
    const panel = page.locator("#panel-video");
    assert.equal(await panel.getByRole("button", { name: "Browse for the save folder" }).count(), 1);
    assert.equal(await panel.getByRole("button", { name: "Browse for a cookie file" }).count(), 1);
    assert.equal(await panel.getByRole("progressbar", { name: "Video download progress" }).count(), 1);
    for (const selector of ["#panel-video [data-role=message]", "#update-message", "#announcer"]) {
      assert.equal(await page.getAttribute(selector, "aria-live"), "polite", selector);
    }
    // The status line is read out through the announcer, once it settles.
    assert.equal(await page.getAttribute("#panel-video [data-role=status]", "aria-live"), null);
  });

  test("placeholders have 4.5:1 contrast in the light and the dark theme", async () => {
    const { page } = app;
    await page.click("#tab-video");
    for (const colorScheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme });
      const ratios = await page.evaluate(() => {
        const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
        const luminance = (color) => {
          const [r, g, b] = rgb(color).map((v) => {
            const c = v / 255;
            return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        return [...document.querySelectorAll("#panel-video input[placeholder]")].map((input) => {
          const [light, dark] = [luminance(getComputedStyle(input, "::placeholder").color),
            luminance(getComputedStyle(input).backgroundColor)].sort((a, b) => b - a);
          return { field: input.id, ratio: (light + 0.05) / (dark + 0.05) };
        });
      });
      assert.ok(ratios.length >= 3);
      for (const { field, ratio } of ratios) assert.ok(ratio >= 4.5, `${colorScheme} ${field}: ${ratio.toFixed(2)}`);
    }
    await page.emulateMedia({ colorScheme: null });
  });

  test("Home and End move to the first and last tab", async () => {
    const { page } = app;
    await page.click("#tab-audio");
    await page.keyboard.press("End");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-profile");
    assert.equal(await page.getAttribute("#tab-profile", "aria-selected"), "true");
    await page.keyboard.press("Home");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-video");
    assert.equal(await page.isVisible("#panel-video"), true);
  });

  test("Audio quality is off for the lossless formats", async () => {
    const { page } = app;
    await page.click("#tab-audio");
    for (const [format, disabled] of [["flac", true], ["mp3", false], ["wav", true], ["opus", false]]) {
      await page.selectOption("#audio-audio_format", format);
      assert.equal(await page.isDisabled("#audio-audio_quality"), disabled, format);
    }
  });
});

test("the log's height follows its handle, by pointer and keys, and is remembered", { skip }, async () => {
  const sandbox = makeSandbox();
  let app;
  try {
    app = await launchApp(sandbox);
    let { page } = app;
    await page.setViewportSize({ width: 1200, height: 800 });
    const logHeight = () => page.evaluate(() => document.getElementById("log").getBoundingClientRect().height);
    const lineHeight = await page.evaluate(() => parseFloat(getComputedStyle(document.getElementById("log")).lineHeight));

    const before = await logHeight();
    const handle = await page.locator("#log-resizer").boundingBox();
    const x = handle.x + handle.width / 2;
    const y = handle.y + handle.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 60, { steps: 4 });
    await page.mouse.up();
    assert.ok(Math.abs(await logHeight() - (before + 60)) <= 1, "dragged up 60px");

    await page.focus("#log-resizer");
    const dragged = await logHeight();
    await page.keyboard.press("ArrowDown");
    assert.ok(Math.abs(await logHeight() - (dragged - lineHeight)) <= 1, "one line smaller");
    await page.keyboard.press("Home");
    const smallest = await logHeight();
    assert.ok(smallest >= 8 * lineHeight && smallest < 10 * lineHeight, `smallest: ${smallest}`);
    await page.keyboard.press("End");
    const largest = await logHeight();
    assert.ok(largest > dragged, "End makes it as large as the form allows");
    assert.equal(Number(await page.getAttribute("#log-resizer", "aria-valuenow")), Math.round(largest));
    // The form keeps some room and the header and tabs stay.
    assert.deepEqual(await page.evaluate(layoutFaults), []);

    await page.keyboard.press("PageDown");
    const chosen = Math.round(await logHeight());
    await waitFor(() => readSettings(sandbox)?.window?.log_height === chosen,
      { what: "the log height in the settings" });
    await app.close();

    app = await launchApp(sandbox);
    ({ page } = app);
    await page.setViewportSize({ width: 1200, height: 800 });
    assert.ok(Math.abs(await logHeight() - chosen) <= 1, "the height comes back");
  } finally {
    if (app) await app.close();
    sandbox.remove();
  }
});
