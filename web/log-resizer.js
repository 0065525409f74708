// The handle on top of the details: dragged with the pointer, or moved
// with the arrow keys once focused, it sets the log's height. Until the
// user sets one the log fills what the form leaves; once set, the height is
// kept (and remembered) and the details stand at the foot of the window.
// The form above is never squeezed: the page scrolls instead. The log never
// gets fewer than MIN_LINES lines, nor more than the window shows at once.

const MIN_LINES = 8;
const PAGE_LINES = 5;     // Page Up and Page Down move this many lines

export class LogResizer {
  #handle;
  #log;
  #details;
  #onChange;
  #height = null;         // CSS pixels, or null while the log fills the rest

  // `onChange(height)` is told each height the user settles on.
  constructor({ handle, log, details, onChange }) {
    this.#handle = handle;
    this.#log = log;
    this.#details = details;
    this.#onChange = onChange;
    handle.addEventListener("pointerdown", (event) => this.#drag(event));
    handle.addEventListener("keydown", (event) => this.#onKey(event));
    new ResizeObserver(() => this.fit()).observe(document.body);
  }

  // A remembered height; anything but a positive number is ignored.
  restore(height) {
    if (typeof height === "number" && Number.isFinite(height) && height > 0) this.#apply(height, false);
  }

  #lineHeight() {
    return parseFloat(getComputedStyle(this.#log).lineHeight) || 18;
  }

  // The log's border box heights allowed now.
  #limits() {
    const style = getComputedStyle(this.#log);
    const frame = ["paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"]
      .reduce((sum, key) => sum + (parseFloat(style[key]) || 0), 0);
    const min = Math.ceil(MIN_LINES * this.#lineHeight() + frame);
    // At most what lets the whole of the details (handle, heading and log)
    // be seen at once.
    const around = this.#details.getBoundingClientRect().height - this.#log.getBoundingClientRect().height;
    return { min, max: Math.max(min, Math.floor(window.innerHeight - around)) };
  }

  #current() {
    return this.#height ?? Math.round(this.#log.getBoundingClientRect().height);
  }

  #apply(height, tell) {
    const { min, max } = this.#limits();
    const clamped = Math.round(Math.min(max, Math.max(min, height)));
    this.#height = clamped;
    document.body.classList.add("log-sized");
    document.body.style.setProperty("--log-height", `${clamped}px`);
    this.#describe(min, max);
    if (tell) this.#onChange(clamped);
  }

  // A window made smaller keeps the log within it; the remembered height
  // comes back when it grows again.
  fit() {
    const { min, max } = this.#limits();
    if (this.#height !== null) {
      document.body.style.setProperty("--log-height", `${Math.min(max, Math.max(min, this.#height))}px`);
    }
    this.#describe(min, max);
  }

  #describe(min, max) {
    const now = Math.min(max, Math.max(min, this.#current()));
    this.#handle.setAttribute("aria-valuemin", String(min));
    this.#handle.setAttribute("aria-valuemax", String(max));
    this.#handle.setAttribute("aria-valuenow", String(now));
    this.#handle.setAttribute("aria-valuetext", `${Math.floor(now / this.#lineHeight())} lines`);
  }

  #drag(event) {
    if (event.button !== 0) return;
    event.preventDefault();
    const startY = event.clientY;
    const startHeight = this.#current();
    this.#handle.setPointerCapture(event.pointerId);
    this.#handle.classList.add("dragging");
    const move = (e) => this.#apply(startHeight + (startY - e.clientY), false);
    const end = () => {
      this.#handle.removeEventListener("pointermove", move);
      this.#handle.removeEventListener("pointerup", end);
      this.#handle.removeEventListener("pointercancel", end);
      this.#handle.classList.remove("dragging");
      this.#onChange(this.#height);
    };
    this.#handle.addEventListener("pointermove", move);
    this.#handle.addEventListener("pointerup", end);
    this.#handle.addEventListener("pointercancel", end);
  }

  // Up makes the log taller (the handle moves up), Down smaller; Page Up and
  // Page Down by several lines; Home and End to the smallest and largest.
  #onKey(event) {
    const line = this.#lineHeight();
    const { min, max } = this.#limits();
    const target = {
      ArrowUp: this.#current() + line,
      ArrowDown: this.#current() - line,
      PageUp: this.#current() + PAGE_LINES * line,
      PageDown: this.#current() - PAGE_LINES * line,
      Home: min,
      End: max,
    }[event.key];
    if (target === undefined) return;
    event.preventDefault();
    this.#apply(target, true);
  }
}
