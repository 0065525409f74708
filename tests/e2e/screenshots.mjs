// What the scripts that take the README's screenshots share: a window of a
// given size at the screen's top left, and a grab of it from the X display.
import { execFileSync } from "node:child_process";

// Writes the top left `width` x `height` of the X display `display` to `file`.
export function grab(display, { width, height }, file) {
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
    "-video_size", `${width}x${height}`, "-i", display, "-frames:v", "1", file]);
  console.log(`wrote ${file}`);
}

// Gives the window the size of `bounds`, at the screen's top left, and waits
// until the page has been laid out for it (and a moment more, for what
// settles after the layout: a picture is taken, not a state checked).
export async function setWindowSize(page, { width, height }) {
  const session = await page.context().newCDPSession(page);
  const { windowId } = await session.send("Browser.getWindowForTarget");
  await session.send("Browser.setWindowBounds", { windowId, bounds: { left: 0, top: 0, width, height } });
  await session.detach();
  await page.waitForFunction(([w, h]) => outerWidth === w && outerHeight === h, [width, height]);
  await page.waitForTimeout(800);
}
