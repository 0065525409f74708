// Tessary Downloader's browser button and menu entry. Each opens one
// tessary://add link naming an address and the kind of download, and nothing
// else: the browser asks the user before it hands the link to the program,
// and the program shows the address and waits for the user's word. No page
// is read, no request is made, nothing is sent anywhere.
//
// One file for the Chromium family (a service worker) and Firefox (a
// background script): `chrome` is the extension API in both.

const MENU_ENTRY = "tessary-download";
const MENU_TITLE = "Download with Tessary Downloader";

// The link for `address`, or null when it is no web address (a browser's own
// page, a file, a data: picture), which the program would refuse anyway.
function tessaryLink(address, kind) {
  if (typeof address !== "string" || !/^https?:\/\//i.test(address)) return null;
  return `tessary://add?url=${encodeURIComponent(address)}&kind=${kind}`;
}

// The link for what the menu was opened on: a picture is a picture, a video
// or a link goes to the Video tab.
function linkForMenu(info) {
  if (info.mediaType === "image") return tessaryLink(info.srcUrl, "image");
  if (info.mediaType === "video") return tessaryLink(info.srcUrl, "video");
  return tessaryLink(info.linkUrl, "video");
}

// Opened in the tab it came from: the browser hands a link of another scheme
// to the program without leaving the page.
function openLink(link, tab) {
  if (!link) return;
  if (tab?.id !== undefined && tab.id >= 0) chrome.tabs.update(tab.id, { url: link });
  else chrome.tabs.create({ url: link });
}

function onButton(tab) {
  openLink(tessaryLink(tab?.url, "video"), tab);
}

function onMenu(info, tab) {
  if (info.menuItemId === MENU_ENTRY) openLink(linkForMenu(info), tab);
}

if (typeof chrome !== "undefined" && chrome.runtime) {
  chrome.runtime.onInstalled.addListener(() => {
    chrome.contextMenus.create({ id: MENU_ENTRY, title: MENU_TITLE, contexts: ["link", "video", "image"] });
  });
  chrome.action.onClicked.addListener(onButton);
  chrome.contextMenus.onClicked.addListener(onMenu);
}
