// Looking at an address before it is downloaded: once the address of a
// video, audio or playlist tab has stopped changing, the program asks
// yt-dlp what is there (probe_url). The tab then shows the title, thumbnail,
// duration and uploader under the address, a playlist's entry count, and
// offers only the heights the source really has; `onAnswer(answer, address)`
// gets each answer with the address it describes (null while there is
// none), from which the playlist tabs list the items. A probe that finds nothing
// says so quietly and never stands in the way of a download.

import { announce } from "./assistive.js";
import { tabLabel } from "./tabs.js";

// Typing in the address is looked at once it pauses this long.
const PROBE_DELAY_MS = 600;
const NO_MEDIA = "No media found at this address";

function isWebAddress(text) {
  try {
    const { protocol } = new URL(text);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

// 75 -> "1:15", 3725 -> "1:02:05".
function durationText(seconds) {
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

function detailsText(answer) {
  const parts = [];
  if (typeof answer.duration === "number") parts.push(durationText(answer.duration));
  if (typeof answer.uploader === "string") parts.push(answer.uploader);
  if (answer.is_playlist) {
    const count = answer.entries;
    parts.push(Number.isInteger(count) ? `Playlist of ${count} ${count === 1 ? "entry" : "entries"}` : "Playlist");
  }
  return parts.join(" · ");
}

// The offered height closest to the user's choice: the highest not above it
// (as the download's format selector picks), else the lowest there is.
function nearestHeight(choice, heights) {
  const wanted = Number(choice);
  if (!Number.isInteger(wanted)) return "best";
  const fitting = heights.filter((height) => height <= wanted);
  return String(fitting.length > 0 ? Math.max(...fitting) : Math.min(...heights));
}

// Wires a probe to a tab's address field; does nothing for the tabs whose
// downloads do not go through yt-dlp. `options()` gives the tab's options
// record (its cookie file reaches the probe too).
export function attachProbe(tab, panel, { bridge, options, onAnswer = () => {} }) {
  if (!tab.probed) return null;
  return new AddressProbe(tab.id, panel, bridge, options, onAnswer);
}

class AddressProbe {
  #tabId;
  #bridge;
  #options;
  #onAnswer;
  #url;
  #box;
  #thumbnail;
  #title;
  #details;
  #resolution;               // the resolution select, or null in audio tabs
  #fullList;                 // the select's own options, to put back
  #chosen = null;            // the user's choice while the list is narrowed
  #timer = null;
  #sequence = 0;             // the newest probe; older answers are dropped
  #panel;
  #probed = "";              // the address last looked at
  #announced = "";           // the address and words last read out, so a look again says nothing new

  constructor(tabId, panel, bridge, options, onAnswer) {
    this.#tabId = tabId;
    this.#bridge = bridge;
    this.#options = options;
    this.#onAnswer = onAnswer;
    this.#panel = panel;
    this.#url = panel.querySelector("[data-role=url]");
    this.#box = panel.querySelector("[data-role=probe]");
    this.#thumbnail = panel.querySelector("[data-role=probe-thumbnail]");
    this.#title = panel.querySelector("[data-role=probe-title]");
    this.#details = panel.querySelector("[data-role=probe-details]");
    this.#resolution = panel.querySelector("select[data-key=resolution]");
    this.#fullList = this.#resolution ? [...this.#resolution.options].map((o) => o.cloneNode(true)) : [];
    // No referrer: the thumbnail's host learns nothing of this window.
    this.#thumbnail.referrerPolicy = "no-referrer";
    this.#thumbnail.addEventListener("error", () => { this.#thumbnail.hidden = true; });
    this.#url.addEventListener("input", () => this.#schedule());
    this.#url.addEventListener("change", () => this.#schedule());
    this.#resolution?.addEventListener("change", () => {
      if (this.#chosen !== null) this.#chosen = this.#resolution.value;
    });
    // Shown, empty, from the start: its room is kept (style.css).
    this.#box.hidden = false;
  }

  // Drops what was shown for the address before, at once: the box, the
  // narrowed resolution list, a look still waiting or under way.
  forget() {
    clearTimeout(this.#timer);
    this.#sequence += 1;
    this.#probed = "";
    this.#clear();
  }

  // Looks at the address now, without waiting for typing to pause.
  lookNow() {
    clearTimeout(this.#timer);
    this.#run();
  }

  #schedule() {
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => this.#run(), PROBE_DELAY_MS);
  }

  async #run() {
    const address = this.#url.value.trim();
    if (address === this.#probed) return;
    this.#probed = address;
    const sequence = ++this.#sequence;
    if (!isWebAddress(address)) {
      this.#clear();
      return;
    }
    this.#showLooking();
    let answer;
    try {
      answer = await this.#bridge.call("probe_url", this.#tabId, address, this.#options());
    } catch (error) {
      // Replaced by a newer probe, or nothing found: only the newest speaks.
      if (sequence === this.#sequence) this.#showNothing(error.message, address);
      return;
    }
    if (sequence === this.#sequence) this.#show(answer ?? {}, address);
  }

  // The same answer for the same address (looked at again when a download
  // starts) is not read out twice; another address's answer always is. A
  // tab out of view is named, as its status is ("Audio: No media found…").
  #announceOnce(address, words) {
    const said = `${address}\n${words}`;
    if (said === this.#announced) return;
    this.#announced = said;
    announce(this.#panel.hidden ? `${tabLabel(this.#tabId)}: ${words}` : words);
  }

  #clear() {
    this.#fill("", "", null);
    this.#box.dataset.state = "";
    this.#restoreResolutions();
    this.#onAnswer(null);
  }

  #showLooking() {
    this.#fill("", "Looking at this address…", null);
    this.#box.dataset.state = "looking";
    this.#onAnswer(null);
  }

  // Nothing found is said quietly, whatever the tool's reason; anything else
  // (a cookie file that cannot be read, yt-dlp missing) in the program's
  // words, which say what to do.
  #showNothing(reason, address) {
    const words = typeof reason === "string" && reason !== "" && !reason.startsWith(NO_MEDIA) ? reason : NO_MEDIA;
    this.#fill("", words, null);
    this.#box.dataset.state = "nothing";
    this.#announceOnce(address, words);
    this.#restoreResolutions();
    this.#onAnswer(null);
  }

  #show(answer, address) {
    const title = typeof answer.title === "string" ? answer.title : "";
    const thumbnail = typeof answer.thumbnail === "string" ? answer.thumbnail : null;
    this.#fill(title, detailsText(answer), thumbnail);
    this.#box.dataset.state = "found";
    this.#announceOnce(address, [title, detailsText(answer)].filter(Boolean).join(". "));
    const heights = Array.isArray(answer.heights) ? answer.heights.filter(Number.isInteger) : [];
    if (heights.length > 0) this.#offerHeights(heights);
    else this.#restoreResolutions();
    this.#onAnswer(answer, address);
  }

  #fill(title, details, thumbnail) {
    this.#title.textContent = title;
    this.#title.hidden = title === "";
    this.#details.textContent = details;
    // The page loads images only over https (its Content-Security-Policy).
    const showThumbnail = thumbnail !== null && thumbnail.startsWith("https://");
    this.#thumbnail.hidden = !showThumbnail;
    if (showThumbnail) this.#thumbnail.src = thumbnail;
    else this.#thumbnail.removeAttribute("src");
    this.#box.hidden = false;
  }

  // "Best available" and the source's own heights; the user's choice is kept
  // aside (and never saved over) to come back with the full list.
  #offerHeights(heights) {
    const select = this.#resolution;
    if (!select) return;
    if (this.#chosen === null) this.#chosen = select.value;
    const labels = new Map(this.#fullList.map((o) => [o.value, o.textContent]));
    const best = this.#fullList.find((o) => o.value === "best").cloneNode(true);
    const offered = heights.map((height) => {
      const option = document.createElement("option");
      option.value = String(height);
      option.textContent = labels.get(option.value) ?? `${height}p`;
      return option;
    });
    select.replaceChildren(best, ...offered);
    select.value = nearestHeight(this.#chosen, heights);
  }

  #restoreResolutions() {
    const select = this.#resolution;
    if (!select || this.#chosen === null) return;
    select.replaceChildren(...this.#fullList.map((o) => o.cloneNode(true)));
    select.value = this.#chosen;
    this.#chosen = null;
  }
}
