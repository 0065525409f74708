"""Serves a folder over HTTP on 127.0.0.1 for tests of the real tools.

Usage: media_server.py FOLDER [BYTES_PER_SECOND [HOST PORT]]
Prints the port it listens on as its first line (by default a free one on
127.0.0.1; a port below 1024 needs root). With BYTES_PER_SECOND, file
bodies are sent at about that rate, so a download stays in progress long
enough to be watched or cancelled. A path beginning /status/CODE/ (such as
/status/410/clip.mp4) is answered with that HTTP error, for the tools'
words about refused and removed media. A path beginning /members/ is
served only to a request whose Cookie header holds "session=signed-in", and
answered 401 otherwise: media a site shows to signed-in users alone. A file
asked for with "Range: bytes=FIRST-" or "bytes=FIRST-LAST" is answered 206
with that part, as a download that carries on from its partial file asks,
except under /no-ranges/ (/no-ranges/clip.mp4 is clip.mp4), which is always
answered whole, as a server that cannot send parts of a file answers.
"""
import functools
import http.server
import os
import re
import sys
import time

from helper_server import QuietServer, serve


class Handler(http.server.SimpleHTTPRequestHandler):
    rate = 0
    remaining = None  # bytes left of an asked-for part, or None for the whole file

    def send_head(self):
        parts = self.path.split("/")
        if len(parts) > 3 and parts[1] == "status" and parts[2].isdigit():
            self.send_error(int(parts[2]))
            return None
        if len(parts) > 2 and parts[1] == "members":
            cookies = [c.strip() for c in self.headers.get("Cookie", "").split(";")]
            if "session=signed-in" not in cookies:
                self.send_error(401)
                return None
        self.remaining = None
        if self.path.startswith("/no-ranges/"):
            self.path = self.path[len("/no-ranges"):]
            return super().send_head()
        asked = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        path = self.translate_path(self.path)
        if asked and os.path.isfile(path):
            return self.send_part(path, int(asked.group(1)), asked.group(2))
        return super().send_head()

    def send_part(self, path, first, last):
        size = os.path.getsize(path)
        last = min(int(last), size - 1) if last else size - 1
        if first > last:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.end_headers()
            return None
        source = open(path, "rb")
        source.seek(first)
        self.remaining = last - first + 1
        self.send_response(206)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.send_header("Content-Length", str(self.remaining))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        return source

    def read_part(self, source, count):
        if self.remaining is None:
            return source.read(count)
        data = source.read(min(count, self.remaining))
        self.remaining -= len(data)
        return data

    def copyfile(self, source, destination):
        if not self.rate and self.remaining is None:
            return super().copyfile(source, destination)
        chunk = max(1, self.rate // 10) if self.rate else 64 * 1024
        while True:
            data = self.read_part(source, chunk)
            if not data:
                return
            destination.write(data)
            destination.flush()
            if self.rate:
                time.sleep(0.1)

    def log_message(self, *args):
        pass


def main():
    folder = sys.argv[1]
    Handler.rate = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    handler = functools.partial(Handler, directory=folder)
    place = (sys.argv[3], int(sys.argv[4])) if len(sys.argv) > 4 else ("127.0.0.1", 0)
    try:
        server = QuietServer(place, handler)
    except OSError as error:
        print(f"cannot listen on {place[0]}:{place[1]}: {error}", flush=True)
        sys.exit(1)
    serve(server)


if __name__ == "__main__":
    main()
