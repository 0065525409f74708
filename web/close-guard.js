// Closing the window while downloads run. The page cannot put its own words
// into the browser's leave-page question (Chromium shows its generic
// "Leave site?" text for every page), so the number of running downloads
// stands in the window's title whenever there are any, where it is seen
// above that question, and the question is asked only while they run.

const TITLE = "Tessary Downloader";

export function runningWords(count) {
  return count === 1 ? "1 download is running" : `${count} downloads are running`;
}

// Shows `count` running downloads in the window's title.
export function showRunningCount(count) {
  document.title = count > 0 ? `${TITLE} (${runningWords(count)})` : TITLE;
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
    event.returnValue = `${runningWords(count)}. Close anyway?`;
  });
}
