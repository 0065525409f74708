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
