// Closing the window while downloads run. The page cannot put its own words
// into the browser's leave-page question (Chromium shows its generic
// "Leave site?" text with "Leave" and "Cancel" for every page, and shows
// nothing of the page's while it asks), so the window's title says, whenever
// downloads run, how many and what closing does to them: "Leave" closes,
// stops a tab's downloads and pauses the queue's (which Resume carries on
// from where they were at a later start), "Cancel" keeps the window and the
// downloads. The question is asked only while they run.

const TITLE = "Tessary Downloader";
const RESUME_WORDS = "Resume in Downloads carries on next time";

export function runningWords(count) {
  return count === 1 ? "1 download is running" : `${count} downloads are running`;
}

// `running` is { tabs, queue }: downloads a tab started, and queue entries
// that run.
export function closingWords({ tabs, queue }) {
  const all = runningWords(tabs + queue);
  const them = tabs + queue === 1 ? "it" : "them";
  if (queue === 0) return `${all} — closing stops ${them}`;
  if (tabs === 0) return `${all} — closing pauses ${them}; ${RESUME_WORDS}`;
  return `${all} — closing stops ${tabs} and pauses ${queue} of the queue; ${RESUME_WORDS}`;
}

function anyRunning({ tabs, queue }) {
  return tabs + queue > 0;
}

// Shows the running downloads ({ tabs, queue }) in the window's title.
export function showRunningCount(running) {
  document.title = anyRunning(running) ? `${TITLE} (${closingWords(running)})` : TITLE;
}

// Asks before the window closes (or reloads) while `countRunning()` gives
// any running download; `beforeLeaving()` runs first either way.
export function guardClose(countRunning, beforeLeaving) {
  window.addEventListener("beforeunload", (event) => {
    beforeLeaving();
    const running = countRunning();
    if (!anyRunning(running)) return;
    event.preventDefault();
    // Older Chromium asks only when a text is set; none shows it.
    event.returnValue = `${closingWords(running)}.`;
  });
}
