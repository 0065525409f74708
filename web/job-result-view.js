// What a tab shows of its job's report under the form: the report's words
// (the tool's own in the tooltip), the notes on missing or old tools, the
// items that failed, and the files saved with "Open" and "Show in folder".
import { fileAction } from "./file-actions.js";
import { actionName, fileName } from "./format.js";
import {
  adviceWords, failedItemWords, failedItemsBeyond, filesBeyond, moreFailedItemsWords, moreFilesWords, reportFailedItems,
  reportFiles, toolWords,
} from "./report.js";

// A job can save thousands of files; the tab names this many, the
// Downloads panel the rest.
const FILES_SHOWN_IN_TAB = 10;
// The failed items a tab lists under its status; the panel has the rest.
const FAILED_ITEMS_SHOWN_IN_TAB = 10;

function fileButton(words, label, onClick) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "secondary small";
  button.textContent = words;
  button.setAttribute("aria-label", label);
  button.addEventListener("click", onClick);
  return button;
}

// Fills `list` (a <ul>) with the files a report names, each with "Open" and
// "Show in folder" when the history holds the job; hides it when none.
export function showSavedFiles(list, report, bridge, onError) {
  list.replaceChildren();
  const files = reportFiles(report);
  const entry = typeof report?.entry === "string" ? report.entry : null;
  for (const [index, path] of files.slice(0, FILES_SHOWN_IN_TAB).entries()) {
    const item = document.createElement("li");
    const name = document.createElement("span");
    name.className = "file-name";
    name.textContent = fileName(path);
    name.title = String(path);
    item.append(name);
    if (entry !== null) {
      item.append(
        fileButton("Open", actionName("Open", name.textContent),
          () => fileAction(bridge, "open_download", entry, index, onError)),
        fileButton("Show in folder", actionName("Show in folder", name.textContent),
          () => fileAction(bridge, "show_download", entry, index, onError)),
      );
    }
    list.append(item);
  }
  const more = filesBeyond(report, FILES_SHOWN_IN_TAB);
  if (more > 0) {
    const item = document.createElement("li");
    item.className = "more-files";
    item.textContent = moreFilesWords(more);
    list.append(item);
  }
  list.hidden = list.childElementCount === 0;
}

// The list of `className` among those right under a tab's status, or null.
function listUnderStatus(status, className) {
  for (let element = status.nextElementSibling; element?.classList.contains("report-list");
    element = element.nextElementSibling) {
    if (element.classList.contains(className)) return element;
  }
  return null;
}

// Shows `lines` in the list of `className` under the status (made after
// `after`), or takes the list away when there are none.
function showListUnderStatus(status, className, label, lines, after) {
  let list = listUnderStatus(status, className);
  if (lines.length === 0) {
    list?.remove();
    return;
  }
  if (!list) {
    list = document.createElement("ul");
    list.className = `report-list ${className}`;
    list.setAttribute("aria-label", label);
    after.after(list);
  }
  list.replaceChildren(...lines.map((text) => {
    const line = document.createElement("li");
    line.textContent = text;
    return line;
  }));
}

// Shows a report's words in a tab's `status` element, the tool's own words
// in its tooltip, and under it the notes on missing or old tools (what to
// do about them), then the items that failed. A null report takes away
// what an earlier one added (a new job is starting).
export function showReportWords(status, report) {
  if (report && typeof report.words === "string") status.textContent = report.words;
  const tool = toolWords(report);
  if (tool) status.title = tool;
  else status.removeAttribute("title");

  showListUnderStatus(status, "report-advice", "What to do about the tools", adviceWords(report), status);
  const failed = reportFailedItems(report).slice(0, FAILED_ITEMS_SHOWN_IN_TAB).map(failedItemWords);
  const more = failedItemsBeyond(report, FAILED_ITEMS_SHOWN_IN_TAB);
  if (more > 0) failed.push(moreFailedItemsWords(more));
  showListUnderStatus(status, "failed-items", "Items that failed", failed,
    listUnderStatus(status, "report-advice") ?? status);
}
