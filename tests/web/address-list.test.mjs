// Addresses found in a pasted or imported text (web/address-list.js).
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  AddressReader, LIST_NOT_TEXT, LIST_TOO_LARGE, MOST_ADDRESSES, MOST_LIST_BYTES,
  findAddresses, holdsManyAddresses, listText, requestBatches,
} from "../../web/address-list.js";

test("addresses are taken one a line or separated by spaces, in order; other words are not", () => {
  const text = "https://a.example/1\r\n  http://b.example/2\thttps://c.example/3?x=1&y=2#t\n"
    + "ftp://d.example/4 www.e.example/5 mailto:x@y.example https:// http://[bad see notes\n"
    + "<https://f.example/6>, (https://g.example/7). https://en.example/wiki/Foo_(bar) 'https://h.example/8'";
  assert.deepEqual(findAddresses(text).addresses, [
    "https://a.example/1", "http://b.example/2", "https://c.example/3?x=1&y=2#t",
    "https://f.example/6", "https://g.example/7", "https://en.example/wiki/Foo_(bar)", "https://h.example/8",
  ]);
  for (const empty of ["", "   \n", null, undefined, "no addresses here"]) {
    assert.deepEqual(findAddresses(empty), { addresses: [], unique: [], more: 0, duplicates: [] });
  }
});

test("duplicates within the text and against the queue are listed once each; unique keeps the first", () => {
  const text = [
    "https://a.example/1", "https://b.example/2", "HTTPS://A.EXAMPLE/1", "https://a.example:443/1",
    "https://q.example/held", "https://c.example/3", "https://b.example/2",
  ].join("\n");
  const found = findAddresses(text, ["https://q.example/held", "not an address"]);
  assert.equal(found.addresses.length, 7);
  assert.deepEqual(found.unique, ["https://a.example/1", "https://b.example/2", "https://c.example/3"]);
  assert.deepEqual(found.duplicates, ["HTTPS://A.EXAMPLE/1", "https://q.example/held", "https://b.example/2"]);
  // Different paths, queries or schemes are different downloads.
  const distinct = findAddresses("https://a.example/1 https://a.example/1?t=2 http://a.example/1 https://a.example/1/");
  assert.deepEqual(distinct.duplicates, []);
});

test("past the bound addresses are counted, not taken", () => {
  const lines = [];
  for (let i = 0; i < MOST_ADDRESSES + 25; i += 1) lines.push(`https://many.example/${i}`);
  lines.push("https://many.example/0", "words that are no address");
  const found = findAddresses(lines.join("\n"));
  assert.equal(found.addresses.length, MOST_ADDRESSES);
  assert.equal(found.unique.length, MOST_ADDRESSES);
  assert.equal(found.more, 26);
  assert.equal(found.addresses.at(-1), `https://many.example/${MOST_ADDRESSES - 1}`);
});

test("read a few words at a time, a text gives the same answer as read at once", () => {
  const known = ["https://q.example/held", "https://q.example/other", "not an address"];
  const text = ["https://a.example/1 words", "https://q.example/held", "https://a.example/1",
    ...Array.from({ length: MOST_ADDRESSES + 3 }, (_, i) => `https://many.example/${i}`)].join("\n");
  const reader = new AddressReader(text, known);
  let parts = 1;
  while (!reader.read(7)) parts += 1;
  assert.ok(parts > MOST_ADDRESSES / 7, `read in ${parts} parts`);
  assert.deepEqual(reader.found, findAddresses(text, known));
  assert.deepEqual(reader.found.duplicates, ["https://q.example/held", "https://a.example/1"]);
  assert.equal(reader.found.more, 6);
});

test("only a text with two addresses or more is offered for the queue", () => {
  const cases = [
    ["https://a.example/1", false],
    ["  https://a.example/1\n", false],
    ["https://a.example/1 and some words", false],
    ["https://a.example/1\nhttps://b.example/2", true],
    ["https://a.example/1 https://a.example/1", true],
    ["text https://a.example/1, text (https://b.example/2)", true],
    ["", false],
  ];
  for (const [text, many] of cases) assert.equal(holdsManyAddresses(text), many, text);
});

test("a list file is read only as UTF-8 text without NUL bytes, up to 16 MB", () => {
  const encode = (text) => new TextEncoder().encode(text);
  assert.equal(listText(encode("https://a.example/ü\n")), "https://a.example/ü\n");
  assert.equal(listText(new ArrayBuffer(0)), "");
  const refused = [
    [new Uint8Array([0x68, 0x74, 0xff, 0xfe]), LIST_NOT_TEXT],                  // not UTF-8
    [new Uint8Array([0xff, 0xfe, 0x68, 0x00, 0x74, 0x00]), LIST_NOT_TEXT],      // UTF-16
    [encode("https://a.example/1\0https://b.example/2"), LIST_NOT_TEXT],
    [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]), LIST_NOT_TEXT],  // PNG
    [new Uint8Array(MOST_LIST_BYTES + 1).fill(0x20), LIST_TOO_LARGE],
  ];
  for (const [bytes, words] of refused) assert.throws(() => listText(bytes), { message: words });
  assert.equal(listText(new Uint8Array(MOST_LIST_BYTES).fill(0x20)).length, MOST_LIST_BYTES);
});

test("addresses are sent in requests that stay within the budget, in order; one too long alone is set apart", () => {
  const addresses = ["https://a.example/1", "https://b.example/ü", "https://" + "x".repeat(200), "https://c.example/3"];
  const { batches, tooLong } = requestBatches(addresses, 60);
  assert.deepEqual(tooLong, [addresses[2]]);
  assert.deepEqual(batches.flat(), [addresses[0], addresses[1], addresses[3]]);
  const sizeOf = (batch) => new TextEncoder().encode(JSON.stringify(batch)).length;
  for (const batch of batches) assert.ok(sizeOf(batch) <= 60 + 1, JSON.stringify(batch));
  // The whole bound's worth of ordinary addresses goes in requests of at
  // most the budget each.
  const many = Array.from({ length: MOST_ADDRESSES }, (_, i) => `https://many.example/${"p".repeat(100)}/${i}`);
  const split = requestBatches(many);
  assert.ok(split.batches.length > 1);
  assert.deepEqual(split.batches.flat(), many);
  for (const batch of split.batches) assert.ok(sizeOf(batch) <= 512 * 1024 + 1);
});
