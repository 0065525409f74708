// Followed sources: the "Follow" dialog a tab opens for a channel, a
// playlist, a feed, a gallery or a profile, and the Following panel from the header, which lists
// each source with its last check and what it has taken, and offers Check
// now, Pause or Resume, how often to check, Edit (its name, its folder, and
// the choices of the tab it was followed from as they are now), Open folder
// and Unfollow. The
// host checks the sources and queues what is new (docs/bridge.md, "Followed
// sources"); the page only shows and asks.

import { keepFocusInside } from "./dialog-focus.js";
import { notifyDownloadEnd } from "./notify.js";

// The tabs whose addresses can be followed.
export const FOLLOWING_TABS = new Set(["video", "audio", "video_playlist", "audio_playlist", "image", "profile"]);

const MINUTE_MS = 60 * 1000;
const HOUR_MS = 60 * MINUTE_MS;

// "just now", "5 minutes ago", "3 hours ago", "2 days ago".
export function agoWords(thenMs, nowMs) {
  const passed = Math.max(0, nowMs - thenMs);
  if (passed < MINUTE_MS) return "just now";
  const plural = (count, unit) => `${count} ${unit}${count === 1 ? "" : "s"} ago`;
  if (passed < HOUR_MS) return plural(Math.floor(passed / MINUTE_MS), "minute");
  if (passed < 48 * HOUR_MS) return plural(Math.floor(passed / HOUR_MS), "hour");
  return plural(Math.floor(passed / (24 * HOUR_MS)), "day");
}

// What the row says of the last check: "Checking…", "Not checked yet",
// "Checked 5 minutes ago: 2 new", "Checked 1 hour ago: nothing new",
// "Could not be read 2 hours ago: <words>".
export function checkWords(subscription, nowMs) {
  if (subscription?.checking) return "Checking…";
  const last = Number(subscription?.last_check) || 0;
  if (last === 0 || subscription?.last_result === "never") return "Not checked yet";
  const when = agoWords(last, nowMs);
  switch (subscription.last_result) {
    case "found": {
      const count = Number(subscription.new_items) || 0;
      return `Checked ${when}: ${count} new`;
    }
    case "failed": return `Could not be read ${when}: ${subscription.last_words || "no reason was given."}`;
    default: return `Checked ${when}: nothing new`;
  }
}

// "12 taken · 1 set aside".
export function countWords(subscription) {
  const taken = Number(subscription?.taken) || 0;
  const aside = Number(subscription?.set_aside) || 0;
  return aside > 0 ? `${taken} taken · ${aside} set aside` : `${taken} taken`;
}

// "3 new videos from <name>" (songs, files) for the notification.
export function foundWords(subscription, count) {
  const kind = subscription?.kind;
  const things = kind === "audio" || kind === "audio_playlist" ? "songs"
    : kind === "image" || kind === "profile" ? "files" : "videos";
  const name = subscription?.name || "a followed source";
  return count === 1 ? `1 new ${things.slice(0, -1)} from ${name}` : `${count} new ${things} from ${name}`;
}

