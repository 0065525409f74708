// The Sign-in panel: the signed-in browser profile the downloads can use
// ("Signed-in browser profile" in a tab's cookie choice). It shows the sites
// the profile holds cookies for (their domains and counts only: no cookie's
// name or value ever reaches the page), when it was signed in and the
// earliest expiry of each site's cookies; "Sign out" (asked first) and
// "Import from Firefox…". The sign-in window's own controls go into
// #sign-in-controls at the top.

import { keepFocusInside } from "./dialog-focus.js";

// Any part of the page opens the panel with this event on the document
// (the tabs' "Sign in to a site…" buttons).
export const OPEN_SIGN_IN_EVENT = "open-sign-in";

// The date of `seconds` since 1970, or "" when there is none to show: the
// host sends no date past the year 9999, and a page given one anyway never
// shows "Invalid Date".
function dateWords(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return "";
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return "";
  return date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

function expiredSites(state) {
  return Array.isArray(state?.sites) ? state.sites.filter((site) => site?.expiry === "expired").length : 0;
}

// "Signed in on 16 Dec 2026, 14:30: 3 sites." / "Not signed in to any site."
export function summaryWords(state) {
  if (!state?.signed_in) return "Not signed in to any site. Sign in to a site, or import the cookies of a Firefox profile.";
  const sites = Array.isArray(state.sites) ? state.sites.length : 0;
  const when = dateWords(state.signed_in_at);
  const count = sites === 1 ? "1 site" : `${sites} sites`;
  const expired = expiredSites(state);
  const again = expired === 0 ? ""
    : expired === 1 ? " 1 needs signing in again: its cookies have expired."
    : ` ${expired} need signing in again: their cookies have expired.`;
  return (when ? `Signed in on ${when}: ${count}.` : `Signed in: ${count}.`) + again;
}

// The end of cookies given as seconds since 1970: a date, a time too far
// off for a date ("Does not expire"), or none (a session cookie's).
export function expiryWords(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return "When the browser closes";
  return dateWords(seconds) || "Does not expire";
}

// The "Earliest expiry" cell of a site from sign_in_state: the soonest end of
// its cookies that still count, or that they have all run out.
export function siteExpiryWords(site) {
  const expired = Number(site?.expired) || 0;
  let words;
  switch (site?.expiry) {
    case "expired": return "Expired: sign in again";
    case "never": words = "Does not expire"; break;
    case "session": words = "When the browser closes"; break;
    default: words = expiryWords(site?.earliest_expiry);
  }
  return expired > 0 ? `${words} (${expired} expired)` : words;
}

// What an import did: "Imported 3 cookies from Firefox. 1 could not be kept: …".
export function importWords(result) {
  const imported = Number(result?.imported) || 0;
  const leftOut = Number(result?.left_out) || 0;
  let words = `Imported ${imported === 1 ? "1 cookie" : `${imported} cookies`} from Firefox.`;
  if (leftOut === 1) {
    words += " 1 could not be kept: its name and value are over 16 KiB, or hold characters a cookie file cannot hold.";
  } else if (leftOut > 1) {
    words += ` ${leftOut} could not be kept: their names and values are over 16 KiB, or hold characters a cookie `
      + "file cannot hold.";
  }
  return { words, state: leftOut > 0 ? "partial" : "ok" };
}

export class SignInPanel {
  #bridge;
  #logError;
  #find = (id) => document.getElementById(id);
  #onSignedOut;
  #dialog;
  #openButton;
  #interactive = false;

  // `onSignedOut()` after a sign-out, for the words of earlier sign-ins
  // shown elsewhere in the panel.
  constructor({ bridge, logError, onSignedOut = () => {} }) {
    this.#bridge = bridge;
    this.#logError = logError;
    this.#onSignedOut = onSignedOut;
    this.#dialog = this.#find("sign-in-dialog");
    this.#openButton = this.#find("sign-in-open");
    keepFocusInside(this.#dialog);
    this.#wire();
  }

  setInteractive(interactive) {
    this.#interactive = interactive;
    this.#openButton.disabled = !interactive;
    for (const id of ["sign-in-import", "sign-out", "sign-out-yes"]) this.#find(id).disabled = !interactive;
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
      this.#show(await this.#bridge.call("sign_in_state"));
    } catch (error) {
      this.#say(`The sign-in state could not be read: ${error.message}`, "error");
    }
  }

  #wire() {
    this.#openButton.addEventListener("click", () => this.open());
    document.addEventListener(OPEN_SIGN_IN_EVENT, () => this.open());
    this.#find("sign-in-close").addEventListener("click", () => this.#dialog.close());
    this.#find("sign-out").addEventListener("click", () => this.#askSignOut(true));
    this.#find("sign-out-no").addEventListener("click", () => this.#askSignOut(false));
    this.#find("sign-out-yes").addEventListener("click", () => this.#signOut());
    this.#find("sign-in-import").addEventListener("click", () => this.#import());
  }

  #show(state) {
    this.#find("sign-in-summary").textContent = summaryWords(state);
    const rows = this.#find("sign-in-sites");
    rows.replaceChildren();
    const sites = state?.signed_in && Array.isArray(state.sites) ? state.sites : [];
    for (const site of sites) {
      const row = document.createElement("tr");
      for (const text of [String(site?.domain ?? ""), String(Number(site?.cookies) || 0),
        siteExpiryWords(site)]) {
        const cell = document.createElement("td");
        cell.textContent = text;
        row.append(cell);
      }
      rows.append(row);
    }
    this.#find("sign-in-table").hidden = sites.length === 0;
    this.#find("sign-out").disabled = !this.#interactive || !state?.signed_in;
  }

  #askSignOut(asking) {
    this.#find("sign-out-confirm").hidden = !asking;
    this.#find("sign-out").hidden = asking;
  }

  async #signOut() {
    this.#askSignOut(false);
    try {
      await this.#bridge.call("sign_out");
      this.#onSignedOut();
      this.#say("Signed out: the signed-in profile and its cookies are removed.", "ok");
    } catch (error) {
      this.#say(error.message, "error");
      this.#logError(error.message);
    }
    await this.refresh();
  }

  async #import() {
    let path;
    try {
      path = await this.#bridge.call("select_save_location", "firefox_cookies");
    } catch (error) {
      this.#say(error.message, "error");
      return;
    }
    if (typeof path !== "string" || path === "") return;
    this.#say("Importing…", "running");
    try {
      const { words, state } = importWords(await this.#bridge.call("import_firefox_cookies", path));
      this.#say(words, state);
    } catch (error) {
      this.#say(error.message, "error");
      this.#logError(error.message);
    }
    await this.refresh();
  }

  // `state`: "running", "ok", "partial" (done, with some left out) or "error".
  #say(words, state) {
    const message = this.#find("sign-in-message");
    message.textContent = words;
    message.dataset.state = state;
  }
}
