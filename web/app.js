// Tessary Downloader's window: one tab per kind of download, a shared log,
// and the connection to the program that does the work.
import { LIST_TOO_LARGE, MOST_LIST_BYTES, listText } from "./address-list.js";
import { announce, forgetNewsWhenDialogsToggle } from "./assistive.js";
import { Bridge } from "./bridge.js";
import { beforeClosing, showRunningCount } from "./close-guard.js";
import { DetailsPanel } from "./details-panel.js";
import { DownloadsPanel } from "./downloads-panel.js";
import { acceptDroppedAddresses } from "./drop.js";
import { shortened } from "./format.js";
import { LINK_SETTINGS, LinkIntake } from "./link-intake.js";
import { LogResizer } from "./log-resizer.js";
import { LogView } from "./log-view.js";
import { fillSignInControls } from "./sign-in-window.js";
import { notifyDownloadEnd } from "./notify.js";
import { OPEN_SIGN_IN_EVENT, SignInPanel } from "./sign-in-panel.js";
import { FOLLOWING_TABS, FollowDialog, SubscriptionsPanel } from "./subscriptions-panel.js";
import { QueueDialog } from "./queue-dialog.js";
import { SettingsPanel } from "./settings-panel.js";
import { QueueView } from "./queue-view.js";
import { queueFinishedWords } from "./queue-words.js";
import { TabController } from "./tab.js";
import { TABS, tabLabel } from "./tabs.js";
import { ToolsPanel } from "./tools-panel.js";
import { ToolUpdates } from "./updates.js";

// Settings group and key for what belongs to the window rather than a tab.
const WINDOW_SETTINGS = "window";
const ACTIVE_TAB_KEY = "active_tab";
const LOG_FILTER_KEY = "log_filter";     // "all", or "tab": only the tab in view
const LOG_HEIGHT_KEY = "log_height";     // CSS pixels, once the user set it
const LOG_OPEN_KEY = "log_open";         // the details open or closed, once the user chose
const LOG_DEBUG_KEY = "log_debug";       // whether the tools' "[debug]" lines show
// The save folder of every tab that has none of its own; the program finds it.
const DEFAULT_SAVE_PATH_KEY = "default_save_path";

const bridge = new Bridge();
const logNote = document.getElementById("log-note");
const log = new LogView(document.getElementById("log"), (trimmed) => {
  logNote.hidden = !trimmed;
  logNote.textContent = trimmed ? "Older lines are no longer shown." : "";
}, (job) => logName(job));
const controllers = new Map();
const tabButtons = new Map();
const panelsElement = document.getElementById("panels");
const updates = new ToolUpdates(bridge, {
  button: document.getElementById("update-tools"),
  cancelButton: document.getElementById("update-cancel"),
  message: document.getElementById("update-message"),
  versions: document.getElementById("tool-versions"),
  logError: (text) => logError(text),
});
const toolsPanel = new ToolsPanel({
  bridge,
  saveSetting: (group, key, value) => saveSetting(group, key, value),
  logError: (text) => logError(text),
  // The header's versions are those of "Update tools"; a fetch may change them.
  onToolsChanged: () => updates.showVersions(),
});
let signInControls = null;  // filled by wireSignIn
const signInPanel = new SignInPanel({
  bridge, logError: (text) => logError(text), onSignedOut: () => signInControls?.clearStatus(),
});
const subscriptionsPanel = new SubscriptionsPanel({
  bridge,
  tabChoices: (kind) => (controllers.has(kind)
    ? { label: tabLabel(kind), options: controllers.get(kind).currentOptions() } : null),
});
const followDialog = new FollowDialog({ bridge });
const settingsPanel = new SettingsPanel({ bridge, logError: (text) => logError(text) });
const logFilter = document.getElementById("log-filter");
const logDebug = document.getElementById("log-debug");
let currentTabId = null;

// The words that mark a job's lines in the log: its tab's label, and for a
// job of the queue the entry's title (or the last part of its address) as
// well ("Video (Trailer)"). A queue's job id is its kind and a number
// ("video#17").
const LOG_NAME_LENGTH = 40;
function logName(job) {
  const label = tabLabel(job.split("#")[0]) ?? job;
  const queued = queueView?.titleOfJob(job);
  return queued ? `${label} (${shortened(queued, LOG_NAME_LENGTH)})` : label;
}

