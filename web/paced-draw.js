// Drawing what streams in at a pace the eye can follow. A tool can send
// thousands of lines and progress records a second; drawing each costs the
// page far more than taking it in, so what arrives is kept and drawn at
// most once per animation frame and at most once every MIN_INTERVAL_MS.
// The first draw after a quiet spell comes with the next frame.

const MIN_INTERVAL_MS = 50;

export class PacedDraw {
  #draw;
  #requested = false;
  #lastDrawn = -Infinity;

  // `draw()` draws everything kept so far.
  constructor(draw) {
    this.#draw = draw;
  }

  // Asks for one draw soon; asking again before it comes changes nothing.
  request() {
    if (this.#requested) return;
    this.#requested = true;
    const wait = this.#lastDrawn + MIN_INTERVAL_MS - performance.now();
    if (wait > 0) setTimeout(() => requestAnimationFrame(() => this.#run()), wait);
    else requestAnimationFrame(() => this.#run());
  }

  #run() {
    this.#requested = false;
    this.#lastDrawn = performance.now();
    this.#draw();
  }
}
