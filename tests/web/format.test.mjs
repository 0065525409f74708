// The window's figures and texts (web/format.js).
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  counted, fileName, formatDate, formatDuration, formatSize, formatSpeed, searchMatchWords, shortened,
} from "../../web/format.js";

test("sizes count in thousands, one decimal below ten", () => {
  const cases = [
    [0, "0 bytes"], [999, "999 bytes"], [1000, "1.0 kB"], [1234567, "1.2 MB"], [98765432, "99 MB"],
    [5e12, "5.0 TB"], [5e15, "5000 TB"],
    [-1, ""], [NaN, ""], [Infinity, ""], ["12", ""], [null, ""], [undefined, ""],
  ];
  for (const [bytes, words] of cases) assert.equal(formatSize(bytes), words, `formatSize(${bytes})`);
});

test("speeds read as yt-dlp writes them", () => {
  const cases = [
    [0, "0.00B/s"], [12, "12.00B/s"], [1023, "1023.00B/s"], [1024, "1.00KiB/s"], [1536, "1.50KiB/s"],
    [14.09 * 1024 * 1024, "14.09MiB/s"], [1.23 * 1024 ** 3, "1.23GiB/s"], [2 * 1024 ** 7, "2048.00EiB/s"],
    [-5, ""], [NaN, ""], [null, ""], ["1024", ""],
  ];
  for (const [speed, words] of cases) assert.equal(formatSpeed(speed), words, `formatSpeed(${speed})`);
});

test("durations are minutes and seconds, then hours, then days in front", () => {
  const cases = [
    [0, "00:00"], [9, "00:09"], [9.9, "00:09"], [59, "00:59"], [60, "01:00"], [3599, "59:59"],
    [3600, "01:00:00"], [3723, "01:02:03"], [86399, "23:59:59"], [86405, "1:00:00:05"],
    [-1, ""], [NaN, ""], [null, ""], ["9", ""],
  ];
  for (const [seconds, words] of cases) assert.equal(formatDuration(seconds), words, `formatDuration(${seconds})`);
});

test("a date is written only for a moment that is a number", () => {
  assert.notEqual(formatDate(Date.UTC(2026, 11, 16, 12, 0)), "");
  for (const value of [null, undefined, "2026-12-16", NaN]) assert.equal(formatDate(value), "");
});

test("a file's name is what follows its last slash of either kind", () => {
  const cases = [
    ["/home/me/clip.mp4", "clip.mp4"], ["C:\\Users\\me\\clip.mp4", "clip.mp4"], ["mixed/a\\b.jpg", "b.jpg"],
    ["clip.mp4", "clip.mp4"], ["/folder/", "/folder/"], [42, "42"],
  ];
  for (const [path, name] of cases) assert.equal(fileName(path), name, `fileName(${path})`);
});

test("texts are cut at the limit with an ellipsis, and counts take their noun", () => {
  assert.equal(shortened("abcdef", 6), "abcdef");
  assert.equal(shortened("abcdefg", 6), "abcdef…");
  assert.equal(counted(1, "file", "files"), "1 file");
  assert.equal(counted(0, "file", "files"), "0 files");
  assert.equal(counted(3, "entry", "entries"), "3 entries");
});

test("a search's matches are counted in words that agree with the number", () => {
  for (const [count, words] of [
    [0, "No entry matches the search"], [1, "1 matches the search"], [2, "2 match the search"],
    [1200, "1,200 match the search"],
  ]) assert.equal(searchMatchWords(count), words);
});
