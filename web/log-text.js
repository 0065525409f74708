// The log's text cut into lines and runs. Pure functions: the log panel
// (log-view.js) holds the page's part.

// yt-dlp prints its "[debug]" lines with --verbose; the log can hide them.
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

// `text` cut into runs of "[debug]" lines and of other lines, in order:
// [{text, debug}]. Most texts hold no debug line and stay whole.
export function debugRuns(text) {
  if (!text.includes(DEBUG_PREFIX)) return [{ text, debug: false }];
  const runs = [];
  for (let at = 0; at < text.length;) {
    const end = text.indexOf("\n", at) + 1 || text.length;
    const line = text.slice(at, end);
    const debug = line.startsWith(DEBUG_PREFIX);
    const last = runs.at(-1);
    if (last && last.debug === debug) last.text += line;
    else runs.push({ text: line, debug });
    at = end;
  }
  return runs;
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
