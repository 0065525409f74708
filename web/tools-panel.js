// The Tools panel and the tools' notice in the main window.
//
// The panel lists the four tools (version, age, where each came from, its
// last check) with Get, Update and Go back where they apply, the yt-dlp
// channel, the daily check and the warning about an old yt-dlp. The notice
// under the header says which tools are missing, offers "Get tools", and
// shows a fetch under way (a bar per tool, Cancel) and how it ended. Nothing
// is fetched unless the user clicks for it.
import { redrawKeepingFocus } from "./assistive.js";
import {
  TOOLS, ageWords, missingWords, originWords, progressFraction, progressWords,
} from "./tool-words.js";

// Settings group and keys of the panel's choices.
const SETTINGS_GROUP = "tools";
const CHANNEL_KEY = "ytdlp_channel";      // "stable" or "nightly"
const DAILY_CHECK_KEY = "daily_check";    // true: ask once a day for a newer yt-dlp
const NOTICE_CLOSED_KEY = "notice_closed_for"; // the missing tools ("ffmpeg,deno") when the notice was closed
const CHANNELS = ["stable", "nightly"];

const RESULT_STATES = new Set(["ok", "error", "cancelled"]);
const FINAL_STAGES = new Set(["done", "failed", "cancelled"]);

export class ToolsPanel {
  #bridge;
  #saveSetting;
  #logError;
  #onToolsChanged;
  #find = (id) => document.getElementById(id);
  #dialog;
  #openButton;
  #statuses = new Map();   // tool name -> its status from tools_status or a fetch's result
  #missing = [];
  #fetch = new Map();      // tool name -> its newest progress, for the fetch under way or the last one
  #running = false;        // a fetch runs: its Cancel shows and no other starts
  #dismissed = false;      // the user closed the notice; it comes back with the next thing to say, or the next start
  #closedFor = null;       // the missing tools the user closed the notice about; it stays closed while they are the same
  #interactive = false;

