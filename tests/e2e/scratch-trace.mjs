import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox } from "./helpers.mjs";
const sandbox = makeSandbox();
{
  const lines = []; const longWords = "a rather long title of the kind video sites give their uploads ".repeat(4);
  for (let i = 0; i < 5000; i += 1) { const title = `Entry ${i} - ${longWords}`.trim(); const file = `/home/user/Downloads/Videos/${title} - [1080p].mp4`;
    lines.push(JSON.stringify({ id: `bench${String(i).padStart(6, "0")}`, kind: "video", tab: "video", address: `https://video.example/watch?v=${i}&list=${"x".repeat(60)}`, options: { save_path: "/home/user/Downloads/Videos", resolution: "1080" }, title, started: i * 60000, ended: i * 60000 + 3, status: "finished",
      report: { title, files: [file], files_not_listed: 0, already_downloaded: false, items: null, error: "", status: "finished", cancel_requested: false, words: `Saved ${path.basename(file)}`, outcome: "saved", bytes: 12345678 + i } })); }
  fs.mkdirSync(path.join(sandbox.appData, "TessaryDownloader"), { recursive: true });
  fs.writeFileSync(path.join(sandbox.appData, "TessaryDownloader", "downloads.jsonl"), lines.join("\n") + "\n");
}
const app = await launchApp(sandbox);
const { page, browser } = app;
async function traced(name, action) {
  await browser.startTracing(page, { categories: ["toplevel", "devtools.timeline", "v8", "disabled-by-default-devtools.timeline"] });
  await action();
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  const main = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const onMain = events.filter((e) => e.ph === "X" && main.has(`${e.pid}:${e.tid}`));
  const tasks = onMain.filter((e) => e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask").sort((a, b) => (b.tdur ?? b.dur) - (a.tdur ?? a.dur)).slice(0, 3);
  console.log(name);
  for (const t of tasks) {
    const inside = onMain.filter((e) => e !== t && e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur && !["RunTask", "ThreadControllerImpl::RunTask"].includes(e.name));
    const by = new Map(); for (const e of inside) by.set(e.name, (by.get(e.name) ?? 0) + (e.tdur ?? e.dur) / 1000);
    console.log(`  task ${(t.dur / 1000).toFixed(1)} wall ${((t.tdur ?? t.dur) / 1000).toFixed(1)} cpu:`, [...by].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(", "));
  }
}
try {
  await traced("open", async () => { await page.click("#downloads-open"); await page.waitForSelector("#downloads-dialog[data-state=ready]", { timeout: 120000 }); });
  await traced("reopen", async () => { await page.click("#downloads-close"); await page.click("#downloads-open"); await page.waitForTimeout(500); });
  console.log(JSON.stringify(await page.evaluate(() => window.__calls)));
} finally { await app.close(); sandbox.remove(); }
