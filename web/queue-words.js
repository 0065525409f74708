// The download queue in words, and what each entry's row offers (the
// program's queue is described in docs/bridge.md). Pure functions: no
// page, no program.
import { MOST_ADDRESSES } from "./address-list.js";
import { counted } from "./format.js";

// "3 running, 12 queued, 1 paused"; a part that is zero is left out, so an
// empty queue gives "".
export function queueCountWords(summary) {
  return [
    [summary?.running, "running"],
    [summary?.queued, "queued"],
    [summary?.paused, "paused"],
  ].filter(([count]) => isCount(count)).map(([count, words]) => `${count} ${words}`).join(", ");
}

// The notice when the queue has run dry: "14 saved, 1 failed". The saved
// part is always there; the others only when not zero.
export function queueFinishedWords(result) {
  const saved = isCount(result?.saved) ? result.saved : 0;
  return [
    `${saved} saved`,
    isCount(result?.failed) ? `${result.failed} failed` : "",
    isCount(result?.cancelled) ? `${result.cancelled} cancelled` : "",
  ].filter(Boolean).join(", ");
}

// What a queue entry's status line says.
const STATUS_WORDS = {
  queued: "Queued",
  paused: "Paused",
  running: "Downloading…",
  finished: "Finished",
  cancelled: "Cancelled",
  error: "Failed",
  stopped: "Stopped",
  interrupted: "Not finished",
};

export function queueStatusWords(status) {
  return STATUS_WORDS[status] ?? "Unknown";
}

// An entry's status line: its status, and for one the program's end paused
// (closed or killed while it ran), why it waits.
export function queueEntryStatusWords(entry) {
  if (entry?.status === "paused" && entry.paused_at_exit === true) return "Paused when the program closed";
  return queueStatusWords(entry?.status);
}

// What Retry and Download again each do, for an ended queue entry that
// offers both.
export const RETRY_DESCRIPTION = "Put this download back at the end of the queue: it waits its turn with the "
  + "options it had, in this same row.";
export const RETRY_AND_AGAIN_WORDS = "Retry puts it back in the queue; Download again starts it now in its tab.";
export const AGAIN_DESCRIPTION = "Start this download now in its tab, as a new download beside this one, "
  + "whatever the queue is doing.";

// The buttons a queue entry's row has, by its status, in the order shown.
// Moving (one place, or to either end) is only for what still waits its turn.
const ACTIONS = {
  queued: ["pause", "top", "up", "down", "bottom", "remove"],
  paused: ["resume", "top", "up", "down", "bottom", "remove"],
  running: ["pause", "remove"],
};
const RETRIABLE = new Set(["error", "cancelled", "stopped", "interrupted"]);

export function queueActions(status) {
  if (ACTIONS[status]) return ACTIONS[status];
  return RETRIABLE.has(status) ? ["retry", "remove"] : ["remove"];
}

// Whether an entry is still the queue's (waits, runs or is paused); one that
// ended is an ordinary row of the history.
export function isInQueue(entry) {
  return ["queued", "paused", "running"].includes(entry?.status);
}

// Running entries first, then the others by their place in the queue.
function runOrder(a, b) {
  const runningFirst = Number(b.status === "running") - Number(a.status === "running");
  return runningFirst || (Number(a.order) || 0) - (Number(b.order) || 0);
}

// The first `count` of `entries` in run order (running first, then by
// "order"), sorted. One pass that keeps the best so far: the queue view
// asks for its first rows on every change, and a queue of thousands comes
// mostly in order already, so nearly every entry is turned away by one
// comparison with the last kept.
export function firstInRunOrder(entries, count) {
  const kept = [];
  if (count <= 0) return kept;
  for (const entry of entries) {
    if (kept.length >= count && runOrder(entry, kept.at(-1)) >= 0) continue;
    let low = 0;
    let high = kept.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (runOrder(kept[middle], entry) <= 0) low = middle + 1;
      else high = middle;
    }
    kept.splice(low, 0, entry);
    if (kept.length > count) kept.pop();
  }
  return kept;
}

// The words after asking to queue addresses: how many went in, how many
// the bound left out, and each address the program refused with its reason
// (at most `listed` of them named; the rest counted).
export function enqueueResultWords(result, { notTaken = 0, listed = 5 } = {}) {
  const added = Array.isArray(result?.added) ? result.added.length : 0;
  const refused = Array.isArray(result?.refused) ? result.refused : [];
  const lines = [`${counted(added, "download", "downloads")} queued.`];
  if (notTaken > 0) lines.push(tooManyWords(notTaken));
  if (refused.length > 0) {
    lines.push(`${counted(refused.length, "address was", "addresses were")} not queued:`);
    for (const { url, error } of refused.slice(0, listed)) lines.push(`${String(url)}: ${String(error)}`);
    if (refused.length > listed) lines.push(`and ${refused.length - listed} more.`);
  }
  return lines.join("\n");
}

// Said when a text holds more addresses than are taken at once.
export function tooManyWords(notTaken) {
  return `Only the first ${MOST_ADDRESSES.toLocaleString("en-US")} addresses are taken at once; the other ${notTaken} were left out.`;
}

function isCount(value) {
  return Number.isInteger(value) && value > 0;
}