function logError(text) {
  log.append(`[ERROR] ${text}\n`);
}

function setConnection(state, words) {
  const element = document.getElementById("connection");
  element.dataset.state = state;
  element.textContent = words;
}

function showBanner(words) {
  const banner = document.getElementById("banner");
  banner.textContent = words;
  banner.hidden = false;
}

// Controls stay inert until the settings are in, and again once the program
// is gone, so nothing is typed or clicked that cannot take effect.
function setInteractive(interactive) {
  panelsElement.inert = !interactive;
  updates.setInteractive(interactive);
  toolsPanel.setInteractive(interactive);
  signInPanel.setInteractive(interactive);
  subscriptionsPanel.setInteractive(interactive);
  settingsPanel.setInteractive(interactive);
  document.getElementById("downloads-open").disabled = !interactive;
  document.body.classList.toggle("offline", !interactive);
}

function saveSetting(group, key, value) {
  bridge.call("save_setting", group, key, value).catch((error) => {
    logError(`Could not save the setting "${key}": ${error.message}`);
  });
}

function buildTabs() {
  const tabList = document.getElementById("tabs");
  const template = document.getElementById("panel-template");
  for (const tab of TABS) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "tab";
    button.id = `tab-${tab.id}`;
    button.setAttribute("role", "tab");
    button.setAttribute("aria-controls", `panel-${tab.id}`);
    button.dataset.tab = tab.id;
    button.textContent = tab.label;
    button.addEventListener("click", () => selectTab(tab.id, true));
    tabList.append(button);
    tabButtons.set(tab.id, button);

    const panel = template.content.firstElementChild.cloneNode(true);
    panel.id = `panel-${tab.id}`;
    panel.setAttribute("aria-labelledby", button.id);
    panelsElement.append(panel);
    const controller = new TabController(tab, panel, {
      bridge,
      log,
      saveSetting: (key, value) => saveSetting(tab.id, key, value),
      onStateChange: (state) => {
        button.dataset.state = state;
        showRunningCount(runningCount());
      },
      offerQueue: (text) => offerQueue(tab.id, text),
      importList: () => chooseList(tab.id),
    });
    controllers.set(tab.id, controller);
    wireFollow(tab, panel, controller);
    announceStatus(tab, panel);
  }
  tabList.addEventListener("keydown", onTabKey);
}

// "Follow…" beside Download, in the tabs whose sources can be followed.
function wireFollow(tab, panel, controller) {
  const button = panel.querySelector("[data-action=follow]");
  if (!FOLLOWING_TABS.has(tab.id)) {
    button.remove();
    return;
  }
  button.addEventListener("click", () => {
    const url = controller.currentUrl();
    if (!url) {
      controller.showMessage("Put the address of a channel, a playlist, a feed, a gallery or a profile in the field first.");
      return;
    }
    followDialog.offer({
      kind: tab.id,
      label: tab.label,
      url,
      options: controller.currentOptions(),
      look: controller.currentLook(),
      onFollowed: (followed) => {
        controller.showMessage(`Following ${followed?.name ?? url}: its first check has begun (Following, in the header).`);
      },
    });
  });
}

// Each tab's status line is read out through the window's one live region
// once it has settled, so that a sentence is heard once: a final status and
// the report's words that follow it make one announcement ("Saved
// c1.mp4", rather than "Finished." first), and words the same as the ones
// last read out for the tab are not read again. A tab out of view is named
// ("Video: Saved c1.mp4").
const STATUS_SETTLE_MS = 300;
function announceStatus(tab, panel) {
  const status = panel.querySelector("[data-role=status]");
  let announced = status.textContent;
  let timer = null;
  new MutationObserver(() => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const words = status.textContent;
      if (words === announced) return;
      announced = words;
      announce(panel.hidden ? `${tab.label}: ${words}` : words);
    }, STATUS_SETTLE_MS);
  }).observe(status, { childList: true, characterData: true, subtree: true });
}

// The downloads running now: a tab's own, and the queue's entries. The Images
// and Profile tabs show a queue entry's job under their own id as theirs;
// it is counted once, as the queue's.
function runningCount() {
  const tabs = [...controllers.entries()]
    .filter(([tabId, controller]) => controller.busy && !queueView?.runsJob(tabId)).length;
  return { tabs, queue: queueView?.running ?? 0 };
}

