// What a drop on the window carries (web/drop.js): one address for the tab's
// field, or a list of them for the queue.
import assert from "node:assert/strict";
import { test } from "node:test";

import { droppedAddress, droppedAddressList } from "../../web/drop.js";

const drop = (types) => ({ getData: (type) => types[type] ?? "" });

test("a drop of two addresses or more is a list for the queue; one address stays one for the field", () => {
  const cases = [
    // [what the drop carries, the list, the one address]
    [{ "text/uri-list": "https://a.example/1\r\n# comment\r\nhttps://b.example/2", "text/plain": "https://a.example/1" },
      "https://a.example/1\nhttps://b.example/2", null],
    [{ "text/uri-list": "https://a.example/1", "text/plain": "https://a.example/1" }, null, "https://a.example/1"],
    [{ "text/plain": "https://a.example/1\nhttps://b.example/2" }, "https://a.example/1\nhttps://b.example/2", null],
    [{ "text/plain": " https://a.example/1 " }, null, "https://a.example/1"],
    [{ "text/uri-list": "# https://a.example/1\nhttps://b.example/2" }, null, "https://b.example/2"],
    [{ "text/plain": "some words" }, null, null],
    [{}, null, null],
  ];
  for (const [types, list, address] of cases) {
    assert.equal(droppedAddressList(drop(types)), list, JSON.stringify(types));
    if (list === null) assert.equal(droppedAddress(drop(types)), address, JSON.stringify(types));
  }
});
