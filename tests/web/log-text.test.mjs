// The log's text cut into lines and runs (web/log-text.js).
import assert from "node:assert/strict";
import { test } from "node:test";

import { afterLines, countLineBreaks, debugRuns, lastLines } from "../../web/log-text.js";

test("line breaks are counted, and a place is found after a number of them", () => {
  assert.equal(countLineBreaks(""), 0);
  assert.equal(countLineBreaks("a\nb\n\n"), 3);
  assert.equal(afterLines("a\nb\nc\n", 0, 2), 4);
  assert.equal(afterLines("a\nb\nc\n", 2, 1), 4);
  assert.equal(afterLines("a\nb", 0, 5), 3, "fewer lines than asked: the end");
});

test("the newest lines are kept whole", () => {
  assert.equal(lastLines("a\nb\nc\n", 2), "b\nc\n");
  assert.equal(lastLines("a\nb\nc\n", 3), "a\nb\nc\n");
  assert.equal(lastLines("a\nb\nc\n", 9), "a\nb\nc\n");
});

test("yt-dlp's [debug] lines are cut into runs of their own, in order", () => {
  assert.deepEqual(debugRuns("plain\nlines\n"), [{ text: "plain\nlines\n", debug: false }]);
  assert.deepEqual(debugRuns("[debug] a\n[debug] b\nout\n[debug] c"), [
    { text: "[debug] a\n[debug] b\n", debug: true },
    { text: "out\n", debug: false },
    { text: "[debug] c", debug: true },
  ]);
  assert.deepEqual(debugRuns("x [debug] in the middle\n"), [{ text: "x [debug] in the middle\n", debug: false }]);
});
