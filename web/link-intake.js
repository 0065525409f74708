// Links from outside the window: a tessary: link the browser opened, an
// address on the command line, or either handed over by a later start of
// the program; and, when the user asks for it, an address just copied. They
// only ever put addresses in front of the user: one address fills its tab's
// field (which then looks at it, as typing does), a link of several
// addresses, or links coming in a row, are offered for the queue as a pasted
// list is; nothing starts until the user says so, unless the user chose to
// queue links at once.

// Links closer together than this count as coming in a row.
const IN_A_ROW_MS = 5000;

// The settings group of these choices, and its keys.
export const LINK_SETTINGS = "links";
const CHOICES = [
  { key: "offer_clipboard", label: "Offer copied addresses", initial: false },
  { key: "queue_at_once", label: "Queue links from the browser at once", initial: false },
  // Only Windows keeps the handler in the program's hands (the .deb's
  // desktop entry keeps it on Linux).
  { key: "open_links", label: "Open tessary: links from the browser here", initial: true, windowsOnly: true },
];

// The text when it is one http(s) address and nothing more, else null.
export function singleAddress(text) {
  const candidate = String(text ?? "").trim();
  if (!candidate || /\s/.test(candidate) || !/^https?:\/\//i.test(candidate)) return null;
  try {
    const url = new URL(candidate);
    return (url.protocol === "http:" || url.protocol === "https:") && url.hostname ? candidate : null;
  } catch {
    return null;
  }
}

export class LinkIntake {
  #bridge;
  #actions;
  #ready = false;
  #waiting = [];        // what came before the window could take it
  #recent = [];         // {kind, address, at} of single addresses shown lately
  #choices = {};
  #offered = new Set(); // copied addresses offered already, this run
  #offer = null;

  // `actions`: showAddress(kind, address), offerList(kind, text),
  // queueNow(kind, addresses), showRefusal(words), saveSetting(key, value).
  constructor(bridge, actions) {
    this.#bridge = bridge;
    this.#actions = actions;
    bridge.handle("link_arrived", (record) => this.#arrived(record ?? {}));
    window.addEventListener("focus", () => this.#offerClipboard());
  }

  // The choices from the settings, shown as check boxes in `container`.
  restore(saved, container) {
    const windows = /Windows/.test(navigator.userAgent);
    for (const choice of CHOICES) {
      this.#choices[choice.key] = typeof saved?.[choice.key] === "boolean" ? saved[choice.key] : choice.initial;
      if (choice.windowsOnly && !windows) continue;
      container.append(this.#checkBox(choice));
    }
  }

  // The window has its settings and takes input: what waited is shown now.
  ready() {
    this.#ready = true;
    for (const record of this.#waiting.splice(0)) this.#take(record);
    if (document.hasFocus()) this.#offerClipboard();
  }

  #checkBox(choice) {
    const label = document.createElement("label");
    label.className = "tools-choice";
    const box = document.createElement("input");
    box.type = "checkbox";
    box.id = `links-${choice.key.replaceAll("_", "-")}`;
    box.checked = this.#choices[choice.key];
    box.addEventListener("change", () => {
      this.#choices[choice.key] = box.checked;
      this.#actions.saveSetting(choice.key, box.checked);
    });
    label.append(box, ` ${choice.label}`);
    return label;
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
    if (this.#choices.queue_at_once) return this.#actions.queueNow(record.kind, addresses);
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

  // The copied address, offered once: the user picks the tab it goes to, and
  // it is only filled in there.
  async #offerClipboard() {
    if (!this.#ready || !this.#choices.offer_clipboard) return;
    let text;
    try {
      text = await this.#bridge.call("get_clipboard_text");
    } catch {
      return;  // no clipboard to read: nothing to offer
    }
    const address = singleAddress(text);
    if (!address || this.#offered.has(address)) return;
    this.#offered.add(address);
    this.#showOffer(address);
  }

  #showOffer(address) {
    this.#offer?.remove();
    const offer = document.createElement("div");
    offer.id = "clipboard-offer";
    offer.className = "clipboard-offer";
    offer.setAttribute("role", "status");
    const words = document.createElement("span");
    words.textContent = `Download ${address}?`;
    offer.append(words);
    const button = (label, kind) => {
      const element = document.createElement("button");
      element.type = "button";
      element.className = kind ? "primary small" : "secondary small";
      element.textContent = label;
      element.addEventListener("click", () => {
        offer.remove();
        if (kind) this.#actions.showAddress(kind, address);
      });
      offer.append(element);
    };
    button("Video", "video");
    button("Audio", "audio");
    button("Dismiss", null);
    document.body.prepend(offer);
    this.#offer = offer;
  }
}
