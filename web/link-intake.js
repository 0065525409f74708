// Links from outside the window: a tessary: link the browser opened, an
// address on the command line, or either handed over by a second start of
// the program. A link only ever puts addresses in front of the user: one
// address fills its tab's field (which then looks at it, as typing does), a
// link of several addresses, or links coming in a row, are offered for the
// queue as a pasted list is; nothing starts until the user says so.

// Links closer together than this count as coming in a row.
const IN_A_ROW_MS = 5000;

export class LinkIntake {
  #actions;
  #ready = false;
  #waiting = [];        // what came before the window could take it
  #recent = [];         // {kind, address, at} of single addresses shown lately

  // `actions`: showAddress(kind, address), offerList(kind, text),
  // showRefusal(words).
  constructor(bridge, actions) {
    this.#actions = actions;
    bridge.handle("link_arrived", (record) => this.#arrived(record ?? {}));
  }

  // The window has its settings and takes input: what waited is shown now.
  ready() {
    this.#ready = true;
    for (const record of this.#waiting.splice(0)) this.#take(record);
  }

  #arrived(record) {
    // Brings the window to the front where the system lets a page do so.
    window.focus();
    if (!this.#ready) this.#waiting.push(record);
    else this.#take(record);
  }

  #take(record) {
    if (typeof record.refused === "string") return this.#actions.showRefusal(record.refused);
    const addresses = Array.isArray(record.addresses)
      ? record.addresses.filter((address) => typeof address === "string") : [];
    if (typeof record.kind !== "string" || addresses.length === 0) return;
    const now = Date.now();
    this.#recent = this.#recent.filter((earlier) => now - earlier.at < IN_A_ROW_MS && earlier.kind === record.kind);
    if (addresses.length > 1 || this.#recent.length > 0) {
      const list = [...this.#recent.map((earlier) => earlier.address), ...addresses];
      this.#recent = [];
      return this.#actions.offerList(record.kind, list.join("\n"));
    }
    this.#recent.push({ kind: record.kind, address: addresses[0], at: now });
    this.#actions.showAddress(record.kind, addresses[0]);
  }
}
