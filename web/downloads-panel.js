// The Downloads panel: the program's history of jobs, read in parts and
// shown in pages of rows as the list scrolls, searched by title, address
// and file name, with Open, Show in folder, Download again and Remove on
// each row.
import { describeButtonsBy } from "./assistive.js";
import { fileAction } from "./file-actions.js";
import { actionName, counted, fileName, formatDate, formatSize, shortened } from "./format.js";
import {
  AGAIN_DESCRIPTION, RETRY_AND_AGAIN_WORDS, RETRY_DESCRIPTION, isInQueue, queueActions,
} from "./queue-words.js";
import { SHOWN_TEXT, adviceWords, failedItemWords, reportFailedItems, reportFiles, toolWords } from "./report.js";

// Rows are added this many at a time as the list scrolls, so that opening
// the panel or searching a history of thousands stays quick.
const ROWS_PER_PAGE = 60;
// The history is read in parts: the newest first, to show at once, then the
// rest in parts small enough to read without holding up the window.
const FIRST_PART = ROWS_PER_PAGE;
const LATER_PART = 250;
// Searching waits for a pause in the typing this long.
const SEARCH_DELAY_MS = 120;

const ENTRY_STATUS_WORDS = {
  finished: "Finished",
  cancelled: "Cancelled",
  error: "Failed",
  interrupted: "Not finished: the program ended while this ran",
  stopped: "Stopped when the window closed",
};

// The entries of a list_downloads answer that are shown here: those the
// queue still holds are shown above, in the queue (queue-view.js).
function validEntries(answer) {
  return Array.isArray(answer)
    ? answer.filter((entry) => entry && typeof entry.id === "string" && !(entry.queued === true && isInQueue(entry)))
    : [];
}

export class DownloadsPanel {
  #bridge;
  #labels;       // kind -> "Video", ...
  #isBusy;       // tab id -> whether a job runs there now
  #downloadAgain;
  #dialog;
  #list;
  #search;
  #message;
  #empty;
  #count;
  #sentinel;
  #confirm;
  #entries = [];        // as list_downloads gave them, newest first
  #matches = [];        // the entries the search keeps
  #shown = 0;           // rows of #matches in the list
  #searchText = new WeakMap();  // entry -> its title, address and file names in lower case
  #searchTimer = null;
  #loaded = false;      // every part of the history has been read
  #changedWhileLoading = false;
  #rowsStale = false;   // entries moved while the panel was closed: its rows are drawn again on opening
  #refreshing = null;   // the reading of the newest part under way, if any
  #refreshAgain = false;  // the history changed while it was read: read it once more
  #generation = 0;      // a newer reading of the history replaces an older one

  // `downloadAgain(entry)` starts the entry's job again in its tab and
  // returns words to show when it cannot.
  constructor({ bridge, labels, isBusy, downloadAgain }) {
    this.#bridge = bridge;
    this.#labels = labels;
    this.#isBusy = isBusy;
    this.#downloadAgain = downloadAgain;
    const find = (id) => document.getElementById(id);
    this.#dialog = find("downloads-dialog");
    this.#list = find("downloads-list");
    this.#search = find("downloads-search");
    this.#message = find("downloads-message");
    this.#empty = find("downloads-empty");
    this.#count = find("downloads-count");
    this.#sentinel = find("downloads-more");
    this.#confirm = find("downloads-confirm");
    this.#wire();
  }

  get isOpen() {
    return this.#dialog.open;
  }

