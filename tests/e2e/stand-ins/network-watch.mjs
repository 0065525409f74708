// Runs inside a network namespace of the test's own, beside the program.
//
// - The namespace's only name server: answers every query on 127.0.0.53:53
//   (UDP and TCP) with "no such name" and prints it as a JSON line
//   {"lookup": "update.googleapis.com", "type": 1, "by": "<command line>"},
//   the command line that of the process holding the asking socket (null
//   when it is gone before it is found).
// - A door for the test outside the namespace: each connection to the Unix
//   socket named by the first argument is joined to 127.0.0.1:PORT inside
//   (PORT, the second argument, is the browser's debugging port). Unix
//   sockets with a path are not bound to a network namespace.
//
// Prints {"ready": true} once both listen.
import dgram from "node:dgram";
import fs from "node:fs";
import net from "node:net";

const [doorPath, insidePort] = process.argv.slice(2);
const NAME_SERVER = "127.0.0.53";

// The question's name and type, and where the question ends; null when the
// message is not a well-formed query.
function readQuestion(message) {
  if (message.length < 12 || message.readUInt16BE(4) < 1) return null;
  const labels = [];
  let at = 12;
  while (at < message.length && message[at] !== 0) {
    const length = message[at];
    if (length > 63 || at + 1 + length > message.length) return null;
    labels.push(message.toString("latin1", at + 1, at + 1 + length));
    at += 1 + length;
  }
  if (at + 5 > message.length) return null;
  return { name: labels.join("."), type: message.readUInt16BE(at + 1), end: at + 5 };
}

// The query's header and question, flagged as an answer with "no such name".
function noSuchName(message, question) {
  const answer = Buffer.from(message.subarray(0, question.end));
  answer[2] = 0x80 | (message[2] & 0x01);  // a response; recursion desired as asked
  answer[3] = 0x80 | 3;  // recursion available, NXDOMAIN
  answer.writeUInt16BE(1, 4);
  answer.fill(0, 6, 12);
  return answer;
}

// The command line of the process that holds the socket bound to `port` on
// this namespace's loopback ("udp" or "tcp" table), or null once it is gone.
function askerOf(table, port) {
  const hexPort = `:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  const inodes = new Set();
  for (const name of [table, `${table}6`]) {
    for (const row of fs.readFileSync(`/proc/net/${name}`, "utf8").trim().split("\n").slice(1)) {
      const column = row.trim().split(/\s+/);
      if (column[1].endsWith(hexPort)) inodes.add(column[9]);
    }
  }
  for (const pid of fs.readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    try {
      for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
        const inode = fs.readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/)?.[1];
        if (inode && inodes.has(inode)) {
          return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").join(" ").slice(0, 160);
        }
      }
    } catch {
      // ended while we looked
    }
  }
  return null;
}

function answer(message, table, port) {
  const question = readQuestion(message);
  if (!question) return null;
  console.log(JSON.stringify({ lookup: question.name, type: question.type, by: askerOf(table, port) }));
  return noSuchName(message, question);
}

const udp = dgram.createSocket("udp4");
udp.on("message", (message, peer) => {
  const reply = answer(message, "udp", peer.port);
  if (reply) udp.send(reply, peer.port, peer.address);
});

// Over TCP each message carries its length in two bytes before it.
const tcp = net.createServer((socket) => {
  let pending = Buffer.alloc(0);
  socket.on("data", (data) => {
    pending = Buffer.concat([pending, data]);
    while (pending.length >= 2 && pending.length >= 2 + pending.readUInt16BE(0)) {
      const reply = answer(pending.subarray(2, 2 + pending.readUInt16BE(0)), "tcp", socket.remotePort);
      pending = pending.subarray(2 + pending.readUInt16BE(0));
      if (!reply) continue;
      const length = Buffer.alloc(2);
      length.writeUInt16BE(reply.length);
      socket.write(Buffer.concat([length, reply]));
    }
  });
  socket.on("error", () => {});
});

fs.rmSync(doorPath, { force: true });
const door = net.createServer((outside) => {
  const inside = net.connect(Number(insidePort), "127.0.0.1");
  outside.pipe(inside).pipe(outside);
  for (const end of [outside, inside]) end.on("error", () => { outside.destroy(); inside.destroy(); });
});

let listening = 0;
const ready = () => { if (++listening === 3) console.log(JSON.stringify({ ready: true })); };
udp.bind(53, NAME_SERVER, ready);
tcp.listen(53, NAME_SERVER, ready);
door.listen(doorPath, ready);
