// The words of a tab's choices that need no window (web/choices.js): the
// time range's fields read as seconds, and which addresses are YouTube's.
import assert from "node:assert/strict";
import { test } from "node:test";

import { isYouTubeAddress, secondsOf } from "../../web/choices.js";

test("a time is seconds, minutes and seconds, or hours, minutes and seconds", () => {
  const cases = [
    ["90", 90], ["75.5", 75.5], ["1:30", 90], [" 4:05 ", 245], ["1:02:05", 3725], ["0:00", 0], ["10:00:00", 36000],
    ["1:60", null], ["1:2:3:4", null], ["1.5:30", null], ["", null], ["-5", null], ["1:", null], ["one", null],
    ["1e3", null], ["1:30.5", 90.5],
  ];
  for (const [text, seconds] of cases) assert.equal(secondsOf(text), seconds, `secondsOf(${JSON.stringify(text)})`);
});

test("SponsorBlock is offered for YouTube's addresses alone", () => {
  const yes = ["https://www.youtube.com/watch?v=a", "https://youtu.be/a", "https://m.youtube.com/watch?v=a",
    "https://music.youtube.com/watch?v=a", "https://www.youtube-nocookie.com/embed/a", "https://YouTube.com/shorts/a"];
  const no = ["https://notyoutube.com/watch?v=a", "https://youtube.com.example.org/a", "https://vimeo.com/1",
    "youtube.com/watch?v=a", "", "http://127.0.0.1:9/?script=x"];
  for (const address of yes) assert.equal(isYouTubeAddress(address), true, address);
  for (const address of no) assert.equal(isYouTubeAddress(address), false, address);
});
