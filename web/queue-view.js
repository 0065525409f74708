// The download queue at the top of the Downloads panel: the entries that
// wait, run or are paused, in the order they run, each with its progress and
// the buttons its status allows; the counts in the panel's header and on the
// button that opens it; the limit of downloads at once.
//
// The program sends each change of an entry (queue_changed) and the running
// entries' progress (update_progress under the entry's "job" id). A queue of
// thousands stays cheap: rows are made only for the first entries in run
// order, more as the list is scrolled (as the history's are); a change
// makes only its own row anew; progress and changes are drawn at most once
// per animation frame.
import { canFocus, describeButtonsBy, focusFirst, focusIsLost } from "./assistive.js";
import { actionName, shortened } from "./format.js";
import { PacedDraw } from "./paced-draw.js";
import { progressFigures, progressPercent } from "./progress.js";
import { SHOWN_TEXT } from "./report.js";
import {
  firstInRunOrder, isInQueue, queueActions, queueCountWords, queueEntryStatusWords,
} from "./queue-words.js";

const ACTION_WORDS = {
  pause: "Pause", resume: "Resume", retry: "Retry", remove: "Remove", up: "Up", down: "Down", top: "Top", bottom: "Bottom",
};
const ACTION_LABELS = {
  up: "Move up", down: "Move down", top: "Move to the top", bottom: "Move to the bottom",
};
const ACTION_CALLS = {
  pause: (id) => ["queue_pause", id],
  resume: (id) => ["queue_resume", id],
  retry: (id) => ["queue_retry", id],
  remove: (id) => ["queue_remove", id],
  up: (id) => ["queue_move", id, -1],
  down: (id) => ["queue_move", id, 1],
  top: (id) => ["queue_move_to_top", id],
  bottom: (id) => ["queue_move_to_bottom", id],
};
// Rows are made for this many entries more each time the list is scrolled
// to its end.
const ROWS_PER_PAGE = 50;
const LIMIT_WORDS = "The number of downloads at once must be a whole number from 1 to 10.";

export class QueueView {
  #bridge;
  #labels;            // kind -> "Video", ...
  #onMoved;           // (ended entries, ids no longer history rows) -> the history's list
  #onCounts;          // () -> told when the counts may have changed
  #parts;
  #entries = new Map();     // id -> entry, the queue's entries only
  #rows = new Map();        // id -> its row
  #jobs = new Map();        // job id -> id of the entry running under it
  #reported = new Set();    // ids of running entries whose job report came
  #unreported = new Set();  // ids of entries that stopped running before a report of theirs came
  #summary = { limit: 3, running: 0, queued: 0, paused: 0 };
  #loaded = false;
  #early = [];              // changes that came before the first list, in order
  #changed = new Set();     // ids whose row is to be drawn again
  #rowsWanted = ROWS_PER_PAGE;   // rows are made for this many entries, the first in run order
  #progress = new Map();    // job id -> the newest progress record not drawn yet
  #drawn = new Map();       // job id -> the progress record its row shows, for a row made anew
  #moved = new Map();       // id -> entry that ended, or null: what the history is not told yet
  #drawing = new PacedDraw(() => this.#draw());

