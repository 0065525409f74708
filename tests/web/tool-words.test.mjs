// The Tools panel's texts (web/tool-words.js).
import assert from "node:assert/strict";
import { test } from "node:test";

import { ageWords, missingWords, originWords, progressFraction, progressWords } from "../../web/tool-words.js";

test("the missing tools are named with what each is for, in the panel's order", () => {
  assert.equal(missingWords(["deno", "ffmpeg"]),
    "ffmpeg and deno are missing: without them, the downloads that need them fail "
    + "(ffmpeg merges video and audio and converts pictures; deno lets yt-dlp read some sites).");
  assert.equal(missingWords(["deno"]),
    "deno is missing: without it, the downloads that need it fail (deno lets yt-dlp read some sites).");
  assert.match(missingWords(["yt-dlp", "gallery-dl", "ffmpeg", "deno"]), /^yt-dlp, gallery-dl, ffmpeg and deno are missing/);
  assert.equal(missingWords([]), "");
  assert.equal(missingWords(["vlc"]), "", "a name the page does not know is left out");
});

test("ages read in days, then months, then years", () => {
  const cases = [
    [0, "new today"], [1, "1 day old"], [12, "12 days old"], [59, "59 days old"], [60, "2 months old"],
    [400, "13 months old"], [1383, "3 years old"], [-1, ""], [null, ""], ["5", ""],
  ];
  for (const [days, words] of cases) assert.equal(ageWords(days), words, `ageWords(${days})`);
});

test("a download's progress gives its size, its total and its speed", () => {
  const cases = [
    [{ stage: "downloading", received: 12.3e6, total: 45.6e6, speed: 3.1e6 }, "12.3 of 45.6 MB, 3.1 MB/s", 12.3 / 45.6],
    [{ stage: "downloading", received: 2e6, total: null, speed: 0 }, "2.0 MB", null],
    [{ stage: "downloading", received: 50, total: 0, speed: 1 }, "0.0 of 0.0 MB, 0.0 MB/s", null],
    [{ stage: "checking", received: 9, total: 9 }, "Checking…", 1],
    [{ stage: "failed", words: "deno was not installed: the download does not match." }, "deno was not installed: the download does not match.", null],
    [{ stage: "cancelled", words: "" }, "Cancelled", null],
    [{}, "Waiting…", null],
  ];
  for (const [progress, words, fraction] of cases) {
    assert.equal(progressWords(progress), words, JSON.stringify(progress));
    if (fraction === null) assert.equal(progressFraction(progress), null);
    else assert.ok(Math.abs(progressFraction(progress) - fraction) < 1e-9, JSON.stringify(progress));
  }
});

test("a tool's origin in words, and a tool with no record says so", () => {
  assert.equal(originWords("debian"), "Debian package");
  assert.equal(originWords(""), "Not recorded");
  assert.equal(originWords("constructor"), "Not recorded");
});
