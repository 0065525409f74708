// Closing the window while downloads run. The browser's own leave-page
// question ("Leave app? Changes you made may not be saved.") is not what is
// at stake, and no page can put its words into it, so none is asked: the
// close goes ahead and the program does what closing does to the downloads
// (stops a tab's, pauses the queue's, which Resume in Downloads carries on
// from where they were at a later start, and records them all). The
// window's title says so whenever downloads run.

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

// Runs `beforeLeaving()` as the window closes (or reloads), asking nothing.
export function beforeClosing(beforeLeaving) {
  window.addEventListener("beforeunload", () => beforeLeaving());
}
