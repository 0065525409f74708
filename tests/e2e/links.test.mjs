// Links from outside the window: a tessary: link or a plain address on the
// command line fills the tab for its kind, and the address is looked at, but
// nothing is downloaded; a bad link is refused in words. The stand-in yt-dlp
// records each command line it is given.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchApp, makeSandbox, missingProgramReason, waitFor } from "./helpers.mjs";

const skip = missingProgramReason() ?? false;

function sandboxWithRecordingTool() {
  const sandbox = makeSandbox();
  sandbox.toolRuns = path.join(sandbox.root, "yt-dlp-runs");
  fs.mkdirSync(sandbox.toolDir, { recursive: true });
  fs.writeFileSync(path.join(sandbox.toolDir, "yt-dlp"),
    `#!/bin/sh\necho "$*" >> '${sandbox.toolRuns}'\n`, { mode: 0o755 });
  return sandbox;
}

function toolRuns(sandbox) {
  return fs.existsSync(sandbox.toolRuns) ? fs.readFileSync(sandbox.toolRuns, "utf8").split("\n").filter(Boolean) : [];
}

async function withLink(args, check) {
  const sandbox = sandboxWithRecordingTool();
  let app;
  try {
    app = await launchApp(sandbox, { args });
    await check(app, sandbox);
  } finally {
    if (app) await app.close();
    sandbox.remove();
  }
}

const SHOWN = [
  { what: "a link with its kind", arg: "tessary://add?url=https%3A%2F%2Fa.example%2Fsong%3Fid%3D7&kind=audio",
    tab: "audio", address: "https://a.example/song?id=7" },
  { what: "a plain address", arg: "https://v.example/watch?v=42", tab: "video", address: "https://v.example/watch?v=42" },
];

for (const c of SHOWN) {
  test(`${c.what} opens its tab with the address looked at, and nothing starts`, { skip }, async () => {
    await withLink([c.arg], async ({ page }, sandbox) => {
      await page.waitForSelector(`#tab-${c.tab}[aria-selected=true]`);
      assert.equal(await page.inputValue(`#panel-${c.tab} [data-role=url]`), c.address);
      await waitFor(() => toolRuns(sandbox).some((run) => run.includes("--dump-single-json")),
        { what: "the look at the address" });
      assert.deepEqual(toolRuns(sandbox)
        .filter((run) => run.includes(c.address) && !run.includes("--dump-single-json")), []);
      assert.equal(await page.textContent(`#panel-${c.tab} [data-role=status]`), "Ready.");
    });
  });
}

test("a bad link is refused in words and fills nothing", { skip }, async () => {
  await withLink(["tessary://add?url=file%3A%2F%2F%2Fetc%2Fpasswd"], async ({ page }) => {
    const message = page.locator("#panel-video [data-role=message]");
    await waitFor(async () => /refused/.test(await message.textContent()), { what: "the refusal" });
    assert.equal(await message.textContent(),
      "This link was refused: the address \"file:///etc/passwd\" does not begin with http:// or https://.");
    assert.equal(await page.inputValue("#panel-video [data-role=url]"), "");
  });
});
