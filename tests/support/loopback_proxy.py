"""An HTTP proxy for tests that sees the tools' requests: it appends each
absolute address asked of it to LOG_FILE and fetches it, but only from
127.0.0.0/8; anything else is refused with 403 and fetched from nowhere.

Usage: loopback_proxy.py LOG_FILE (prints its port first, see helper_server.py)
"""
import http.server
import shutil
import sys
import urllib.error
import urllib.parse
import urllib.request

from helper_server import QuietServer, serve

# No proxy of its own, whatever the environment says.
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
PASSED_ON = ("Content-Type", "Content-Length", "Content-Range", "Accept-Ranges", "Last-Modified")


class Handler(http.server.BaseHTTPRequestHandler):
    log_file = None

    def do_GET(self):
        with open(self.log_file, "a") as log:
            log.write(self.path + "\n")
        host = urllib.parse.urlsplit(self.path).hostname or ""
        if not self.path.startswith("http://127.") or not host.startswith("127."):
            self.send_error(403, "only loopback addresses")
            return
        asked = urllib.request.Request(self.path, headers={k: v for k, v in self.headers.items()
                                                            if k in ("Range", "User-Agent", "Cookie")})
        try:
            answer = opener.open(asked, timeout=30)
        except urllib.error.HTTPError as error:
            answer = error
        self.send_response(answer.status if hasattr(answer, "status") else answer.code)
        for name in PASSED_ON:
            if answer.headers.get(name):
                self.send_header(name, answer.headers[name])
        self.end_headers()
        shutil.copyfileobj(answer, self.wfile)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    Handler.log_file = sys.argv[1]
    serve(QuietServer(("127.0.0.1", 0), Handler))