function flushAllSaves() {
  for (const controller of controllers.values()) controller.flushSaves();
}

function showLogFilter() {
  log.showOnly(logFilter.value === "tab" ? currentTabId : null);
}

function selectTab(id, save) {
  if (!controllers.has(id)) return;
  flushAllSaves();
  currentTabId = id;
  showLogFilter();
  for (const [tabId, button] of tabButtons) {
    const selected = tabId === id;
    button.setAttribute("aria-selected", String(selected));
    button.tabIndex = selected ? 0 : -1;
    controllers.get(tabId).panel.hidden = !selected;
  }
  if (save) saveSetting(WINDOW_SETTINGS, ACTIVE_TAB_KEY, id);
}

// Left and right arrows move between tabs, Home and End to the first and
// the last, as in any tab strip.
function onTabKey(event) {
  const ids = TABS.map((t) => t.id);
  const current = ids.indexOf(document.activeElement?.dataset.tab);
  if (current < 0) return;
  const index = {
    ArrowLeft: current - 1 + ids.length,
    ArrowRight: current + 1,
    Home: 0,
    End: ids.length - 1,
  }[event.key];
  if (index === undefined) return;
  const next = ids[index % ids.length];
  selectTab(next, true);
  tabButtons.get(next).focus();
  event.preventDefault();
}

// The Downloads panel with the queue on top, and each job's report to its
// tab, the panel and a notice. A job of the queue has an id of its own
// ("video#17"), or the id of the Images or Profile tab, which show it as
// any job of theirs; the queue gives one notice when it has run dry, none
// for each of its jobs.
let downloadsPanel = null;
let queueView = null;
const labels = Object.fromEntries(TABS.map((tab) => [tab.id, tab.label]));

function wireDownloads() {
  downloadsPanel = new DownloadsPanel({
    bridge,
    labels,
    isBusy: (tabId) => controllers.get(tabId)?.busy ?? false,
    downloadAgain,
  });
  queueView = new QueueView({
    bridge,
    labels,
    onMoved: (ended, gone) => downloadsPanel.queueMoved(ended, gone),
    onCounts: () => showRunningCount(runningCount()),
  });
  document.getElementById("downloads-open").addEventListener("click", () => downloadsPanel.open());
  bridge.handle("job_report", (job, report) => {
    const controller = controllers.get(job);
    const ofQueue = queueView.reported(job, report?.entry);
    controller?.showReport(report ?? {});
    downloadsPanel.historyChanged(report);
    // The panel in front hides the tabs: a queue entry's end is read out
    // there (a pause ends its job as "cancelled": its row says so).
    if (ofQueue && downloadsPanel.isOpen && report?.outcome !== "cancelled" && typeof report?.words === "string") {
      announce(`${report.title || `${tabLabel(job.split("#")[0])} download`}: ${report.words}`);
    }
    // A download the user cancelled needs no notice.
    if (controller && !ofQueue && report?.outcome !== "cancelled" && typeof report?.words === "string") {
      notifyDownloadEnd(bridge, report.title || `${tabLabel(job)} download`, report.words);
    }
  });
  bridge.handle("queue_changed", (summary, entries) => queueView.changed(summary, entries));
  bridge.handle("queue_finished", (result) => {
    announce(`Downloads finished: ${queueFinishedWords(result)}`);
    notifyDownloadEnd(bridge, "Downloads finished", queueFinishedWords(result));
  });
}

// Many addresses at once, pasted, dropped or read from a list: offered for
// the queue with the tab's options as they are now.
let queueDialog = null;

function offerQueue(tabId, text) {
  const controller = controllers.get(tabId);
  if (!controller || panelsElement.inert) return;
  queueDialog.offer({
    kind: tabId,
    label: tabLabel(tabId),
    text,
    options: controller.currentOptions(),
    known: queueView.addresses(),
  }).then((offered) => {
    if (!offered) controller.showMessage("The list holds no web addresses (http:// or https://).");
  });
}

// "Import a list…": the file the user picks is read here, in the page, and
// its addresses offered as a paste of them would be.
let listTabId = null;

