import { launchApp, makeSandbox } from "./helpers.mjs";
const sandbox = makeSandbox();
const app = await launchApp(sandbox);
const errors = [];
const { page } = app;
page.on("pageerror", (e) => errors.push(String(e)));
page.on("console", (m) => errors.push(m.text()));
let client;
const entries = [];
for (let i = 0; i < 5000; i++) entries.push({ id: "e" + i, kind: i % 3 ? "video" : "video_playlist", tab: i % 3 ? "video" : "video_playlist", address: "http://127.0.0.1/x" + i,
  options: {}, title: (i === 0 ? "" : "Title " + i + " ") + "long ".repeat(40), started: Date.now() - i * 60000, ended: Date.now() - i * 60000 + 1000,
  status: i === 2 ? "running" : "finished", report: i === 2 ? null : { files: i % 3 ? ["/tmp/a b/file " + i + ".mp4"] : ["/x/1.mp4", "/x/2.mp4"], words: i % 5 ? "Saved file " + i + ".mp4" : "Failed: HTTP Error 404: File not found", outcome: i % 5 ? "saved" : "failed", bytes: i * 12345 } });
const calls = [];
try {
  await page.routeWebSocket(/bridge/, (ws) => {
    client = ws;
    const server = ws.connectToServer();
    ws.onMessage((m) => {
      const msg = JSON.parse(m);
      calls.push(msg.call + " " + JSON.stringify(msg.args ?? []));
      if (msg.call === "list_downloads") ws.send(JSON.stringify({ id: msg.id, result: entries }));
      else if (["remove_download", "clear_downloads"].includes(msg.call)) ws.send(JSON.stringify({ id: msg.id, result: null }));
      else if (msg.call === "open_download") ws.send(JSON.stringify({ id: msg.id, error: "The file is no longer there: /tmp/x.mp4" }));
      else server.send(m);
    });
    server.onMessage((m) => ws.send(m));
  });
  await page.reload();
  await page.waitForSelector("#connection[data-state=open]");
  await page.waitForFunction(() => !document.getElementById("panels").inert);
  await page.setViewportSize({ width: 640, height: 480 });
  // A playlist job's lines and report.
  await page.click("#tab-video_playlist");
  const send = (call, ...args) => client.send(JSON.stringify({ call, args }));
  await page.evaluate(() => { document.querySelector("#panel-video_playlist").dataset.x = 1; });
  await page.fill("#video_playlist-url", "http://127.0.0.1:9/list");
  await page.fill("#video_playlist-save_path", "/tmp/nowhere-dl");
  await page.click("#panel-video_playlist [data-action=download]");
  await page.waitForTimeout(300);
  send("handle_log", "[download] Downloading item 2 of 3\n", "video_playlist");
  await page.waitForTimeout(100);
  console.log("item:", await page.textContent("#panel-video_playlist [data-role=item]"));
  await page.screenshot({ path: "/tmp/dlscratch/item.png" });
  await page.waitForFunction(() => !["starting","running"].includes(document.getElementById("panel-video_playlist").dataset.state), null, {timeout: 30000});
  send("job_report", "video_playlist", { files: ["/tmp/My List/1 - a.mp4", "/tmp/My List/3 - c.mp4"], words: "Finished with errors: 2 of 3 saved", outcome: "partly_saved", entry: "e5" });
  await page.waitForTimeout(200);
  console.log("status:", await page.textContent("#panel-video_playlist [data-role=status]"), await page.getAttribute("#panel-video_playlist", "data-state"));
  await page.click("#panel-video_playlist [data-role=files] button:text-is('Open')");
  await page.waitForTimeout(200);
  console.log("message:", await page.textContent("#panel-video_playlist [data-role=message]"));
  await page.screenshot({ path: "/tmp/dlscratch/tab.png" });
  const t0 = Date.now();
  await page.click("#downloads-open");
  await page.waitForSelector("#downloads-list li");
  console.log("open ms", Date.now() - t0, "rows", await page.$$eval("#downloads-list li", (r) => r.length));
  await page.screenshot({ path: "/tmp/dlscratch/panel640.png" });
  await page.evaluate(() => { const s = document.querySelector(".downloads-scroll"); s.scrollTop = s.scrollHeight; });
  await page.waitForTimeout(300);
  console.log("rows after scroll", await page.$$eval("#downloads-list li", (r) => r.length));
  await page.fill("#downloads-search", "title 4999");
  console.log("count:", await page.textContent("#downloads-count"));
  await page.fill("#downloads-search", "");
  await page.click("#downloads-list li:nth-child(2) button:text-is('Remove')");
  console.log("count:", await page.textContent("#downloads-count"));
  await page.click("#downloads-clear");
  await page.screenshot({ path: "/tmp/dlscratch/confirm.png" });
  await page.click("#downloads-confirm button:text-is('Clear history')");
  await page.waitForTimeout(200);
  console.log("count:", await page.textContent("#downloads-count"), await page.textContent("#downloads-empty"));
  await page.setViewportSize({ width: 1200, height: 800 });
  entries.length = 20;
  send("job_report", "video", { words: "x", outcome: "saved" });
  await page.waitForTimeout(300);
  await page.screenshot({ path: "/tmp/dlscratch/panel1200.png" });
  await page.click("#downloads-list li:nth-child(2) button:text-is('Download again')");
  await page.waitForTimeout(300);
  console.log(calls.filter((c) => !c.startsWith("save_setting")).join("\n"));
  console.log(errors);
} finally { await app.close(); sandbox.remove(); }
