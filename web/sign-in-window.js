// The sign-in window's controls: an address, "Sign in to a site…" which
// opens a second browser window on the program's own profile, and, while
// that window is open, "Done", which saves its cookies and closes it. Only
// counts and sites ever reach the page, never a cookie.

// Words for what a finished sign-in saved.
export function savedWords(result) {
  if (!result || typeof result !== "object") return "";
  if (typeof result.error === "string") return result.error;
  const cookies = Number(result.written) || 0;
  const sites = Number(result.sites) || 0;
  const leftOut = Number(result.left_out) || 0;
  let words = `Saved ${cookies} cookie${cookies === 1 ? "" : "s"} for ${sites} site${sites === 1 ? "" : "s"}.`;
  if (leftOut > 0) {
    words += ` ${leftOut} cookie${leftOut === 1 ? " was" : "s were"} left out: a cookie file cannot hold ` +
      "tabs, line breaks or bytes that are not text.";
  }
  return words;
}

function make(tag, properties) {
  return Object.assign(document.createElement(tag), properties);
}

// Fills `element` with the controls. `currentAddress()` gives the address of
// the tab in view (the field starts with it); `onFinished(result)` hears
// every end of a sign-in, by Done or by the window closed. Returns
// { finished(result), prefill(), clearStatus() }: the page's handler of the
// program's sign_in_finished call passes its result to finished();
// clearStatus() takes away the words of a sign-in that a sign-out undid.
export function fillSignInControls(element, { bridge, currentAddress = () => "", onFinished = () => {} }) {
  const address = make("input", {
    id: "sign-in-window-address", type: "url", spellcheck: false, autocomplete: "off",
    placeholder: "https://the-site.example/login",
  });
  address.setAttribute("aria-label", "Address of the site to sign in to");
  const open = make("button", { id: "sign-in-window-open", type: "button", textContent: "Sign in to a site…" });
  const done = make("button", { id: "sign-in-window-done", type: "button", textContent: "Done", hidden: true });
  const status = make("p", { id: "sign-in-window-status", className: "sign-in-window-status" });
  status.setAttribute("role", "status");
  const row = make("div", { className: "sign-in-window-row" });
  row.append(address, open, done);
  element.replaceChildren(row, status);

  function showOpen(isOpen) {
    open.hidden = isOpen;
    done.hidden = !isOpen;
    address.disabled = isOpen;
    open.disabled = false;
    done.disabled = false;
  }

  function prefill() {
    if (!address.value.trim()) address.value = currentAddress() || "";
  }

  open.addEventListener("click", async () => {
    prefill();
    open.disabled = true;
    status.textContent = "Opening the sign-in window…";
    try {
      await bridge.call("sign_in", address.value.trim());
      showOpen(true);
      status.textContent = "Sign in to the site in the window that opened, then press Done here.";
    } catch (error) {
      open.disabled = false;
      status.textContent = error.message;
    }
  });

  done.addEventListener("click", async () => {
    done.disabled = true;
    status.textContent = "Saving the sign-in…";
    try {
      await bridge.call("sign_in_done");
      // sign_in_finished follows with the same result and sets the words.
    } catch (error) {
      status.textContent = error.message;
      done.disabled = false;
    }
  });

  function finished(result) {
    showOpen(false);
    status.textContent = savedWords(result);
    onFinished(result);
  }

  function clearStatus() {
    status.textContent = "";
  }

  prefill();
  return { finished, prefill, clearStatus };
}
