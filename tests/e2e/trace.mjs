// Reading a Chromium trace taken by the page benchmarks.

const TASK_NAMES = new Set(["RunTask", "ThreadControllerImpl::RunTask"]);

// {wall, cpu} in milliseconds of every task run on a renderer's main thread.
// Chromium names a task's slice differently between versions and may nest
// one inside the other, so only the outermost slice of each task counts.
export function mainThreadTasks(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const mainThreads = new Set(events
    .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain")
    .map((e) => `${e.pid}:${e.tid}`));
  const slices = events
    .filter((e) => e.ph === "X" && TASK_NAMES.has(e.name) && mainThreads.has(`${e.pid}:${e.tid}`))
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const tasks = [];
  const endOfOuter = new Map();   // thread -> end of the task being inside
  for (const slice of slices) {
    const thread = `${slice.pid}:${slice.tid}`;
    if (slice.ts < (endOfOuter.get(thread) ?? -Infinity)) continue;
    endOfOuter.set(thread, slice.ts + slice.dur);
    tasks.push({ wall: slice.dur / 1000, cpu: (slice.tdur ?? slice.dur) / 1000 });
  }
  return tasks;
}

// What the longest main-thread task spent its time on, by trace event name.
export function longestTaskBreakdown(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const main = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain")
    .map((e) => `${e.pid}:${e.tid}`));
  const onMain = events.filter((e) => e.ph === "X" && main.has(`${e.pid}:${e.tid}`));
  const isTask = (e) => e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask";
  const task = onMain.filter(isTask).sort((a, b) => (b.tdur ?? b.dur) - (a.tdur ?? a.dur))[0];
  if (!task) return "  (no task)";
  const by = new Map();
  for (const e of onMain) {
    if (isTask(e) || e.ts < task.ts || e.ts + e.dur > task.ts + task.dur) continue;
    by.set(e.name, (by.get(e.name) ?? 0) + (e.tdur ?? e.dur) / 1000);
  }
  return `  longest task holds: ${[...by].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(", ")}`;
}
