// What a screen reader's user needs of the page beyond names and roles:
// one place where news is read out, the keyboard's place kept when the
// focused control is disabled or redrawn, and each row's outcome heard on
// its buttons.

let uniqueId = 0;

// Reads `words` out once, through the window's live region for news
// (#announcer), or the open modal dialog's own (a modal dialog leaves
// everything outside it unheard). Each news is a node of its own, so the
// same words twice are read twice; news of the same moment (a queue entry's
// end and the queue's) is added up, not written over, and older news goes.
let addingUp = false;

export function announce(words) {
  if (typeof words !== "string" || words === "") return;
  const modal = document.querySelector("dialog:modal");
  const region = modal?.querySelector("[data-role=announcer]") ?? document.getElementById("announcer");
  if (!region) return;
  const news = document.createElement("p");
  news.textContent = words;
  if (addingUp) region.append(news);
  else region.replaceChildren(news);
  addingUp = true;
  setTimeout(() => { addingUp = false; });
}

// News is of its moment: a region that comes back into hearing when a
// dialog opens or closes is emptied first, so that old news is not read again.
export function forgetNewsWhenDialogsToggle() {
  const regions = () => document.querySelectorAll("#announcer, dialog [data-role=announcer]");
  const observer = new MutationObserver(() => {
    for (const region of regions()) region.replaceChildren();
  });
  for (const dialog of document.querySelectorAll("dialog")) observer.observe(dialog, { attributeFilter: ["open"] });
}

// Whether the keyboard has lost its place: nothing but the page itself has
// the focus (the focused control was disabled, hidden or removed).
export function focusIsLost() {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

// Whether `element` can take the focus now.
export function canFocus(element) {
  return Boolean(element?.isConnected) && !element.disabled && !element.inert
    && element.getClientRects().length > 0 && !element.closest("[inert]");
}

// Focuses the first of `candidates` that can take the focus; true when one did.
export function focusFirst(...candidates) {
  const target = candidates.flat().find(canFocus);
  target?.focus();
  return Boolean(target);
}

// The buttons in `container` are described by `description` (an element):
// a row's outcome ("Stopped…") is heard on each of its buttons, the Tab
// stops of the row.
export function describeButtonsBy(container, description) {
  description.id ||= `described-${++uniqueId}`;
  for (const button of container.querySelectorAll("button")) button.setAttribute("aria-describedby", description.id);
}

// Runs `redraw()`; when that disabled, hid or removed the control that had
// the focus, the focus goes to the first of `fallbacks(that control)` that
// can take it.
export function redrawKeepingFocus(redraw, fallbacks) {
  const focused = document.activeElement;
  redraw();
  if (!focused || focused === document.body || canFocus(focused)) return;
  if (focusIsLost() || document.activeElement === focused) focusFirst(fallbacks(focused));
}
