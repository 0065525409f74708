// Figures and texts as the window writes them. Pure functions: no page, no
// program.

// "1.2 MB"; "" when unknown. Sizes of files count in thousands, as the
// file managers beside the window do.
const SIZE_UNITS = ["bytes", "kB", "MB", "GB", "TB"];

export function formatSize(bytes) {
  if (!isFigure(bytes)) return "";
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < SIZE_UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return unit === 0 ? `${value} bytes` : `${value.toFixed(value < 10 ? 1 : 0)} ${SIZE_UNITS[unit]}`;
}

// "14.09MiB/s" from bytes a second; "" when unknown. Written as yt-dlp
// writes its speeds in the log, so the figure beside the bar reads as the
// log's lines do.
const SPEED_UNITS = ["B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"];

export function formatSpeed(bytesPerSecond) {
  if (!isFigure(bytesPerSecond)) return "";
  let value = bytesPerSecond;
  let unit = 0;
  while (value >= 1024 && unit < SPEED_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(2)}${SPEED_UNITS[unit]}/s`;
}

// "00:09", "01:02:03", "1:02:03:04" (days first) from seconds; "" when
// unknown. The form yt-dlp gives its time left in.
export function formatDuration(seconds) {
  if (!isFigure(seconds)) return "";
  const whole = Math.floor(seconds);
  const two = (n) => String(n).padStart(2, "0");
  const days = Math.floor(whole / 86400);
  const hours = Math.floor(whole / 3600) % 24;
  const minutes = Math.floor(whole / 60) % 60;
  const rest = whole % 60;
  if (days > 0) return `${days}:${two(hours)}:${two(minutes)}:${two(rest)}`;
  if (hours > 0) return `${two(hours)}:${two(minutes)}:${two(rest)}`;
  return `${two(minutes)}:${two(rest)}`;
}

const DATE_FORMAT = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

// A moment in milliseconds since 1970, in the user's own way; "" when unknown.
export function formatDate(milliseconds) {
  return typeof milliseconds === "number" && Number.isFinite(milliseconds)
    ? DATE_FORMAT.format(new Date(milliseconds)) : "";
}

// The name of a file from its path, with "/" or "\" between folders.
export function fileName(path) {
  const text = String(path);
  return text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1) || text;
}

// At most `limit` characters of `text`, with "…" where it was cut.
export function shortened(text, limit) {
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}

const COUNTS = new Intl.NumberFormat("en-US");

// What a search of a list found: "1 matches the search", "1,200 match the search".
export function searchMatchWords(count) {
  if (count === 0) return "No entry matches the search";
  return `${COUNTS.format(count)} ${count === 1 ? "matches" : "match"} the search`;
}

// "1 file", "3 files".
export function counted(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

function isFigure(value) {
  return typeof value === "number" && Number.isFinite(value) && value >= 0;
}

// The name a screen reader gives a row's button: the words it shows, then
// what it acts on ("Pause: clip.mp4"). Beginning with the shown words, it
// is what a user who says the button's words to a voice control means.
export function actionName(words, what) {
  return `${words}: ${shortened(String(what), 80)}`;
}
