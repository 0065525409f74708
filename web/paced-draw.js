// Drawing what streams in at a pace the eye can follow. A tool can send
// thousands of lines and progress records a second; drawing each costs the
// page far more than taking it in, so what arrives is kept and drawn at
// most once per animation frame and at most once every MIN_INTERVAL_MS.
// The first draw after a quiet spell comes with the next frame.
//
// What trickles in (a download's progress, its log at the tool's pace)
// may ask for a longer interval, TRICKLE_INTERVAL_MS: each draw lays the
// page out and paints it, and at twenty a second that left the renderer's
// collector megabytes a second of layout and paint to free, while four or
// five a second look the same. A request with the shorter interval brings
// a draw already waiting for the longer one forward.

export const MIN_INTERVAL_MS = 50;
export const TRICKLE_INTERVAL_MS = 200;

export class PacedDraw {
  #draw;
  #interval;
  #due = null;               // when the draw asked for runs, or null
  #lastDrawn = -Infinity;

  // `draw()` draws everything kept so far; `interval` is the least time
  // between two draws unless a request says otherwise.
  constructor(draw, interval = MIN_INTERVAL_MS) {
    this.#draw = draw;
    this.#interval = interval;
  }

  // Asks for one draw soon, at least `interval` ms after the last; asking
  // again before it comes changes nothing unless it asks for an earlier one.
  request(interval = this.#interval) {
    const now = performance.now();
    const due = Math.max(now, this.#lastDrawn + interval);
    if (this.#due !== null && this.#due <= due) return;
    this.#due = due;
    const run = () => {
      if (this.#due === due) this.#run();
    };
    if (due > now) setTimeout(() => requestAnimationFrame(run), due - now);
    else requestAnimationFrame(run);
  }

  #run() {
    this.#due = null;
    this.#lastDrawn = performance.now();
    this.#draw();
  }
}