  // Opens the panel. The whole history is read the first time; later only
  // its newest part, where jobs started or ended since come in.
  async open() {
    if (!this.#dialog.open) {
      this.#dialog.showModal();
      this.#sentinel.parentElement.scrollTop = 0;
    }
    this.#search.focus();
    if (this.#rowsStale) {
      this.#rowsStale = false;
      this.#filter();
    }
    await (this.#loaded ? this.#refreshNewest() : this.#loadAll());
  }

  close() {
    this.#dialog.close();
  }

  // A closed panel keeps only its first page of rows, so that opening it
  // again lays out no more than that. The rows go in one step, and nothing
  // here asks for a layout of the closed panel.
  #trimRows() {
    if (this.#shown <= ROWS_PER_PAGE) return;
    const rest = document.createRange();
    rest.setStartAfter(this.#list.children[ROWS_PER_PAGE - 1]);
    rest.setEndAfter(this.#list.lastElementChild);
    rest.deleteContents();
    this.#shown = ROWS_PER_PAGE;
  }

  // A job ended: its entry changed, and the entry its report names as
  // replaced (the same download, done before) is gone from the history.
  historyChanged(report) {
    if (typeof report?.replaced_entry === "string") this.forget(report.replaced_entry);
    if (!this.#loaded) this.#changedWhileLoading = true;
    else if (this.#dialog.open) this.#refreshNewest();
  }

  // Entries moved between the queue and the history: `ended` (whole
  // entries, oldest first) left the queue and go on top of the history;
  // `gone` (ids) are no longer history rows here (removed, or queued
  // again). Done in one pass over the list, however many there are. A
  // closed panel only keeps the entries, and draws its rows once opened.
  queueMoved(ended, gone) {
    if (!this.#loaded) {
      if (ended.length > 0) this.#changedWhileLoading = true;
      return;
    }
    const ids = new Set(gone);
    for (const entry of ended) ids.add(entry.id);
    if (ids.size === 0) return;
    const newestFirst = [...ended].reverse();
    if (this.#entries.some((entry) => ids.has(entry.id))) {
      this.#entries = this.#entries.filter((entry) => !ids.has(entry.id));
    }
    this.#entries.unshift(...newestFirst);
    if (!this.#dialog.open) {
      this.#rowsStale = true;
      return;
    }
    if (this.#matches.some((entry) => ids.has(entry.id))) {
      this.#matches = this.#matches.filter((entry) => !ids.has(entry.id));
      for (const row of [...this.#list.children]) {
        if (ids.has(row.dataset.entry)) row.remove();
      }
    }
    const rowsBefore = Math.max(this.#list.children.length, ROWS_PER_PAGE);
    const words = this.#searchWords();
    const shownNew = newestFirst.filter((entry) => words.length === 0 || this.#matchesSearch(entry, words));
    this.#matches.unshift(...shownNew);
    this.#list.prepend(...shownNew.map((entry) => this.#row(entry)));
    // As many rows as before: those pushed off the end come back as the
    // list is scrolled there, so a long run does not grow the list.
    while (this.#list.children.length > rowsBefore) this.#list.lastElementChild.remove();
    this.#shown = this.#list.children.length;
    this.#addMatches(this.#entries.length);   // only brings the count and the empty note up to date
  }

  #wire() {
    document.getElementById("downloads-close").addEventListener("click", () => this.close());
    this.#dialog.addEventListener("close", () => this.#trimRows());
    document.getElementById("downloads-clear").addEventListener("click", () => this.#askToClear());
    this.#search.addEventListener("input", () => {
      clearTimeout(this.#searchTimer);
      this.#searchTimer = setTimeout(() => this.#filter(), SEARCH_DELAY_MS);
    });
    this.#list.addEventListener("click", (event) => this.#onListClick(event));
    this.#confirm.addEventListener("close", () => {
      if (this.#confirm.returnValue === "clear") this.#clear();
    });
    new IntersectionObserver((seen) => {
      if (seen.some((entry) => entry.isIntersecting)) this.#showMore();
    }, { root: this.#sentinel.parentElement, rootMargin: "300px" }).observe(this.#sentinel);
  }

  // Reads the history part by part. A host that reads it only whole (no
  // offset and count) is asked for all of it. Entries removed meanwhile are
  // taken out of the same array, so its length stays the offset of the next
  // part.
  async #loadAll() {
    if (this.#dialog.dataset.state === "loading") return;   // already under way
    const generation = ++this.#generation;
    this.#dialog.dataset.state = "loading";
    this.#entries = [];
    this.#filter();
    const known = new Set();
    let size = FIRST_PART;
    try {
      for (;;) {
        let part;
        try {
          part = await this.#bridge.call("list_downloads", this.#entries.length, size);
        } catch (error) {
          if (this.#entries.length > 0) throw error;
          part = await this.#bridge.call("list_downloads");
          size = Infinity;
        }
        if (generation !== this.#generation) return;
        part = validEntries(part);
        const from = this.#entries.length;
        for (const entry of part) {
          if (!known.has(entry.id)) this.#entries.push(entry);
          known.add(entry.id);
        }
        this.#addMatches(from);
        if (part.length < size) break;
        size = LATER_PART;
      }
    } catch (error) {
      if (generation === this.#generation) {
        this.#dialog.dataset.state = "failed";
        this.#showMessage(`Could not read the download history: ${error.message}`);
      }
      return;
    }
    this.#loaded = true;
    this.#dialog.dataset.state = "ready";
    this.#showMessage("");
    this.#addMatches(this.#entries.length);
    if (this.#changedWhileLoading) this.#refreshNewest();
  }

  // Reads the newest part again: entries new since are put on top, and
  // entries that changed (a job that ended) take their row's place. The
  // other rows, and where the list is scrolled, stay as they are.
  // One reading at a time: changes while one is under way ask for one more
  // after it, however many they are.
  #refreshNewest() {
    if (this.#refreshing) {
      this.#refreshAgain = true;
      return this.#refreshing;
    }
    this.#refreshing = (async () => {
      do {
        this.#refreshAgain = false;
        await this.#readNewest();
      } while (this.#refreshAgain);
      this.#refreshing = null;
    })();
    return this.#refreshing;
  }

  async #readNewest() {
    this.#changedWhileLoading = false;
    const generation = this.#generation;
    let part;
    try {
      part = validEntries(await this.#bridge.call("list_downloads", 0, FIRST_PART));
    } catch (error) {
      this.#showMessage(`Could not read the download history: ${error.message}`);
      return;
    }
    if (generation !== this.#generation) return;
    const known = new Map(this.#entries.map((entry) => [entry.id, entry]));
    const added = part.filter((entry) => !known.has(entry.id));
    for (const entry of part) {
      const old = known.get(entry.id);
      if (old && JSON.stringify(old) !== JSON.stringify(entry)) this.#replace(old, entry);
    }
    const words = this.#searchWords();
    const addedMatches = added.filter((entry) => words.length === 0 || this.#matchesSearch(entry, words));
    this.#entries.unshift(...added);
    this.#matches.unshift(...addedMatches);
    this.#list.prepend(...addedMatches.map((entry) => this.#row(entry)));
    this.#shown += addedMatches.length;
    this.#addMatches(this.#entries.length);   // only brings the count and the empty note up to date
  }

  #replace(old, entry) {
    for (const list of [this.#entries, this.#matches]) {
      const at = list.indexOf(old);
      if (at >= 0) list[at] = entry;
    }
    this.#list.querySelector(`[data-entry="${CSS.escape(old.id)}"]`)?.replaceWith(this.#row(entry));
  }

  // Takes an entry the history no longer holds out of the panel.
  forget(id) {
    const entry = this.#entries.find((e) => e.id === id);
    if (!entry) return;
    const row = this.#list.querySelector(`[data-entry="${CSS.escape(id)}"]`);
    for (const list of [this.#entries, this.#matches]) {
      const at = list.indexOf(entry);
      if (at >= 0) list.splice(at, 1);
    }
    if (row) {
      row.remove();
      this.#shown -= 1;
      this.#showMore(1);
    }
    this.#empty.hidden = this.#matches.length > 0;
    this.#updateCount();
  }

  #matchesSearch(entry, words) {
    let text = this.#searchText.get(entry);
    if (text === undefined) {
      const files = reportFiles(entry.report).map(fileName);
      text = [entry.title ?? "", entry.address ?? "", ...files].join("\n").toLowerCase();
      this.#searchText.set(entry, text);
    }
    return words.every((word) => text.includes(word));
  }

  #searchWords() {
    return this.#search.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  }

  // Keeps the entries whose title, address or file names hold the search words, and
  // shows the first `rows` of them.
  #filter(rows = ROWS_PER_PAGE) {
    clearTimeout(this.#searchTimer);
    this.#matches = [];
    this.#list.replaceChildren();
    this.#shown = 0;
    this.#addMatches(0, rows);
  }

  // Adds the entries from `from` on that the search keeps to the matches,
  // and rows for them while fewer than `rows` are shown.
  #addMatches(from, rows = ROWS_PER_PAGE) {
    const words = this.#searchWords();
    for (let i = from; i < this.#entries.length; i += 1) {
      if (words.length === 0 || this.#matchesSearch(this.#entries[i], words)) this.#matches.push(this.#entries[i]);
    }
    if (this.#shown < rows) this.#showMore(rows - this.#shown);
    this.#empty.hidden = this.#matches.length > 0 || this.#dialog.dataset.state === "loading";
    this.#empty.textContent = this.#entries.length === 0
      ? "No downloads yet. Each download you start is listed here."
      : "No download matches the search.";
    this.#updateCount();
  }

  #showMore(rows = ROWS_PER_PAGE) {
    const end = Math.min(this.#matches.length, this.#shown + rows);
    if (end <= this.#shown) return;
    const fragment = document.createDocumentFragment();
    for (let i = this.#shown; i < end; i += 1) fragment.append(this.#row(this.#matches[i]));
    this.#list.append(fragment);
    this.#shown = end;
  }

  #updateCount() {
    const total = this.#entries.length;
    const shown = this.#matches.length;
    this.#count.textContent = shown === total ? counted(total, "download", "downloads")
      : `${shown} of ${counted(total, "download", "downloads")}`;
    document.getElementById("downloads-clear").disabled = total === 0;
  }

  #statusWords(entry) {
    if (typeof entry.report?.words === "string" && entry.report.words) return entry.report.words;
    if (entry.status === "running") {
      const newestOfTab = this.#entries.find((e) => e.tab === entry.tab) === entry;
      return newestOfTab && this.#isBusy(entry.tab)
        ? "Downloading…" : "Not finished: the program ended while this ran";
    }
    return ENTRY_STATUS_WORDS[entry.status] ?? "Unknown";
  }

  #row(entry) {
    const row = document.createElement("li");
    row.className = "download-row";
    row.dataset.entry = entry.id;
    row.dataset.outcome = entry.report?.outcome ?? entry.status ?? "";

    const title = document.createElement("span");
    title.className = "download-title";
    const titleText = String(entry.title || entry.address || "Untitled");
    title.textContent = shortened(titleText, SHOWN_TEXT);
    title.title = entry.address ? `${titleText}\n${entry.address}` : titleText;

    const status = document.createElement("span");
    status.className = "download-status";
    const words = this.#statusWords(entry);
    status.textContent = shortened(words, SHOWN_TEXT);
    const tooltip = [words.length > SHOWN_TEXT ? words : "", toolWords(entry.report),
      ...adviceWords(entry.report), ...reportFailedItems(entry.report).map(failedItemWords)];
    if (tooltip.some(Boolean)) status.title = tooltip.filter(Boolean).join("\n");

    const files = reportFiles(entry.report);
    const fileCount = files.length + (Number(entry.report?.files_not_listed) || 0);
    const meta = document.createElement("span");
    meta.className = "download-meta";
    meta.textContent = [
      this.#labels[entry.kind] ?? entry.kind,
      fileCount > 1 ? `${fileCount} files` : "",
      fileCount > 0 ? formatSize(entry.report.bytes) : "",
      formatDate(entry.ended ?? entry.started),
    ].filter(Boolean).join(" · ");

    const text = document.createElement("div");
    text.className = "download-text";
    text.append(title, status, meta);
    // A queue entry that failed or was stopped can go back into the queue.
    const retry = entry.queued === true && queueActions(entry.status).includes("retry");
    if (retry) {
      const hint = document.createElement("span");
      hint.className = "download-meta download-hint";
      hint.textContent = RETRY_AND_AGAIN_WORDS;
      text.append(hint);
    }

    const actions = document.createElement("div");
    actions.className = "download-actions";
    // Several files (a playlist, a gallery) are shown in their folder; the
    // tab that ran the job lists each.
    if (files.length > 0) {
      const name = fileName(files[0]);
      if (fileCount === 1) actions.append(this.#button("open", "Open", actionName("Open", name)));
      actions.append(this.#button("show", "Show in folder", actionName("Show in folder", name)));
    }
    // Beside Retry, Download again says how it differs.
    if (retry) actions.append(this.#button("retry", "Retry", actionName("Retry", titleText), RETRY_DESCRIPTION));
    actions.append(
      this.#button("again", "Download again", actionName("Download again", titleText), retry ? AGAIN_DESCRIPTION : null),
      this.#button("remove", "Remove", actionName("Remove", titleText)));
    describeButtonsBy(actions, status);
    row.append(text, actions);
    return row;
  }

  // `description` shows as the button's tooltip and is its accessible
  // description.
  #button(action, words, label, description) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "secondary small";
    button.dataset.action = action;
    button.textContent = words;
    if (label) button.setAttribute("aria-label", label);
    if (description) button.title = description;
    return button;
  }

  #onListClick(event) {
    const button = event.target.closest("button[data-action]");
    const row = button?.closest(".download-row");
    const entry = row && this.#entries.find((e) => e.id === row.dataset.entry);
    if (!entry) return;
    this.#showMessage("");
    const act = {
      open: () => fileAction(this.#bridge, "open_download", entry.id, 0, (w) => this.#showMessage(w)),
      show: () => fileAction(this.#bridge, "show_download", entry.id, 0, (w) => this.#showMessage(w)),
      again: () => this.#again(entry),
      retry: () => this.#retry(entry),
      remove: () => this.#remove(entry, row),
    }[button.dataset.action];
    act?.();
  }

  #again(entry) {
    const refusal = this.#downloadAgain(entry);
    if (refusal) this.#showMessage(refusal);
    else this.close();
  }

  // The entry leaves the history's list once the queue holds it again
  // (queue_changed brings it there).
  async #retry(entry) {
    try {
      await this.#bridge.call("queue_retry", entry.id);
    } catch (error) {
      this.#showMessage(`Could not queue the download again: ${error.message}`);
    }
  }

  async #remove(entry, row) {
    try {
      await this.#bridge.call("remove_download", entry.id);
    } catch (error) {
      this.#showMessage(`Could not remove the entry: ${error.message}`);
      return;
    }
    // Focus moves on to the next row's button, or the search, not to nowhere.
    const next = row.nextElementSibling ?? row.previousElementSibling;
    for (const list of [this.#entries, this.#matches]) {
      const at = list.indexOf(entry);
      if (at >= 0) list.splice(at, 1);
    }
    row.remove();
    this.#shown -= 1;
    this.#showMore(1);
    (next?.querySelector("button[data-action=remove]") ?? this.#search).focus();
    this.#empty.hidden = this.#matches.length > 0;
    this.#updateCount();
  }

  #askToClear() {
    const total = this.#entries.length;
    document.getElementById("downloads-confirm-words").textContent =
      `Remove all ${counted(total, "entry", "entries")} from the download history? `
      + "Only the list is cleared: the downloaded files are not deleted and stay where they were saved.";
    this.#confirm.returnValue = "";
    this.#confirm.showModal();
  }

  async #clear() {
    try {
      await this.#bridge.call("clear_downloads");
    } catch (error) {
      this.#showMessage(`Could not clear the history: ${error.message}`);
      return;
    }
    this.#generation += 1;   // a reading under way would bring them back
    this.#entries = [];
    this.#loaded = true;
    this.#dialog.dataset.state = "ready";
    this.#filter();
    this.#search.focus();
  }

  #showMessage(words) {
    this.#message.textContent = words;
  }
}
