// Draws at a pace (web/paced-draw.js), on a clock and timers of the test's
// own: `advance(ms)` runs every timer and animation frame due by then.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { PacedDraw } from "../../web/paced-draw.js";

let now = 0;
let pending = [];   // {at, run}

globalThis.performance = { now: () => now };
globalThis.setTimeout = (run, wait) => pending.push({ at: now + wait, run });
const FRAME_MS = 16;
globalThis.requestAnimationFrame = (run) => pending.push({ at: now + FRAME_MS, run });

function advance(ms) {
  const until = now + ms;
  for (;;) {
    pending.sort((a, b) => a.at - b.at);
    if (!pending.length || pending[0].at > until) break;
    const next = pending.shift();
    now = Math.max(now, next.at);
    next.run();
  }
  now = until;
}

beforeEach(() => {
  now = 1000;
  pending = [];
});

// Each case: requests as [at ms, interval or undefined], and the times of
// the draws they make.
const cases = [
  { name: "the first request after a quiet spell draws with the next frame", interval: 200,
    requests: [[0]], draws: [1016] },
  { name: "requests while one waits make one draw", interval: 200,
    requests: [[0], [5], [10]], draws: [1016] },
  { name: "a trickle is drawn once an interval", interval: 200,
    requests: [[0], [50], [100], [150], [250]], draws: [1016, 1232, 1448] },
  { name: "a shorter interval brings a waiting draw forward, and only one draw comes of it", interval: 200,
    requests: [[0], [50], [60, 50]], draws: [1016, 1082] },
  { name: "a longer interval does not put off a draw already due", interval: 50,
    requests: [[0], [20], [30, 200]], draws: [1016, 1082] },
];

for (const { name, interval, requests, draws } of cases) {
  test(name, () => {
    const drawn = [];
    const paced = new PacedDraw(() => drawn.push(now), interval);
    let at = 0;
    for (const [when, asked] of requests) {
      advance(when - at);
      at = when;
      paced.request(asked);
    }
    advance(1000);
    assert.deepEqual(drawn, draws);
  });
}
