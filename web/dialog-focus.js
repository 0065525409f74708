// Keeps the keyboard inside an open modal dialog. A modal <dialog> makes the
// page behind it inert, but Tab past its last control still leaves it for
// the browser's own frame, which an app window does not show, so the focus
// would land nowhere the user can see: here Tab and Shift+Tab go round the
// dialog's controls instead.

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";

function focusableIn(dialog) {
  return [...dialog.querySelectorAll(FOCUSABLE)]
    .filter((element) => !element.disabled && element.getClientRects().length > 0);
}

export function keepFocusInside(dialog) {
  dialog.addEventListener("keydown", (event) => {
    if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return;
    const controls = focusableIn(dialog);
    if (controls.length === 0) return;
    const first = controls[0];
    const last = controls[controls.length - 1];
    const active = document.activeElement;
    const outside = !controls.includes(active);
    if (event.shiftKey && (active === first || outside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || outside)) {
      event.preventDefault();
      first.focus();
    }
  });
}
