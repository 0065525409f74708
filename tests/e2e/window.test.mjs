// The window and the program live and end together.
import { test } from "node:test";
import assert from "node:assert/strict";
import { launchApp, makeSandbox, missingProgramReason, waitFor } from "./helpers.mjs";

const skip = missingProgramReason() ?? false;

test("closing the window ends the program", { skip }, async () => {
  const sandbox = makeSandbox();
  let app;
  try {
    app = await launchApp(sandbox);
    const session = await app.browser.newBrowserCDPSession();
    await session.send("Browser.close").catch(() => {});
    const { code } = await Promise.race([
      app.exited,
      new Promise((_, reject) => setTimeout(() => reject(new Error("the program kept running")), 10000)),
    ]);
    assert.equal(code, 0);
  } finally {
    if (app) await app.close();
    sandbox.remove();
  }
});

test("the page says plainly when the program has gone", { skip }, async () => {
  const sandbox = makeSandbox();
  let app;
  try {
    app = await launchApp(sandbox);
    const { page } = app;
    app.host.kill("SIGKILL");
    await page.waitForSelector("#connection[data-state=closed]");
    const banner = await page.textContent("#banner");
    assert.match(banner, /connection .* lost/i);
    assert.equal(await page.isVisible("#banner"), true);
    assert.equal(await page.evaluate(() => document.getElementById("panels").inert), true);
    assert.equal(await page.isDisabled("#update-tools"), true);
    await waitFor(() => app.host.exitCode !== null || app.host.signalCode !== null);
  } finally {
    if (app) await app.close();
    sandbox.remove();
  }
});
