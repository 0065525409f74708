// A playlist's items under the look at its address (probe.js), to choose
// which of them to download: a checkbox, number, title and duration each,
// All and None, shift-click for a range, and a search by title that All
// and None follow. A playlist may hold tens of thousands of items, so the
// list is drawn virtually: every row has the same height, and only the rows
// in view, with a few on either side, are in the page; scrolling moves and
// refills those few.
import { formatDuration, searchMatchWords } from "./format.js";
import { indexesOfText, rangesText } from "./item-ranges.js";

// A row's height in CSS pixels: .item-row in style.css has the same.
const ROW_HEIGHT = 28;
// Rows drawn beyond each edge of the view, so a small scroll shows no gap.
const SPARE_ROWS = 8;
const NUMBERS = new Intl.NumberFormat("en-US");
export const NONE_CHOSEN_WORDS = "Choose at least one entry to download.";

// The answer's items that can be downloaded: a whole number from 1 each,
// with the title and duration only when they are of their types.
function readItems(answer) {
  if (!Array.isArray(answer?.items)) return [];
  const items = [];
  for (const item of answer.items) {
    if (!Number.isInteger(item?.index) || item.index < 1) continue;
    const title = typeof item.title === "string" && item.title !== "" ? item.title : null;
    const duration = typeof item.duration === "number" ? item.duration : null;
    items.push({ index: item.index, title, duration });
  }
  return items;
}

export class PlaylistItems {
  #box;
  #search;
  #count;
  #matches;
  #note;
  #scroll;
  #rows;
  #onChange;
  #items = [];
  #chosen = new Uint8Array(0);  // by place in #items: 1 when chosen
  #chosenCount = 0;
  #shown = [];                  // places in #items that the search lets through, in order
  #searchKeys = null;           // the titles in lower case, made at the first search
  #anchor = null;               // the place in #shown of the last row clicked, for shift-click
  #cut = false;                 // the program listed only the first part of the playlist
  #rowPool = [];                // the row elements, refilled as the list scrolls
  #drawQueued = false;
  #choiceToRestore = null;      // item numbers to choose when the next list comes
  #address = "";                // the address the items are of

