// "Open" and "Show in folder" for a file of a job the history holds: the
// program finds the file by the entry and the file's place in its report,
// so no path from the page reaches the desktop.

// Sends `operation` (open_download or show_download) for file `index` of a
// history entry; the host's error words go to `onError`.
export async function fileAction(bridge, operation, entry, index, onError) {
  try {
    await bridge.call(operation, entry, index);
  } catch (error) {
    onError(error.message);
  }
}
