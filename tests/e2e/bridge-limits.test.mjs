// The bridge's bound on a page's message, as the browser sees it: a message
// over 1 MiB ends that connection with the close code 1009 (too big), and
// the window's own connection goes on.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { missingFakeToolReason, sandboxForSuite, startWithFakeTool } from "./helpers.mjs";

describe("the bridge's bounds", { skip: missingFakeToolReason() || false }, () => {
  const setup = sandboxForSuite(() => startWithFakeTool("video"));

  test("a message over 1 MiB is closed with 1009 and the window's connection stays", async () => {
    const { page } = setup.app;
    for (const bytes of [1024 * 1024 + 1, 3 * 1024 * 1024, 32 * 1024 * 1024, 32 * 1024 * 1024, 32 * 1024 * 1024]) {
      const closed = await page.evaluate((size) => new Promise((resolve) => {
        const token = new URLSearchParams(location.search).get("token");
        const socket = new WebSocket(`ws://${location.host}/bridge?token=${encodeURIComponent(token)}`);
        socket.addEventListener("open", () => socket.send("x".repeat(size)));
        socket.addEventListener("close", (event) => resolve({ code: event.code, clean: event.wasClean }));
      }), bytes);
      // The browser may call it unclean: it stops sending mid-message.
      assert.equal(closed.code, 1009, `${bytes} bytes`);
    }
    assert.equal(await page.textContent("#connection"), "Connected");
  });
});
