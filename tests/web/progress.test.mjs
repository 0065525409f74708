// A progress record put into the tab's words (web/progress.js). The records
// are as docs/bridge.md describes them.
import assert from "node:assert/strict";
import { test } from "node:test";

import { jobPlaceWords, progressFigures, progressPercent } from "../../web/progress.js";

const RECORD = {
  status: "downloading", _percent_str: "50.0%", _speed_str: "14.09MiB/s", _eta_str: "00:09",
  percent: 50, speed: 14.09 * 1024 * 1024, eta: 9, item: 2, items: 3, phase: null, phase_name: null, title: "Mix",
};

test("the bar's percentage comes from the typed member, held to 0 to 100", () => {
  assert.equal(progressPercent(RECORD), 50);
  assert.equal(progressPercent({ percent: 120 }), 100);
  assert.equal(progressPercent({ percent: -3 }), 0);
  // A record of where the job is leaves the bar as it was; the tool's own
  // text is never read.
  for (const record of [{ percent: null, _percent_str: "42.0%" }, {}, null, { percent: "42" }, { percent: NaN }]) {
    assert.equal(progressPercent(record), null, JSON.stringify(record));
  }
});

test("speed and time left are written from the figures; unknown ones are left out", () => {
  assert.deepEqual(progressFigures(RECORD), { speed: "14.09MiB/s", eta: "ETA 00:09" });
  assert.deepEqual(progressFigures({ speed: null, eta: 3723 }), { speed: "", eta: "ETA 01:02:03" });
  assert.deepEqual(progressFigures({ _speed_str: "1.00MiB/s", _eta_str: "00:01" }), { speed: "", eta: "" });
  assert.deepEqual(progressFigures(undefined), { speed: "", eta: "" });
});

test("where the job is: the profile's phase, then the playlist item", () => {
  const cases = [
    [RECORD, "Item 2 of 3"],
    [{ phase: 1, phase_name: "photos", item: null, items: null }, "Phase 1: photos"],
    [{ phase: 2, phase_name: "videos", item: 1, items: 4 }, "Phase 2: videos · Item 1 of 4"],
    [{ item: 2, items: null }, ""],
    [{ item: 0, items: 3 }, ""],
    [{ phase: 1, phase_name: null }, ""],
    [{ phase: "1", phase_name: "photos" }, ""],
    [{}, ""],
    [null, ""],
  ];
  for (const [record, words] of cases) assert.equal(jobPlaceWords(record), words, JSON.stringify(record));
});
