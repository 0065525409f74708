// The Sign-in panel's texts (web/sign-in-panel.js).
import assert from "node:assert/strict";
import { test } from "node:test";

import { expiryWords, summaryWords } from "../../web/sign-in-panel.js";

test("the summary says whether, when and to how many sites the profile is signed in", () => {
  assert.match(summaryWords({ signed_in: false, sites: [] }), /^Not signed in to any site\./);
  assert.match(summaryWords(null), /^Not signed in/);
  assert.match(summaryWords({ signed_in: true, signed_in_at: 1800000000, sites: [{}, {}] }), /^Signed in on .+: 2 sites\.$/);
  assert.equal(summaryWords({ signed_in: true, signed_in_at: null, sites: [{}] }), "Signed in: 1 site.");
  assert.equal(summaryWords({ signed_in: true, signed_in_at: "x", sites: "y" }), "Signed in: 0 sites.");
});

test("a site without an expiry keeps its cookies until the browser closes", () => {
  assert.equal(expiryWords(null), "When the browser closes");
  assert.equal(expiryWords(0), "When the browser closes");
  assert.notEqual(expiryWords(1800000000), "When the browser closes");
});
