// The Settings panel in the real window: a value the program refuses is
// shown in its words beside the field, what it keeps is saved, shown again
// when the panel opens and given to the next download's tool.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { missingFakeToolReason, readSettings, startWithFakeTool, stopSandboxed, waitFor } from "./helpers.mjs";

const skip = missingFakeToolReason();

test("the Settings panel saves and shows the settings, and a download uses them", { skip }, async () => {
  const setup = await startWithFakeTool("video");
  try {
    const { page } = setup.app;
    await page.click("#settings-open");
    await page.waitForSelector("#settings-dialog[open]");

    await page.fill("#settings-proxy", "127.0.0.1:8080");
    await page.press("#settings-proxy", "Tab");
    await page.waitForSelector("#settings-proxy-error:not([hidden])");
    assert.match(await page.textContent("#settings-proxy-error"), /^Proxy: .*http:\/\//);
    assert.equal(await page.getAttribute("#settings-proxy", "aria-invalid"), "true");
    assert.equal(await page.inputValue("#settings-proxy"), "127.0.0.1:8080", "what was typed stays");

    await page.fill("#settings-proxy", "http://127.0.0.1:9");
    await page.press("#settings-proxy", "Tab");
    await page.waitForSelector("#settings-proxy-error", { state: "hidden" });
    await page.fill("#settings-speed-limit", "2m");
    await page.press("#settings-speed-limit", "Tab");
    await waitFor(async () => (await page.inputValue("#settings-speed-limit")) === "2M",
      { what: "the speed limit as the program keeps it" });
    await page.fill("#settings-sleep-requests", "1.5");
    await page.press("#settings-sleep-requests", "Tab");
    await page.waitForSelector("#settings-sleep-requests-error:not([hidden])");
    assert.match(await page.textContent("#settings-sleep-requests-error"), /^Pause between requests: /);
    await page.fill("#settings-sleep-requests", "");
    await page.press("#settings-sleep-requests", "Tab");
    await page.waitForSelector("#settings-sleep-requests-error", { state: "hidden" });
    await page.check("#settings-skip");

    const saved = await waitFor(() => readSettings(setup.sandbox)?.program?.skip_downloaded === true
      && readSettings(setup.sandbox).program, { what: "the settings file" });
    assert.deepEqual(saved, {
      skip_downloaded: true, speed_limit: "2M", sleep_requests: 0, sleep_items: 0, proxy: "http://127.0.0.1:9",
    });

    // Opened again, the panel shows what the program keeps.
    await page.click("#settings-close");
    await page.click("#settings-open");
    await waitFor(async () => (await page.inputValue("#settings-proxy")) === "http://127.0.0.1:9",
      { what: "the proxy shown again" });
    assert.equal(await page.isChecked("#settings-skip"), true);
    assert.equal(await page.inputValue("#settings-speed-limit"), "2M");
    await page.click("#settings-forget");
    await waitFor(async () => /Forgotten/.test(await page.textContent("#settings-message")), { what: "the forget" });
    await page.click("#settings-close");

    const calls = path.join(setup.sandbox.toolDir, "calls.jsonl");
    await page.fill("#video-url", "http://127.0.0.1:9/watch?v=1");
    await page.press("#video-url", "Enter");
    const [download] = await waitFor(() => {
      const runs = (fs.existsSync(calls) ? fs.readFileSync(calls, "utf8") : "").split("\n").filter(Boolean)
        .map((line) => JSON.parse(line)).filter((call) => call.args.includes("--no-playlist"));
      return runs.length > 0 && runs;
    }, { what: "the download's tool run" });
    const after = (option) => download.args[download.args.indexOf(option) + 1];
    assert.equal(after("--proxy"), "http://127.0.0.1:9", download.args.join(" "));
    assert.equal(after("-r"), "2M");
    assert.match(after("--download-archive"), /archive-video\.txt$/);
  } finally {
    await stopSandboxed(setup);
  }
});
