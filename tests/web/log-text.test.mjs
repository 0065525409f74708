// The log's text cut into lines and runs (web/log-text.js).
import assert from "node:assert/strict";
import fs from "node:fs";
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
  assert.deepEqual(debugRuns("plain\nlines\n").runs, [{ text: "plain\nlines\n", debug: false }]);
  assert.deepEqual(debugRuns("[debug] a\n[debug] b\nout\n[debug] c").runs, [
    { text: "[debug] a\n[debug] b\n", debug: true },
    { text: "out\n", debug: false },
    { text: "[debug] c", debug: true },
  ]);
  assert.deepEqual(debugRuns("x [debug] in the middle\n").runs, [{ text: "x [debug] in the middle\n", debug: false }]);
});

// What stays shown of a job's lines given one at a time, as the program
// sends them.
function shownLines(lines) {
  let where;
  const shown = [];
  for (const line of lines) {
    const result = debugRuns(line, where);
    where = result.where;
    for (const run of result.runs) if (!run.debug) shown.push(run.text);
  }
  return shown.join("");
}

test("yt-dlp's tracebacks go with the debug lines, whichever way they start, and the lines after them show", () => {
  const fixtures = new URL("../fixtures/tool-output/", import.meta.url);
  // Real failures of yt-dlp: a traceback under a heading, one that starts
  // at its first frame and chains three, and one with a frame of no code.
  for (const name of ["failure-unsupported-video", "failure-site-not-found", "failure-file-in-the-way-video"]) {
    const lines = fs.readFileSync(new URL(`${name}.log`, fixtures), "utf8").trimEnd().split(/(?<=\n)/).slice(1);
    const errorAt = lines.findIndex((line) => line.startsWith("ERROR: "));
    const expected = lines.slice(0, errorAt + 1).filter((line) => !line.startsWith("[debug] ")).join("");
    lines.push(`${lines.pop()}\n`);
    const after = "[download] Downloading item 2 of 3\nERROR: next one\n";
    assert.equal(shownLines([...lines, ...after.split(/(?<=\n)/)]), expected + after, name);
  }
  const cases = [
    ["a traceback in one text", ["ERROR: x\nTraceback (most recent call last):\n  File \"a.py\", line 1\nKeyboardInterrupt\nnext\n"],
      "ERROR: x\nnext\n"],
    ["a line that only looks like a frame is shown", ["  Files: 3\n", "[info] done\n"], "  Files: 3\n[info] done\n"],
    ["a traceback cut short by a kill ends at the next tool line",
      ["  File \"a.py\", line 1\n", "    code\n", "ERROR: [generic] next item failed\n"],
      "ERROR: [generic] next item failed\n"],
  ];
  for (const [what, lines, shown] of cases) assert.equal(shownLines(lines), shown, what);
});
