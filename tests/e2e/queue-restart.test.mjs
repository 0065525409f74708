// The queue across the program's end, in the real window with a stand-in
// yt-dlp: waiting entries show the titles looked up for them, an entry
// moved to the top runs first, the one that ran when the
// window closed comes back "Paused when the program closed", the header
// says nothing runs once the program has gone, and a failed entry's Retry
// and Download again say how they differ.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox, missingProgramReason, paste, readSettings, waitFor } from "./helpers.mjs";

// A look at an address names it "Title of NAME"; ".../fail" fails at once;
// any other address runs for a minute.
const STAND_IN_TOOL = `#!/bin/sh
for address; do :; done
case "$*" in
  *--dump-single-json*) echo "{\\"title\\": \\"Title of \${address##*/}\\"}"; exit 0 ;;
esac
case "$address" in
  */fail) echo "ERROR: [generic] Unable to download webpage: HTTP Error 500" >&2; exit 1 ;;
  *) n=0; while [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done ;;
esac
`;

describe("the queue across a restart", { skip: missingProgramReason() ?? false }, () => {
  let sandbox;
  let app;

  before(() => {
    sandbox = makeSandbox();
    fs.mkdirSync(sandbox.toolDir, { recursive: true });
    fs.writeFileSync(path.join(sandbox.toolDir, "yt-dlp"), STAND_IN_TOOL, { mode: 0o755 });
  });

  after(async () => {
    await app?.close();
    sandbox?.remove();
  });

  const rows = (page) => page.$$eval("#queue-list .queue-row", (list) => list.map((row) => ({
    address: row.querySelector(".download-title").title.split("\n").at(-1).replace(/^.*\//, ""),
    title: row.querySelector(".download-title").textContent,
    status: row.querySelector(".download-status").textContent,
  })));

  test("moved to the top, paused by the program's end, and no running count without the program", async () => {
    app = await launchApp(sandbox);
    let { page } = app;
    await page.click("#downloads-open");
    await page.fill("#queue-limit", "1");
    await page.dispatchEvent("#queue-limit", "change");
    await waitFor(() => readSettings(sandbox)?.queue?.limit === 1, { what: "the limit in the settings" });
    await page.click("#downloads-close");

    await page.fill("#video-save_path", sandbox.downloads);
    const addresses = ["fail", "first", "second", "third"].map((name) => `https://127.0.0.1:9/${name}`);
    assert.equal(await paste(page, "#video-url", addresses.join("\n")), false);
    await page.click("#enqueue-go");
    await page.click("#downloads-open");
    await page.waitForFunction(() => document.getElementById("queue-summary").textContent === "1 running, 2 queued",
      null, { timeout: 30000 });

    // The failed one offers both, and says how they differ.
    const failed = "#downloads-list .download-row:has([data-action=retry])";
    await page.waitForSelector(failed, { timeout: 30000 });
    assert.equal(await page.textContent(`${failed} .download-hint`),
      "Retry puts it back in the queue; Download again starts it now in its tab.");
    assert.match(await page.getAttribute(`${failed} [data-action=retry]`, "title"), /back at the end of the queue/);
    assert.match(await page.getAttribute(`${failed} [data-action=again]`, "title"), /now in its tab/);

    // The waiting ones show their titles, looked up meanwhile.
    await waitFor(async () => (await rows(page)).slice(1).every((row) => row.title === `Title of ${row.address}`),
      { timeout: 30000, what: "the waiting rows' titles" });

    // The last to the top in one press.
    await page.click("#queue-list .queue-row:last-child [data-action=top]");
    await waitFor(async () => (await rows(page)).map((row) => row.address).join() === "first,third,second",
      { what: "third ahead of second" });

    await app.close();
    app = await launchApp(sandbox);
    ({ page } = app);
    await page.click("#downloads-open");
    await page.waitForFunction(() => document.getElementById("queue-summary").textContent === "1 running, 1 queued, 1 paused",
      null, { timeout: 30000 });
    assert.deepEqual(await rows(page), [
      { address: "third", title: "Title of third", status: "Video · Downloading…" },
      { address: "first", title: "Title of first", status: "Video · Paused when the program closed" },
      { address: "second", title: "Title of second", status: "Video · Queued" },
    ]);

    // The program goes: the header no longer says anything runs.
    process.kill(app.host.pid, "SIGKILL");
    await page.waitForSelector("#connection[data-state=closed]");
    await page.waitForFunction(() => !/running/.test(document.getElementById("downloads-open-count").textContent));
    assert.doesNotMatch(await page.textContent("#queue-summary"), /running/);
  });
});
