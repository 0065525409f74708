"""Serves a folder over HTTP on 127.0.0.1 for tests of the real tools.

Usage: media_server.py FOLDER [BYTES_PER_SECOND]
Prints the port it listens on as its first line. With BYTES_PER_SECOND, file
bodies are sent at about that rate, so a download stays in progress long
enough to be watched or cancelled. A path beginning /status/CODE/ (such as
/status/410/clip.mp4) is answered with that HTTP error, for the tools'
words about refused and removed media. A path beginning /members/ is
served only to a request whose Cookie header holds "session=signed-in", and
answered 401 otherwise: media a site shows to signed-in users alone.
"""
import functools
import http.server
import sys
import time

from helper_server import QuietServer, serve


class Handler(http.server.SimpleHTTPRequestHandler):
    rate = 0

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
        return super().send_head()

    def copyfile(self, source, destination):
        if not self.rate:
            return super().copyfile(source, destination)
        chunk = max(1, self.rate // 10)
        while True:
            data = source.read(chunk)
            if not data:
                return
            destination.write(data)
            destination.flush()
            time.sleep(0.1)

    def log_message(self, *args):
        pass


def main():
    folder = sys.argv[1]
    Handler.rate = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    handler = functools.partial(Handler, directory=folder)
    serve(QuietServer(("127.0.0.1", 0), handler))


if __name__ == "__main__":
    main()
