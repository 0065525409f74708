// A desktop notification when a download ends while the window is not in
// front, so that a long download need not be watched.

export function notifyDownloadEnd(bridge, title, words) {
  if (document.hasFocus()) return;
  bridge.call("notify_download", String(title), String(words)).catch((error) => {
    // No notification service: the tab's own status line says it all.
    console.warn("Could not show a notification:", error.message);
  });
}
