// Followed sources in words, and what the Follow dialog sends
// (web/subscriptions-panel.js).
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  checkWords, countWords, followFolder, foundWords, sourceNameOf, takeOf,
} from "../../web/subscriptions-panel.js";

const HOUR = 60 * 60 * 1000;
const NOW = 1000 * HOUR;

test("a row says what the last check did and when", () => {
  const cases = [
    [{ checking: true, last_result: "found" }, "Checking…"],
    [{ last_check: 0, last_result: "never" }, "Not checked yet"],
    [{ last_check: NOW - 30 * 1000, last_result: "found", new_items: 2 }, "Checked just now: 2 new"],
    [{ last_check: NOW - 5 * 60 * 1000, last_result: "nothing" }, "Checked 5 minutes ago: nothing new"],
    [{ last_check: NOW - HOUR, last_result: "nothing" }, "Checked 1 hour ago: nothing new"],
    [{ last_check: NOW - 72 * HOUR, last_result: "failed", last_words: "The site could not be reached." },
      "Could not be read 3 days ago: The site could not be reached."],
    // A clock set back shows the check as just now, never as in the future.
    [{ last_check: NOW + HOUR, last_result: "nothing" }, "Checked just now: nothing new"],
  ];
  for (const [subscription, words] of cases) assert.equal(checkWords(subscription, NOW), words, JSON.stringify(subscription));
});

test("counts and the notification's words", () => {
  assert.equal(countWords({ taken: 12, set_aside: 1 }), "12 taken · 1 set aside");
  assert.equal(countWords({ taken: 0 }), "0 taken");
  assert.equal(foundWords({ kind: "video_playlist", name: "Clips" }, 3), "3 new videos from Clips");
  assert.equal(foundWords({ kind: "audio", name: "Songs" }, 1), "1 new song from Songs");
  assert.equal(foundWords({ kind: "profile", name: "someone" }, 2), "2 new files from someone");
});

test("the Follow dialog's folder and take", () => {
  assert.equal(followFolder("/home/me/Videos", "My: channel/«one»?"), "/home/me/Videos/My channel «one»");
  assert.equal(followFolder("C:\\Users\\me\\Videos", "Clips."), "C:\\Users\\me\\Videos\\Clips");
  assert.equal(followFolder("/home/me/Videos/", ""), "/home/me/Videos/");
  assert.equal(followFolder("", "Clips"), "");
  // A source no look has named is named after its address.
  assert.equal(sourceNameOf("https://site.example/someone/"), "someone");
  assert.equal(sourceNameOf("http://127.0.0.77/coast.html?page=2"), "coast");
  assert.equal(sourceNameOf("https://site.example/"), "site.example");
  assert.equal(sourceNameOf("not an address"), "");
  assert.deepEqual(takeOf("newest", "25"), { take: "newest", count: 25 });
  assert.deepEqual(takeOf("newest", "0"), { take: "newest", count: 10 });
  assert.deepEqual(takeOf("newest", "5000"), { take: "newest", count: 1000 });
  assert.deepEqual(takeOf("everything"), { take: "everything" });
  assert.deepEqual(takeOf("from_now"), { take: "from_now" });
});
