// The log panel. Tools can print many thousands of lines a second, so text is
// queued as it arrives and drawn once per animation frame, as one block of
// lines; only the newest MAX_LINES lines are kept.

const MAX_LINES = 5000;
// Laying out new lines is the costly part of a frame, so each frame draws at
// most about this many and leaves the rest for the next one.
const LINES_PER_FRAME = 300;
// How close to the bottom (in pixels) still counts as "at the end".
const FOLLOW_SLACK = 24;

function countLineBreaks(text) {
  let count = 0;
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) count++;
  return count;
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
  #queue = [];               // texts not drawn yet, oldest first
  #queuedLines = 0;
  #frameRequested = false;
  #blocks = [];              // {element, lines} drawn, oldest first
  #lineCount = 0;
  #openLine;                 // the last line while it has no line break yet
  #following = true;
  #trimmed = false;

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
    this.#queuedLines += countLineBreaks(text);
    this.#dropUnseenBacklog();
    this.#requestFrame();
  }

  clear() {
    this.#queue = [];
    this.#queuedLines = 0;
    for (const block of this.#blocks) block.element.remove();
    this.#blocks = [];
    this.#lineCount = 0;
    this.#openLine.textContent = "";
    this.#following = true;
    this.#setTrimmed(false);
  }

  // Everything the panel holds, including text not drawn yet.
  text() {
    return this.#blocks.map((b) => b.element.textContent).join("")
      + this.#openLine.textContent + this.#queue.join("");
  }

  // Once more than MAX_LINES lines wait, the oldest of them would be dropped
  // as soon as they were drawn: drop them now, unseen. This also bounds the
  // queue while frames do not run (a minimised window).
  #dropUnseenBacklog() {
    while (this.#queue.length > 1) {
      const oldestLines = countLineBreaks(this.#queue[0]);
      if (this.#queuedLines - oldestLines < MAX_LINES) return;
      this.#queue.shift();
      this.#queuedLines -= oldestLines;
      this.#setTrimmed(true);
    }
  }

  #requestFrame() {
    if (this.#frameRequested) return;
    this.#frameRequested = true;
    requestAnimationFrame(() => this.#flush());
  }

  #flush() {
    this.#frameRequested = false;
    const text = this.#openLine.textContent + this.#takeFromQueue();
    const lastBreak = text.lastIndexOf("\n");
    this.#openLine.textContent = text.slice(lastBreak + 1);
    if (lastBreak >= 0) this.#addBlock(text.slice(0, lastBreak + 1));
    this.#trim();
    if (this.#following) this.#scrollToEnd();
    if (this.#queue.length > 0) this.#requestFrame();
  }

  // The oldest queued texts, up to about LINES_PER_FRAME lines.
  #takeFromQueue() {
    let taken = 0;
    let lines = 0;
    while (taken < this.#queue.length && lines < LINES_PER_FRAME) {
      lines += countLineBreaks(this.#queue[taken]);
      taken++;
    }
    this.#queuedLines -= lines;
    return this.#queue.splice(0, taken).join("");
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
    while (this.#blocks.length > 1 && this.#lineCount - this.#blocks[0].lines >= MAX_LINES) {
      const oldest = this.#blocks.shift();
      oldest.element.remove();
      this.#lineCount -= oldest.lines;
      this.#setTrimmed(true);
    }
  }

  #setTrimmed(trimmed) {
    if (trimmed === this.#trimmed) return;
    this.#trimmed = trimmed;
    this.#onTrim(trimmed);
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