  // `box` is the panel's [data-role=playlist-items]; `onChange()` is told
  // whenever the choice changes or the list comes or goes.
  constructor(box, { onChange }) {
    this.#box = box;
    this.#onChange = onChange;
    this.#search = box.querySelector("[data-role=items-search]");
    this.#count = box.querySelector("[data-role=items-count]");
    this.#matches = box.querySelector("[data-role=items-matches]");
    this.#note = box.querySelector("[data-role=items-note]");
    this.#scroll = box.querySelector("[data-role=items-scroll]");
    this.#rows = box.querySelector("[data-role=items-rows]");
    this.#search.addEventListener("input", () => this.#applySearch());
    box.querySelector("[data-action=items-all]").addEventListener("click", () => this.#chooseShown(1));
    box.querySelector("[data-action=items-none]").addEventListener("click", () => this.#chooseShown(0));
    this.#rows.addEventListener("click", (event) => this.#rowClicked(event));
    this.#scroll.addEventListener("scroll", () => this.#requestDraw(), { passive: true });
    // A tab out of view has no height: its rows are drawn once it is shown.
    new ResizeObserver(() => this.#requestDraw()).observe(this.#scroll);
  }

  // Lists the items of the probe's answer for `address`; hides the list
  // for anything without items (a single video, nothing found, the address
  // being looked at).
  show(answer, address = "") {
    this.#address = address;
    this.#items = readItems(answer);
    this.#searchKeys = null;
    this.#cut = answer?.items_cut === true;
    this.#chosen = new Uint8Array(this.#items.length);
    // A choice to restore waits through the look at the address for its answer.
    const restore = answer ? this.#choiceToRestore : null;
    if (answer) this.#choiceToRestore = null;
    this.#items.forEach((item, place) => { this.#chosen[place] = restore === null || restore.has(item.index) ? 1 : 0; });
    this.#chosenCount = this.#chosen.reduce((sum, value) => sum + value, 0);
    this.#search.value = "";
    this.#anchor = null;
    for (const row of this.#rowPool) row.place = -1;  // their texts are of the list before
    this.#box.hidden = this.#items.length === 0;
    // The box is as tall as the whole list (style.css), not as the
    // search's matches, so that typing a search moves nothing under it.
    this.#scroll.style.setProperty("--rows", String(Math.max(1, this.#items.length)));
    this.#applySearch();
  }

  // The next list comes with only these items chosen (a text of
  // item-ranges.js's form): a download started again from the history.
  restoreChoiceOnNextList(text) {
    this.#choiceToRestore = indexesOfText(text);
  }

  // What a download of `address` sends as "playlist_items": null while
  // there is no list of that address (another was typed since) or every
  // listed item is chosen (the whole playlist, also beyond the listed part
  // when the program cut the list).
  chosenText(address) {
    if (address !== this.#address || this.#items.length === 0 || this.#chosenCount === this.#items.length) return null;
    return rangesText(this.#items.filter((_, place) => this.#chosen[place]).map((item) => item.index));
  }

  // A list of `address` is shown and nothing in it is chosen: there is
  // nothing to download.
  noneChosenFor(address) {
    return address === this.#address && this.#isEmptyChoice();
  }

  #isEmptyChoice() {
    return this.#items.length > 0 && this.#chosenCount === 0;
  }

  #applySearch() {
    const query = this.#search.value.trim().toLowerCase();
    if (query === "") {
      this.#shown = this.#items.map((_, place) => place);
    } else {
      // Made when first needed: most lists are never searched.
      this.#searchKeys ??= this.#items.map((item) => (item.title ?? "").toLowerCase());
      this.#shown = [];
      this.#searchKeys.forEach((key, place) => {
        if (key.includes(query)) this.#shown.push(place);
      });
    }
    this.#anchor = null;
    this.#matches.textContent = query === "" ? "" : searchMatchWords(this.#shown.length);
    // Sized by CSSOM: the page's Content-Security-Policy allows no style attribute.
    this.#rows.style.height = `${this.#shown.length * ROW_HEIGHT}px`;
    this.#scroll.scrollTop = 0;
    this.#draw();
    this.#choiceChanged();
  }

  // All (1) or None (0) of the items the search shows.
  #chooseShown(value) {
    for (const place of this.#shown) this.#setChosen(place, value);
    this.#draw();
    this.#choiceChanged();
  }

  #setChosen(place, value) {
    if (this.#chosen[place] === value) return;
    this.#chosen[place] = value;
    this.#chosenCount += value ? 1 : -1;
  }

  // A checkbox's click (its row's label passes clicks on to it). With
  // Shift, every row from the last one clicked to this one takes this one's
  // new state.
  #rowClicked(event) {
    const checkbox = event.target;
    if (!(checkbox instanceof HTMLInputElement) || checkbox.type !== "checkbox") return;
    const row = Number(checkbox.closest(".item-row").dataset.row);
    const value = checkbox.checked ? 1 : 0;
    if (event.shiftKey && this.#anchor !== null) {
      const [from, to] = this.#anchor < row ? [this.#anchor, row] : [row, this.#anchor];
      for (let i = from; i <= to; i += 1) this.#setChosen(this.#shown[i], value);
      this.#draw();
    } else {
      this.#setChosen(this.#shown[row], value);
    }
    this.#anchor = row;
    this.#choiceChanged();
  }

  #choiceChanged() {
    const total = this.#items.length;
    this.#count.textContent = `${NUMBERS.format(this.#chosenCount)} of ${NUMBERS.format(total)} chosen`;
    const notes = [];
    if (this.#isEmptyChoice()) notes.push(NONE_CHOSEN_WORDS);
    if (this.#cut) {
      notes.push(`Only the first ${NUMBERS.format(total)} entries are listed; with all of them chosen, `
        + "the whole playlist is downloaded.");
    }
    this.#note.textContent = notes.join(" ");
    this.#note.hidden = notes.length === 0;
    this.#box.dataset.none = String(this.#isEmptyChoice());
    this.#onChange();
  }

  #requestDraw() {
    if (this.#drawQueued) return;
    this.#drawQueued = true;
    requestAnimationFrame(() => {
      this.#drawQueued = false;
      this.#draw();
    });
  }

  // Fills rows for the part of the list in view, plus SPARE_ROWS on each side.
  #draw() {
    const top = this.#scroll.scrollTop;
    const height = this.#scroll.clientHeight;
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - SPARE_ROWS);
    const end = Math.min(this.#shown.length, Math.ceil((top + height) / ROW_HEIGHT) + SPARE_ROWS);
    const needed = Math.max(0, end - first);
    while (this.#rowPool.length < needed) this.#rowPool.push(this.#newRow());
    this.#rowPool.forEach((row, i) => {
      if (i >= needed) {
        row.element.hidden = true;
        return;
      }
      this.#fillRow(row, first + i);
    });
  }

  #newRow() {
    const element = document.createElement("div");
    element.className = "item-row";
    element.setAttribute("role", "listitem");
    // The whole row passes clicks on to its checkbox.
    const label = document.createElement("label");
    const checkbox = document.createElement("input");
    checkbox.type = "checkbox";
    const index = document.createElement("span");
    index.className = "item-index";
    const title = document.createElement("span");
    title.className = "item-title";
    const duration = document.createElement("span");
    duration.className = "item-duration";
    label.append(checkbox, index, title, duration);
    element.append(label);
    this.#rows.append(element);
    return { element, checkbox, index, title, duration, place: -1 };
  }

  // Texts from the program go in as text, never as markup.
  #fillRow(row, at) {
    const place = this.#shown[at];
    const { element } = row;
    element.hidden = false;
    element.dataset.row = String(at);
    element.setAttribute("aria-posinset", String(at + 1));
    element.setAttribute("aria-setsize", String(this.#shown.length));
    element.style.transform = `translateY(${at * ROW_HEIGHT}px)`;
    row.checkbox.checked = this.#chosen[place] === 1;
    if (row.place === place) return;
    row.place = place;
    const item = this.#items[place];
    row.index.textContent = String(item.index);
    row.title.textContent = item.title ?? "Untitled entry";
    row.title.classList.toggle("untitled", item.title === null);
    row.title.title = item.title ?? "";
    row.duration.textContent = formatDuration(item.duration);
  }
}
