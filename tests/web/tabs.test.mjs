// The window's tabs (web/tabs.js) against the program's (src/engine/jobs/tabs.hpp).
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";

import { TABS, tabLabel } from "../../web/tabs.js";

test("the page's tab ids are the program's, in the same order", () => {
  const header = fs.readFileSync(new URL("../../src/engine/jobs/tabs.hpp", import.meta.url), "utf8");
  const programIds = [...header.matchAll(/inline constexpr char \w+\[\] = "([^"]+)";/g)].map((m) => m[1]);
  assert.deepEqual(TABS.map((tab) => tab.id), programIds);
});

test("every tab has its label, operation and option rows", () => {
  for (const tab of TABS) {
    assert.equal(typeof tab.label, "string", tab.id);
    assert.match(tab.operation, /^start_\w+_download$/, tab.id);
    assert.ok(Array.isArray(tab.options) && tab.options.includes("cookie_file"), tab.id);
    assert.equal(typeof tab.takesJobId, "boolean", tab.id);
    assert.equal(typeof tab.probed, "boolean", tab.id);
  }
  assert.equal(tabLabel("video_playlist"), "Video playlist");
  assert.equal(tabLabel("nothing"), undefined);
});