  // `saveSetting(group, key, value)`; `onToolsChanged()` after a tool changed.
  constructor({ bridge, saveSetting, logError, onToolsChanged }) {
    this.#bridge = bridge;
    this.#saveSetting = saveSetting;
    this.#logError = logError;
    this.#onToolsChanged = onToolsChanged;
    this.#dialog = this.#find("tools-dialog");
    this.#openButton = this.#find("tools-open");
    this.#wire();
    bridge.handle("tools_progress", (progress) => this.#showProgress(progress ?? {}));
    bridge.handle("tools_finished", (result) => this.#finished(result ?? {}));
  }

  // The panel's saved choices, from load_settings' "tools" group.
  restore(settings) {
    const channel = settings?.[CHANNEL_KEY];
    this.#find("tools-channel").value = CHANNELS.includes(channel) ? channel : "stable";
    this.#find("tools-daily-check").checked = settings?.[DAILY_CHECK_KEY] === true;
    const closedFor = settings?.[NOTICE_CLOSED_KEY];
    this.#closedFor = typeof closedFor === "string" ? closedFor : null;
  }

  // At start: the tools' status, and the daily check when the user asked for it.
  async start() {
    await this.refresh();
    // The notice is not a live region (it would be read again at every
    // change): what it says at start is read out once.
    if (!this.#find("tools-notice").hidden && this.#missing.length > 0) {
      this.#announce(`${missingWords(this.#missing)} Get tools fetches them.`);
    }
    if (this.#find("tools-daily-check").checked) await this.#check(true);
  }

  setInteractive(interactive) {
    this.#interactive = interactive;
    this.#openButton.disabled = !interactive;
    this.#renderNotice();
    this.#renderRows();
  }

  open() {
    if (!this.#dialog.open) this.#dialog.showModal();
    this.refresh();
  }

  // Asks the program for every tool's status (it runs each tool once).
  async refresh() {
    let status;
    try {
      status = await this.#bridge.call("tools_status");
    } catch (error) {
      this.#logError(`Could not ask the tools' status: ${error.message}`);
      return;
    }
    this.#showStatuses(Array.isArray(status?.tools) ? status.tools : []);
    this.#missing = Array.isArray(status?.missing) ? status.missing.filter((name) => typeof name === "string") : [];
    this.#showWarning("tools-warning", typeof status?.warning === "string" ? status.warning : "");
    this.#showWarning("tools-deno-warning", typeof status?.deno_warning === "string" ? status.deno_warning : "");
    this.#renderNotice();
  }

  #wire() {
    this.#openButton.addEventListener("click", () => this.open());
    this.#find("tools-close").addEventListener("click", () => this.#dialog.close());
    this.#find("tools-get").addEventListener("click", () => this.#get(this.#missing));
    this.#find("tools-cancel").addEventListener("click", () => this.#cancel());
    this.#find("tools-notice-close").addEventListener("click", () => {
      this.#dismissed = true;
      this.#closedFor = missingKey(this.#missing);
      this.#saveSetting(SETTINGS_GROUP, NOTICE_CLOSED_KEY, this.#closedFor);
      this.#renderNotice();
    });
    this.#find("tools-update-now").addEventListener("click", () => this.#get(["yt-dlp"]));
    this.#find("tools-update-deno").addEventListener("click", () => this.#get(["deno"]));
    this.#find("tools-check-now").addEventListener("click", () => this.#check(false));
    this.#find("tools-channel").addEventListener("change", (event) => {
      this.#saveSetting(SETTINGS_GROUP, CHANNEL_KEY, event.target.value);
    });
    this.#find("tools-daily-check").addEventListener("change", (event) => {
      this.#saveSetting(SETTINGS_GROUP, DAILY_CHECK_KEY, event.target.checked);
      if (event.target.checked) this.#check(true);
    });
    this.#find("tools-rows").addEventListener("click", (event) => {
      const button = event.target.closest("button[data-action]");
      if (!button) return;
      const tool = button.closest("tr").dataset.tool;
      if (button.dataset.action === "back") this.#goBack(tool);
      else this.#get([tool]);
    });
  }

  // Starts fetching `names`; their progress and the end come from the program.
  async #get(names) {
    if (this.#running || names.length === 0) return;
    this.#running = true;
    this.#dismissed = false;
    this.#fetch = new Map(names.map((name) => [name, { tool: name, stage: "waiting" }]));
    this.#showResult("", "");
    this.#renderNotice();
    this.#renderRows();
    try {
      await this.#bridge.call("get_tools", names);
    } catch (error) {
      this.#running = false;
      this.#fetch.clear();
      this.#showResult(`Could not start fetching the tools: ${error.message}`, "error");
      this.#announceInPanel(this.#find("tools-result").textContent, "error");
      this.#renderNotice();
      this.#renderRows();
    }
  }

  // The fetch ends at once and says so with tools_finished.
  async #cancel() {
    if (!this.#running) return;
    this.#find("tools-cancel").disabled = true;
    try {
      await this.#bridge.call("cancel_tools");
    } catch (error) {
      this.#find("tools-cancel").disabled = false;
      this.#showResult(`Could not cancel fetching the tools: ${error.message}`, "error");
    }
  }

  #showProgress(progress) {
    if (typeof progress.tool !== "string") return;
    this.#fetch.set(progress.tool, progress);
    if (!this.#running && !FINAL_STAGES.has(progress.stage)) {
      // A fetch this page did not start (it was reloaded, or another window
      // started it): shown all the same, with its Cancel.
      this.#running = true;
      this.#dismissed = false;
      this.#renderNotice();
      this.#renderRows();
    }
    this.#renderFetch();
    this.#renderRowProgress(progress.tool);
  }

  #finished(result) {
    this.#running = false;
    this.#find("tools-cancel").disabled = false;
    // The result says how each tool ended, once: the bars have done their work.
    this.#fetch.clear();
    this.#dismissed = false;
    const state = RESULT_STATES.has(result.state) ? result.state : "error";
    this.#showResult(String(result.words ?? ""), state);
    this.#announceInPanel(String(result.words ?? ""), state);
    if (Array.isArray(result.tools)) {
      this.#showStatuses(result.tools);
      this.#missing = result.tools.filter((status) => status?.present === false).map((status) => status.tool);
    }
    this.#renderNotice();
    this.#renderRows();
    this.refresh();
    this.#onToolsChanged();
  }

  async #goBack(tool) {
    this.#showMessage(`Putting the previous ${tool} back…`, "running");
    try {
      this.#showMessage(String(await this.#bridge.call("go_back_tool", tool)), "ok");
    } catch (error) {
      this.#showMessage(error.message, "error");
    }
    await this.refresh();
    this.#onToolsChanged();
  }

  // Asks the release host for a newer yt-dlp; `onlyIfDue`: only when the
  // last check is a day old. The words show in the panel and the notice.
  async #check(onlyIfDue) {
    if (!onlyIfDue) this.#showMessage("Asking for the latest yt-dlp…", "running");
    try {
      const words = await this.#bridge.call("check_tool_update", onlyIfDue);
      if (typeof words !== "string") {
        if (!onlyIfDue) this.#showMessage("", "");
        return;
      }
      this.#showMessage(words, "ok");
      if (!this.#running) {
        this.#dismissed = false;
        this.#showResult(words, "info");
        this.#renderNotice();
      }
    } catch (error) {
      // The program's words say what failed already.
      this.#showMessage(error.message, "error");
    }
    this.refresh();
  }

  #showStatuses(tools) {
    for (const status of tools) {
      if (typeof status?.tool === "string") this.#statuses.set(status.tool, status);
    }
    this.#renderRows();
  }

  #showWarning(id, words) {
    this.#find(id).hidden = words === "";
    this.#find(`${id}-words`).textContent = words;
  }

  #showResult(words, state) {
    const result = this.#find("tools-result");
    result.textContent = words;
    result.dataset.state = state;
  }

  // While the panel is open the page behind it is not read: its own status
  // line says how a Get or Update ended, and the notice, which shows the
  // same words, stays quiet so that they are not read again on closing.
  #announceInPanel(words, state) {
    const open = this.#dialog.open;
    this.#find("tools-result").setAttribute("aria-live", open ? "off" : "polite");
    if (!open) return;
    this.#showMessage("", "");
    requestAnimationFrame(() => this.#showMessage(words, state));
  }

  #announce(words) {
    document.getElementById("announcer").textContent = words;
  }

  #showMessage(words, state) {
    const message = this.#find("tools-message");
    message.textContent = words;
    message.dataset.state = state;
  }

  #renderNotice() {
    // Get tools gives way to Cancel while the fetch runs, and back.
    redrawKeepingFocus(() => this.#drawNotice(), () => ["tools-cancel", "tools-get", "tools-notice-close", "tools-open"]
      .map((id) => this.#find(id)));
  }

  #drawNotice() {
    const notice = this.#find("tools-notice");
    const missing = this.#running ? [] : this.#missing;
    const words = missingWords(missing);
    const resultWords = this.#find("tools-result").textContent;
    this.#find("tools-notice-words").textContent = this.#running ? "Fetching tools…" : words;
    this.#find("tools-notice-words").hidden = !this.#running && words === "";
    this.#find("tools-get").hidden = this.#running || words === "";
    this.#find("tools-get").disabled = !this.#interactive;
    this.#find("tools-cancel").hidden = !this.#running;
    this.#find("tools-notice-close").hidden = this.#running;
    this.#openButton.dataset.attention = String(!this.#find("tools-warning").hidden
      || !this.#find("tools-deno-warning").hidden || this.#missing.length > 0);
    const closedForThese = words !== "" && this.#closedFor === missingKey(missing);
    const newsOnly = this.#running || resultWords !== "" || this.#fetch.size > 0;
    notice.hidden = this.#dismissed || !(newsOnly || (words !== "" && !closedForThese));
    // A long result scrolls inside the notice, which stays short enough to
    // leave the form in view; it scrolls by keyboard too.
    const result = this.#find("tools-result");
    if (result.scrollHeight > result.clientHeight) result.tabIndex = 0;
    else result.removeAttribute("tabindex");
    this.#renderFetch();
  }

  // One line per tool of the fetch: its name, a bar, and its figures or words.
  #renderFetch() {
    const list = this.#find("tools-fetch");
    list.hidden = this.#fetch.size === 0;
    for (const [name, progress] of this.#fetch) {
      let item = list.querySelector(`li[data-tool="${CSS.escape(name)}"]`);
      if (!item) {
        item = document.createElement("li");
        item.dataset.tool = name;
        item.innerHTML = '<span class="tools-fetch-name"></span>'
          + '<div class="progress-bar" role="progressbar" aria-valuemin="0" aria-valuemax="100">'
          + '<div class="progress-fill"></div></div><span data-role="words" class="tools-fetch-words"></span>';
        item.querySelector(".tools-fetch-name").textContent = name;
        item.querySelector(".progress-bar").setAttribute("aria-label", `${name} download`);
        list.append(item);
      }
      drawProgress(item, progress);
    }
    for (const item of [...list.children]) {
      if (!this.#fetch.has(item.dataset.tool)) item.remove();
    }
  }

  // The rows are made anew; a row's button that had the focus hands it to
  // the same button of the new row, else to any of that row's, else to Close.
  #renderRows() {
    const body = this.#find("tools-rows");
    redrawKeepingFocus(() => {
      body.replaceChildren(...TOOLS.map(({ name }) => this.#row(name, this.#statuses.get(name))));
      for (const name of this.#fetch.keys()) this.#renderRowProgress(name);
    }, (focused) => {
      const row = body.querySelector(`tr[data-tool="${CSS.escape(focused.closest("tr")?.dataset.tool ?? "")}"]`);
      const same = row?.querySelector(`button[data-action="${CSS.escape(focused.dataset.action ?? "")}"]`);
      return [same, ...(row?.querySelectorAll("button") ?? []), this.#find("tools-close")];
    });
  }

  #row(name, status) {
    const row = document.createElement("tr");
    row.dataset.tool = name;
    const cell = (text, role) => {
      const element = document.createElement(role === "name" ? "th" : "td");
      if (role === "name") element.scope = "row";
      element.dataset.role = role;
      element.textContent = text;
      row.append(element);
      return element;
    };
    const present = status?.present === true;
    cell(name, "name");
    const version = present ? (status.version || "does not run") : "missing";
    cell(status ? version : "", "version");
    cell(present ? ageWords(status.age_days) : "", "age");
    cell(present ? originWords(status.origin) : "", "origin");
    const check = cell(typeof status?.last_check === "string" ? status.last_check : "", "check");
    check.dataset.ok = String(status?.last_check_ok !== false);
    const actions = cell("", "actions");
    const button = (action, label, title) => {
      const element = document.createElement("button");
      element.type = "button";
      element.className = "secondary small";
      element.dataset.action = action;
      element.textContent = label;
      element.title = title;
      element.disabled = !this.#interactive || this.#running;
      actions.append(element);
    };
    if (status && !present) button("get", "Get", `Fetch ${name} from its latest release`);
    if (present) button("update", "Update", `Replace ${name} with its latest release`);
    if (status?.can_go_back === true) button("back", "Go back", `Put the ${name} that was there before back`);
    return row;
  }

  // While a tool is fetched, its row's last check shows how far it is.
  #renderRowProgress(name) {
    const progress = this.#fetch.get(name);
    const cell = this.#find("tools-rows").querySelector(`tr[data-tool="${CSS.escape(name)}"] [data-role=check]`);
    if (!cell || !progress || !this.#running) return;
    cell.textContent = progressWords(progress);
    cell.dataset.ok = String(progress.stage !== "failed");
  }
}

// The missing tools as one text, the same whatever their order: "deno,ffmpeg".
function missingKey(missing) {
  return [...missing].sort().join(",");
}

function drawProgress(item, progress) {
  item.dataset.stage = String(progress.stage ?? "waiting");
  const fraction = progressFraction(progress);
  const bar = item.querySelector(".progress-bar");
  bar.classList.toggle("waiting", fraction === null && !FINAL_STAGES.has(progress.stage));
  item.querySelector(".progress-fill").style.transform = `scaleX(${fraction ?? 0})`;
  if (fraction === null) bar.removeAttribute("aria-valuenow");
  else bar.setAttribute("aria-valuenow", String(Math.round(fraction * 100)));
  item.querySelector("[data-role=words]").textContent = progressWords(progress);
}