  // `onMoved(ended, gone)` is told, once a frame, of the entries that ended
  // (history rows now, oldest first) and the ids that are no history rows:
  // removed, or back in the queue. `onCounts()` is told whenever the counts
  // came anew (`running`).
  constructor({ bridge, labels, onMoved, onCounts = () => {} }) {
    this.#bridge = bridge;
    this.#labels = labels;
    this.#onMoved = onMoved;
    this.#onCounts = onCounts;
    const find = (id) => document.getElementById(id);
    this.#parts = {
      section: find("queue-section"),
      list: find("queue-list"),
      summary: find("queue-summary"),
      buttonCount: find("downloads-open-count"),
      limit: find("queue-limit"),
      message: find("queue-message"),
      pauseAll: find("queue-pause-all"),
      resumeAll: find("queue-resume-all"),
      more: find("queue-more"),
      empty: find("queue-empty"),
    };
    this.#wire();
  }

  // Reads the whole queue once the program is there.
  async load() {
    let answer;
    try {
      answer = await this.#bridge.call("list_queue");
    } catch (error) {
      this.#showMessage(`Could not read the download queue: ${error.message}`);
      return;
    }
    for (const entry of Array.isArray(answer?.entries) ? answer.entries : []) this.#take(entry);
    this.#loaded = true;
    this.#takeSummary(answer);
    for (const [summary, entries] of this.#early.splice(0)) this.changed(summary, entries);
    this.#drawing.request();
  }

  // queue_changed: the new counts and the entries that changed.
  changed(summary, entries) {
    if (!this.#loaded) {
      this.#early.push([summary, entries]);
      return;
    }
    for (const entry of Array.isArray(entries) ? entries : []) this.#take(entry);
    this.#takeSummary(summary);
    this.#drawing.request();
  }

  // update_progress for a job id: drawn on the row of the entry running
  // under it, if any. Ends are not drawn: the entry's status says how it
  // ended, and a paused one ends as "cancelled".
  progress(job, record) {
    if (record?.status !== "downloading" || !this.#jobs.has(job)) return;
    this.#progress.set(job, record);
    this.#drawing.request();
  }

  // job_report for a job id, with the history entry its report names:
  // whether the job was a queue entry's ("video#4", or "image" and
  // "profile", which the tabs share with the queue). The report may come
  // before or after the change that ends the entry. Its entry, not the job
  // id, tells whose it is: an entry whose start was refused because a tab's
  // job took the id went from running back to queued with no job, and that
  // tab job's report is the tab's.
  reported(job, entry) {
    if (typeof entry !== "string") return false;
    if (this.#unreported.delete(entry)) return true;
    if (this.#jobs.get(job) !== entry) return false;
    this.#reported.add(entry);
    return true;
  }

  // The program has gone: nothing runs for this window any more, so the
  // counts no longer say "3 running".
  connectionLost() {
    this.#summary = { ...this.#summary, running: 0 };
    this.#onCounts();
    this.#drawing.request();
  }

  // How many entries run now.
  get running() {
    const running = Number(this.#summary.running);
    return Number.isInteger(running) && running > 0 ? running : 0;
  }

  // Whether an entry runs under this job id now ("image" and "profile" are
  // also the tabs' own).
  runsJob(job) {
    return this.#jobs.has(job);
  }

  // The title of the entry running under this job id (or else the last
  // part of its address), or null when none runs under it.
  titleOfJob(job) {
    const entry = this.#entries.get(this.#jobs.get(job));
    if (!entry) return null;
    if (entry.title) return String(entry.title);
    return String(entry.address ?? "").split(/[/?#]/).filter(Boolean).pop() || null;
  }

  // The addresses the queue holds, for finding duplicates.
  addresses() {
    return [...this.#entries.values()].map((entry) => entry.address).filter((a) => typeof a === "string");
  }

  #wire() {
    this.#parts.list.addEventListener("click", (event) => this.#onListClick(event));
    this.#parts.pauseAll.addEventListener("click", () => this.#act(["queue_pause_all"]));
    this.#parts.resumeAll.addEventListener("click", () => this.#act(["queue_resume_all"]));
    this.#parts.limit.addEventListener("change", () => this.#setLimit());
    new IntersectionObserver((seen) => {
      if (!seen.some((entry) => entry.isIntersecting) || this.#rows.size >= this.#entries.size) return;
      this.#rowsWanted = this.#rows.size + ROWS_PER_PAGE;
      this.#drawing.request();
    }, { root: this.#parts.section.parentElement, rootMargin: "300px" }).observe(this.#parts.more);
  }

  // An entry's newest state: kept while it is the queue's, handed to the
  // history once it ended, dropped when removed.
  #take(entry) {
    if (!entry || typeof entry.id !== "string") return;
    const old = this.#entries.get(entry.id);
    const runsStill = entry.removed !== true && entry.status === "running" && entry.job === old?.job;
    if (old?.job && this.#jobs.get(old.job) === entry.id && !runsStill) {
      // Progress under the id from now on is another job's (a tab's own).
      this.#jobs.delete(old.job);
      this.#progress.delete(old.job);
      this.#drawn.delete(old.job);
      if (!this.#reported.delete(entry.id)) this.#unreported.add(entry.id);
    }
    if (entry.removed === true || !isInQueue(entry)) {
      this.#entries.delete(entry.id);
      this.#moved.delete(entry.id);   // the newest move is told last
      this.#moved.set(entry.id, entry.removed === true ? null : entry);
    } else {
      if (!old) this.#moved.set(entry.id, null);
      this.#entries.set(entry.id, entry);
      if (entry.status === "running" && typeof entry.job === "string") {
        this.#jobs.set(entry.job, entry.id);
        this.#unreported.delete(entry.id);
      }
    }
    this.#changed.add(entry.id);
  }

  #takeSummary(summary) {
    if (!summary || typeof summary !== "object") return;
    this.#summary = { ...this.#summary, ...summary };
    this.#onCounts();
  }

  #draw() {
    const focused = document.activeElement;
    const focusInQueue = this.#parts.section.contains(focused);
    const place = this.#focusedPlace();
    this.#drawChanges();
    for (const [job, record] of this.#progress) {
      const row = this.#rows.get(this.#jobs.get(job));
      if (row) this.#showFigures(row, record);
      this.#drawn.set(job, record);
    }
    this.#progress.clear();
    this.#drawSummary();
    this.#tellHistory();
    if (!focusInQueue || (canFocus(focused) && !focusIsLost())) return;
    if (place) this.#refocus(place);
    else focusFirst(this.#parts.pauseAll, this.#parts.resumeAll, this.#parts.limit);
  }

  // Where in the queue the focus is: the entry, the button's action and the
  // entries beside it, so the focus can find its place again once the row
  // is drawn anew or gone; null when it is not on a row.
  #focusedPlace() {
    const button = document.activeElement?.closest?.(".queue-row button[data-action]");
    const row = button?.closest(".queue-row");
    if (!row || row.parentNode !== this.#parts.list) return null;
    return {
      id: row.dataset.entry,
      action: button.dataset.action,
      beside: [row.nextElementSibling, row.previousElementSibling].map((r) => r?.dataset.entry),
    };
  }

  // The same button of the entry's new row (Pause becomes Resume: the row's
  // first), else a row beside it, else the entry in the history (it ended),
  // else the queue's own buttons.
  #refocus({ id, action, beside }) {
    const buttons = (row) => (row ? [row.querySelector(`button[data-action="${action}"]`), ...row.querySelectorAll("button")] : []);
    const ended = [...document.querySelectorAll("#downloads-list .download-row")].find((r) => r.dataset.entry === id);
    focusFirst(buttons(this.#rows.get(id)), ...beside.map((other) => buttons(this.#rows.get(other))),
      ended ? [...ended.querySelectorAll("button")] : [], this.#parts.pauseAll, this.#parts.resumeAll, this.#parts.limit);
  }

  // What moved since the last frame, by each entry's newest state.
  #tellHistory() {
    if (this.#moved.size === 0) return;
    const ended = [];
    const gone = [];
    for (const [id, entry] of this.#moved) {
      if (entry && !this.#entries.has(id)) ended.push(entry);
      else gone.push(id);
    }
    this.#moved.clear();
    this.#onMoved(ended, gone);
  }

  // The rows of the first entries in run order: a changed one is made anew
  // and each is put before the row that follows it. Going from the last to
  // the first, that row is always in its place already.
  #drawChanges() {
    const rowsMissing = this.#rows.size < Math.min(this.#rowsWanted, this.#entries.size);
    if (this.#changed.size === 0 && !rowsMissing) return;
    const shown = firstInRunOrder(this.#entries.values(), this.#rowsWanted);
    const shownIds = new Set(shown.map((entry) => entry.id));
    for (const [id, row] of this.#rows) {
      if (!shownIds.has(id)) {
        row.remove();
        this.#rows.delete(id);
      }
    }
    let next = null;
    for (let i = shown.length - 1; i >= 0; i -= 1) {
      const entry = shown[i];
      let row = this.#rows.get(entry.id);
      if (!row || this.#changed.has(entry.id)) {
        row?.remove();
        row = this.#row(entry);
        this.#rows.set(entry.id, row);
      }
      if (row.nextSibling !== next || row.parentNode !== this.#parts.list) this.#parts.list.insertBefore(row, next);
      next = row;
    }
    this.#changed.clear();
    this.#parts.list.hidden = this.#entries.size === 0;
    this.#parts.empty.hidden = this.#entries.size > 0;
  }

  #drawSummary() {
    const words = queueCountWords(this.#summary);
    this.#parts.summary.textContent = words;
    this.#parts.buttonCount.textContent = words;
    this.#parts.buttonCount.hidden = words === "";
    const limit = Number(this.#summary.limit);
    if (Number.isInteger(limit) && document.activeElement !== this.#parts.limit) this.#parts.limit.value = String(limit);
    this.#parts.pauseAll.disabled = !(this.#summary.queued > 0 || this.#summary.running > 0);
    this.#parts.resumeAll.disabled = !(this.#summary.paused > 0);
  }

  #row(entry) {
    const row = document.createElement("li");
    row.className = "download-row queue-row";
    row.dataset.entry = entry.id;
    row.dataset.state = entry.status;

    const title = document.createElement("span");
    title.className = "download-title";
    const titleText = String(entry.title || entry.address || "Untitled");
    title.textContent = shortened(titleText, SHOWN_TEXT);
    title.title = entry.address ? `${titleText}\n${entry.address}` : titleText;

    const status = document.createElement("span");
    status.className = "download-status";
    status.textContent = [this.#labels[entry.kind] ?? String(entry.kind ?? ""), queueEntryStatusWords(entry)]
      .filter(Boolean).join(" · ");

    const text = document.createElement("div");
    text.className = "download-text";
    text.append(title, status);
    if (entry.status === "running") text.append(this.#progressParts(titleText));

    const actions = document.createElement("div");
    actions.className = "download-actions";
    for (const action of queueActions(entry.status)) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "secondary small";
      button.dataset.action = action;
      button.textContent = ACTION_WORDS[action];
      button.setAttribute("aria-label", actionName(ACTION_LABELS[action] ?? ACTION_WORDS[action], titleText));
      actions.append(button);
    }
    describeButtonsBy(actions, status);
    row.append(text, actions);
    const figures = this.#drawn.get(entry.job);
    if (entry.status === "running" && figures) this.#showFigures(row, figures);
    return row;
  }

  #progressParts(titleText) {
    const progress = document.createElement("div");
    progress.className = "queue-progress";
    const bar = document.createElement("div");
    bar.className = "progress-bar waiting";
    bar.setAttribute("role", "progressbar");
    bar.setAttribute("aria-valuemin", "0");
    bar.setAttribute("aria-valuemax", "100");
    bar.setAttribute("aria-label", `Progress of ${shortened(titleText, 80)}`);
    const fill = document.createElement("div");
    fill.className = "progress-fill";
    bar.append(fill);
    const figures = document.createElement("span");
    figures.className = "queue-figures";
    progress.append(bar, figures);
    return progress;
  }

  #showFigures(row, record) {
    const bar = row.querySelector(".progress-bar");
    if (!bar) return;
    const percent = progressPercent(record);
    if (percent !== null) {
      if (percent > 0) bar.classList.remove("waiting");
      bar.firstElementChild.style.transform = `scaleX(${percent / 100})`;
      bar.setAttribute("aria-valuenow", String(percent));
    }
    const { speed, eta } = progressFigures(record);
    row.querySelector(".queue-figures").textContent =
      [percent === null ? "" : `${percent.toFixed(1)}%`, speed, eta].filter(Boolean).join(" · ");
  }

  #onListClick(event) {
    const button = event.target.closest("button[data-action]");
    const id = button?.closest(".queue-row")?.dataset.entry;
    const call = id && ACTION_CALLS[button.dataset.action];
    if (call) this.#act(call(id));
  }

  async #act([operation, ...args]) {
    this.#showMessage("");
    try {
      await this.#bridge.call(operation, ...args);
    } catch (error) {
      this.#showMessage(error.message);
    }
  }

  async #setLimit() {
    const field = this.#parts.limit;
    const limit = Number(field.value);
    if (!Number.isInteger(limit) || limit < 1 || limit > 10) {
      this.#showMessage(LIMIT_WORDS);
      field.value = String(this.#summary.limit);
      return;
    }
    this.#showMessage("");
    try {
      await this.#bridge.call("set_queue_limit", limit);
      this.#summary.limit = limit;
    } catch (error) {
      this.#showMessage(error.message);
      field.value = String(this.#summary.limit);
    }
  }

  #showMessage(words) {
    this.#parts.message.textContent = words;
  }
}
