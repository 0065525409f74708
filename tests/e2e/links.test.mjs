// Links from outside the window: a tessary: link or a plain address on the
// command line fills the tab for its kind, and the address is looked at, but
// nothing is downloaded; a bad link is refused in words. The stand-in yt-dlp
// records each command line it is given.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync, spawn } from "node:child_process";
import { PROGRAM, journal, launchApp, makeSandbox, missingProgramReason, programEnvironment, readSettings, startXvfb,
  waitFor, watchAnswers } from "./helpers.mjs";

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

test("a link of several addresses is offered for the queue", { skip }, async () => {
  await withLink(["tessary://add?kind=audio&url=https://a.example/1&url=https://a.example/2&url=https://a.example/3"],
    async ({ page }, sandbox) => {
      await page.waitForSelector("#enqueue-dialog[open]");
      assert.match(await page.textContent("#enqueue-words"), /^3 addresses found\. .*Audio tab's options/);
      assert.equal(await page.inputValue("#panel-audio [data-role=url]"), "");
      assert.deepEqual(toolRuns(sandbox).filter((run) => run.includes("a.example")), []);
    });
});

test("with links queued at once, a link goes straight to the queue", { skip }, async () => {
  const sandbox = sandboxWithRecordingTool();
  fs.mkdirSync(path.dirname(sandbox.settingsFile), { recursive: true });
  fs.writeFileSync(sandbox.settingsFile, JSON.stringify({ links: { queue_at_once: true } }));
  let app;
  try {
    app = await launchApp(sandbox, { args: ["tessary://add?kind=audio&url=https://a.example/queued"] });
    await waitFor(() => journal(sandbox).some((entry) => entry.address === "https://a.example/queued" && entry.queued),
      { what: "the queue entry" });
    assert.equal(await app.page.textContent("#panel-audio [data-role=message]"), "Queued 1 from the browser.");
    assert.equal(await app.page.inputValue("#panel-audio [data-role=url]"), "");
  } finally {
    if (app) await app.close();
    sandbox.remove();
  }
});

test("a bad link is refused in words and fills nothing", { skip }, async () => {
  await withLink(["tessary://add?url=file%3A%2F%2F%2Fetc%2Fpasswd"], async ({ page }) => {
    const message = page.locator("#panel-video [data-role=message]");
    await waitFor(async () => /refused/.test(await message.textContent()), { what: "the refusal" });
    assert.equal(await message.textContent(),
      "This link was refused: the address \"file:///etc/passwd\" does not begin with http:// or https://.");
    assert.equal(await page.inputValue("#panel-video [data-role=url]"), "");
  });
});

// A later start in the same sandbox, run to its end: {code, output}.
function startAgain(sandbox, args) {
  return new Promise((resolve, reject) => {
    const later = spawn(PROGRAM, args, { cwd: sandbox.home, env: programEnvironment(sandbox), stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    later.stdout.on("data", (data) => { output += data; });
    later.stderr.on("data", (data) => { output += data; });
    const timer = setTimeout(() => { later.kill("SIGKILL"); reject(new Error(`the later start kept running:\n${output}`)); }, 20000);
    later.on("exit", (code) => { clearTimeout(timer); resolve({ code, output }); });
  });
}

test("a later start hands its link to the running window and ends", { skip }, async () => {
  await withLink([], async ({ page }, sandbox) => {
    const { code, output } = await startAgain(sandbox, ["tessary://add?url=https%3A%2F%2Fi.example%2Fp%2F1&kind=image"]);
    assert.equal(code, 0, output);
    assert.match(output, /already running; the link went to its window/);
    await page.waitForSelector("#tab-image[aria-selected=true]");
    assert.equal(await page.inputValue("#panel-image [data-role=url]"), "https://i.example/p/1");
    // Without a link it only asks for the window; a bad link is refused there.
    assert.equal((await startAgain(sandbox, [])).code, 0);
    assert.equal((await startAgain(sandbox, ["ftp://f.example/"])).code, 0);
    const message = page.locator("#panel-image [data-role=message]");
    await waitFor(async () => /refused/.test(await message.textContent()), { what: "the refusal" });
  });
});

// The root's list of managed windows set as a window manager sets it
// (type WINDOW, 32-bit items), through Xlib itself.
function setClientList(display, windows) {
  execFileSync("python3", ["-c", `
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(sys.argv[1].encode())
ids = (ctypes.c_ulong * (len(sys.argv) - 2))(*[int(a) for a in sys.argv[2:]])
XA_WINDOW, PropModeReplace = 33, 0
x.XChangeProperty(d, x.XDefaultRootWindow(d), x.XInternAtom(d, b"_NET_CLIENT_LIST", 0), XA_WINDOW, 32,
                  PropModeReplace, ids, len(ids))
x.XCloseDisplay(d)
`, display, ...windows], { timeout: 5000 });
}

// On a display without a window manager, a window at the back is one that
// is unmapped; the program maps it again, raised, and gives it the focus.
// The list of windows it searches may name one that is already gone (a
// window manager's list is a moment late): that is passed over, and the
// program goes on.
test("a later start brings the running window to the front", {
  skip: skip || (["/usr/bin/Xvfb", "/usr/bin/xdotool"].some((p) => !fs.existsSync(p)) && "no Xvfb or xdotool"),
}, async () => {
  const xvfb = await startXvfb();
  const sandbox = sandboxWithRecordingTool();
  let app;
  // xdotool's answer, or "" when it finds nothing.
  const xdotool = (...args) => {
    try {
      return execFileSync("/usr/bin/xdotool", args, { env: { ...process.env, DISPLAY: xvfb.display }, timeout: 5000 })
        .toString().trim();
    } catch {
      return "";
    }
  };
  const shown = () => xdotool("search", "--onlyvisible", "--name", "^Tessary Downloader");
  try {
    app = await launchApp(sandbox, { env: { DISPLAY: xvfb.display }, displayFlags: "" });
    const window = await waitFor(() => shown(), { what: "the window on the display" });
    assert.doesNotMatch(window, /\n/, "one window of that name");
    const hideAndBringBack = async () => {
      xdotool("windowunmap", "--sync", window);
      assert.equal(shown(), "");
      const { code, output } = await startAgain(sandbox, []);
      assert.equal(code, 0, output);
      await waitFor(() => {
        if (app.host.exitCode !== null) throw new Error(`the program ended:\n${app.output()}`);
        return shown() === window && xdotool("getwindowfocus") === window;
      }, { what: "the window shown again, with the focus" });
    };
    await hideAndBringBack();
    // An id no client of this display was given, before the real window.
    setClientList(xvfb.display, ["536870911", window]);
    await hideAndBringBack();
  } finally {
    if (app) await app.close();
    sandbox.remove();
    xvfb.stop();
  }
});

test("a start after a killed program takes its channel over", { skip }, async () => {
  const sandbox = sandboxWithRecordingTool();
  let app;
  try {
    app = await launchApp(sandbox);
    app.host.kill("SIGKILL");
    await app.close();
    assert.equal(fs.existsSync(path.join(sandbox.appData, "TessaryDownloader", "hand-over", "channel")), true);
    app = await launchApp(sandbox, { args: ["https://v.example/after"] });
    assert.equal(await app.page.inputValue("#panel-video [data-role=url]"), "https://v.example/after");
    assert.doesNotMatch(app.output(), /already running/);
    // A link right after another: both are offered for the queue, as a
    // pasted list is.
    const later = await startAgain(sandbox, ["https://v.example/later"]);
    assert.equal(later.code, 0, later.output);
    await app.page.waitForSelector("#enqueue-dialog[open]");
    assert.match(await app.page.textContent("#enqueue-words"), /^2 addresses found\. .*Video tab's options/);
    assert.equal(await app.page.inputValue("#panel-video [data-role=url]"), "https://v.example/after");
  } finally {
    if (app) await app.close();
    sandbox.remove();
  }
});

// The copied address, with xclip serving the clipboard on a virtual display:
// offered only when the user turned the offer on, once for each address,
// and only ever filled in. The window "comes to the front" by its focus
// event: the headless window has no window manager to raise it.
test("a copied address is offered once, and only when asked for", {
  skip: skip || (["/usr/bin/Xvfb", "/usr/bin/xclip"].some((p) => !fs.existsSync(p)) && "no Xvfb or xclip"),
}, async () => {
  const xvfb = await startXvfb();
  const sandbox = sandboxWithRecordingTool();
  let app;
  let xclip;
  const display = { ...process.env, DISPLAY: xvfb.display };
  const clipboard = () => {
    try {
      return execFileSync("/usr/bin/xclip", ["-o", "-selection", "clipboard"], { env: display, timeout: 5000 }).toString();
    } catch {
      return null;  // nobody serves it yet
    }
  };
  // Returns once the clipboard holds `text`.
  const copy = async (text) => {
    xclip?.kill();
    // -quiet keeps xclip in the foreground, serving the clipboard until killed.
    xclip = spawn("/usr/bin/xclip", ["-quiet", "-selection", "clipboard"], { env: display, stdio: ["pipe", "ignore", "ignore"] });
    xclip.stdin.end(text);
    await waitFor(() => clipboard() === text, { what: `${text} on the clipboard` });
  };
  try {
    app = await launchApp(sandbox, { env: { DISPLAY: xvfb.display } });
    const { page } = app;
    const comeToFront = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
    // Every offer shown, with whether the choice was on then.
    await page.evaluate(() => {
      window.offersShown = [];
      new MutationObserver((changes) => {
        for (const node of changes.flatMap((change) => [...change.addedNodes])) {
          if (node.id !== "clipboard-offer") continue;
          window.offersShown.push(`${document.getElementById("links-offer-clipboard").checked} ${node.textContent}`);
        }
      }).observe(document.body, { childList: true });
    });
    const clipboardReads = await watchAnswers(page, "get_clipboard_text");
    // Returns once the page, come to the front, has read `text` off the
    // clipboard: it has then decided whether to offer it.
    const readByPage = (text) => {
      const earlier = clipboardReads().length;
      return waitFor(async () => {
        await comeToFront();
        return clipboardReads().slice(earlier).includes(text);
      }, { what: `the page's read of ${text}`, interval: 300 });
    };
    const offered = (address, timeout = 30000) => waitFor(async () => {
      await comeToFront();
      return (await page.evaluate(() => window.offersShown)).some((offer) => offer.includes(address));
    }, { what: `the offer of ${address}`, interval: 300, timeout });

    await copy("https://c.example/first");
    await comeToFront();
    // Off by default; once on, the copied address is offered.
    await page.click("#tools-open");
    assert.equal(await page.isChecked("#links-offer-clipboard"), false);
    await page.check("#links-offer-clipboard");
    await page.click("#tools-close");
    await waitFor(() => readSettings(sandbox)?.links?.offer_clipboard === true, { what: "the choice saved" });
    await offered("first");
    assert.equal(await page.textContent("#clipboard-offer"), "Download https://c.example/first?VideoAudioDismiss");
    await page.click("#clipboard-offer >> text=Dismiss");

    // A new address is offered, and its button only fills the tab in.
    await copy("https://c.example/second");
    await offered("second");
    await page.click("#clipboard-offer >> text=Audio");
    await page.waitForSelector("#tab-audio[aria-selected=true]");
    assert.equal(await page.inputValue("#panel-audio [data-role=url]"), "https://c.example/second");
    assert.equal(await page.locator("#clipboard-offer").count(), 0);

    // The first again, then a third: only the third is offered. The page
    // takes its answers in order, so by the time the third is offered it
    // has long decided on the first.
    await copy("https://c.example/first");
    await readByPage("https://c.example/first");
    await copy("https://c.example/third");
    await offered("third");

    // A program that holds the clipboard and stops answering (stopped here,
    // as one that hangs) holds the window's calls up only for a moment: the
    // next address is offered well before GTK's own 30 s would have passed.
    await copy("held, and no address");
    xclip.kill("SIGSTOP");
    await comeToFront();
    xclip.kill("SIGKILL");
    await copy("https://c.example/fourth");
    await offered("fourth", 15000);
    assert.deepEqual(await page.evaluate(() => window.offersShown), [
      "true Download https://c.example/first?VideoAudioDismiss",
      "true Download https://c.example/second?VideoAudioDismiss",
      "true Download https://c.example/third?VideoAudioDismiss",
      "true Download https://c.example/fourth?VideoAudioDismiss",
    ]);
    assert.deepEqual(toolRuns(sandbox).filter((run) => run.includes("c.example") && !run.includes("--dump-single-json")), []);
  } finally {
    xclip?.kill();
    if (app) await app.close();
    sandbox.remove();
    xvfb.stop();
  }
});
