// The log's text cut into lines and runs. Pure functions: the log panel
// (log-view.js) holds the page's part.

// yt-dlp prints its "[debug]" lines with --verbose; the log can hide them,
// and its tracebacks with them.
const DEBUG_PREFIX = "[debug] ";

export function countLineBreaks(text) {
  let count = 0;
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) count++;
  return count;
}

// The index just after the `count`th line break of `text` from `start`, or
// the text's length when it has fewer.
export function afterLines(text, start, count) {
  let at = start;
  for (let i = 0; i < count; i++) {
    const next = text.indexOf("\n", at);
    if (next < 0) return text.length;
    at = next + 1;
  }
  return at;
}

// A Python traceback, as yt-dlp prints one under its "ERROR:" line with
// --verbose: a heading or its first "  File" line, indented lines, blank lines
// and the words that chain two tracebacks, and last the exception's own line.
const TRACEBACK_HEADING = "Traceback (most recent call last):";
const TRACEBACK_FRAME = '  File "';
const TRACEBACK_CHAINS = [
  "During handling of the above exception, another exception occurred:",
  "The above exception was the direct cause of the following exception:",
];
// "yt_dlp.utils.DownloadError: …" or "KeyboardInterrupt"; never the tool's
// own "ERROR:" or "WARNING:" lines.
const EXCEPTION_LINE = /^(?!ERROR:|WARNING:)[A-Za-z_][\w.]*(?::\s|:?$)/;

function startsTraceback(line) {
  return line === TRACEBACK_HEADING || line.startsWith(TRACEBACK_FRAME);
}

// Where a job's lines are in a traceback: outside one, in its frames, or
// past an exception's line, where only a blank line or the words that chain
// the next traceback still belong to it.
export const OUTSIDE_TRACEBACK = "outside";
const IN_FRAMES = "frames";
const PAST_EXCEPTION = "past exception";

// Whether a line is one of the tools' debug lines, and where the lines after
// it are.
function classifyLine(text, where) {
  const line = text.endsWith("\n") ? text.slice(0, -1) : text;
  if (startsTraceback(line) || (where !== OUTSIDE_TRACEBACK && TRACEBACK_CHAINS.includes(line))) {
    return { debug: true, where: IN_FRAMES };
  }
  if (where !== OUTSIDE_TRACEBACK && line.trim() === "") return { debug: true, where };
  if (where === IN_FRAMES && /^\s/.test(line)) return { debug: true, where };
  if (where === IN_FRAMES && EXCEPTION_LINE.test(line)) return { debug: true, where: PAST_EXCEPTION };
  return { debug: line.startsWith(DEBUG_PREFIX), where: OUTSIDE_TRACEBACK };
}

// `text` cut into runs of debug lines (yt-dlp's "[debug]" lines and its
// tracebacks) and of other lines, in order: {runs: [{text, debug}], where}.
// A job's traceback comes a line at a time: `where` says where the job's
// text so far ended, and the answer says it for the text that follows.
// Most texts hold no debug line and stay whole.
export function debugRuns(text, where = OUTSIDE_TRACEBACK) {
  if (where === OUTSIDE_TRACEBACK && !text.includes(DEBUG_PREFIX) && !text.includes(TRACEBACK_FRAME)
      && !text.includes(TRACEBACK_HEADING)) {
    return { runs: [{ text, debug: false }], where };
  }
  const runs = [];
  for (let at = 0; at < text.length;) {
    const end = text.indexOf("\n", at) + 1 || text.length;
    const line = text.slice(at, end);
    const kind = classifyLine(line, where);
    where = kind.where;
    const last = runs.at(-1);
    if (last && last.debug === kind.debug) last.text += line;
    else runs.push({ text: line, debug: kind.debug });
    at = end;
  }
  return { runs, where };
}

// The last `count` complete lines of `text` (which ends with a line break).
export function lastLines(text, count) {
  let cut = text.length - 1;
  for (let i = 0; i < count; i++) {
    if (cut <= 0) return text;
    cut = text.lastIndexOf("\n", cut - 1);
    if (cut < 0) return text;
  }
  return text.slice(cut + 1);
}
