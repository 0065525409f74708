// The window and the program live and end together.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import {
  freePort, launchApp, makeSandbox, missingNetworkNamespaceReason, missingProgramReason, startNetworkNamespace, startXvfb,
  waitFor,
} from "./helpers.mjs";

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
      new Promise((_, reject) => setTimeout(() => reject(new Error("the program kept running")), 30000)),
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

// The process `root` and every process it started, by pid.
function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // ended while we looked
    }
  }
  const tree = [];
  for (let todo = [root]; todo.length > 0;) {
    const pid = todo.pop();
    tree.push(pid);
    todo.push(...(children.get(pid) ?? []));
  }
  return tree;
}

// "0100007F:1F90" (tcp, udp) or 32 hex digits and a port (tcp6, udp6), each
// 32-bit word in the kernel's byte order, as {bytes, port}.
function decodeAddress(text) {
  const [hex, port] = text.split(":");
  const bytes = [];
  for (let word = 0; word < hex.length; word += 8) {
    for (let i = 6; i >= 0; i -= 2) bytes.push(parseInt(hex.slice(word + i, word + i + 2), 16));
  }
  return { bytes, port: parseInt(port, 16) };
}

function isLoopback({ bytes }) {
  if (bytes.length === 4) return bytes[0] === 127;
  const zeros = (from, to) => bytes.slice(from, to).every((b) => b === 0);
  return (zeros(0, 15) && bytes[15] === 1)
    || (zeros(0, 10) && bytes[10] === 0xff && bytes[11] === 0xff && bytes[12] === 127);
}

const isUnspecified = ({ bytes }) => bytes.every((b) => b === 0);

// Every TCP and UDP socket the process holds, as table rows.
function socketsOf(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    const target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`, { throwIfNoEntry: false }) ?? "";
    const inode = target.match(/^socket:\[(\d+)\]$/)?.[1];
    if (inode) inodes.add(inode);
  }
  const sockets = [];
  for (const table of ["tcp", "tcp6", "udp", "udp6"]) {
    for (const row of fs.readFileSync(`/proc/${pid}/net/${table}`, "utf8").trim().split("\n").slice(1)) {
      const column = row.trim().split(/\s+/);
      if (inodes.has(column[9])) {
        sockets.push({ table, local: decodeAddress(column[1]), remote: decodeAddress(column[2]), row });
      }
    }
  }
  return sockets;
}

// A socket that talks to, or listens for, anything beyond this machine's
// loopback: a peer that is not loopback, or a bound address open to the
// network.
function commandOf(pid) {
  try {
    return `${pid} ${fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").join(" ").slice(0, 200)}`;
  } catch {
    return String(pid);
  }
}

function reachesOut({ local, remote }) {
  if (!isLoopback(remote) && !isUnspecified(remote)) return true;
  return !isLoopback(local) && !(isUnspecified(local) && local.port === 0);
}

// How long the window is watched after it was given its reasons to reach out.
const WATCH_MS = 30000;

const networkSkip = skip || (missingNetworkNamespaceReason() ?? false);

test("the window connects to nothing but 127.0.0.1", { skip: networkSkip, timeout: 120000 }, async () => {
  const xvfb = await startXvfb();
  const sandbox = makeSandbox();
  let app;
  let namespace;
  try {
    const cdpPort = await freePort();
    namespace = await startNetworkNamespace(sandbox, cdpPort);
    // A real window on a display of our own, with only the program's switches
    // (the wrapper adds its debugging port on 127.0.0.1, which counts as
    // loopback like the rest), in a namespace whose name server records
    // every lookup.
    app = await launchApp(sandbox, {
      env: { DISPLAY: xvfb.display }, displayFlags: "", prefix: namespace.prefix, cdpPort,
    });
    // Reasons to ask a server: words typed into the form (suggestions,
    // autofill), every panel opened. The address is on loopback, so that a
    // probe of it by the program's tools needs no name either.
    const { page } = app;
    await page.click("#video-url");
    await page.keyboard.type("http://127.0.0.1:9/watch?v=1", { delay: 20 });
    await page.click("#video-save_path");
    await page.keyboard.type("/home/user/Videos", { delay: 20 });
    for (const [open, close] of [["#tools-open", "#tools-close"], ["#downloads-open", "#downloads-close"],
      ["#sign-in-open", "#sign-in-close"], ["#subscriptions-open", "#subscriptions-close"]]) {
      await page.click(open);
      await page.click(close);
    }
    // The Settings panel with a proxy and a speed typed in: saved by the
    // program, never used by the window itself.
    await page.click("#settings-open");
    await page.click("#settings-proxy");
    await page.keyboard.type("socks5://127.0.0.1:9", { delay: 20 });
    await page.click("#settings-speed-limit");
    await page.keyboard.type("2M", { delay: 20 });
    await page.click("#settings-close");
    const outside = new Map();
    let loopback = 0;
    // Watched until the first lookup, which fails the test at once.
    const deadline = Date.now() + WATCH_MS;
    while (Date.now() < deadline && namespace.lookups().length === 0) {
      for (const pid of processTree(app.host.pid)) {
        let sockets;
        try {
          sockets = socketsOf(pid);
        } catch {
          continue;  // ended while we looked
        }
        for (const socket of sockets) {
          if (reachesOut(socket)) outside.set(`${socket.table} ${socket.row}`, commandOf(pid));
          else if (isLoopback(socket.remote)) loopback += 1;
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const lookups = [...new Set(namespace.lookups().map(({ lookup, by }) => `${lookup} by ${by}`))];
    assert.deepEqual(lookups, [], "names the window looked up");
    // Each with the command of the process that held it, to tell who reached out.
    const described = [...outside].map(([socket, owner]) => `${socket} held by ${owner}`);
    assert.deepEqual(described, [], "sockets of the window beyond loopback");
    assert.ok(loopback > 0, "no connection to the program was seen at all");
  } finally {
    if (app) await app.close();
    namespace?.stop();
    sandbox.remove();
    xvfb.stop();
  }
});
