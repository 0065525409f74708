// What the window shows about downloads once they run and after they end:
// the playlist item and scrape phase a job is at (read from its log lines),
// the files a job saved with "Open" and "Show in folder", and the Downloads
// panel listing the program's history of jobs.

// ---- A job's lines ---------------------------------------------------------

// Lines longer than this are never the short tool and engine lines read
// here, so a tool that prints megabytes without a line end costs nothing.
const MAX_FOLLOWED_TEXT = 4096;
// yt-dlp names each playlist entry it starts ("item"; older versions "video").
const ITEM_LINE = /^\[download\] Downloading (?:item|video) (\d+) of (\d+)\s*$/gm;
// The engine starts each tool of a profile scrape with one of these.
const PHASE_LINE = /^\[Engine\] Phase (\d+) - Scraping (\w+)\.\.\.\s*$/gm;

// What a text of a job's log says about where the job is: the last playlist
// item and scrape phase it names, e.g. {item: "Item 2 of 3"} or
// {phase: "Phase 1: photos"}; {} when it says nothing of that.
export function readJobText(text) {
  const found = {};
  if (typeof text !== "string" || text.length > MAX_FOLLOWED_TEXT) return found;
  for (const [, number, total] of text.matchAll(ITEM_LINE)) found.item = `Item ${number} of ${total}`;
  for (const [, number, what] of text.matchAll(PHASE_LINE)) found.phase = `Phase ${number}: ${what}`;
  return found;
}

// ---- Words and figures -----------------------------------------------------

export function fileName(path) {
  const text = String(path);
  return text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1) || text;
}

const SIZE_UNITS = ["bytes", "kB", "MB", "GB", "TB"];

// "1.2 MB"; "" when unknown.
export function formatSize(bytes) {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "";
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < SIZE_UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return unit === 0 ? `${value} bytes` : `${value.toFixed(value < 10 ? 1 : 0)} ${SIZE_UNITS[unit]}`;
}

const DATE_FORMAT = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

function formatDate(milliseconds) {
  return typeof milliseconds === "number" && Number.isFinite(milliseconds)
    ? DATE_FORMAT.format(new Date(milliseconds)) : "";
}

// The state a tab shows for a report's outcome; its words come with it.
const OUTCOME_STATES = {
  saved: "finished",
  already_downloaded: "finished",
  nothing_saved: "finished",
  partly_saved: "partial",
  failed: "error",
  stopped: "stopped",
  cancelled: "cancelled",
};

export function stateOfOutcome(outcome) {
  return OUTCOME_STATES[outcome] ?? null;
}

// ---- Saved files: "Open" and "Show in folder" ------------------------------

// A job can save thousands of files; the tab names this many, the panel the rest.
const FILES_SHOWN_IN_TAB = 10;

// Sends `operation` (open_download or show_download) for file `index` of a
// history entry; the host's error words go to `onError`.
async function fileAction(bridge, operation, entry, index, onError) {
  try {
    await bridge.call(operation, entry, index);
  } catch (error) {
    onError(error.message);
  }
}

function fileButtons(bridge, entry, index, name, onError) {
  const open = document.createElement("button");
  open.type = "button";
  open.className = "secondary small";
  open.textContent = "Open";
  open.setAttribute("aria-label", `Open ${name}`);
  open.addEventListener("click", () => fileAction(bridge, "open_download", entry, index, onError));
  const show = document.createElement("button");
  show.type = "button";
  show.className = "secondary small";
  show.textContent = "Show in folder";
  show.setAttribute("aria-label", `Show ${name} in its folder`);
  show.addEventListener("click", () => fileAction(bridge, "show_download", entry, index, onError));
  return [open, show];
}

// Fills `list` (a <ul>) with the files a report names, each with "Open" and
// "Show in folder" when the history holds the job; hides it when none.
export function showSavedFiles(list, report, bridge, onError) {
  list.replaceChildren();
  const files = Array.isArray(report?.files) ? report.files : [];
  const entry = typeof report?.entry === "string" ? report.entry : null;
  for (const [index, path] of files.slice(0, FILES_SHOWN_IN_TAB).entries()) {
    const item = document.createElement("li");
    const name = document.createElement("span");
    name.className = "file-name";
    name.textContent = fileName(path);
    name.title = String(path);
    item.append(name);
    if (entry !== null) item.append(...fileButtons(bridge, entry, index, name.textContent, onError));
    list.append(item);
  }
  const more = files.length - FILES_SHOWN_IN_TAB + (Number(report?.files_not_listed) || 0);
  if (more > 0) {
    const item = document.createElement("li");
    item.className = "more-files";
    item.textContent = `and ${more} more ${more === 1 ? "file" : "files"}, listed in Downloads`;
    list.append(item);
  }
  list.hidden = list.childElementCount === 0;
}

