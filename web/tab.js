// One download tab: its form, its job and how that job is shown.
import { holdsManyAddresses } from "./address-list.js";
import { canFocus, focusFirst } from "./assistive.js";
import { PacedDraw, TRICKLE_INTERVAL_MS } from "./paced-draw.js";
import { Choices } from "./choices.js";
import { attachFileName } from "./file-name.js";
import { attachProbe } from "./probe.js";
import { NONE_CHOSEN_WORDS, PlaylistItems } from "./playlist-items.js";
import { showReportWords, showSavedFiles } from "./job-result-view.js";
import { jobPlaceWords, progressFigures, progressPercent } from "./progress.js";
import { stateOfOutcome } from "./report.js";
import { OPEN_SIGN_IN_EVENT } from "./sign-in-panel.js";

// Typing in a text field is saved once the typing pauses this long.
const SAVE_DELAY_MS = 400;

// What the status line says in each state. "stopped" is a "cancelled" the
// user did not ask for: the tool ended on its own, and the log says why.
const STATUS_WORDS = {
  idle: "Ready.",
  starting: "Starting…",
  running: "Downloading…",
  finished: "Finished.",
  cancelled: "Cancelled.",
  stopped: "Stopped: the download tool ended before finishing. See Details below for what it said.",
  error: "Failed. See Details below for what the tool said.",
  partial: "Finished with errors.",
  refused: "Not started.",
  lost: "Unknown: the connection to the program was lost while this ran.",
};
const BUSY_STATES = new Set(["starting", "running"]);
const AGAIN_WORDS = "Started with the options this download had; the tab's saved choices are unchanged.";
// Audio formats that keep every bit: a bit rate means nothing for them.
const LOSSLESS_AUDIO = new Set(["flac", "wav"]);
const FINAL_STATUSES = new Set(["finished", "cancelled", "error"]);

function readField(element) {
  return element.type === "checkbox" ? element.checked : element.value;
}

// Puts a saved value back only when it fits the control, so an old or
// hand-edited settings file cannot put a control into a state it cannot show.
function writeField(element, value) {
  if (element.type === "checkbox") {
    if (typeof value === "boolean") element.checked = value;
  } else if (element.tagName === "SELECT") {
    const text = typeof value === "number" ? String(value) : value;
    if ([...element.options].some((option) => option.value === text)) element.value = text;
  } else if (typeof value === "string") {
    element.value = value;
  }
}

export class TabController {
  #tab;
  #bridge;
  #log;
  #saveSetting;
  #onStateChange;
  #offerQueue;               // text -> offers to queue the addresses it holds
  #importList;               // () -> asks for a list file to queue
  #fields = new Map();       // option key -> control
  #saveTimers = new Map();   // option key -> pending save
  #state = "idle";
  #cancelRequested = false;
  #parts;
  #pendingProgress = null;   // the newest progress record not drawn yet
  // Each record holds the whole of where the job is, so one drawn every
  // TRICKLE_INTERVAL_MS is all the bar and its figures need.
  #progressDrawing = new PacedDraw(() => this.#drawProgress(), TRICKLE_INTERVAL_MS);
  #defaultSaveFolder = "";   // shown in the save folder field while it is empty
  #jobPlace = "";            // where the job is, as shown beside the bar
  #probe;                    // the look at the address (probe.js), or null
  #items;                    // a playlist's items to choose from (playlist-items.js), or null
  #look = null;              // the newest look's {answer, address}, or null
  #choices;                  // what to get from the source (choices.js), or null

