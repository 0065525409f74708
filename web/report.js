// A job's report (docs/bridge.md, job_report) in the window's words. Pure
// functions: the tab and the Downloads panel put them on the page.
import { counted, shortened } from "./format.js";

// A report's texts are shown up to this many characters; the whole is in
// the tooltip. Laying out long texts is what showing many rows costs.
export const SHOWN_TEXT = 240;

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
  return Object.hasOwn(OUTCOME_STATES, outcome) ? OUTCOME_STATES[outcome] : null;
}

// "Item 2 (My clip): HTTP Error 404: Not Found".
export function failedItemWords(failed) {
  const name = typeof failed?.title === "string" && failed.title ? failed.title
    : typeof failed?.address === "string" ? failed.address : "";
  const item = Number.isInteger(failed?.item) && failed.item > 0 ? `Item ${failed.item}` : "An item";
  const error = typeof failed?.error === "string" && failed.error ? failed.error : "failed";
  return `${item}${name ? ` (${shortened(name, SHOWN_TEXT)})` : ""}: ${shortened(error, SHOWN_TEXT)}`;
}

// The tool's own words behind a failure the report words for the user; ""
// when the report has none.
export function toolWords(report) {
  return report?.failure && typeof report.error === "string" && report.error
    ? `The download tool said: ${report.error}` : "";
}

// The notes on a tool the job missed or found old ("ffmpeg was not found,
// so ... Get ffmpeg from the Tools panel."), one sentence pair each; an
// empty list when the report has none or they are not texts.
export function adviceWords(report) {
  if (!Array.isArray(report?.advice)) return [];
  return report.advice
    .filter((note) => typeof note?.words === "string" && note.words)
    .map((note) => (typeof note.next_step === "string" && note.next_step ? `${note.words} ${note.next_step}` : note.words));
}

// The report's files, as a list whatever the report holds.
export function reportFiles(report) {
  return Array.isArray(report?.files) ? report.files : [];
}

// The report's failed items, as a list whatever the report holds.
export function reportFailedItems(report) {
  return Array.isArray(report?.failed_items) ? report.failed_items : [];
}

// How many files a report counts beyond the first `shown`.
export function filesBeyond(report, shown) {
  return Math.max(0, reportFiles(report).length - shown) + (Number(report?.files_not_listed) || 0);
}

// How many failed items a report counts beyond the first `shown`.
export function failedItemsBeyond(report, shown) {
  return Math.max(0, reportFailedItems(report).length - shown) + (Number(report?.failed_items_not_listed) || 0);
}

// "and 3 more files, listed in Downloads".
export function moreFilesWords(count) {
  return `and ${counted(count, "more file", "more files")}, listed in Downloads`;
}

// "and 3 more items that failed".
export function moreFailedItemsWords(count) {
  return `and ${counted(count, "more item", "more items")} that failed`;
}
