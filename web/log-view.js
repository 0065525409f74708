// The log panel. Tools can print many thousands of lines a second, so text is
// queued as it arrives and drawn at a pace (see paced-draw.js); only the
// newest MAX_LINES lines are kept.
//
// Each text may name the job (the tab) it belongs to, and the panel can show
// every line or only one job's (lines of no job, such as the tool updater's,
// are always shown). Lines are held in blocks of at most BLOCK_LINES lines,
// in the order they came, whatever their job; inside a block, each run of
// one job's text is a span of its own that names the job, and one style
// rule hides the runs of the jobs not shown. Blocks do not follow the jobs
// because a queue runs several at once and their lines come interleaved,
// often one by one: a block per run would make a block, and a layout, of
// nearly every line. Laying out text is what costs, so a finished block
// skips its layout while it is out of view (`content-visibility: auto`):
// in a flood only the newest block, the one in view, is laid out each frame.
//
// yt-dlp's "[debug]" lines (it prints them with --verbose) and its
// tracebacks sit in their run inside spans of their own, hidden unless the
// user asks for them; the text kept, and what Copy takes, is always every
// line.
//
// Downloads that run at once interleave their lines, often one by one, so
// a run of one job's lines that follows other text starts with a mark
// naming its download ("Video: "), as a multiplexer prefixes each pane's
// output: at the start of the run's first line rather than on a line of
// its own, which would double the lines of interleaved downloads, and part
// of the text, so that it is read out and copied with the lines. Debug
// lines are hidden unless asked for, so they have marks of their own, shown
// with them: a debug line is marked after text of another job, any other
// line after shown lines of another job.

import { OUTSIDE_TRACEBACK, afterLines, countLineBreaks, debugRuns, lastLines } from "./log-text.js";
import { MIN_INTERVAL_MS, PacedDraw, TRICKLE_INTERVAL_MS } from "./paced-draw.js";

// How text of a job and kind ({job, debug}) is marked, by what came before
// it on screen: debug lines after text of another job get a mark that
// shows with them. Other lines after shown lines of another job (or none)
// get one, shown always when the text just before was of another job too,
// else (the job's own debug lines came between) only while debug lines are
// hidden; after another job's debug lines, one shown only with those.
// Null: no mark.
const MARK = "log-mark";
const WITH_DEBUG_MARK = "log-mark debug-mark";
const WITHOUT_DEBUG_MARK = "log-mark plain-mark";
function markFor({ job, debug }, lastJob, lastShownJob) {
  if (job === null) return null;
  if (debug) return job !== lastJob ? MARK : null;
  if (job !== lastShownJob) return job !== lastJob ? MARK : WITHOUT_DEBUG_MARK;
  return job !== lastJob ? WITH_DEBUG_MARK : null;
}

// A run's text without the marks in it.
function textWithoutMarks(run) {
  if (!run.querySelector(".log-mark")) return run.textContent;
  const copy = run.cloneNode(true);
  for (const mark of copy.querySelectorAll(".log-mark")) mark.remove();
  return copy.textContent;
}

const MAX_LINES = 5000;
const BLOCK_LINES = 100;
// How close to the bottom (in pixels) still counts as "at the end".
const FOLLOW_SLACK = 24;
export class LogView {
  #container;
  #onTrim;
  #queue = [];               // {text, job, debug, lines} not drawn yet, oldest first
  #queuedLines = 0;
  #drawing = new PacedDraw(() => this.#flush());
  #blocks = [];              // {element, lines, debugLines, endsLine, tail} drawn, oldest first; tail: {job, debug, run, parent, lines, linesEnded}, where text of that job and kind goes next (lines: the box of its newest line; linesEnded: whether that line has ended)
  #lineCount = 0;
  #following = true;
  #seenTop = 0;              // scrollTop and clientHeight at the last scroll event
  #seenHeight = 0;
  #trimmed = false;
  #shownJob = null;          // the one job shown, or null for all
  #filterSheet = new CSSStyleSheet();
  #tracebacks = new Map();   // job -> where its lines are in a traceback, for the jobs inside one
  #lastJob;                  // the job of the newest text drawn (null for none), undefined before any
  #lastShownJob;             // the same for text other than debug lines
  #nameJob;