function chooseList(tabId) {
  listTabId = tabId;
  const input = document.getElementById("list-file");
  input.value = "";
  input.click();
}

function wireListFile() {
  queueDialog = new QueueDialog({ bridge });
  const input = document.getElementById("list-file");
  input.addEventListener("change", () => {
    const file = input.files?.[0];
    const tabId = listTabId;
    if (!file || !controllers.has(tabId)) return;
    const failed = (words) => controllers.get(tabId).showMessage(`Could not import the list: ${words}`);
    if (file.size > MOST_LIST_BYTES) return failed(LIST_TOO_LARGE);
    const reader = new FileReader();
    reader.addEventListener("load", () => {
      let text;
      try {
        text = listText(reader.result);
      } catch (error) {
        return failed(error.message);
      }
      offerQueue(tabId, text);
    });
    reader.addEventListener("error", () => failed(reader.error?.message ?? "The file could not be read."));
    reader.readAsArrayBuffer(file);
  });
}

// Starts an entry of the history again in its own tab; the words to show
// when that cannot be done now.
function downloadAgain(entry) {
  const controller = controllers.get(entry.tab);
  const label = tabLabel(entry.tab);
  if (!controller) return "This download was made by a tab this version does not have.";
  if (typeof entry.address !== "string" || entry.address === "") return "This download has no address to start again.";
  if (controller.busy) return `The ${label} tab is busy with a download. Wait for it to end or cancel it first.`;
  selectTab(entry.tab, true);
  const options = entry.options && typeof entry.options === "object" ? entry.options : {};
  controller.startAgain(entry.address, options);
  return null;
}

// The sign-in window's controls at the top of the Sign-in panel; the address
// field starts with the address of the tab in view. When a sign-in ends,
// the panel shows the profile's sites anew.
function wireSignIn() {
  const signIn = signInControls = fillSignInControls(document.getElementById("sign-in-controls"), {
    bridge,
    currentAddress: () => controllers.get(currentTabId)?.currentUrl() ?? "",
    onFinished: () => signInPanel.refresh(),
  });
  document.getElementById("sign-in-open").addEventListener("click", () => signIn.prefill());
  document.addEventListener(OPEN_SIGN_IN_EVENT, () => signIn.prefill());
  bridge.handle("sign_in_finished", (result) => signIn.finished(result ?? {}));
}

function registerProgramCalls() {
  bridge.handle("handle_log", (text, job) => log.append(String(text), job));
  wireSignIn();
  bridge.handle("update_progress", (jobId, record) => {
    controllers.get(jobId)?.showProgress(record ?? {});
    queueView.progress(jobId, record);
  });
  bridge.onClosed(() => {
    setConnection("closed", "Disconnected");
    setInteractive(false);
    for (const controller of controllers.values()) controller.connectionLost();
    queueView.connectionLost();
    showBanner("The connection to Tessary Downloader was lost, so this window can no longer "
      + "start or cancel downloads. Close it and start the program again.");
  });
}

function wireWindowButtons() {
  document.getElementById("log-clear").addEventListener("click", () => log.clear());
  logFilter.addEventListener("change", () => {
    showLogFilter();
    saveSetting(WINDOW_SETTINGS, LOG_FILTER_KEY, logFilter.value);
  });
  document.getElementById("log-copy").addEventListener("click", copyLog);
  logDebug.addEventListener("change", () => {
    log.showDebugLines(logDebug.checked);
    saveSetting(WINDOW_SETTINGS, LOG_DEBUG_KEY, logDebug.checked);
  });
}

async function copyLog() {
  const button = document.getElementById("log-copy");
  try {
    await navigator.clipboard.writeText(log.text());
    button.textContent = "Copied";
  } catch (error) {
    logError(`Could not copy the log: ${error.message}`);
    return;
  }
  setTimeout(() => { button.textContent = "Copy"; }, 1500);
}

