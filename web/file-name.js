// The file name of a yt-dlp tab's download: a choice of named patterns or
// one's own (the "file_name" select and the "file_name_pattern" field, saved
// with the tab's other options), and under them the name the download would
// give, which the program asks yt-dlp for (preview_file_name) once the
// address has been looked at and the choices have stopped changing. Only
// the newest answer is shown; nothing is while no address has been looked
// at, or the look found nothing.

// Changes to the choices are previewed once they pause this long.
const PREVIEW_DELAY_MS = 500;
const CUSTOM = "custom";

// Wires the preview to a tab's panel; null for the tabs without the
// controls (tabs.js: those whose downloads do not go through yt-dlp).
// `options()` gives the options record a download would take now.
export function attachFileName(tab, panel, { bridge, options }) {
  const box = panel.querySelector("[data-role=file-name]");
  const line = panel.querySelector("[data-role=file-name-preview]");
  return box && line && tab.probed ? new FileNamePreview(tab, panel, box, line, bridge, options) : null;
}

class FileNamePreview {
  #tabId;
  #bridge;
  #options;
  #choice;
  #line;
  #address = null;           // the address the look found something at
  #timer = null;
  #sequence = 0;             // the newest preview; older answers are dropped

  constructor(tab, panel, box, line, bridge, options) {
    this.#tabId = tab.id;
    this.#bridge = bridge;
    this.#options = options;
    this.#choice = box.querySelector("select[data-key=file_name]");
    this.#line = line;
    // "Playlist/NN - Title" numbers a playlist's items; a single video or
    // audio has none.
    if (!tab.options.includes("playlist_items")) this.#choice.querySelector("option[value=playlist_numbered]")?.remove();
    // Every choice of the tab may change the name (the container decides the
    // extension): the panel's changes outside the address are previewed.
    for (const type of ["input", "change"]) {
      panel.addEventListener(type, (event) => {
        if (event.target?.dataset?.role !== "url") this.#schedule();
      });
    }
    this.#show("", "");
  }

  // The look's answer for `address`, or null while there is none: a name is
  // previewed only for an address that holds something.
  lookedAt(address) {
    this.#address = address;
    clearTimeout(this.#timer);
    this.#sequence += 1;
    this.#show("", "");
    if (address !== null) this.#run();
  }

  #schedule() {
    clearTimeout(this.#timer);
    if (this.#address === null) return;
    this.#timer = setTimeout(() => this.#run(), PREVIEW_DELAY_MS);
  }

  async #run() {
    const address = this.#address;
    if (address === null) return;
    const sequence = ++this.#sequence;
    const options = this.#options();
    if (this.#choice.value === CUSTOM && !options.file_name_pattern) {
      this.#show("", "Write a pattern of yt-dlp's fields, such as %(title)s.%(ext)s.", "error");
      return;
    }
    this.#show("", "Naming the file…", "looking");
    let answer;
    try {
      answer = await this.#bridge.call("preview_file_name", this.#tabId, address, options);
    } catch (error) {
      if (sequence === this.#sequence) this.#show("", error.message, "error");
      return;
    }
    if (sequence !== this.#sequence) return;
    const name = typeof answer?.name === "string" ? answer.name : "";
    this.#show(name, typeof answer?.note === "string" ? answer.note : "", name ? "named" : "");
  }

  #show(name, words, state = "") {
    this.#line.dataset.state = state;
    const nameNode = document.createElement("span");
    nameNode.className = "file-name-result";
    nameNode.textContent = name;
    const wordsNode = document.createElement("span");
    wordsNode.className = "file-name-words";
    wordsNode.textContent = words;
    this.#line.replaceChildren(...(name ? [nameNode] : []), ...(words ? [wordsNode] : []));
  }
}
