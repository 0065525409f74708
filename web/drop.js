// Links dragged onto the window. A link dropped anywhere goes into the
// address field of the tab in view, replacing what was there; a text or
// list of links holding two addresses or more is offered for the queue;
// anything else dropped (a file, plain words) does nothing. Either way the window never
// opens what was dropped: left to itself, the browser would navigate away
// from the program's page to it.

import { holdsManyAddresses } from "./address-list.js";

// The text of a drop that carries two addresses or more (every link of a
// link list, else the plain text), or null.
export function droppedAddressList(dataTransfer) {
  const links = (dataTransfer.getData("text/uri-list") || "")
    .split(/\r?\n/).filter((line) => !line.trim().startsWith("#")).join("\n");
  if (holdsManyAddresses(links)) return links;
  const text = dataTransfer.getData("text/plain") || "";
  return holdsManyAddresses(text) ? text : null;
}

// The http(s) address a drop carries, or null: the first address of a
// dragged link, else the dragged text when it is one address and nothing
// more.
export function droppedAddress(dataTransfer) {
  const uriList = (dataTransfer.getData("text/uri-list") || "")
    .split(/\r?\n/).map((line) => line.trim()).filter((line) => line && !line.startsWith("#"));
  const candidate = uriList[0] ?? (dataTransfer.getData("text/plain") || "").trim();
  return isWebAddress(candidate) ? candidate : null;
}

function isWebAddress(text) {
  if (!text || /\s/.test(text)) return false;
  try {
    const { protocol } = new URL(text);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

// Takes every drag and drop on the window; `onAddress(address)` gets the
// address of each drop that carries one, `onAddressList(text)` the text of
// each that carries several.
export function acceptDroppedAddresses(onAddress, onAddressList) {
  const carriesText = (event) => [...(event.dataTransfer?.types ?? [])]
    .some((type) => type === "text/uri-list" || type === "text/plain");
  const hold = (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = carriesText(event) ? "copy" : "none";
  };
  // Capture, so that a text field under the pointer cannot take the drop
  // first and insert the text beside what it holds.
  window.addEventListener("dragenter", hold, true);
  window.addEventListener("dragover", hold, true);
  window.addEventListener("drop", (event) => {
    event.preventDefault();
    event.stopPropagation();
    if (!event.dataTransfer) return;
    const list = droppedAddressList(event.dataTransfer);
    if (list) return onAddressList(list);
    const address = droppedAddress(event.dataTransfer);
    if (address) onAddress(address);
  }, true);
}
