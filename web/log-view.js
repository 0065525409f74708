// The log panel. Tools can print many thousands of lines a second, so text is
// queued as it arrives and written to the page at most once per animation
// frame, as one block per frame; only the newest MAX_LINES lines are kept.

const MAX_LINES = 5000;
// Laying out new lines is the costly part, so each frame draws at most this
// many and leaves the rest for the next frame.
const LINES_PER_FRAME = 500;
// Bounds the queue while frames are not running (a minimised window).
const MAX_QUEUED_TEXTS = 10000;
// How close to the bottom (in pixels) still counts as "at the end".
const FOLLOW_SLACK = 24;

function countLineBreaks(text) {
  let count = 0;
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) count++;
  return count;
}

// The index just after the `count`-th line break, or -1 when there are fewer.
function indexAfterLines(text, count) {
  let at = -1;
  for (let i = 0; i < count; i++) {
    at = text.indexOf("\n", at + 1);
    if (at === -1) return -1;
  }
  return at + 1;
}

// The last `count` complete lines of `text` (which ends with a line break).
function lastLines(text, count) {
  let cut = text.length - 1;
  for (let i = 0; i < count; i++) {
    if (cut <= 0) return text;
    cut = text.lastIndexOf("\n", cut - 1);
    if (cut < 0) return text;
  }
  return text.slice(cut + 1);
}

export class LogView {
  #container;
  #onTrim;
  #queue = [];
  #frameRequested = false;
  #blocks = [];              // {element, lines}, oldest first
  #lineCount = 0;
  #openLine;                 // the last line while it has no line break yet
  #following = true;

  // `onTrim(trimmed)` is told whether older lines have been dropped.
  constructor(container, onTrim = () => {}) {
    this.#container = container;
    this.#onTrim = onTrim;
    this.#openLine = document.createElement("div");
    this.#openLine.className = "log-block";
    container.append(this.#openLine);
    container.addEventListener("scroll", () => this.#onScroll());
  }

  append(text) {
    if (!text) return;
    this.#queue.push(text);
    if (this.#queue.length > MAX_QUEUED_TEXTS) this.#compactQueue();
    this.#requestFrame();
  }

  clear() {
    this.#queue = [];
    for (const block of this.#blocks) block.element.remove();
    this.#blocks = [];
    this.#lineCount = 0;
    this.#openLine.textContent = "";
    this.#following = true;
    this.#onTrim(false);
  }

  // Everything the panel holds, including text not yet drawn.
  text() {
    return this.#blocks.map((b) => b.element.textContent).join("")
      + this.#openLine.textContent + this.#queue.join("");
  }

  #compactQueue() {
    const joined = this.#queue.join("");
    this.#queue = [lastLines(joined, MAX_LINES + 1)];
  }

  #requestFrame() {
    if (this.#frameRequested) return;
    this.#frameRequested = true;
    requestAnimationFrame(() => this.#flush());
  }

  #flush() {
    this.#frameRequested = false;
    let text = this.#openLine.textContent + this.#queue.join("");
    this.#queue = [];
    const cut = indexAfterLines(text, LINES_PER_FRAME);
    if (cut !== -1 && cut < text.length) {
      this.#queue.push(text.slice(cut));
      text = text.slice(0, cut);
      this.#requestFrame();
    }
    const lastBreak = text.lastIndexOf("\n");
    const complete = text.slice(0, lastBreak + 1);
    this.#openLine.textContent = text.slice(lastBreak + 1);
    if (complete) this.#addBlock(complete);
    this.#trim();
    if (this.#following) this.#scrollToEnd();
  }

  #addBlock(text) {
    let lines = countLineBreaks(text);
    if (lines > MAX_LINES) {
      text = lastLines(text, MAX_LINES);
      lines = MAX_LINES;
    }
    const element = document.createElement("div");
    element.className = "log-block";
    element.textContent = text;
    this.#openLine.before(element);
    this.#blocks.push({ element, lines });
    this.#lineCount += lines;
  }

  // Drops whole blocks from the top while the rest still holds MAX_LINES.
  // When the reader has scrolled up, the browser's scroll anchoring keeps
  // the lines they are reading in place.
  #trim() {
    let trimmed = false;
    while (this.#blocks.length > 1 && this.#lineCount - this.#blocks[0].lines >= MAX_LINES) {
      const oldest = this.#blocks.shift();
      oldest.element.remove();
      this.#lineCount -= oldest.lines;
      trimmed = true;
    }
    if (trimmed) this.#onTrim(true);
  }

  #scrollToEnd() {
    this.#container.scrollTop = this.#container.scrollHeight;
  }

  // Our own scrolling leaves the view at the end, so it keeps following;
  // the reader scrolling up stops it until they come back down.
  #onScroll() {
    const c = this.#container;
    this.#following = c.scrollHeight - c.scrollTop - c.clientHeight <= FOLLOW_SLACK;
  }
}
