// Item numbers of a playlist as yt-dlp's --playlist-items takes them:
// "1-3,7,10-12". Pure: no page, no program.

// The shortest text naming exactly `indexes` (whole numbers from 1, in any
// order, repeats allowed): runs of consecutive numbers become "first-last".
export function rangesText(indexes) {
  const sorted = [...new Set(indexes)].sort((a, b) => a - b);
  const parts = [];
  for (let start = 0; start < sorted.length;) {
    let end = start;
    while (end + 1 < sorted.length && sorted[end + 1] === sorted[end] + 1) end += 1;
    parts.push(end === start ? String(sorted[start]) : `${sorted[start]}-${sorted[end]}`);
    start = end + 1;
  }
  return parts.join(",");
}

// The item numbers a text of rangesText's form names, as a Set; null for
// any other text, or one whose ranges name more than `limit` numbers
// together (repeats counted, so that the work stays bounded).
export function indexesOfText(text, limit = 1000000) {
  if (typeof text !== "string" || !/^\d+(-\d+)?(,\d+(-\d+)?)*$/.test(text)) return null;
  const indexes = new Set();
  let named = 0;
  for (const part of text.split(",")) {
    const [first, last = first] = part.split("-").map(Number);
    named += last - first + 1;
    if (first < 1 || first > last || named > limit) return null;
    for (let index = first; index <= last; index += 1) indexes.add(index);
  }
  return indexes;
}
