// The web addresses in a text the user pasted, dropped or imported: one a
// line or several separated by spaces, in the order written. Pure
// functions: no page, no program.

// The most addresses one paste or list queues; the program takes no more
// in one request either. The rest are counted, so the user is told.
export const MOST_ADDRESSES = 10000;

// A word is an address when it starts with http:// or https:// (in any
// case) and the URL parser reads it with one of those protocols.
const ADDRESS_START = /^https?:\/\//i;

// Punctuation that closes a sentence or wraps an address in prose, not part
// of the address: "<https://a.example/x>," gives "https://a.example/x". A
// closing bracket stays when the address opened one ("…/Foo_(bar)").
const WRAPPING_START = /^[<("'[]+/;
const WRAPPING_END = /[>"',;.!?]+$/;
const UNOPENED_CLOSE = [[")", "("], ["]", "["]];

// The largest address list read from a file, and the words for what cannot
// be read as one.
export const MOST_LIST_BYTES = 16 * 1024 * 1024;
export const LIST_TOO_LARGE = "The list is larger than 16 MB.";
export const LIST_NOT_TEXT = "This file is not a text list of addresses.";

// What a text holds: {addresses, unique, more, duplicates}.
// - `addresses`: the first MOST_ADDRESSES addresses, as written (trimmed of
//   wrapping punctuation), in order, repeats included;
// - `unique`: the same without repeats and without those `known` (a
//   collection of the addresses the queue holds already) names;
// - `more`: how many more addresses came past the bound (counted roughly: each
//   word that starts as one);
// - `duplicates`: each address that repeats or is queued already, once, in
//   the order first met.
// Two addresses are the same when the URL parser writes them the same, so
// "HTTPS://A.example/x" repeats "https://a.example/x".
export function findAddresses(text, known = []) {
  const reader = new AddressReader(text, known);
  reader.read(Infinity);
  return reader.found;
}

// findAddresses a part at a time: each address costs a run of the URL
// parser, and a list of 10,000 (with as many queued already) read at once
// would hold up the window for a tenth of a second or more.
export class AddressReader {
  #known;                       // the addresses queued already, not read yet
  #knownForms = new Set();
  #source;
  #words = /\S+/g;
  #seen = new Set();
  #duplicateForms = new Set();
  #done = false;
  found = { addresses: [], unique: [], more: 0, duplicates: [] };

  constructor(text, known = []) {
    this.#known = [...known];
    this.#source = String(text ?? "");
  }

  // Reads about `count` more words (the queued addresses first); true once
  // the text is read to its end, and `found` its answer.
  read(count) {
    let left = count;
    while (left > 0 && this.#known.length > 0) {
      const form = normalForm(this.#known.pop());
      if (form) this.#knownForms.add(form);
      left -= 1;
    }
    for (; left > 0 && !this.#done; left -= 1) this.#readWord();
    return this.#done;
  }

  #readWord() {
    const { found } = this;
    const match = this.#words.exec(this.#source);
    if (!match) {
      this.#done = true;
      return;
    }
    const address = unwrapped(match[0]);
    const form = normalForm(address);
    if (!form) return;
    if (found.addresses.length >= MOST_ADDRESSES) {
      found.more = 1 + countAddressStarts(this.#source.slice(this.#words.lastIndex));
      this.#done = true;
      return;
    }
    found.addresses.push(address);
    const duplicate = this.#seen.has(form) || this.#knownForms.has(form);
    this.#seen.add(form);
    if (!duplicate) found.unique.push(address);
    else if (!this.#duplicateForms.has(form)) {
      this.#duplicateForms.add(form);
      found.duplicates.push(address);
    }
  }
}

// The text of an address list file's bytes (an ArrayBuffer or a typed
// array); throws an Error in the user's words when the file is too large,
// is not UTF-8 or holds NUL bytes (a program, an image, UTF-16).
export function listText(bytes) {
  if (bytes.byteLength > MOST_LIST_BYTES) throw new Error(LIST_TOO_LARGE);
  let text;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new Error(LIST_NOT_TEXT);
  }
  if (text.includes("\0")) throw new Error(LIST_NOT_TEXT);
  return text;
}

// Whether the text is worth offering to queue: two addresses or more. One
// address is typed or pasted into the field as it always was.
export function holdsManyAddresses(text) {
  const words = /\S+/g;
  const source = String(text ?? "");
  let found = 0;
  for (let match = words.exec(source); match; match = words.exec(source)) {
    if (normalForm(unwrapped(match[0])) && ++found >= 2) return true;
  }
  return false;
}

// Past the bound words are only counted, and a word that starts as an
// address counts as one: reading each would hold up the window for seconds
// on a list of megabytes.
function countAddressStarts(text) {
  return text.match(/(?:^|\s)[<("'[]*https?:\/\//gi)?.length ?? 0;
}

function unwrapped(word) {
  let address = word.replace(WRAPPING_START, "");
  for (let before = ""; before !== address;) {
    before = address;
    address = address.replace(WRAPPING_END, "");
    for (const [close, open] of UNOPENED_CLOSE) {
      if (address.endsWith(close) && !address.includes(open)) address = address.slice(0, -1);
    }
  }
  return address;
}

// The address as the URL parser writes it (host in lower case, default port
// dropped), or "" when the word is no http(s) address.
function normalForm(word) {
  if (!ADDRESS_START.test(word)) return "";
  try {
    const url = new URL(word);
    if ((url.protocol !== "http:" && url.protocol !== "https:") || !url.hostname) return "";
    return url.href;
  } catch {
    return "";
  }
}

// The program reads at most 1 MiB a message, so a long list is sent in
// requests of at most this many bytes of addresses each (options and the
// call's own words fit in what is left).
export const REQUEST_BYTES = 512 * 1024;

// {batches, tooLong}: `addresses` cut into runs whose JSON takes at most
// `budget` bytes each, in order; an address that alone takes more cannot be
// sent and is listed in `tooLong`.
export function requestBatches(addresses, budget = REQUEST_BYTES) {
  const batches = [];
  const tooLong = [];
  let batch = [];
  let bytes = 0;
  for (const address of addresses) {
    const size = utf8Length(JSON.stringify(address)) + 1;   // the comma
    if (size > budget) {
      tooLong.push(address);
      continue;
    }
    if (bytes + size > budget || batch.length >= MOST_ADDRESSES) {
      batches.push(batch);
      batch = [];
      bytes = 0;
    }
    batch.push(address);
    bytes += size;
  }
  if (batch.length > 0) batches.push(batch);
  return { batches, tooLong };
}

const encoder = new TextEncoder();
const ASCII_ONLY = /^[\0-\x7f]*$/;

// Bytes of `text` in UTF-8; most addresses are ASCII, one byte a character.
function utf8Length(text) {
  return ASCII_ONLY.test(text) ? text.length : encoder.encode(text).length;
}
