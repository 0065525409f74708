// The Sign-in panel: the signed-in browser profile the downloads can use
// ("Signed-in browser profile" in a tab's cookie choice). It shows the sites
// the profile holds cookies for (their domains and counts only: no cookie's
// name or value ever reaches the page), when it was signed in and the
// earliest expiry of each site's cookies; "Sign out" (asked first) and
// "Import from Firefox…". The sign-in window's own controls go into
// #sign-in-controls at the top.

// Any part of the page opens the panel with this event on the document
// (the tabs' "Sign in to a site…" buttons).
export const OPEN_SIGN_IN_EVENT = "open-sign-in";

function dateWords(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return "";
  return new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

// "Signed in on 16 Dec 2026, 14:30: 3 sites." / "Not signed in to any site."
export function summaryWords(state) {
  if (!state?.signed_in) return "Not signed in to any site. Sign in to a site, or import the cookies of a Firefox profile.";
  const sites = Array.isArray(state.sites) ? state.sites.length : 0;
  const when = dateWords(state.signed_in_at);
  const count = sites === 1 ? "1 site" : `${sites} sites`;
  return when ? `Signed in on ${when}: ${count}.` : `Signed in: ${count}.`;
}

export function expiryWords(seconds) {
  const when = dateWords(seconds);
  return when || "When the browser closes";
}

export class SignInPanel {
  #bridge;
  #logError;
  #find = (id) => document.getElementById(id);
  #dialog;
  #openButton;
  #interactive = false;

  constructor({ bridge, logError }) {
    this.#bridge = bridge;
    this.#logError = logError;
    this.#dialog = this.#find("sign-in-dialog");
    this.#openButton = this.#find("sign-in-open");
    this.#wire();
  }

  setInteractive(interactive) {
    this.#interactive = interactive;
    this.#openButton.disabled = !interactive;
    for (const id of ["sign-in-import", "sign-out", "sign-out-yes"]) this.#find(id).disabled = !interactive;
  }

  open() {
    if (!this.#interactive) return;
    if (!this.#dialog.open) this.#dialog.show();
    this.refresh();
  }

  async refresh() {
    try {
      this.#show(await this.#bridge.call("sign_in_state"));
    } catch (error) {
      this.#say(`The sign-in state could not be read: ${error.message}`);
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
        expiryWords(site?.earliest_expiry)]) {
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
      this.#say("Signed out: the signed-in profile and its cookies are removed.");
    } catch (error) {
      this.#say(error.message);
      this.#logError(error.message);
    }
    await this.refresh();
  }

  async #import() {
    let path;
    try {
      path = await this.#bridge.call("select_save_location", "firefox_cookies");
    } catch (error) {
      this.#say(error.message);
      return;
    }
    if (typeof path !== "string" || path === "") return;
    this.#say("Importing…");
    try {
      const result = await this.#bridge.call("import_firefox_cookies", path);
      const imported = Number(result?.imported) || 0;
      const leftOut = Number(result?.left_out) || 0;
      this.#say(`Imported ${imported === 1 ? "1 cookie" : `${imported} cookies`} from Firefox.` +
        (leftOut > 0 ? ` ${leftOut} could not be kept: a cookie file cannot hold their values.` : ""));
    } catch (error) {
      this.#say(error.message);
      this.#logError(error.message);
    }
    await this.refresh();
  }

  #say(words) {
    this.#find("sign-in-message").textContent = words;
  }
}