  // `offerQueue(text)` is called for a paste of two addresses or more,
  // `importList()` by "Import a list…".
  constructor(tab, panel, { bridge, log, saveSetting, onStateChange, offerQueue, importList }) {
    this.panel = panel;
    this.#tab = tab;
    this.#bridge = bridge;
    this.#log = log;
    this.#saveSetting = saveSetting;
    this.#onStateChange = onStateChange;
    this.#offerQueue = offerQueue;
    this.#importList = importList;
    this.#removeUnusedOptions();
    this.#nameControls();
    this.#parts = this.#findParts();
    this.#parts.url.placeholder = tab.placeholder;
    this.#wire();
    const itemsBox = panel.querySelector("[data-role=playlist-items]");
    this.#items = itemsBox ? new PlaylistItems(itemsBox, { onChange: () => this.#updateDownloadButton() }) : null;
    const choicesBox = panel.querySelector("[data-role=choices]");
    this.#choices = choicesBox ? new Choices(tab, choicesBox, {
      saveSetting, toggle: panel.querySelector("[data-action=more-choices]"),
    }) : null;
    // The name a download would give, previewed for an address the look found something at.
    const fileName = attachFileName(tab, panel, { bridge, options: () => this.#downloadOptions() });
    this.#probe = attachProbe(tab, panel, {
      bridge, options: () => this.#fieldOptions(), onAnswer: (answer, address) => {
        this.#look = { answer, address };
        this.#items?.show(answer, address);
        this.#choices?.show(answer, address);
        this.#showOwnSubtitleFields();
        fileName?.lookedAt(answer ? address : null);
      },
    });
    // A list of items is of the address it was looked up for.
    this.#parts.url.addEventListener("input", () => {
      this.#updateDownloadButton();
      this.#choices?.setAddress(this.currentUrl());
    });
    this.#updateSubtitleLanguage();
    this.#updateAudioQuality();
    this.#setState("idle");
  }

  focusUrl() {
    this.#parts.url.focus();
  }

  // Whether a download of this tab is under way.
  get busy() {
    return BUSY_STATES.has(this.#state);
  }

  // Writes every field whose save still waits for the typing to pause: the
  // window may be about to close, or the tab to be left.
  flushSaves() {
    for (const key of [...this.#saveTimers.keys()]) this.#saveNow(key);
  }

  // The address in the field, as typed.
  currentUrl() {
    return this.#parts.url.value.trim();
  }

  // An address given from outside the field (a dropped link) replaces the
  // field's text, as if typed there.
  replaceUrl(address) {
    this.#parts.url.value = address;
    this.#parts.url.dispatchEvent(new Event("input", { bubbles: true }));
    this.#showMessage("");
    this.focusUrl();
  }

  // The options a download of this tab would take now, for the queue.
  currentOptions() {
    return this.#options();
  }

  // What the newest look found at the address in the field, or null.
  currentLook() {
    return this.#look && this.#look.address === this.currentUrl() ? this.#look.answer : null;
  }

  // Words for the line beside the buttons (what the queue refused).
  showMessage(words) {
    this.#showMessage(words);
  }

  restore(saved) {
    for (const [key, element] of this.#fields) {
      if (key in saved) writeField(element, saved[key]);
    }
    this.#fillCookieSource(saved);
    this.#choices?.restore(saved);
    this.#updateSubtitleLanguage();
    this.#updateAudioQuality();
  }

  // The program-wide save folder: the field shows it (and the download
  // uses it) while the tab has no folder of its own. What the user types or
  // browses for is the tab's own; a field left empty shows the default again.
  showDefaultSaveFolder(folder) {
    this.#defaultSaveFolder = typeof folder === "string" ? folder : "";
    this.#fillEmptySaveFolder();
  }

  // The program has gone: whatever ran here can no longer report its end.
  connectionLost() {
    if (BUSY_STATES.has(this.#state)) this.#setState("lost");
  }

  // The job's report, sent once right after its final status: the status
  // line takes its words, and the files it saved are listed. A report that
  // comes while a new job has already begun belongs to the old one.
  showReport(report) {
    if (this.busy || typeof report?.words !== "string") return;
    const state = stateOfOutcome(report.outcome);
    if (state && state !== this.#state) this.#setState(state);
    this.panel.dataset.outcome = String(report.outcome ?? "");
    this.#parts.signInNeeded.hidden = report.failure?.kind !== "sign_in_needed";
    showReportWords(this.#parts.status, report);
    showSavedFiles(this.#parts.files, report, this.#bridge, (words) => this.#reportFailure(words));
  }

  // "Download again": the earlier job's address and options go into the
  // form, the address is looked at afresh, and the download starts with
  // what the form then shows. The options are not saved: the tab's own
  // choices are what it starts with next time.
  startAgain(url, options) {
    if (this.busy) return false;
    this.#probe?.forget();
    this.#parts.url.value = url;
    this.#showMessage("");
    this.#restoreOptions(options);
    this.#choices?.showOptions(options, url);
    this.#choices?.setAddress(url);
    // The same items as before: sent with the download, and chosen in the
    // list once the address's items come.
    const items = this.#items && typeof options.playlist_items === "string" && options.playlist_items !== ""
      ? options.playlist_items : null;
    if (items) this.#items.restoreChoiceOnNextList(items);
    this.#probe?.lookNow();
    // The time range is of this video: sent again while the look is under way.
    const again = items ? { ...this.#options(), playlist_items: items } : this.#downloadOptions();
    if (options.time_range && typeof options.time_range === "object") again.time_range = options.time_range;
    this.#start(again);
    this.#showMessage(AGAIN_WORDS);
    return true;
  }

  // A text field the options leave out was empty when they were sent.
  // Shown only: a save still waiting for the typing to pause is written
  // first, so that it does not take the shown value for the tab's choice.
  #restoreOptions(options) {
    this.flushSaves();
    for (const [key, element] of this.#fields) {
      const value = key in options ? options[key] : (element.type === "text" ? "" : undefined);
      if (value === undefined) continue;
      const isDefaultFolder = key === "save_path" && value === this.#defaultSaveFolder;
      writeField(element, isDefaultFolder ? "" : value);
    }
    this.#fillEmptySaveFolder();
    this.#fillCookieSource(options);
    this.#updateSubtitleLanguage();
    this.#updateAudioQuality();
  }

  // Settings and downloads from before the cookie choice have only the
  // file: a file set means the file, none means none. True when it filled it.
  #fillCookieSource(values) {
    const source = this.#fields.get("cookie_source");
    if (!source) return false;
    if (!("cookie_source" in values)) {
      const file = values.cookie_file;
      source.value = typeof file === "string" && file.trim() !== "" ? "file" : "none";
    }
    this.#updateCookieChoice();
    return !("cookie_source" in values);
  }

  // "Sign in to a site…" beside the signed-in profile; the file field is
  // dimmed while another choice is made.
  #updateCookieChoice() {
    const source = this.#fields.get("cookie_source");
    if (!source) return;
    this.#fields.get("cookie_file").classList.toggle("unused", source.value !== "file");
    this.panel.querySelector(".input-row [data-action=open-sign-in]").hidden = source.value !== "signed_in";
  }

  // A file typed or browsed for is the choice.
  #chooseCookieFile() {
    const source = this.#fields.get("cookie_source");
    if (!source || source.value === "file" || this.#fields.get("cookie_file").value.trim() === "") return;
    source.value = "file";
    this.#saveNow("cookie_source");
    this.#updateCookieChoice();
  }

  // A record from the program: progress while the job runs, or its end.
  // A tool may report progress thousands of times a second, so only the
  // newest record's figures are drawn, at a pace (see paced-draw.js); where
  // the job is changes seldom and is shown at once, since a playlist item
  // may last less than a frame. A final status is shown at once, and a
  // progress record that came before it is dropped.
  showProgress(record) {
    if (FINAL_STATUSES.has(record.status)) {
      this.#pendingProgress = null;
      this.#finish(record.status);
    } else if (record.status === "downloading" && this.#acceptsProgress()) {
      this.#showJobPlace(jobPlaceWords(record));
      this.#pendingProgress = record;
      this.#progressDrawing.request();
    }
  }

  #removeUnusedOptions() {
    for (const row of this.panel.querySelectorAll("[data-option]")) {
      if (!this.#tab.options.includes(row.dataset.option)) row.remove();
    }
  }

  // Gives every control an id of its tab, and ties each label to it.
  #nameControls() {
    for (const element of this.panel.querySelectorAll("[data-key], [data-role=url]")) {
      const key = element.dataset.key ?? "url";
      element.id = `${this.#tab.id}-${key}`;
      if (element.dataset.key) this.#fields.set(key, element);
    }
    for (const label of this.panel.querySelectorAll("label[data-for]")) {
      label.htmlFor = `${this.#tab.id}-${label.dataset.for}`;
    }
    this.panel.querySelector(".progress-bar").setAttribute("aria-label", `${this.#tab.label} download progress`);
    const subtitles = this.panel.querySelector("label[data-for=subtitle_choice]");
    if (subtitles && this.#tab.subtitlesLabel) subtitles.textContent = this.#tab.subtitlesLabel;
  }

  #findParts() {
    const find = (selector) => this.panel.querySelector(selector);
    return {
      url: find("[data-role=url]"),
      download: find("[data-action=download]"),
      cancel: find("[data-action=cancel]"),
      message: find("[data-role=message]"),
      bar: find(".progress-bar"),
      fill: find("[data-role=bar-fill]"),
      percent: find("[data-role=percent]"),
      speed: find("[data-role=speed]"),
      eta: find("[data-role=eta]"),
      status: find("[data-role=status]"),
      item: find("[data-role=item]"),
      files: find("[data-role=files]"),
      signInNeeded: find("[data-role=sign-in-needed]"),
    };
  }

  #wire() {
    const on = (selector, handler) => {
      this.panel.querySelector(selector)?.addEventListener("click", handler);
    };
    on("[data-action=download]", () => this.#start());
    on("[data-action=cancel]", () => this.#cancel());
    on("[data-action=paste]", () => this.#paste());
    on("[data-action=import-list]", () => this.#importList());
    on("[data-action=browse-folder]", () => this.#browse("folder", "save_path"));
    on("[data-action=browse-file]", () => this.#browse("file", "cookie_file"));
    for (const button of this.panel.querySelectorAll("[data-action=open-sign-in]")) {
      button.addEventListener("click", () => document.dispatchEvent(new CustomEvent(OPEN_SIGN_IN_EVENT)));
    }
    on("[data-action=download-again]", () => this.#start());
    // A text of several addresses is offered for the queue rather than
    // pasted into the field, which keeps one line only.
    this.#parts.url.addEventListener("paste", (event) => {
      const text = event.clipboardData?.getData("text/plain") ?? "";
      if (!holdsManyAddresses(text)) return;
      event.preventDefault();
      this.#offerQueue(text);
    });
    this.#parts.url.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.isComposing) {
        event.preventDefault();
        this.#start();
      }
    });
    for (const [key, element] of this.#fields) {
      element.addEventListener("input", () => this.#scheduleSave(key));
      element.addEventListener("change", () => this.#saveNow(key));
      element.addEventListener("blur", () => {
        if (this.#saveTimers.has(key)) this.#saveNow(key);
      });
    }
    this.#fields.get("save_path")?.addEventListener("change", () => this.#fillEmptySaveFolder());
  }

  #fillEmptySaveFolder() {
    const field = this.#fields.get("save_path");
    if (field && field.value.trim() === "") field.value = this.#defaultSaveFolder;
  }

  #scheduleSave(key) {
    clearTimeout(this.#saveTimers.get(key));
    this.#saveTimers.set(key, setTimeout(() => this.#saveNow(key), SAVE_DELAY_MS));
    if (key === "subtitle_choice") this.#updateSubtitleLanguage();
    if (key === "audio_format") this.#updateAudioQuality();
    if (key === "cookie_source") this.#updateCookieChoice();
  }

  #saveNow(key) {
    clearTimeout(this.#saveTimers.get(key));
    this.#saveTimers.delete(key);
    this.#saveSetting(key, readField(this.#fields.get(key)));
    if (key === "cookie_file") this.#chooseCookieFile();
  }

  #updateSubtitleLanguage() {
    const choice = this.#fields.get("subtitle_choice");
    const language = this.#fields.get("subtitle_lang");
    if (choice && language) language.disabled = choice.value === "none";
  }

  #updateAudioQuality() {
    const format = this.#fields.get("audio_format");
    const quality = this.#fields.get("audio_quality");
    if (!format || !quality) return;
    quality.disabled = LOSSLESS_AUDIO.has(format.value);
    quality.title = quality.disabled ? "A lossless format keeps the full quality" : "";
  }

  // The options record for the program: the form's fields and the
  // choices away from their defaults (choices.js).
  #options() {
    const options = { ...this.#fieldOptions(), ...this.#choices?.options() };
    // The source's own list of subtitles is then the one subtitle choice.
    if (this.#choices?.offers("subtitle_languages")) {
      delete options.subtitle_choice;
      delete options.subtitle_lang;
    }
    return options;
  }

  // The tab's own subtitle fields (a choice and language codes typed) give
  // way to the list of the subtitles the source has, once the look has
  // found some: two subtitle choices side by side would contradict each
  // other.
  #showOwnSubtitleFields() {
    const hidden = Boolean(this.#choices?.offers("subtitle_languages"));
    for (const row of this.panel.querySelectorAll(".options > [data-option=subtitles]")) row.hidden = hidden;
  }

  // The form's fields. An empty text field is left out, so the program
  // applies its own default or, for the save folder, tells the user that
  // one is needed. The look at the address takes these alone.
  #fieldOptions() {
    const options = {};
    for (const [key, element] of this.#fields) {
      const value = readField(element);
      if (typeof value === "string") {
        if (value.trim() !== "") options[key] = value.trim();
      } else {
        options[key] = value;
      }
    }
    return options;
  }

  // The options record of a download: the form's, and the playlist's
  // chosen items when not all of them are chosen.
  #downloadOptions() {
    const options = this.#options();
    const chosen = this.#items?.chosenText(this.currentUrl());
    if (chosen) options.playlist_items = chosen;
    return options;
  }

  async #start(options = this.#downloadOptions()) {
    if (BUSY_STATES.has(this.#state)) return;
    if (this.#items?.noneChosenFor(this.currentUrl())) {
      this.#showMessage(NONE_CHOSEN_WORDS);
      return;
    }
    const url = this.#parts.url.value.trim();
    if (!url) {
      this.#showMessage("Enter the address to download from.");
      this.focusUrl();
      return;
    }
    const problem = this.#choices?.problem();
    if (problem) {
      this.#showMessage(problem);
      return;
    }
    const args = this.#tab.takesJobId ? [this.#tab.id, url, options] : [url, options];
    this.#cancelRequested = false;
    this.#showMessage("");
    this.#resetFigures();
    showSavedFiles(this.#parts.files, null);
    showReportWords(this.#parts.status, null);
    delete this.panel.dataset.outcome;
    this.#showJobPlace("");
    this.#setState("starting");
    try {
      if (!(await this.#readyToStart(url, options))) return;
      await this.#bridge.call(this.#tab.operation, ...args);
    } catch (error) {
      this.#reportFailure(`Could not start the download: ${error.message}`);
      if (this.#state === "starting") this.#setState("refused");
      return;
    }
    if (this.#state === "starting") this.#setState("running");
  }

  // Asks the program whether the download can start. A problem is told in
  // the tab's status; a missing save folder is made once the user agrees to
  // it. False when the download is not to start.
  async #readyToStart(url, options) {
    const check = await this.#bridge.call("check_download", this.#tab.id, url, options);
    let problem = check.problem;
    if (!problem && check.missing_folder
        && !window.confirm(`The folder ${check.missing_folder} does not exist. Create it?`)) {
      problem = `The folder ${check.missing_folder} does not exist, and was not created.`;
    }
    if (problem) {
      // Said once, in the status right under Download (no bar is shown for
      // a download that never started), and in the log.
      this.#showMessage("");
      this.#log.append(`[ERROR] ${this.#tab.label}: Could not start the download: ${problem}\n`, this.#tab.id);
      this.#setState("refused");
      this.#parts.status.textContent = problem;
      return false;
    }
    if (check.missing_folder) await this.#bridge.call("create_folder", check.missing_folder);
    return true;
  }

  async #cancel() {
    if (!BUSY_STATES.has(this.#state)) return;
    this.#cancelRequested = true;
    this.#parts.cancel.disabled = true;
    try {
      await this.#bridge.call("cancel_download", this.#tab.id);
    } catch (error) {
      this.#reportFailure(`Could not cancel the download: ${error.message}`);
      this.#parts.cancel.disabled = !BUSY_STATES.has(this.#state);
      return;
    }
    // The program sends "cancelled" before it answers. When it sent nothing,
    // no tool was running under this tab any more, so there is nothing left
    // to wait for.
    if (BUSY_STATES.has(this.#state)) this.#finish("cancelled");
  }

  async #paste() {
    try {
      const text = String((await this.#bridge.call("get_clipboard_text")) ?? "").trim();
      if (!text) {
        this.#showMessage("The clipboard holds no text.");
        return;
      }
      if (holdsManyAddresses(text)) {
        this.#offerQueue(text);
        return;
      }
      this.#parts.url.value = text;
      // As typing does: the address is looked at (probe.js).
      this.#parts.url.dispatchEvent(new Event("input"));
      this.#showMessage("");
      this.focusUrl();
    } catch (error) {
      this.#reportFailure(`Could not read the clipboard: ${error.message}`);
    }
  }

  async #browse(dialogType, key) {
    try {
      // The dialog opens where the field points (the host ignores what is no folder or file).
      const current = this.#fields.get(key).value.trim();
      const path = await this.#bridge.call("select_save_location", dialogType, current);
      if (typeof path !== "string" || path === "") return;   // the user cancelled
      this.#fields.get(key).value = path;
      this.#saveNow(key);
    } catch (error) {
      this.#reportFailure(`Could not open the dialog: ${error.message}`);
    }
  }

  #drawProgress() {
    const record = this.#pendingProgress;
    this.#pendingProgress = null;
    if (!record || !this.#acceptsProgress()) return;
    if (this.#state !== "running") this.#setState("running");
    this.#showFigures(record);
  }

  // After a final status only a new download brings progress back, so a
  // line the tool printed just before it was stopped cannot revive the tab.
  #acceptsProgress() {
    return this.#state === "idle" || BUSY_STATES.has(this.#state);
  }

  #finish(status) {
    this.#showJobPlace("");
    const state = status === "cancelled" && !this.#cancelRequested ? "stopped" : status;
    if (status === "finished") this.#showFigures({ percent: 100 });
    // Speed and time left belong to a running download only.
    writeFigure(this.#parts.speed, "");
    writeFigure(this.#parts.eta, "");
    this.#setState(state);
  }

  // "Phase 1: photos · Item 2 of 3" beside the bar; written only when it changes.
  #showJobPlace(words) {
    if (words === this.#jobPlace) return;
    this.#jobPlace = words;
    this.#parts.item.textContent = words;
  }

  #reportFailure(words) {
    this.#showMessage(words);
    this.#log.append(`[ERROR] ${this.#tab.label}: ${words}\n`, this.#tab.id);
  }

  #showMessage(words) {
    this.#parts.message.textContent = words;
  }

  #setState(state) {
    const focused = document.activeElement;
    this.#state = state;
    this.panel.dataset.state = state;
    const busy = BUSY_STATES.has(state);
    this.#updateDownloadButton();
    this.#parts.cancel.disabled = !busy;
    if (busy) this.#parts.signInNeeded.hidden = true;
    this.#parts.status.textContent = STATUS_WORDS[state];
    this.#keepFocus(focused);
    this.#onStateChange(state);
  }

  // Download and Cancel take turns: the focus goes from the one just
  // disabled (or hidden) to the other, else to the address, never to nowhere.
  #keepFocus(focused) {
    if (!this.panel.contains(focused) || canFocus(focused)) return;
    focusFirst(this.#parts.cancel, this.#parts.download, this.#parts.url);
  }

  // Download waits while a job runs, and while a playlist's list has
  // nothing chosen (its title and the list's note say why).
  #updateDownloadButton() {
    const noneChosen = this.#items?.noneChosenFor(this.currentUrl()) ?? false;
    this.#parts.download.disabled = BUSY_STATES.has(this.#state) || noneChosen;
    this.#parts.download.title = noneChosen ? NONE_CHOSEN_WORDS : "";
  }

  #resetFigures() {
    this.#pendingProgress = null;
    this.#showFigures({ percent: 0 });
    // Until the first progress record the bar shows only that work goes on
    // (gallery-dl never reports any).
    this.#parts.bar.classList.add("waiting");
    writeFigure(this.#parts.speed, "");
    writeFigure(this.#parts.eta, "");
  }

  // A record without a percentage tells only where the job is (a new
  // playlist item, a profile's next phase): the bar stays as it was.
  #showFigures(record) {
    const percent = progressPercent(record);
    if (percent !== null) {
      if (percent > 0) this.#parts.bar.classList.remove("waiting");
      // Scaled rather than sized: the compositor animates it without a layout.
      this.#parts.fill.style.transform = `scaleX(${percent / 100})`;
      this.#parts.bar.setAttribute("aria-valuenow", String(percent));
      writeFigure(this.#parts.percent, `${percent.toFixed(1)}%`);
    }
    const { speed, eta } = progressFigures(record);
    if (speed) writeFigure(this.#parts.speed, speed);
    if (eta) writeFigure(this.#parts.eta, eta);
  }
}

// The figures beside the bar change with every progress record: their one
// text node is rewritten in place, and only when the words differ, so a
// record makes no new node and leaves the rest of the tab as it was.
function writeFigure(element, words) {
  const node = element.firstChild;
  if (node?.nodeType === Node.TEXT_NODE && node === element.lastChild) {
    if (node.data !== words) node.data = words;
  } else if (words || node) {
    element.replaceChildren(document.createTextNode(words));
  }
}
