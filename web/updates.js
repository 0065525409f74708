// "Update tools": the button, stays disabled while an update runs, the
// result beside it, and the versions of the tools in the header.

// How the header names a tool whose version is unknown (missing or failing).
const UNKNOWN_VERSION = "unavailable";

export class ToolUpdates {
  #bridge;
  #logError;
  #button;
  #message;
  #versions;
  #interactive = false;
  #running = false;

  constructor(bridge, { button, message, versions, logError }) {
    this.#bridge = bridge;
    this.#button = button;
    this.#message = message;
    this.#versions = versions;
    this.#logError = logError;
    button.addEventListener("click", () => this.#start());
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

  #finished(result) {
    this.#running = false;
    this.#refreshButton();
    this.#showResult(String(result.words ?? ""), result.ok ? "ok" : "error");
    this.#showVersions(result.versions);
  }

  #refreshButton() {
    this.#button.disabled = !this.#interactive || this.#running;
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
