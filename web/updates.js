// "Update tools": the button, stays disabled while an update runs, with
// Cancel beside it meanwhile; the result beside them, coloured by its state
// (running, ok, error, cancelled); and the versions of the tools in the
// header.

// How the header names a tool whose version is unknown (missing or failing).
const UNKNOWN_VERSION = "unavailable";

const RESULT_STATES = new Set(["ok", "error", "cancelled"]);

// The state an update ended in; a host without "state" says only ok or not.
function resultState(result) {
  if (RESULT_STATES.has(result.state)) return result.state;
  return result.ok ? "ok" : "error";
}

export class ToolUpdates {
  #bridge;
  #logError;
  #button;
  #cancelButton;
  #message;
  #versions;
  #interactive = false;
  #running = false;

  constructor(bridge, { button, cancelButton, message, versions, logError }) {
    this.#bridge = bridge;
    this.#button = button;
    this.#cancelButton = cancelButton;
    this.#message = message;
    this.#versions = versions;
    this.#logError = logError;
    button.addEventListener("click", () => this.#start());
    cancelButton.addEventListener("click", () => this.#cancel());
    bridge.handle("update_finished", (result) => this.#finished(result ?? {}));
  }

  // Whether the window can reach the program at all.
  setInteractive(interactive) {
    this.#interactive = interactive;
    this.#refreshButton();
  }

  async showVersions() {
    try {
      this.#showVersions(await this.#bridge.call("tool_versions"));
    } catch (error) {
      this.#versions.textContent = "";
      console.warn("Could not ask the tools' versions:", error.message);
    }
  }

  async #start() {
    if (this.#running) return;
    this.#running = true;
    this.#refreshButton();
    this.#showResult("Updating yt-dlp and gallery-dl…", "running");
    try {
      await this.#bridge.call("run_yt_dlp_update");
    } catch (error) {
      this.#running = false;
      this.#refreshButton();
      this.#showResult(`Could not start the tool update: ${error.message}`, "error");
      this.#logError(this.#message.textContent);
    }
  }

  // The update ends at once and says so with update_finished; until then the
  // button stays pressed so that a second click sends nothing more.
  async #cancel() {
    if (!this.#running) return;
    this.#cancelButton.disabled = true;
    this.#showResult("Cancelling the update…", "running");
    try {
      await this.#bridge.call("cancel_update");
    } catch (error) {
      this.#cancelButton.disabled = false;
      this.#showResult(`Could not cancel the tool update: ${error.message}`, "error");
      this.#logError(this.#message.textContent);
    }
  }

  #finished(result) {
    this.#running = false;
    this.#refreshButton();
    this.#showResult(String(result.words ?? ""), resultState(result));
    this.#showVersions(result.versions);
  }

  #refreshButton() {
    this.#button.disabled = !this.#interactive || this.#running;
    // Keeping the focus where it was: Cancel leaves the page's tab order
    // when it hides, so the focus moves to "Update tools".
    const hadFocus = document.activeElement === this.#cancelButton;
    this.#cancelButton.hidden = !this.#running;
    this.#cancelButton.disabled = !this.#interactive || !this.#running;
    if (hadFocus && this.#cancelButton.hidden) this.#button.focus();
  }

  #showResult(words, state) {
    this.#message.textContent = words;
    this.#message.title = words;   // the whole text, where the header cuts it
    this.#message.dataset.state = state;
  }

  #showVersions(versions) {
    const version = (tool) => {
      const value = versions?.[tool];
      return typeof value === "string" && value ? value : UNKNOWN_VERSION;
    };
    this.#versions.textContent = `yt-dlp ${version("yt-dlp")} · gallery-dl ${version("gallery-dl")}`;
    // A narrow window cuts the versions away; the button's tooltip keeps them.
    this.#versions.title = this.#versions.textContent;
    this.#button.title = `Download the latest yt-dlp and gallery-dl (now ${this.#versions.textContent})`;
  }
}
