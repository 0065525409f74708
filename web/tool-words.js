// The Tools panel's texts: pure functions, no page, no program.

// The tools in the order the panel lists them, with what each is for.
export const TOOLS = [
  { name: "yt-dlp", purpose: "yt-dlp downloads videos and audio" },
  { name: "gallery-dl", purpose: "gallery-dl downloads pictures and profiles" },
  { name: "ffmpeg", purpose: "ffmpeg merges video and audio and converts pictures" },
  { name: "deno", purpose: "deno lets yt-dlp read some sites" },
];

const ORIGIN_WORDS = {
  bundled: "Came with the program",
  debian: "Debian package",
  fetched: "Fetched",
  updated: "Updated",
};

// "a", "a and b", "a, b and c".
export function listed(names) {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

// "ffmpeg and deno are missing: without them ..." for the main window's
// notice; "" when nothing is missing.
export function missingWords(missing) {
  const known = TOOLS.filter((tool) => missing.includes(tool.name));
  if (known.length === 0) return "";
  const one = known.length === 1;
  const purposes = known.map((tool) => tool.purpose).join("; ");
  return `${listed(known.map((tool) => tool.name))} ${one ? "is" : "are"} missing: without ${one ? "it" : "them"}, `
    + `the downloads that need ${one ? "it" : "them"} fail (${purposes}).`;
}

// "new today", "12 days old", "5 months old", "3 years old"; "" when
// unknown.
export function ageWords(days) {
  if (typeof days !== "number" || !Number.isFinite(days) || days < 0) return "";
  const whole = Math.floor(days);
  if (whole === 0) return "new today";
  if (whole < 60) return `${whole} ${whole === 1 ? "day" : "days"} old`;
  if (whole < 730) return `${Math.round(whole / 30.44)} months old`;
  return `${Math.floor(whole / 365.25)} years old`;
}

// A tool with no record of its origin was put into the tool folder by
// hand, or before the program kept records.
export function originWords(origin) {
  return Object.hasOwn(ORIGIN_WORDS, origin) ? ORIGIN_WORDS[origin] : "Not recorded";
}

// "12.3 MB" with one decimal, as a download's figures are read.
function megabytes(bytes) {
  return (bytes / 1e6).toFixed(1);
}

function isCount(value) {
  return typeof value === "number" && Number.isFinite(value) && value >= 0;
}

// What one tool's progress line says: "12.3 of 45.6 MB, 3.1 MB/s" while it
// downloads, the stage after, the engine's words at the end.
export function progressWords(progress) {
  switch (progress?.stage) {
    case "downloading": {
      if (!isCount(progress.received)) return "Downloading…";
      const size = isCount(progress.total)
        ? `${megabytes(progress.received)} of ${megabytes(progress.total)} MB`
        : `${megabytes(progress.received)} MB`;
      return isCount(progress.speed) && progress.speed > 0 ? `${size}, ${megabytes(progress.speed)} MB/s` : size;
    }
    case "checking": return "Checking…";
    case "installing": return "Installing…";
    case "cancelled": return progress.words || "Cancelled";
    case "done":
    case "failed": return String(progress.words ?? "");
    default: return "Waiting…";
  }
}

// The bar's fill from 0 to 1; null when the size is unknown.
export function progressFraction(progress) {
  if (["checking", "installing", "done"].includes(progress?.stage)) return 1;
  if (!isCount(progress?.received) || !isCount(progress?.total) || progress.total === 0) return null;
  return Math.min(1, progress.received / progress.total);
}
