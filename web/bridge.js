// The page's side of the WebSocket bridge to the program.
//
// Page to program: {"id": N, "call": NAME, "args": [...]}, answered by
// {"id": N, "result": VALUE} or {"id": N, "error": "words"}.
// Program to page: {"call": NAME, "args": [...]}. A frame holds one such
// object or an array of them, handled in order.

export class Bridge {
  #socket = null;
  #nextId = 1;
  #pending = new Map();          // id -> {resolve, reject}
  #handlers = new Map();         // call name -> function(...args)
  #onClosed = () => {};

  // Registers the function the program reaches under `name`.
  handle(name, handler) {
    this.#handlers.set(name, handler);
  }

  // Called once when the connection is lost, with the reason in words.
  onClosed(callback) {
    this.#onClosed = callback;
  }

  // Opens the connection; resolves once it is open, rejects if it never opens.
  connect(url) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url);
      this.#socket = socket;
      let opened = false;
      socket.addEventListener("open", () => {
        opened = true;
        resolve();
      });
      socket.addEventListener("message", (event) => this.#receive(event.data));
      socket.addEventListener("close", () => {
        this.#failPending("The connection to the program was lost.");
        if (opened) this.#onClosed();
        else reject(new Error("Could not connect to the program."));
      });
    });
  }

  // Calls a program operation; resolves with its result, rejects with an
  // Error holding the program's own words.
  call(name, ...args) {
    if (!this.#socket || this.#socket.readyState !== WebSocket.OPEN) {
      return Promise.reject(new Error("Not connected to the program."));
    }
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.#socket.send(JSON.stringify({ id, call: name, args }));
    });
  }

  #receive(data) {
    let parsed;
    try {
      parsed = JSON.parse(data);
    } catch {
      console.error("Unreadable frame from the program", data);
      return;
    }
    const messages = Array.isArray(parsed) ? parsed : [parsed];
    for (const message of messages) this.#dispatch(message);
  }

  #dispatch(message) {
    if (message === null || typeof message !== "object") return;
    if (typeof message.call === "string") {
      this.#runHandler(message.call, Array.isArray(message.args) ? message.args : []);
    } else if (this.#pending.has(message.id)) {
      const { resolve, reject } = this.#pending.get(message.id);
      this.#pending.delete(message.id);
      if ("error" in message) reject(new Error(String(message.error)));
      else resolve(message.result);
    } else if ("error" in message) {
      // An error without a known id: the program could not read a request.
      console.error("The program refused a request:", message.error);
    }
  }

  #runHandler(name, args) {
    const handler = this.#handlers.get(name);
    if (!handler) {
      console.warn("The program called an unknown function:", name);
      return;
    }
    try {
      handler(...args);
    } catch (error) {
      // One faulty message must not stop the ones after it.
      console.error(`Handling ${name} failed`, error);
    }
  }

  #failPending(reason) {
    for (const { reject } of this.#pending.values()) reject(new Error(reason));
    this.#pending.clear();
  }
}
