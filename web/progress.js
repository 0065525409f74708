// What a tab shows of a progress record (docs/bridge.md): the program reads
// the tools' lines and sends their figures as typed members, which are only
// put into words here. Pure functions.
import { formatDuration, formatSpeed } from "./format.js";

// The bar's percentage, 0 to 100, or null when the record gives none (it
// tells only where the job is).
export function progressPercent(record) {
  const percent = record?.percent;
  if (typeof percent !== "number" || !Number.isFinite(percent)) return null;
  return Math.min(100, Math.max(0, percent));
}

// The figures beside the bar: {speed: "14.09MiB/s", eta: "ETA 00:09"}, each
// "" when the record does not know it.
export function progressFigures(record) {
  const eta = formatDuration(record?.eta);
  return { speed: formatSpeed(record?.speed), eta: eta ? `ETA ${eta}` : "" };
}

// Where the job is, beside the bar: "Phase 1: photos · Item 2 of 3"; ""
// outside a playlist and a profile's phases.
export function jobPlaceWords(record) {
  const phase = isCount(record?.phase) && typeof record.phase_name === "string"
    ? `Phase ${record.phase}: ${record.phase_name}` : "";
  const item = isCount(record?.item) && isCount(record?.items) ? `Item ${record.item} of ${record.items}` : "";
  return [phase, item].filter(Boolean).join(" · ");
}

function isCount(value) {
  return Number.isInteger(value) && value > 0;
}
