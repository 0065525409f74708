// Choosing a playlist's items in the window: a fake yt-dlp describes a
// playlist of 10,000 entries when probed, the Video playlist tab lists them
// virtually, search, All, None and a shift-click range choose some, and the
// download gives the tool exactly those as --playlist-items. The time from
// the probe's answer to the list drawn is printed, not asserted.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  missingFakeToolReason, sandboxForSuite, startWithFakeTool, waitFor,
} from "./helpers.mjs";

const ENTRIES = 10000;
// Markup in every title: the list must show it as text.
const PREFIX = "<img src=x>Entry ";
const panel = "#panel-video_playlist";

describe("a playlist's items to choose from", { skip: missingFakeToolReason() }, () => {
  const setup = sandboxForSuite(() => startWithFakeTool("video_playlist"));

  const countText = () => setup.app.page.textContent(`${panel} [data-role=items-count]`);
  const waitForCount = (text) => waitFor(async () => (await countText()) === text,
    { timeout: 10000, what: `the count "${text}"` });
  // The entry numbers of the rows drawn in view.
  const rowsInView = () => setup.app.page.$$eval(`${panel} .item-row:not([hidden])`, (rows) => {
    const box = rows[0]?.closest("[data-role=items-scroll]").getBoundingClientRect();
    return rows.filter((row) => {
      const r = row.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    }).map((row) => Number(row.querySelector(".item-index").textContent));
  });
  const checkboxOf = (index) => setup.app.page.locator(`${panel} .item-row:not([hidden])`)
    .filter({ has: setup.app.page.locator(".item-index", { hasText: new RegExp(`^${index}$`) }) })
    .locator("input[type=checkbox]");

  test("10,000 entries are listed with only the rows in view in the page", async () => {
    const { page } = setup.app;
    const script = path.join(setup.sandbox.root, "playlist");
    fs.writeFileSync(script, `playlist ${ENTRIES} ${PREFIX}\n`);

    // When the page begins to read the answer (the bridge parses each frame
    // it receives with JSON.parse), and when the frame after the count first
    // showed was drawn: the span a listing is measured by.
    await page.evaluate((selector) => {
      const parse = JSON.parse;
      JSON.parse = function parseNoting(text, ...rest) {
        if (typeof text === "string" && text.includes("\"items_cut\"")) window.answerAt ??= performance.now();
        return parse.call(this, text, ...rest);
      };
      const count = document.querySelector(selector);
      new MutationObserver((_, observer) => {
        if (!count.textContent.startsWith("10,000 of")) return;
        observer.disconnect();
        requestAnimationFrame(() => { window.listDrawnAt = performance.now(); });
      }).observe(count, { childList: true, characterData: true, subtree: true });
      window.typedAt = performance.now();
    }, `${panel} [data-role=items-count]`);

    await page.fill("#video_playlist-url", `http://127.0.0.1:9/?script=${script}`);
    await waitFor(async () => (await countText()) === "10,000 of 10,000 chosen",
      { timeout: 60000, what: "the list of 10,000 entries" });
    const times = await waitFor(() => page.evaluate(() => window.listDrawnAt
      && { typed: window.typedAt, answer: window.answerAt, drawn: window.listDrawnAt }), { what: "the list's frame" });
    console.log(`address typed to list drawn: ${Math.round(times.drawn - times.typed)} ms; `
      + `probe answer received to list drawn: ${Math.round(times.drawn - times.answer)} ms`);

    const rowElements = await page.locator(`${panel} .item-row`).count();
    assert.ok(rowElements > 0 && rowElements <= 60, `row elements in the page: ${rowElements}`);
    assert.deepEqual((await rowsInView()).slice(0, 3), [1, 2, 3]);
    const firstRow = page.locator(`${panel} .item-row`).first();
    assert.equal(await firstRow.locator(".item-title").textContent(), `${PREFIX}1`);
    assert.equal(await page.locator(`${panel} .item-row img`).count(), 0, "titles are text, never markup");
    assert.equal(await firstRow.locator(".item-duration").textContent(), "00:01");
    assert.equal(await page.isEnabled(`${panel} [data-action=download]`), true);
  });

  test("scrolling to the end shows the last entry, still with few rows", async () => {
    const { page } = setup.app;
    await page.hover(`${panel} [data-role=items-scroll]`);
    for (let i = 0; i < 20; i++) await page.mouse.wheel(0, 4000);
    await page.$eval(`${panel} [data-role=items-scroll]`, (box) => { box.scrollTop = box.scrollHeight; });
    await waitFor(async () => (await rowsInView()).includes(ENTRIES), { what: "entry 10,000 in view" });
    assert.ok((await page.locator(`${panel} .item-row`).count()) <= 60);
    await page.$eval(`${panel} [data-role=items-scroll]`, (box) => { box.scrollTop = 0; });
  });

  test("search, None, All and a shift-click range choose what the download asks for", async () => {
    const { page } = setup.app;
    const search = `${panel} [data-role=items-search]`;
    const matches = (query) => Array.from({ length: ENTRIES }, (_, i) => i + 1)
      .filter((i) => `${PREFIX}${i}`.toLowerCase().includes(query)).length;

    await page.click(`${panel} [data-action=items-none]`);
    await waitForCount("0 of 10,000 chosen");
    assert.equal(await page.isDisabled(`${panel} [data-action=download]`), true);
    assert.match(await page.textContent(`${panel} [data-role=items-note]`), /Choose at least one entry/);

    // All follows the search: 12, 120-129, 1200-1299.
    await page.fill(search, "entry 12");
    await waitFor(async () => (await page.textContent(`${panel} [data-role=items-matches]`))
      === `${matches("entry 12")} match the search`, { what: "the search's matches" });
    await page.click(`${panel} [data-action=items-all]`);
    await waitForCount("111 of 10,000 chosen");
    assert.equal(await page.isEnabled(`${panel} [data-action=download]`), true);

    // None follows it too: 120 and 1200-1209 go.
    await page.fill(search, "entry 120");
    await page.click(`${panel} [data-action=items-none]`);
    await waitForCount("100 of 10,000 chosen");

    // Without a search, 3 and then, with Shift, 7: 3 to 7.
    await page.fill(search, "");
    await waitFor(async () => (await rowsInView()).includes(7), { what: "entry 7 in view" });
    await checkboxOf(3).click();
    await checkboxOf(7).click({ modifiers: ["Shift"] });
    await waitForCount("105 of 10,000 chosen");
    assert.equal(await checkboxOf(5).isChecked(), true);

    const calls = path.join(setup.sandbox.toolDir, "calls.jsonl");
    // A preview of the file name names the first item with --simulate: not a download.
    const downloads = () => (fs.existsSync(calls) ? fs.readFileSync(calls, "utf8") : "").split("\n")
      .filter(Boolean).map((line) => JSON.parse(line)).filter((call) => call.args.includes("--yes-playlist") && !call.args.includes("--simulate"));
    await page.click(`${panel} [data-action=download]`);
    const [download] = await waitFor(() => downloads().length > 0 && downloads(), { what: "the download's tool run" });
    const at = download.args.indexOf("--playlist-items");
    assert.ok(at >= 0, download.args.join(" "));
    assert.equal(download.args[at + 1], "3-7,12,121-129,1210-1299");
    await page.waitForSelector(`${panel}[data-state=finished]`, { timeout: 30000 });

    // The choice is of the address it was made for: another address,
    // started before its own list comes, is downloaded whole.
    await page.fill("#video_playlist-url", `http://127.0.0.1:9/other?script=${path.join(setup.sandbox.root, "playlist")}`);
    await page.press("#video_playlist-url", "Enter");
    const [, other] = await waitFor(() => downloads().length > 1 && downloads(), { what: "the second download's run" });
    assert.equal(other.args.includes("--playlist-items"), false, other.args.join(" "));
    await page.waitForSelector(`${panel}[data-state=finished]`, { timeout: 30000 });
  });
});
