// The Settings panel: what holds for every download, whichever tab or the
// queue starts it. "Skip what was downloaded before" (and "Forget", which
// empties the list of what was), the speed limit, the two pauses and the
// proxy. Each field is saved when it changes, through the host's checked
// save_program_settings; a value the host refuses is shown in its words
// beside the field, which keeps what was typed.

import { keepFocusInside } from "./dialog-focus.js";

// Each setting's field: its key in the host's record, the control's id and
// how the control holds it.
export const SETTING_FIELDS = [
  { key: "skip_downloaded", id: "settings-skip", kind: "check" },
  { key: "speed_limit", id: "settings-speed-limit", kind: "text" },
  { key: "sleep_requests", id: "settings-sleep-requests", kind: "seconds" },
  { key: "sleep_items", id: "settings-sleep-items", kind: "seconds" },
  { key: "proxy", id: "settings-proxy", kind: "text" },
];

// What a field's text is sent as. The host checks every value; a number of
// seconds typed as digits goes as a number, anything else as it was typed,
// so that the host's words say what is wrong with it. An empty field is the
// default.
export function fieldValue(kind, text) {
  const trimmed = String(text ?? "").trim();
  if (kind === "text") return trimmed;
  if (trimmed === "") return null;
  return /^\d+(\.\d+)?$/.test(trimmed) ? Number(trimmed) : trimmed;
}

// What the field shows of the host's value: nothing for a pause of 0.
export function fieldText(kind, value) {
  if (kind === "seconds") return Number(value) > 0 ? String(value) : "";
  return typeof value === "string" ? value : "";
}

export class SettingsPanel {
  #bridge;
  #logError;
  #find = (id) => document.getElementById(id);
  #dialog;
  #openButton;
  #interactive = false;

  constructor({ bridge, logError }) {
    this.#bridge = bridge;
    this.#logError = logError;
    this.#dialog = this.#find("settings-dialog");
    this.#openButton = this.#find("settings-open");
    keepFocusInside(this.#dialog);
    this.#wire();
  }

  setInteractive(interactive) {
    this.#interactive = interactive;
    this.#openButton.disabled = !interactive;
    for (const { id } of SETTING_FIELDS) this.#find(id).disabled = !interactive;
    this.#find("settings-forget").disabled = !interactive;
  }

  open() {
    if (!this.#interactive) return;
    // Modal, as the other panels: Escape closes it, Tab stays inside, and
    // the focus goes back where it was when it closes.
    if (!this.#dialog.open) this.#dialog.showModal();
    this.refresh();
  }

  async refresh() {
    try {
      this.#show(await this.#bridge.call("load_program_settings"));
    } catch (error) {
      this.#say(`The settings could not be read: ${error.message}`, "error");
    }
  }

  #wire() {
    this.#openButton.addEventListener("click", () => this.open());
    this.#find("settings-close").addEventListener("click", () => this.#dialog.close());
    for (const field of SETTING_FIELDS) {
      this.#find(field.id).addEventListener("change", () => this.#save(field));
    }
    this.#find("settings-forget").addEventListener("click", () => this.#forget());
  }

  #show(settings) {
    for (const field of SETTING_FIELDS) {
      const control = this.#find(field.id);
      if (field.kind === "check") control.checked = settings?.[field.key] === true;
      else control.value = fieldText(field.kind, settings?.[field.key]);
      this.#showError(field, "");
    }
  }

  async #save(field) {
    const control = this.#find(field.id);
    const value = field.kind === "check" ? control.checked : fieldValue(field.kind, control.value);
    try {
      const saved = await this.#bridge.call("save_program_settings", { [field.key]: value });
      this.#showError(field, "");
      // The host's form of the value ("2m" is kept as "2M").
      if (field.kind !== "check") control.value = fieldText(field.kind, saved?.[field.key]);
      this.#say("Saved: the next downloads use it.", "ok");
    } catch (error) {
      this.#showError(field, error.message);
      this.#say("", "ok");
    }
  }

  async #forget() {
    try {
      await this.#bridge.call("forget_downloaded", "all");
      this.#say("Forgotten: the next downloads save everything again, and it is remembered from then on.", "ok");
    } catch (error) {
      this.#say(error.message, "error");
      this.#logError(error.message);
    }
  }

  #showError(field, words) {
    const control = this.#find(field.id);
    const error = this.#find(`${field.id}-error`);
    error.textContent = words;
    error.hidden = words === "";
    if (words === "") control.removeAttribute("aria-invalid");
    else control.setAttribute("aria-invalid", "true");
  }

  // `state`: "ok" or "error".
  #say(words, state) {
    const message = this.#find("settings-message");
    message.textContent = words;
    message.dataset.state = state;
  }
}