// ---- The Downloads panel ---------------------------------------------------

// Rows are added this many at a time as the list scrolls, so that opening
// the panel or searching a history of thousands stays quick.
const ROWS_PER_PAGE = 60;

const ENTRY_STATUS_WORDS = {
  finished: "Finished",
  cancelled: "Cancelled",
  error: "Failed",
};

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
  #loading = null;      // the list_downloads call under way
  #stale = true;        // the history changed since it was loaded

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

  async open() {
    if (!this.#dialog.open) this.#dialog.showModal();
    this.#search.focus();
    if (this.#stale) await this.#reload();
  }

  close() {
    this.#dialog.close();
  }

  // A job ended, or one was started or removed elsewhere: the list is old.
  historyChanged() {
    this.#stale = true;
    if (this.#dialog.open) this.#reload();
  }

  #wire() {
    document.getElementById("downloads-close").addEventListener("click", () => this.close());
    document.getElementById("downloads-clear").addEventListener("click", () => this.#askToClear());
    this.#search.addEventListener("input", () => this.#filter());
    this.#list.addEventListener("click", (event) => this.#onListClick(event));
    this.#confirm.addEventListener("close", () => {
      if (this.#confirm.returnValue === "clear") this.#clear();
    });
    new IntersectionObserver((seen) => {
      if (seen.some((entry) => entry.isIntersecting)) this.#showMore();
    }, { root: this.#sentinel.parentElement, rootMargin: "300px" }).observe(this.#sentinel);
  }

  async #reload() {
    if (this.#loading) return this.#loading;
    this.#stale = false;
    this.#loading = this.#bridge.call("list_downloads").then((entries) => {
      this.#entries = Array.isArray(entries) ? entries.filter((e) => e && typeof e.id === "string") : [];
      this.#showMessage("");
      this.#filter(Math.max(this.#shown, ROWS_PER_PAGE));
    }, (error) => {
      this.#stale = true;
      this.#showMessage(`Could not read the download history: ${error.message}`);
    }).finally(() => {
      this.#loading = null;
    });
    return this.#loading;
  }

  // Keeps the entries whose title or address holds the search words, and
  // shows the first `rows` of them.
  #filter(rows = ROWS_PER_PAGE) {
    const words = this.#search.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    this.#matches = words.length === 0 ? this.#entries : this.#entries.filter((entry) => {
      const text = `${entry.title ?? ""} ${entry.address ?? ""}`.toLowerCase();
      return words.every((word) => text.includes(word));
    });
    this.#list.replaceChildren();
    this.#shown = 0;
    this.#showMore(rows);
    this.#empty.hidden = this.#matches.length > 0;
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
    const noun = (n) => (n === 1 ? "download" : "downloads");
    this.#count.textContent = shown === total ? `${total} ${noun(total)}` : `${shown} of ${total} ${noun(total)}`;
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
    title.textContent = entry.title || entry.address || "Untitled";
    title.title = entry.address ? `${title.textContent}\n${entry.address}` : title.textContent;

    const status = document.createElement("span");
    status.className = "download-status";
    status.textContent = this.#statusWords(entry);

    const files = Array.isArray(entry.report?.files) ? entry.report.files : [];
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

    const actions = document.createElement("div");
    actions.className = "download-actions";
    // Several files (a playlist, a gallery) are shown in their folder; the
    // tab that ran the job lists each.
    if (files.length > 0) {
      const name = fileName(files[0]);
      if (fileCount === 1) actions.append(this.#button("open", "Open", `Open ${name}`));
      actions.append(this.#button("show", "Show in folder", `Show ${name} in its folder`));
    }
    actions.append(this.#button("again", "Download again"), this.#button("remove", "Remove"));
    row.append(text, actions);
    return row;
  }

  #button(action, words, label) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "secondary small";
    button.dataset.action = action;
    button.textContent = words;
    if (label) button.setAttribute("aria-label", label);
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
      remove: () => this.#remove(entry, row),
    }[button.dataset.action];
    act?.();
  }

  #again(entry) {
    const refusal = this.#downloadAgain(entry);
    if (refusal) this.#showMessage(refusal);
    else this.close();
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
    this.#entries = this.#entries.filter((e) => e !== entry);
    this.#matches = this.#matches.filter((e) => e !== entry);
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
      `Remove all ${total} ${total === 1 ? "entry" : "entries"} from the download history? `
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
    this.#entries = [];
    this.#filter();
    this.#search.focus();
  }

  #showMessage(words) {
    this.#message.textContent = words;
  }
}