async function restoreSettings() {
  let settings = {};
  try {
    settings = (await bridge.call("load_settings")) ?? {};
  } catch (error) {
    logError(`Could not load your saved settings: ${error.message}`);
  }
  const windowSettings = settings[WINDOW_SETTINGS] ?? {};
  toolsPanel.restore(settings.tools ?? {});
  links.restore(settings[LINK_SETTINGS] ?? {}, document.getElementById("link-choices"));
  const defaultSavePath = windowSettings[DEFAULT_SAVE_PATH_KEY];
  for (const [id, controller] of controllers) {
    controller.restore(settings[id] ?? {});
    controller.showDefaultSaveFolder(defaultSavePath);
  }
  if (["all", "tab"].includes(windowSettings[LOG_FILTER_KEY])) logFilter.value = windowSettings[LOG_FILTER_KEY];
  logResizer.restore(windowSettings[LOG_HEIGHT_KEY]);
  details.restore(windowSettings[LOG_OPEN_KEY]);
  if (typeof windowSettings[LOG_DEBUG_KEY] === "boolean") logDebug.checked = windowSettings[LOG_DEBUG_KEY];
  log.showDebugLines(logDebug.checked);
  const saved = windowSettings[ACTIVE_TAB_KEY];
  selectTab(controllers.has(saved) ? saved : TABS[0].id, false);
}

const logResizer = new LogResizer({
  handle: document.getElementById("log-resizer"),
  log: document.getElementById("log"),
  details: document.getElementById("details"),
  onChange: (height) => saveSetting(WINDOW_SETTINGS, LOG_HEIGHT_KEY, height),
});
const details = new DetailsPanel({
  section: document.getElementById("details"),
  toggle: document.getElementById("details-toggle"),
  onChoice: (open) => saveSetting(WINDOW_SETTINGS, LOG_OPEN_KEY, open),
  onOpen: () => logResizer.fit(),
});

// Nothing typed is lost: a save still waiting for the typing to pause is
// written as soon as the window may be going away.
function wireWindowLifetime() {
  beforeClosing(flushAllSaves);
  window.addEventListener("pagehide", flushAllSaves);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") flushAllSaves();
  });
  acceptDroppedAddresses((address) => {
    if (!panelsElement.inert && !queueDialog.isOpen) controllers.get(currentTabId)?.replaceUrl(address);
  }, (text) => offerQueue(currentTabId, text));
}

// Links from the browser and the command line (link-intake.js).
const links = new LinkIntake(bridge, {
  showAddress: (kind, address) => {
    selectTab(kind, true);
    controllers.get(kind)?.replaceUrl(address);
  },
  offerList: (kind, text) => {
    selectTab(kind, true);
    offerQueue(kind, text);
  },
  queueNow: (kind, addresses) => queueLinks(kind, addresses),
  showRefusal: (words) => {
    controllers.get(currentTabId)?.showMessage(words);
    logError(words);
  },
  saveSetting: (key, value) => saveSetting(LINK_SETTINGS, key, value),
});

// Links queued as they come, for those who chose so, with the tab's options.
async function queueLinks(kind, addresses) {
  const controller = controllers.get(kind);
  if (!controller) return;
  try {
    const { added, refused } = await bridge.call("enqueue_many", kind, addresses, controller.currentOptions());
    const words = refused.length ? ` ${refused.length} not queued: ${refused[0].error}` : "";
    controller.showMessage(`Queued ${added.length} from the browser.${words}`);
  } catch (error) {
    controller.showMessage(`Could not queue the link: ${error.message}`);
  }
}

async function start() {
  buildTabs();
  forgetNewsWhenDialogsToggle();
  selectTab(TABS[0].id, false);
  setInteractive(false);
  registerProgramCalls();
  wireWindowButtons();
  wireDownloads();
  wireListFile();
  wireWindowLifetime();

  const token = new URLSearchParams(location.search).get("token");
  if (!token) {
    setConnection("closed", "Not connected");
    showBanner("This page only works inside the Tessary Downloader window.");
    return;
  }
  try {
    await bridge.connect(`ws://${location.host}/bridge?token=${encodeURIComponent(token)}`);
  } catch (error) {
    setConnection("closed", "Not connected");
    showBanner(`${error.message} Close this window and start Tessary Downloader again.`);
    return;
  }
  setConnection("open", "Connected");
  await restoreSettings();
  setInteractive(true);
  queueView.load();
  updates.showVersions();
  toolsPanel.start();
  controllers.get(document.querySelector(".tab[aria-selected=true]").dataset.tab).focusUrl();
  links.ready();
}

start();
