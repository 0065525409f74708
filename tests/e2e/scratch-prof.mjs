import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox } from "./helpers.mjs";
const sandbox = makeSandbox();
{
  const lines = []; const longWords = "a rather long title of the kind video sites give their uploads ".repeat(4);
  for (let i = 0; i < 5000; i += 1) { const title = `Entry ${i} - ${longWords}`.trim(); const file = `/home/user/Downloads/Videos/${title} - [1080p].mp4`;
    lines.push(JSON.stringify({ id: `bench${String(i).padStart(6, "0")}`, kind: "video", tab: "video", address: `https://video.example/watch?v=${i}`, options: {}, title, started: i * 60000, ended: i * 60000 + 3, status: "finished",
      report: { title, files: [file], words: `Saved ${path.basename(file)}`, outcome: "saved", bytes: 12345678 + i } })); }
  fs.mkdirSync(path.join(sandbox.appData, "TessaryDownloader"), { recursive: true });
  fs.writeFileSync(path.join(sandbox.appData, "TessaryDownloader", "downloads.jsonl"), lines.join("\n") + "\n");
}
const app = await launchApp(sandbox);
const { page } = app;
try {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  async function profile(name, action) {
    await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
    await cdp.send("Profiler.start");
    const t = Date.now();
    await action();
    const { profile } = await cdp.send("Profiler.stop");
    const self = new Map();
    const dt = profile.timeDeltas; const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    profile.samples.forEach((id, i) => { const n = byId.get(id); const key = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}`; self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000); });
    console.log(name, Date.now() - t, "ms");
    console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, v]) => `  ${v.toFixed(1)} ms ${k}`).join("\n"));
  }
  await profile("open", async () => { await page.click("#downloads-open"); await page.waitForSelector("#downloads-dialog[data-state=ready]", { timeout: 120000 }); });
  await profile("scroll", async () => { for (let i = 0; i < 10; i++) { await page.evaluate(() => { const s = document.querySelector(".downloads-scroll"); s.scrollTop = s.scrollHeight; }); await page.waitForTimeout(50); } });
  await profile("reopen", async () => { await page.click("#downloads-close"); await page.click("#downloads-open"); await page.waitForTimeout(500); });
} finally { await app.close(); sandbox.remove(); }
