// Closing the window while downloads run. The page cannot put its own words
// into the browser's leave-page question (Chromium shows its generic
// "Leave site?" text with "Leave" and "Cancel" for every page, and shows
// nothing of the page's while it asks), so the window's title says, whenever
// downloads run, how many and that closing stops them: "Leave" closes and
// stops them, "Cancel" keeps the window and the downloads. The question is
// asked only while they run.

const TITLE = "Tessary Downloader";

export function runningWords(count) {
  return count === 1 ? "1 download is running" : `${count} downloads are running`;
}

function closingWords(count) {
  return `${runningWords(count)} — closing stops ${count === 1 ? "it" : "them"}`;
}

// Shows `count` running downloads in the window's title.
export function showRunningCount(count) {
  document.title = count > 0 ? `${TITLE} (${closingWords(count)})` : TITLE;
}

// Asks before the window closes (or reloads) while `countRunning()` is above
// zero; `beforeLeaving()` runs first either way.
export function guardClose(countRunning, beforeLeaving) {
  window.addEventListener("beforeunload", (event) => {
    beforeLeaving();
    const count = countRunning();
    if (count === 0) return;
    event.preventDefault();
    // Older Chromium asks only when a text is set; none shows it.
    event.returnValue = `${closingWords(count)}.`;
  });
}
