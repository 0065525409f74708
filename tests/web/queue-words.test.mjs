// The download queue in words (web/queue-words.js).
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  enqueueResultWords, firstInRunOrder, isInQueue, queueActions, queueCountWords, queueEntryStatusWords,
  queueFinishedWords,
} from "../../web/queue-words.js";

test("the queue's counts leave out what is zero", () => {
  const cases = [
    [{ limit: 3, running: 3, queued: 12, paused: 0 }, "3 running, 12 queued"],
    [{ running: 0, queued: 0, paused: 2 }, "2 paused"],
    [{ running: 1, queued: 0, paused: 1 }, "1 running, 1 paused"],
    [{ running: 0, queued: 0, paused: 0 }, ""],
    [{ running: "3", queued: -1, paused: 1.5 }, ""],
    [null, ""],
  ];
  for (const [summary, words] of cases) assert.equal(queueCountWords(summary), words, JSON.stringify(summary));
});

test("the notice at the queue's end always says what was saved", () => {
  const cases = [
    [{ saved: 14, failed: 1, cancelled: 0 }, "14 saved, 1 failed"],
    [{ saved: 0, failed: 2, cancelled: 1 }, "0 saved, 2 failed, 1 cancelled"],
    [{ saved: 3, failed: 0, cancelled: 0 }, "3 saved"],
    [{}, "0 saved"],
  ];
  for (const [result, words] of cases) assert.equal(queueFinishedWords(result), words, JSON.stringify(result));
});

test("a row offers what its status allows", () => {
  const cases = [
    ["queued", ["pause", "top", "up", "down", "bottom", "remove"]],
    ["paused", ["resume", "top", "up", "down", "bottom", "remove"]],
    ["running", ["pause", "remove"]],
    ["error", ["retry", "remove"]],
    ["stopped", ["retry", "remove"]],
    ["finished", ["remove"]],
    ["something new", ["remove"]],
  ];
  for (const [status, actions] of cases) assert.deepEqual(queueActions(status), actions, status);
  assert.deepEqual(["queued", "paused", "running", "finished", "error", undefined].map((status) => isInQueue({ status })),
    [true, true, true, false, false, false]);
});

test("an entry the program's end paused says so; one the user paused says only Paused", () => {
  const cases = [
    [{ status: "paused", paused_at_exit: true }, "Paused when the program closed"],
    [{ status: "paused", paused_at_exit: null }, "Paused"],
    [{ status: "paused", paused_at_exit: "yes" }, "Paused"],
    [{ status: "queued", paused_at_exit: true }, "Queued"],
    [null, "Unknown"],
  ];
  for (const [entry, words] of cases) assert.equal(queueEntryStatusWords(entry), words, JSON.stringify(entry));
});

test("what was queued and what was refused is told in words, the list of refusals held short", () => {
  assert.equal(enqueueResultWords({ added: ["a", "b"], refused: [] }), "2 downloads queued.");
  const refused = Array.from({ length: 7 }, (_, i) => ({ url: `https://r.example/${i}`, error: "No save folder." }));
  assert.equal(enqueueResultWords({ added: ["a"], refused }, { notTaken: 40, listed: 2 }), [
    "1 download queued.",
    "Only the first 10,000 addresses are taken at once; the other 40 were left out.",
    "7 addresses were not queued:",
    "https://r.example/0: No save folder.",
    "https://r.example/1: No save folder.",
    "and 5 more.",
  ].join("\n"));
  assert.equal(enqueueResultWords(null), "0 downloads queued.");
});

test("the first entries in run order: running first, then by order, as a full sort gives them", () => {
  // Shuffled, with a few running, equal orders and an order that is missing.
  const entries = Array.from({ length: 300 }, (_, i) => ({
    id: `e${i}`, order: i % 7 === 0 ? i - 1 : i, status: i % 45 === 3 ? "running" : "queued",
  }));
  entries.push({ id: "no-order", status: "paused" });
  for (let i = entries.length - 1; i > 0; i -= 1) {
    const j = (i * 7919) % (i + 1);
    [entries[i], entries[j]] = [entries[j], entries[i]];
  }
  const sorted = [...entries].sort((a, b) => Number(b.status === "running") - Number(a.status === "running")
    || (Number(a.order) || 0) - (Number(b.order) || 0));
  for (const count of [0, 1, 10, 50, entries.length, entries.length + 5]) {
    assert.deepEqual(firstInRunOrder(entries, count).map((e) => e.id), sorted.slice(0, count).map((e) => e.id), `count ${count}`);
  }
});
