// The details under the form: the log of the tools' own lines, open or
// closed. A user who has not chosen sees them open only in a window tall
// enough for both the form and eight lines of log (OPEN_FROM_HEIGHT), and
// this follows the window's size; once the user opens or closes them, that
// choice is kept (and remembered) at every size.

const OPEN_FROM_HEIGHT = 700;   // CSS pixels

export class DetailsPanel {
  #section;
  #toggle;
  #onChoice;
  #onOpen;
  #chosen = null;               // true or false once the user chose, else null

  // `onChoice(open)` is told each choice the user makes; `onOpen()` runs
  // each time the details are shown.
  constructor({ section, toggle, onChoice, onOpen }) {
    this.#section = section;
    this.#toggle = toggle;
    this.#onChoice = onChoice;
    this.#onOpen = onOpen;
    toggle.addEventListener("click", () => this.#choose(!this.isOpen));
    window.addEventListener("resize", () => this.#show());
    this.#show();
  }

  get isOpen() {
    return this.#toggle.getAttribute("aria-expanded") === "true";
  }

  // A remembered choice; anything but true or false is ignored.
  restore(open) {
    if (typeof open === "boolean") this.#chosen = open;
    this.#show();
  }

  #choose(open) {
    this.#chosen = open;
    this.#show();
    this.#onChoice(open);
    if (open) this.#section.scrollIntoView({ block: "nearest" });
  }

  #show() {
    const open = this.#chosen ?? window.innerHeight >= OPEN_FROM_HEIGHT;
    if (open === this.isOpen && this.#section.classList.contains("collapsed") === !open) return;
    this.#toggle.setAttribute("aria-expanded", String(open));
    this.#section.classList.toggle("collapsed", !open);
    if (open) this.#onOpen();
  }
}
