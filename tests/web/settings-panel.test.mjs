// What the Settings panel sends for what is typed, and shows of what the
// host keeps: the host checks every value, so nothing typed is dropped here.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fieldText, fieldValue } from "../../web/settings-panel.js";

test("a field's text goes to the host as typed, digits of seconds as a number", () => {
  assert.equal(fieldValue("text", " 2M "), "2M");
  assert.equal(fieldValue("text", ""), "");
  assert.equal(fieldValue("seconds", "5"), 5);
  assert.equal(fieldValue("seconds", " 12 "), 12);
  assert.equal(fieldValue("seconds", "1.5"), 1.5);  // the host refuses it in words
  assert.equal(fieldValue("seconds", ""), null);
  assert.equal(fieldValue("seconds", "ten"), "ten");
  assert.equal(fieldValue("seconds", "-1"), "-1");
});

test("the host's values are shown, a pause of 0 as an empty field", () => {
  assert.equal(fieldText("seconds", 0), "");
  assert.equal(fieldText("seconds", 30), "30");
  assert.equal(fieldText("text", "2M"), "2M");
  assert.equal(fieldText("text", null), "");
});
