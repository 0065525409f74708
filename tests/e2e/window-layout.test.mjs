// The window at small and large sizes, the log's height handle, and what
// keyboard and screen-reader users need of the form.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { launchApp, makeSandbox, missingProgramReason, waitFor } from "./helpers.mjs";

const skip = missingProgramReason() ?? false;
const TABS = ["video", "audio", "video_playlist", "audio_playlist", "image", "profile"];

function readSettings(file) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return null;
  }
}

// Everything wrong with the layout in view, as a list of findings: regions
// out of order or overlapping, a control outside the window, covered by
// something else or overlapping another, a log of fewer than eight lines,
// and a window that scrolls as a whole.
function layoutFaults() {
  const faults = [];
  const box = (element) => element.getBoundingClientRect();
  const name = (element) => element.id || element.dataset.key || element.dataset.action
    || element.dataset.role || element.className || element.tagName;
  const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5
    && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  const inWindow = (r) => r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
  // Brought into view the way the keyboard would (scrolling the form), the
  // control lies in the window and is what is under its centre.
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

  const regions = ["header.app-header", "#tabs", "#panels", "#log-resizer", ".log-panel"]
    .map((selector) => document.querySelector(selector));
  for (let i = 0; i < regions.length; i++) {
    const r = box(regions[i]);
    if (!inWindow(r)) faults.push(`${name(regions[i])} lies outside the window`);
    if (i > 0 && r.top < box(regions[i - 1]).bottom - 0.5) faults.push(`${name(regions[i])} overlaps the one above`);
  }
  const panel = document.querySelector(".panel:not([hidden])");
  const controls = [...panel.querySelectorAll("input, select, button, label, [role=progressbar], [data-role=status]")]
    .filter((element) => element.getClientRects().length > 0);
  for (let i = 0; i < controls.length; i++) {
    for (let j = i + 1; j < controls.length; j++) {
      const isItsLabel = controls[i].control === controls[j] || controls[j].control === controls[i];
      if (!isItsLabel && overlap(box(controls[i]), box(controls[j]))) {
        faults.push(`${name(controls[i])} overlaps ${name(controls[j])}`);
      }
    }
  }
  const outside = [...document.querySelectorAll(".app-header button, .tab, .log-header select, .log-header button, #log-resizer, #log")];
  for (const element of [...controls.filter((c) => c.tagName !== "LABEL"), ...outside]) {
    const fault = reachable(element);
    if (fault) faults.push(fault);
  }
  const log = document.getElementById("log");
  const style = getComputedStyle(log);
  const textHeight = log.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
  if (textHeight < 8 * parseFloat(style.lineHeight) - 0.5) faults.push(`the log shows only ${textHeight}px`);
  if (document.scrollingElement.scrollTop !== 0) faults.push("the window itself scrolled");
  return faults;
}

describe("the window", { skip }, () => {
  let sandbox;
  let app;

  before(async () => {
    sandbox = makeSandbox();
    app = await launchApp(sandbox);
  });

  after(async () => {
    if (app) await app.close();
    sandbox?.remove();
  });

  test("at 640x480, 800x600 and 1920x1080 every tab is reachable and nothing overlaps", async () => {
    const { page } = app;
    for (const [width, height] of [[640, 480], [800, 600], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      for (const tab of TABS) {
        await page.click(`#tab-${tab}`);
        const faults = await page.evaluate(layoutFaults);
        assert.deepEqual(faults, [], `${width}x${height}, tab ${tab}`);
      }
    }
  });

  test("each Browse button and progress bar has a name of its own", async () => {
    const { page } = app;
    await page.click("#tab-video");
    const panel = page.locator("#panel-video");
    assert.equal(await panel.getByRole("button", { name: "Browse for the save folder" }).count(), 1);
    assert.equal(await panel.getByRole("button", { name: "Browse for a cookie file" }).count(), 1);
    assert.equal(await panel.getByRole("progressbar", { name: "Video download progress" }).count(), 1);
    for (const selector of ["#panel-video [data-role=status]", "#panel-video [data-role=message]",
      "#update-message", "#announcer"]) {
      assert.equal(await page.getAttribute(selector, "aria-live"), "polite", selector);
    }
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
    await waitFor(() => readSettings(sandbox.settingsFile)?.window?.log_height === chosen,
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
