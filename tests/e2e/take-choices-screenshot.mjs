// Takes docs/screenshot-choices.png: the real window (Chromium in app mode,
// not headless) under Xvfb at 1366x768, its Video tab after the look at a
// local source that has a choice in everything the tab offers: H.264 at two
// heights, VP9 and AV1 (one ffmpeg run, as DASH), English and German audio,
// English and German subtitles, and three chapters. The source is a page
// whose JSON-LD names the DASH manifest and the chapters (yt-dlp reads a
// page's chapters only from JSON-LD, and only on a page without <video>);
// the subtitles are text tracks added to ffmpeg's manifest. The tool folder
// holds Debian's tools, with the test tools' deno stand-in when
// TESSARY_TEST_TOOLS_DIR is given. Nothing is downloaded. Every choice the
// look offers is in the picture, however many there are: run it again when
// the tab gets more.
//
//   cd tests/e2e && TESSARY_PROGRAM=$PWD/../../build/debug/dist/tessary-downloader \
//     TESSARY_TEST_TOOLS_DIR=$PWD/../../build/debug/test-tools \
//     node take-choices-screenshot.mjs [OUTPUT.png]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { grab, setWindowSize } from "./screenshots.mjs";
import { installRealTools, launchApp, makeSandbox, startMediaServer, startXvfb } from "./helpers.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const output = path.resolve(process.argv[2] ?? path.join(here, "..", "..", "docs", "screenshot-choices.png"));
const SCREEN = { width: 1366, height: 768 };
// Chromium keeps a window a pixel inside the screen: the screen is larger
// than the window, which is grabbed from the top left.
const XVFB_SIZE = "1400x820x24";
const TITLE = "Harbour at dawn";
const CHAPTERS = [["Intro", 0, 1.5], ["Boats", 1.5, 3], ["Sunrise", 3, 4]];
const SUBTITLES = [["en", "Good morning."], ["de", "Guten Morgen."]];

// root/dash/manifest.mpd: four seconds of H.264 at 120 and 240 pixels, VP9
// and AV1 at 120, and two audio tracks tagged "en" and "de", with a WebVTT
// subtitle track per language added to the manifest.
function makeDashSource(root) {
  const dash = path.join(root, "dash");
  fs.mkdirSync(dash, { recursive: true });
  const x264 = ["libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15"];
  execFileSync("ffmpeg", [
    "-nostdin", "-loglevel", "error", "-y",
    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=4",
    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=4",
    "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-f", "lavfi", "-i", "sine=frequency=880:duration=4",
    "-map", "0:v", "-map", "1:v", "-map", "0:v", "-map", "0:v", "-map", "2:a", "-map", "3:a",
    "-c:v:0", ...x264, "-c:v:1", ...x264,
    "-c:v:2", "libvpx-vp9", "-deadline", "realtime", "-b:v:2", "100k", "-g", "15",
    "-c:v:3", "libaom-av1", "-usage", "realtime", "-b:v:3", "100k", "-g", "15", "-cpu-used", "8",
    "-c:a", "aac", "-b:a", "64k", "-metadata:s:a:0", "language=en", "-metadata:s:a:1", "language=de",
    "-adaptation_sets", "id=0,streams=0,1 id=1,streams=2 id=2,streams=3 id=3,streams=4 id=4,streams=5",
    "-seg_duration", "2", "-use_template", "1", "-use_timeline", "0", "-f", "dash", path.join(dash, "manifest.mpd"),
  ]);
  const tracks = SUBTITLES.map(([code, words]) => {
    fs.writeFileSync(path.join(dash, `${code}.vtt`), `WEBVTT\n\n00:00.000 --> 00:04.000\n${words}\n`);
    return `<AdaptationSet contentType="text" mimeType="text/vtt" lang="${code}">`
      + `<Representation id="subtitles-${code}" bandwidth="256"><BaseURL>${code}.vtt</BaseURL></Representation>`
      + "</AdaptationSet>\n";
  }).join("");
  const manifest = path.join(dash, "manifest.mpd");
  const text = fs.readFileSync(manifest, "utf8");
  if (!text.includes("</Period>")) throw new Error("ffmpeg's manifest has no </Period> to add the subtitles before");
  fs.writeFileSync(manifest, text.replace("</Period>", `${tracks}</Period>`));
}

// root/video.html: the page the tab looks at. JSON-LD wants the manifest's
// full address.
function writeSourcePage(root, manifestAddress) {
  const description = {
    "@context": "https://schema.org", "@type": "VideoObject", name: TITLE, contentUrl: manifestAddress,
    duration: "PT4S",
    hasPart: CHAPTERS.map(([name, startOffset, endOffset]) => ({ "@type": "Clip", name, startOffset, endOffset })),
  };
  fs.writeFileSync(path.join(root, "video.html"), `<!doctype html><html><head><title>${TITLE}</title>
<script type="application/ld+json">${JSON.stringify(description)}</script></head>
<body><h1>${TITLE}</h1></body></html>\n`);
}

async function main() {
  const xvfb = await startXvfb(XVFB_SIZE);
  const DISPLAY = xvfb.display;
  const sandbox = makeSandbox();
  let media;
  let app;
  try {
    installRealTools(sandbox);
    const mediaDir = path.join(sandbox.root, "media");
    makeDashSource(mediaDir);
    media = await startMediaServer(mediaDir);
    writeSourcePage(mediaDir, media.url("/dash/manifest.mpd"));
    app = await launchApp(sandbox, {
      env: { DISPLAY },
      displayFlags: "--no-sandbox --test-type --disable-gpu --force-device-scale-factor=1 --window-position=0,0",
    });
    const { page } = app;
    await setWindowSize(page, SCREEN);
    await page.click("#tab-video");
    await page.fill("#video-save_path", path.join(sandbox.home, "Videos"));
    await page.fill("#video-url", media.url("/video.html"));
    await page.waitForSelector("#panel-video [data-role=probe][data-state=found]", { timeout: 60000 });
    // The look found each choice: the picture would not show it otherwise.
    for (const key of ["video_codec", "audio_language", "chapters"]) {
      await page.waitForSelector(`#panel-video select[data-choice=${key}]`, { timeout: 10000 });
    }
    await page.waitForSelector("#panel-video input[data-choice=subtitle_languages]", { timeout: 10000 });
    // One subtitle language chosen, so that where the subtitles go shows too.
    await page.check("#video-choice-subtitle-en");
    // The name the download would give, shown under the save folder.
    await page.waitForSelector("#panel-video .file-name-result", { timeout: 30000 });
    // The whole of the choices in view, with the look above them while
    // they leave room; once they are taller than the window, their top.
    await page.evaluate(() => {
      document.activeElement?.blur();
      const box = document.getElementById("video-choice-box");
      box.scrollIntoView({ block: box.getBoundingClientRect().height < innerHeight * 0.8 ? "end" : "start" });
    });
    await page.mouse.move(2, 2);
    await page.waitForTimeout(800);
    grab(DISPLAY, SCREEN, output);
  } finally {
    if (app) await app.close();
    if (media) await media.close();
    sandbox.remove();
    xvfb.stop();
  }
}

await main();
