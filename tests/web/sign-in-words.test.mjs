// The Sign-in panel's texts (web/sign-in-panel.js).
import assert from "node:assert/strict";
import { test } from "node:test";

import { expiryWords, importWords, siteExpiryWords, summaryWords } from "../../web/sign-in-panel.js";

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

test("a site's expiry says when its cookies end, that they do not, or that they ran out", () => {
  const cases = [
    [{ expiry: "expired", expired: 1, earliest_expiry: null }, "Expired: sign in again"],
    [{ expiry: "never", expired: 0, earliest_expiry: null }, "Does not expire"],
    [{ expiry: "session", expired: 0, earliest_expiry: null }, "When the browser closes"],
    [{ expiry: "session", expired: 2, earliest_expiry: null }, "When the browser closes (2 expired)"],
    [{ expiry: "date", expired: 1, earliest_expiry: 1900000000 }, `${expiryWords(1900000000)} (1 expired)`],
    // A host that sent Firefox's "never" as seconds all the same.
    [{ earliest_expiry: 9223372036854775 }, "Does not expire"],
  ];
  for (const [site, words] of cases) assert.equal(siteExpiryWords(site), words, JSON.stringify(site));
  assert.doesNotMatch(expiryWords(8.7e12), /Invalid/);
  assert.match(summaryWords({ signed_in: true, signed_in_at: null, sites: [{ expiry: "expired" }, { expiry: "date" }] }),
    /^Signed in: 2 sites\. 1 needs signing in again: its cookies have expired\.$/);
});

test("the import's words agree in number, and a partial import is no failure", () => {
  const cases = [
    [{ imported: 1, left_out: 0 }, /^Imported 1 cookie from Firefox\.$/, "ok"],
    [{ imported: 3, left_out: 1 }, /^Imported 3 cookies from Firefox\. 1 could not be kept: its name and value /, "partial"],
    [{ imported: 0, left_out: 2 }, /^Imported 0 cookies from Firefox\. 2 could not be kept: their names and values /, "partial"],
  ];
  for (const [result, words, state] of cases) {
    assert.match(importWords(result).words, words);
    assert.equal(importWords(result).state, state);
  }
});
