// A job's report in the window's words (web/report.js).
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  SHOWN_TEXT, adviceWords, failedItemWords, failedItemsBeyond, filesBeyond, moreFailedItemsWords, moreFilesWords, reportFiles,
  stateOfOutcome, toolWords,
} from "../../web/report.js";

test("each outcome has the state its tab shows; anything else has none", () => {
  const cases = [
    ["saved", "finished"], ["already_downloaded", "finished"], ["nothing_saved", "finished"],
    ["partly_saved", "partial"], ["failed", "error"], ["stopped", "stopped"], ["cancelled", "cancelled"],
    ["toString", null], ["__proto__", null], ["", null], [undefined, null],
  ];
  for (const [outcome, state] of cases) assert.equal(stateOfOutcome(outcome), state, String(outcome));
});

test("a failed item names its number, its title or address, and the error", () => {
  const cases = [
    [{ item: 2, title: "My clip", address: "https://a/", error: "HTTP Error 404: Not Found" },
      "Item 2 (My clip): HTTP Error 404: Not Found"],
    [{ item: 3, address: "https://a/3", error: "Private video" }, "Item 3 (https://a/3): Private video"],
    [{ item: 1, error: "" }, "Item 1: failed"],
    [{ item: 0, error: "gone" }, "An item: gone"],
    [{ item: 1.5, title: 7 }, "An item: failed"],
    [null, "An item: failed"],
  ];
  for (const [failed, words] of cases) assert.equal(failedItemWords(failed), words, JSON.stringify(failed));
  const long = "x".repeat(SHOWN_TEXT + 5);
  assert.equal(failedItemWords({ item: 1, title: long, error: long }),
    `Item 1 (${"x".repeat(SHOWN_TEXT)}…): ${"x".repeat(SHOWN_TEXT)}…`);
});

test("the tool's own words are shown only behind a failure put in the user's words", () => {
  assert.equal(toolWords({ failure: { kind: "removed" }, error: "Video unavailable" }),
    "The download tool said: Video unavailable");
  assert.equal(toolWords({ failure: null, error: "Video unavailable" }), "");
  assert.equal(toolWords({ failure: { kind: "removed" }, error: "" }), "");
  assert.equal(toolWords(null), "");
});

test("what lies beyond the rows shown is counted, with what the program left out", () => {
  const files = { files: ["a", "b", "c"], files_not_listed: 0 };
  assert.equal(filesBeyond(files, 10), 0);
  assert.equal(filesBeyond(files, 2), 1);
  assert.equal(filesBeyond({ files: ["a"], files_not_listed: 4 }, 10), 4);
  assert.equal(filesBeyond({ files: "a" }, 10), 0);
  assert.deepEqual(reportFiles({ files: "a" }), []);
  assert.equal(failedItemsBeyond({ failed_items: [{}, {}, {}], failed_items_not_listed: 2 }, 1), 4);
  assert.equal(moreFilesWords(1), "and 1 more file, listed in Downloads");
  assert.equal(moreFilesWords(5), "and 5 more files, listed in Downloads");
  assert.equal(moreFailedItemsWords(1), "and 1 more item that failed");
  assert.equal(moreFailedItemsWords(2), "and 2 more items that failed");
});

test("a report's notes on missing or old tools are its words and next steps", () => {
  const report = {
    advice: [
      { kind: "no_js_runtime", words: "yt-dlp found no JavaScript runtime.", next_step: "Install deno from the Tools panel." },
      { kind: "ytdlp_outdated", words: "This yt-dlp is old." },
      { kind: "x", words: "" },
      null,
      { words: 5 },
    ],
  };
  assert.deepEqual(adviceWords(report), [
    "yt-dlp found no JavaScript runtime. Install deno from the Tools panel.",
    "This yt-dlp is old.",
  ]);
  // Reports kept from before there were notes have none.
  for (const old of [{}, { advice: "x" }, null]) assert.deepEqual(adviceWords(old), []);
});