  // `onTrim(trimmed)` is told whether older lines have been dropped;
  // `nameJob(job)` gives the words that mark a job's lines.
  constructor(container, onTrim = () => {}, nameJob = (job) => job) {
    this.#container = container;
    this.#onTrim = onTrim;
    this.#nameJob = nameJob;
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, this.#filterSheet];
    container.addEventListener("scroll", () => this.#onScroll());
    // The box changes size when the form above it grows or shrinks, or the
    // details are opened: a reader at the end stays there.
    new ResizeObserver(() => {
      if (this.#following) this.#scrollToEnd();
    }).observe(container);
  }

  // Adds `text` to the log; `job` names the job it belongs to, if any.
  append(text, job = null) {
    if (!text) return;
    const jobId = typeof job === "string" && job ? job : null;
    const { runs, where } = debugRuns(text, this.#tracebacks.get(jobId));
    if (where === OUTSIDE_TRACEBACK) this.#tracebacks.delete(jobId);
    else this.#tracebacks.set(jobId, where);
    for (const run of runs) {
      const lines = countLineBreaks(run.text);
      this.#queue.push({ text: run.text, job: jobId, debug: run.debug, lines });
      this.#queuedLines += lines;
    }
    this.#dropUnseenBacklog();
    // A few lines wait for more; a block's worth is drawn at the flood's pace.
    this.#drawing.request(this.#queuedLines >= BLOCK_LINES ? MIN_INTERVAL_MS : TRICKLE_INTERVAL_MS);
  }

  // Shows or hides the tools' "[debug]" lines.
  showDebugLines(shown) {
    this.#container.classList.toggle("show-debug", shown);
    if (this.#following) this.#scrollToEnd();
  }

  // Shows only the lines of `job` (and those of no job), or all for null.
  // The queue's jobs of a tab's kind ("video#17") count as the tab's.
  showOnly(job) {
    if ((job || null) === this.#shownJob) return;
    this.#shownJob = job || null;
    const shown = CSS.escape(this.#shownJob ?? "");
    const runs = `#${CSS.escape(this.#container.id)} > .log-block > [data-job]`;
    const others = `${runs}:not([data-job="${shown}"]):not([data-job^="${shown}#"])`;
    // The tab's own lines need no mark when they are the only ones shown
    // (the queue's jobs of its kind keep theirs).
    const ownMarks = `${runs}[data-job="${shown}"] .log-mark`;
    this.#filterSheet.replaceSync(this.#shownJob ? `${others}, ${ownMarks} { display: none; }` : "");
    this.#following = true;
    this.#scrollToEnd();
  }

  clear() {
    this.#queue = [];
    this.#queuedLines = 0;
    for (const block of this.#blocks) block.element.remove();
    this.#blocks = [];
    this.#lineCount = 0;
    this.#lastJob = undefined;
    this.#lastShownJob = undefined;
    this.#following = true;
    this.#setTrimmed(false);
  }

  // The lines shown (all, or those the filter lets through), including text
  // not drawn yet.
  text() {
    const shown = (job) => !this.#shownJob || !job || job === this.#shownJob
      || job.startsWith(`${this.#shownJob}#`);
    const parts = [];
    // Under the one-tab filter the tab's own lines show no mark.
    const ownLines = (job) => Boolean(this.#shownJob) && job === this.#shownJob;
    for (const block of this.#blocks) {
      for (const node of block.element.childNodes) {
        const job = node.dataset?.job;
        if (shown(job)) parts.push(ownLines(job) ? textWithoutMarks(node) : node.textContent);
      }
    }
    let lastJob = this.#lastJob;
    let lastShownJob = this.#lastShownJob;
    let endsLine = this.#blocks.at(-1)?.endsLine ?? true;
    for (const piece of this.#queue) {
      // As drawn: each job's text starts a line of its own, after its mark.
      if (piece.job !== lastJob && !endsLine && shown(lastJob)) parts.push("\n");
      if (shown(piece.job)) {
        if (markFor(piece, lastJob, lastShownJob) && !ownLines(piece.job)) parts.push(this.#markText(piece.job));
        parts.push(piece.text);
      }
      lastJob = piece.job;
      if (!piece.debug) lastShownJob = piece.job;
      endsLine = piece.text.endsWith("\n");
    }
    return parts.join("");
  }

  // Once more than MAX_LINES lines wait, the oldest of them would be dropped
  // as soon as they were drawn: drop them now, unseen. This also bounds the
  // queue while frames do not run (a minimised window).
  #dropUnseenBacklog() {
    while (this.#queue.length > 1 && this.#queuedLines - this.#queue[0].lines >= MAX_LINES) {
      this.#queuedLines -= this.#queue.shift().lines;
      this.#setTrimmed(true);
    }
  }

  // Draws everything queued: consecutive texts of one job and kind as one run.
  #flush() {
    const queue = this.#queue;
    this.#queue = [];
    this.#queuedLines = 0;
    for (let i = 0; i < queue.length;) {
      const { job, debug } = queue[i];
      let end = i;
      while (end < queue.length && queue[end].job === job && queue[end].debug === debug) end++;
      this.#addRun(queue.slice(i, end).map((piece) => piece.text).join(""), job, debug);
      i = end;
    }
    this.#trim();
    if (this.#following) this.#scrollToEnd();
  }

  // Adds the text of one job and kind: into the newest block while it has
  // room, then into new blocks of at most BLOCK_LINES lines.
  #addRun(text, job, debug) {
    if (countLineBreaks(text) > MAX_LINES) text = lastLines(text, MAX_LINES);
    let at = 0;
    const newest = this.#blocks.at(-1);
    if (newest && newest.lines < BLOCK_LINES) {
      at = afterLines(text, 0, BLOCK_LINES - newest.lines);
      this.#write(newest, text.slice(0, at), job, debug);
    }
    while (at < text.length) {
      const end = afterLines(text, at, BLOCK_LINES);
      this.#write(this.#addBlock(), text.slice(at, end), job, debug);
      at = end;
    }
  }

  // Adds the text as a node of its own to the block's newest run when that
  // is of the same job and kind, else to a new run: a span naming the job
  // (text of no job goes into the block itself), and inside it a span for
  // debug lines. A node of its own rather than appended data: the browser
  // then shapes only the new text, not the whole run again, which at a
  // tool's pace left megabytes a second of garbage behind.
  #write(block, text, job, debug) {
    let tail = block.tail;
    if (tail?.job !== job || tail.debug !== debug) {
      // Each job's text starts a line of its own, also when the one before
      // ended without a line break.
      if (tail && tail.job !== job && !block.endsLine) this.#writeNode(block, tail, "\n");
      const run = tail?.job === job ? tail.run : this.#newRun(block.element, job);
      const parent = debug ? this.#newSpan(run, "debug-lines") : run;
      tail = block.tail = { job, debug, run, parent };
      const mark = markFor(tail, this.#lastJob, this.#lastShownJob);
      // The mark starts the run's first line, in that line's box.
      if (mark) this.#newSpan(this.#newLines(tail), mark).textContent = this.#markText(job);
    }
    this.#writeNode(block, tail, text);
    this.#lastJob = job;
    if (!debug) this.#lastShownJob = job;
  }

  // Text that starts a line goes into a box of its own (`.log-lines`, laid
  // out as a block): adding a line at a tool's pace then lays out only that
  // box, not every line of the block again, which left the renderer's
  // collector megabytes a second of layout to free. Text that goes on with
  // an unfinished line (or after a mark) joins the box that line is in.
  #writeNode(block, tail, text) {
    if (!tail.lines || tail.linesEnded) this.#newLines(tail);
    tail.lines.append(document.createTextNode(text));
    tail.linesEnded = text.endsWith("\n");
    const lines = countLineBreaks(text);
    block.lines += lines;
    if (tail.debug) block.debugLines += lines;
    block.endsLine = text.endsWith("\n");
    this.#lineCount += lines;
  }

  #newLines(tail) {
    tail.lines = this.#newSpan(tail.parent, "log-lines");
    tail.linesEnded = false;
    return tail.lines;
  }

  #newRun(blockElement, job) {
    if (job === null) return blockElement;
    const run = this.#newSpan(blockElement);
    run.dataset.job = job;
    return run;
  }

  #markText(job) {
    return `${this.#nameJob(job)}: `;
  }

  #newSpan(parent, className) {
    const span = document.createElement("span");
    if (className) span.className = className;
    parent.append(span);
    return span;
  }

  #addBlock() {
    const previous = this.#blocks.at(-1);
    if (previous) this.#finish(previous);
    const element = document.createElement("div");
    element.className = "log-block";
    this.#container.append(element);
    const block = { element, lines: 0, debugLines: 0, endsLine: true, tail: null };
    this.#blocks.push(block);
    return block;
  }

  // A block no longer written to skips its layout while out of view, sized
  // meanwhile by its line count (or by its real size once it has been laid
  // out). Only the newest block is written to, and blocks are only started
  // when it is full, so each finished block holds BLOCK_LINES lines.
  #finish(block) {
    block.element.style.setProperty("--lines", String(block.lines - block.debugLines));
    block.element.style.setProperty("--debug-lines", String(block.debugLines));
    block.element.classList.add("skippable");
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
  // the reader scrolling up stops it until they come back down. A scroll
  // that comes with a change of the box's height is the layout's doing
  // (the browser keeps the top line in place when the form above grows),
  // never the reader's, and neither is one that moves down short of the
  // end: neither stops following.
  #onScroll() {
    const c = this.#container;
    const resized = c.clientHeight !== this.#seenHeight;
    const movedUp = c.scrollTop < this.#seenTop;
    this.#seenTop = c.scrollTop;
    this.#seenHeight = c.clientHeight;
    if (c.scrollHeight - c.scrollTop - c.clientHeight <= FOLLOW_SLACK) this.#following = true;
    else if (resized) {
      if (this.#following) this.#scrollToEnd();
    } else if (movedUp) this.#following = false;
  }
}
