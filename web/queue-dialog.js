// "Queue N downloads": the dialog for a text with many addresses, pasted,
// dropped or read from a list file. It names how many addresses it found
// and which repeat or are queued already (skipped unless the user says
// otherwise), queues them with the tab's options, and tells in words what
// the program refused.
import { AddressReader, requestBatches } from "./address-list.js";
import { counted } from "./format.js";
import { enqueueResultWords, tooManyWords } from "./queue-words.js";

// Duplicates named in the dialog; more are counted.
const LISTED_DUPLICATES = 20;
const TOO_LONG_WORDS = "This address is too long to queue.";
// Words of a text (and queued addresses) read in one task: a few
// milliseconds of the URL parser's work.
const WORDS_PER_TASK = 1000;

// What the text holds (see findAddresses), read a part a task so that the
// window stays responsive while a list of thousands is read.
async function readAddresses(text, known) {
  const reader = new AddressReader(text, known);
  while (!reader.read(WORDS_PER_TASK)) await new Promise((resolve) => setTimeout(resolve));
  return reader.found;
}

export class QueueDialog {
  #bridge;
  #parts;
  #offer = null;      // {kind, options, found} of the dialog shown
  #sending = false;
  #reading = false;   // a text is being read for the dialog

  constructor({ bridge }) {
    this.#bridge = bridge;
    const find = (id) => document.getElementById(id);
    this.#parts = {
      dialog: find("enqueue-dialog"),
      title: find("enqueue-title"),
      words: find("enqueue-words"),
      duplicates: find("enqueue-duplicates"),
      duplicateWords: find("enqueue-duplicates-words"),
      duplicateList: find("enqueue-duplicate-list"),
      skip: find("enqueue-skip"),
      result: find("enqueue-result"),
      cancel: find("enqueue-cancel"),
      go: find("enqueue-go"),
    };
    this.#parts.skip.addEventListener("change", () => this.#showCount());
    this.#parts.go.addEventListener("click", () => this.#queue());
    this.#parts.cancel.addEventListener("click", () => {
      if (!this.#sending) this.#parts.dialog.close();
    });
    // Escape while the addresses are being sent would hide what comes back.
    this.#parts.dialog.addEventListener("cancel", (event) => {
      if (this.#sending) event.preventDefault();
    });
  }

  get isOpen() {
    return this.#parts.dialog.open;
  }

  // Offers to queue the addresses of `text` as downloads of `kind` (`label`
  // its tab's name) with `options`; `known` are the addresses the queue
  // holds. Resolves false when the text holds no address (nothing is shown
  // then). While one offer is read or shown, others are ignored.
  async offer({ kind, label, text, options, known }) {
    if (this.isOpen || this.#reading) return true;
    let found;
    this.#reading = true;
    try {
      found = await readAddresses(text, known);
    } finally {
      this.#reading = false;
    }
    if (found.addresses.length === 0) return false;
    this.#offer = { kind, options, found };
    const { title, words, duplicates, duplicateWords, duplicateList, skip, result } = this.#parts;
    title.textContent = `Queue downloads in the ${label} tab`;
    words.textContent = [
      `${counted(found.addresses.length, "address", "addresses")} found. Each is downloaded with the ${label} tab's options as they are now.`,
      found.more > 0 ? tooManyWords(found.more) : "",
    ].filter(Boolean).join(" ");
    duplicates.hidden = found.duplicates.length === 0;
    // Read when the dialog opens: its words, and the duplicates' when there are any.
    this.#parts.dialog.setAttribute("aria-describedby", duplicates.hidden ? "enqueue-words" : "enqueue-words enqueue-duplicates-words");
    duplicateWords.textContent = `${counted(found.duplicates.length, "address is", "addresses are")} already queued or written more than once:`;
    duplicateList.replaceChildren(...found.duplicates.slice(0, LISTED_DUPLICATES).map((address) => {
      const item = document.createElement("li");
      item.textContent = address;
      return item;
    }));
    if (found.duplicates.length > LISTED_DUPLICATES) {
      const more = document.createElement("li");
      more.textContent = `and ${found.duplicates.length - LISTED_DUPLICATES} more`;
      duplicateList.append(more);
    }
    skip.checked = true;
    skip.disabled = false;
    result.textContent = "";
    this.#parts.go.hidden = false;
    this.#parts.cancel.textContent = "Cancel";
    this.#showCount();
    this.#parts.dialog.showModal();
    return true;
  }

  #chosen() {
    const { found } = this.#offer;
    return this.#parts.skip.checked ? found.unique : found.addresses;
  }

  #showCount() {
    const count = this.#chosen().length;
    this.#parts.go.textContent = `Queue ${counted(count, "download", "downloads")}`;
    this.#parts.go.disabled = count === 0;
  }

  // Sends the addresses in requests small enough for the program to take
  // (see requestBatches); a request refused as a whole refuses each of its
  // addresses with the program's words, and the rest are still sent.
  async #queue() {
    if (this.#sending || !this.#offer) return;
    const { kind, options, found } = this.#offer;
    const { batches, tooLong } = requestBatches(this.#chosen());
    const total = { added: [], refused: tooLong.map((url) => ({ url, error: TOO_LONG_WORDS })) };
    this.#setSending(true);
    if (batches.length > 0) await this.#makeSaveFolder(kind, batches[0][0], options);
    for (const batch of batches) {
      try {
        const answer = await this.#bridge.call("enqueue_many", kind, batch, options);
        if (Array.isArray(answer?.added)) total.added.push(...answer.added);
        if (Array.isArray(answer?.refused)) total.refused.push(...answer.refused);
      } catch (error) {
        total.refused.push(...batch.map((url) => ({ url, error: error.message })));
      }
    }
    this.#setSending(false);
    if (total.refused.length === 0 && found.more === 0) {
      this.#parts.result.textContent = "";
      this.#parts.dialog.close();
      return;
    }
    // What was refused stays in view until the user closes the dialog.
    this.#parts.result.textContent = enqueueResultWords(total, { notTaken: found.more });
    this.#parts.go.hidden = true;
    this.#parts.skip.disabled = true;
    this.#parts.cancel.textContent = "Close";
    this.#parts.cancel.focus();
  }

  // As a start does: a save folder that does not exist yet is made once the
  // user agrees, so that the queue does not refuse every address for it.
  // Any other problem is the program's to tell for each address.
  async #makeSaveFolder(kind, url, options) {
    try {
      const check = await this.#bridge.call("check_download", kind, url, options);
      const folder = check?.missing_folder;
      if (!check?.problem && folder && window.confirm(`The folder ${folder} does not exist. Create it?`)) {
        await this.#bridge.call("create_folder", folder);
      }
    } catch {
      // The queue's answer for each address says what went wrong.
    }
  }

  // The buttons wait while the addresses are sent, marked rather than
  // disabled, so the one pressed keeps the focus (a disabled one drops it).
  #setSending(sending) {
    this.#sending = sending;
    for (const button of [this.#parts.go, this.#parts.cancel]) button.setAttribute("aria-disabled", String(sending));
    this.#parts.skip.disabled = sending;
    if (sending) this.#parts.result.textContent = "Queuing…";
  }
}
