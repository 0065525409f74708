// Item numbers as --playlist-items takes them (web/item-ranges.js).
import assert from "node:assert/strict";
import { test } from "node:test";

import { indexesOfText, rangesText } from "../../web/item-ranges.js";

test("chosen item numbers become the shortest text of numbers and ranges", () => {
  const cases = [
    [[], ""],
    [[7], "7"],
    [[1, 2, 3, 7, 10, 11, 12], "1-3,7,10-12"],
    [[12, 7, 2, 10, 1, 11, 3], "1-3,7,10-12"],
    [[5, 5, 6, 6], "5-6"],
    [[9, 10, 11, 99, 100, 101], "9-11,99-101"],
    [[1, 3, 5], "1,3,5"],
    [[20000, 1], "1,20000"],
  ];
  for (const [indexes, text] of cases) assert.equal(rangesText(indexes), text, JSON.stringify(indexes));

  // Every other item of 20,000, the longest a listed playlist gives, stays
  // within the program's 64 KiB.
  const everyOther = Array.from({ length: 10000 }, (_, i) => 2 * i + 1);
  const text = rangesText(everyOther);
  assert.ok(text.length < 64 * 1024, `${text.length} characters`);
  assert.deepEqual([...indexesOfText(text)], everyOther);
});

test("a text of numbers and ranges reads back; anything else is no text of items", () => {
  assert.deepEqual([...indexesOfText("1-3,7,10-12")], [1, 2, 3, 7, 10, 11, 12]);
  assert.deepEqual([...indexesOfText("4")], [4]);
  const repeated = Array(4000).fill("1-500000").join(",");
  for (const text of ["", "0", "3-1", "1,,2", "1-", "-1", "1, 2", "a", null, 5, "1-999999999", repeated]) {
    assert.equal(indexesOfText(text), null, JSON.stringify(text).slice(0, 40));
  }
});