// The folder a source's items go to: a folder named after it inside the
// tab's save folder, without the characters no folder name may hold.
export function followFolder(saveFolder, title) {
  const name = String(title ?? "").replace(/[\u0000-\u001f<>:"/\\|?*]+/g, " ").replace(/\s+/g, " ").trim()
    .replace(/[. ]+$/, "").slice(0, 120);
  if (!saveFolder || !name) return saveFolder || "";
  const separator = saveFolder.includes("\\") && !saveFolder.includes("/") ? "\\" : "/";
  return saveFolder.endsWith(separator) ? `${saveFolder}${name}` : `${saveFolder}${separator}${name}`;
}

// A name for a source no look has named (the Images and Profile tabs do not
// look): the last part of the address's path without its extension
// ("someone" for https://site.example/someone/, "coast" for .../coast.html),
// else its host.
export function sourceNameOf(url) {
  try {
    const address = new URL(url);
    const parts = decodeURIComponent(address.pathname).split("/").filter((part) => part !== "");
    const last = parts.at(-1)?.replace(/\.[a-z0-9]{1,5}$/i, "");
    return last || address.hostname;
  } catch {
    return "";
  }
}

// The take the dialog's choices give, as follow_source takes it.
export function takeOf(choice, count) {
  if (choice === "newest") return { take: "newest", count: Math.min(1000, Math.max(1, Math.round(Number(count) || 10))) };
  return { take: choice === "everything" ? "everything" : "from_now" };
}

export class FollowDialog {
  #bridge;
  #dialog;
  #find = (id) => document.getElementById(id);
  #offer = null;  // {kind, url, options, onFollowed}

  constructor({ bridge }) {
    this.#bridge = bridge;
    this.#dialog = this.#find("follow-dialog");
    keepFocusInside(this.#dialog);
    this.#find("follow-cancel").addEventListener("click", () => this.#dialog.close());
    this.#find("follow-go").addEventListener("click", () => this.#follow());
    this.#find("follow-count").addEventListener("input", () => { this.#find("follow-newest").checked = true; });
  }

  // Asks how to follow `url` from the tab `kind` with its `options`; `look`
  // is the tab's look at the address ({title, entries}) or null.
  offer({ kind, label, url, options, look, onFollowed = () => {} }) {
    this.#offer = { kind, url, options, onFollowed };
    this.#find("follow-title").textContent = `Follow in ${label}`;
    this.#find("follow-source").textContent = look?.title ? `${look.title} (${url})` : url;
    const count = Number(look?.entries);
    this.#find("follow-everything-words").textContent = Number.isFinite(count) && count > 0
      ? `Everything so far (${count} ${count === 1 ? "item" : "items"})` : "Everything so far";
    this.#find("follow-folder").value = followFolder(options?.save_path ?? "", look?.title || sourceNameOf(url));
    this.#find("follow-from-now").checked = true;
    this.#say("");
    if (!this.#dialog.open) this.#dialog.showModal();
  }

  async #follow() {
    if (!this.#offer) return;
    const choice = ["from-now", "newest", "everything"].find((id) => this.#find(`follow-${id}`).checked);
    const take = takeOf(choice === "from-now" ? "from_now" : choice, this.#find("follow-count").value);
    const options = { ...this.#offer.options, save_path: this.#find("follow-folder").value.trim() };
    const go = this.#find("follow-go");
    go.disabled = true;
    try {
      const followed = await this.#bridge.call("follow_source", this.#offer.kind, this.#offer.url, options, take);
      this.#dialog.close();
      this.#offer.onFollowed(followed);
    } catch (error) {
      this.#say(error.message, "error");
    } finally {
      go.disabled = false;
    }
  }

  #say(words, state = "") {
    const message = this.#find("follow-message");
    message.textContent = words;
    message.dataset.state = state;
  }
}

export class SubscriptionsPanel {
  #bridge;
  #dialog;
  #openButton;
  #rows;
  #find = (id) => document.getElementById(id);
  #list = [];
  #interactive = false;
  #confirming = null;  // the id whose Unfollow is being asked about
  #editing = null;     // the id whose name, folder and choices are being edited
  #tabChoices;

  // `tabChoices(kind)` is the tab's {label, options} as they are now, or null.
  constructor({ bridge, tabChoices = () => null }) {
    this.#bridge = bridge;
    this.#tabChoices = tabChoices;
    this.#dialog = this.#find("subscriptions-dialog");
    this.#openButton = this.#find("subscriptions-open");
    this.#rows = this.#find("subscriptions-rows");
    keepFocusInside(this.#dialog);
    this.#openButton.addEventListener("click", () => this.open());
    this.#find("subscriptions-close").addEventListener("click", () => this.#dialog.close());
    this.#find("subscriptions-check-all").addEventListener("click", () => this.#act("check_subscription", null));
    this.#find("subscription-edit").addEventListener("submit", (event) => {
      event.preventDefault();
      this.#saveEdit();
    });
    this.#find("subscription-edit-choices").addEventListener("click", () => this.#useTabChoices());
    this.#find("subscription-edit-close").addEventListener("click", () => this.#closeEdit());
    bridge.handle("subscriptions_changed", (list) => this.changed(list));
    bridge.handle("subscription_found", (subscription, count) => {
      notifyDownloadEnd(bridge, "Followed sources", foundWords(subscription, Number(count) || 0));
    });
  }

  setInteractive(interactive) {
    this.#interactive = interactive;
    this.#openButton.disabled = !interactive;
    if (interactive) this.refresh();
  }

  open() {
    if (!this.#interactive) return;
    if (!this.#dialog.open) this.#dialog.showModal();
    this.refresh();
  }

  get isOpen() {
    return this.#dialog.open;
  }

  async refresh() {
    try {
      this.changed(await this.#bridge.call("list_subscriptions"));
    } catch (error) {
      this.#say(`The followed sources could not be read: ${error.message}`, "error");
    }
  }

  changed(list) {
    this.#list = Array.isArray(list?.subscriptions) ? list.subscriptions : [];
    this.#draw();
  }

  #draw() {
    const now = Date.now();
    this.#find("subscriptions-empty").hidden = this.#list.length > 0;
    this.#find("subscriptions-table").hidden = this.#list.length === 0;
    this.#find("subscriptions-check-all").disabled = this.#list.length === 0;
    const count = this.#find("subscriptions-open-count");
    count.textContent = this.#list.length > 0 ? String(this.#list.length) : "";
    count.hidden = this.#list.length === 0;
    this.#rows.replaceChildren(...this.#list.map((subscription) => this.#row(subscription, now)));
    if (this.#editing && !this.#editedSubscription()) this.#closeEdit();
  }

  #row(subscription, now) {
    const row = document.createElement("tr");
    row.dataset.id = subscription.id;
    const name = document.createElement("th");
    name.scope = "row";
    if (subscription.thumbnail) {
      const image = document.createElement("img");
      image.className = "subscription-thumbnail";
      image.alt = "";
      image.referrerPolicy = "no-referrer";
      image.src = subscription.thumbnail;
      image.addEventListener("error", () => image.remove());
      name.append(image);
    }
    const words = document.createElement("span");
    words.textContent = subscription.name || subscription.address;
    words.title = subscription.address;
    name.append(words);
    if (subscription.paused) name.append(" (paused)");
    const check = document.createElement("td");
    check.textContent = checkWords(subscription, now);
    check.dataset.result = subscription.last_result ?? "";
    const counts = document.createElement("td");
    counts.textContent = countWords(subscription);
    const every = document.createElement("td");
    every.append(this.#intervalField(subscription));
    const actions = document.createElement("td");
    actions.className = "subscription-actions";
    actions.append(...this.#actions(subscription));
    row.append(name, check, counts, every, actions);
    return row;
  }

  #intervalField(subscription) {
    const field = document.createElement("input");
    field.type = "number";
    field.min = "1";
    field.max = "48";
    field.step = "1";
    field.className = "subscription-interval";
    field.value = String(subscription.interval_hours ?? 6);
    field.setAttribute("aria-label", `Hours between checks of ${subscription.name || subscription.address}`);
    field.addEventListener("change", () => {
      this.#act("edit_subscription", subscription.id, { interval_hours: Math.round(Number(field.value)) });
    });
    return field;
  }

  #actions(subscription) {
    const name = subscription.name || subscription.address;
    const button = (words, action, ...args) => {
      const element = document.createElement("button");
      element.type = "button";
      element.className = "secondary small";
      element.textContent = words;
      element.setAttribute("aria-label", `${words}: ${name}`);
      element.disabled = !this.#interactive;
      element.addEventListener("click", () => action(...args));
      return element;
    };
    if (this.#confirming === subscription.id) {
      const question = document.createElement("span");
      question.textContent = "Unfollow? No file is removed.";
      return [question,
        button("Unfollow", () => { this.#confirming = null; this.#act("unfollow_source", subscription.id); }),
        button("Keep", () => { this.#confirming = null; this.#draw(); })];
    }
    return [
      button("Check now", () => this.#act("check_subscription", subscription.id)),
      subscription.paused
        ? button("Resume", () => this.#act("resume_subscription", subscription.id))
        : button("Pause", () => this.#act("pause_subscription", subscription.id)),
      button("Edit…", () => this.#openEdit(subscription)),
      button("Open folder", () => this.#act("open_subscription_folder", subscription.id)),
      button("Unfollow…", () => { this.#confirming = subscription.id; this.#draw(); }),
    ];
  }

  async #act(operation, ...args) {
    try {
      await this.#bridge.call(operation, ...args);
      this.#say("");
      return true;
    } catch (error) {
      this.#say(error.message, "error");
      this.refresh();
      return false;
    }
  }

  #editedSubscription() {
    return this.#list.find((subscription) => subscription.id === this.#editing) ?? null;
  }

  #openEdit(subscription) {
    this.#editing = subscription.id;
    const name = subscription.name || subscription.address;
    this.#find("subscription-edit-title").textContent = `Edit ${name}`;
    this.#find("subscription-edit-name").value = name;
    this.#find("subscription-edit-folder").value = subscription.options?.save_path ?? "";
    const tab = this.#tabChoices(subscription.kind);
    const choices = this.#find("subscription-edit-choices");
    choices.textContent = tab ? `Use the ${tab.label} tab's choices` : "Use this tab's choices";
    choices.disabled = !tab;
    this.#find("subscription-edit").hidden = false;
    this.#say("");
    this.#find("subscription-edit-name").focus();
  }

  #closeEdit() {
    this.#editing = null;
    this.#find("subscription-edit").hidden = true;
  }

  // The name and the folder as the fields say; only what changed is sent.
  async #saveEdit() {
    const subscription = this.#editedSubscription();
    if (!subscription) return;
    const changes = {};
    const name = this.#find("subscription-edit-name").value.trim();
    if (name !== (subscription.name || subscription.address)) changes.name = name;
    const folder = this.#find("subscription-edit-folder").value.trim();
    if (folder !== (subscription.options?.save_path ?? "")) changes.options = { ...subscription.options, save_path: folder };
    if (Object.keys(changes).length === 0) {
      this.#say("Nothing was changed.");
      return;
    }
    if (await this.#act("edit_subscription", subscription.id, changes)) this.#say("Saved.");
  }

  // The choices of the tab the source was followed from, as they are now;
  // the source keeps its own folder (the one in the field).
  async #useTabChoices() {
    const subscription = this.#editedSubscription();
    const tab = subscription ? this.#tabChoices(subscription.kind) : null;
    if (!tab) return;
    const folder = this.#find("subscription-edit-folder").value.trim();
    const options = { ...tab.options, save_path: folder };
    if (await this.#act("edit_subscription", subscription.id, { options })) {
      this.#say(`Its new items download with the ${tab.label} tab's choices as they are now.`);
    }
  }

  #say(words, state = "") {
    const message = this.#find("subscriptions-message");
    message.textContent = words;
    message.dataset.state = state;
  }
}
