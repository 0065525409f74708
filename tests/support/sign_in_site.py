"""A site on 127.0.0.1 that wants its visitors signed in, for the tests of
the sign-in window and of downloads with its cookies.

Usage: sign_in_site.py FOLDER
Prints the port it listens on as its first line.

  /                 a sign-in form (user, password) posting to /login
  /login            POST (or GET with ?password=) with the password
                    "opensesame": sets the session cookie "sid" (HttpOnly),
                    "prefs" (a day long) and "strict" (Secure), then sends
                    the visitor on to /account; a wrong password gets 403
  /account          "Signed in" for a signed-in visitor (and writes the file
                    FOLDER/signed-in), else 401
  /watch            a page holding the video /media/clip.mp4, signed-in only
  /media/NAME       FOLDER/NAME, signed-in only (403 otherwise)
"""
import html
import http.server
import os
import secrets
import sys
import urllib.parse

from helper_server import QuietServer, serve

PASSWORD = "opensesame"
SESSION = secrets.token_hex(16)


class Handler(http.server.BaseHTTPRequestHandler):
    folder = "."

    def signed_in(self):
        cookies = self.headers.get("Cookie", "")
        return any(part.strip() == "sid=" + SESSION for part in cookies.split(";"))

    def send_text(self, status, body, content_type="text/html; charset=utf-8", headers=()):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def sign_in(self, password):
        if password != PASSWORD:
            self.send_text(403, "<title>Refused</title>Wrong password")
            return
        self.send_text(303, "", headers=[
            ("Location", "/account"),
            ("Set-Cookie", "sid=" + SESSION + "; Path=/; HttpOnly"),
            ("Set-Cookie", "prefs=dark; Path=/; Max-Age=86400"),
            ("Set-Cookie", "strict=1; Path=/; Secure"),
        ])

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/":
            self.send_text(200, "<title>Sign in</title><form method=post action=/login>"
                                "<input name=user id=user><input type=password name=password id=password>"
                                "<button id=sign-in>Sign in</button></form>")
        elif url.path == "/login":
            self.sign_in(urllib.parse.parse_qs(url.query).get("password", [""])[0])
        elif url.path == "/account":
            if not self.signed_in():
                self.send_text(401, "<title>Not signed in</title>Sign in first")
                return
            open(os.path.join(self.folder, "signed-in"), "w").close()
            self.send_text(200, "<title>Account</title>Signed in")
        elif url.path == "/watch":
            if not self.signed_in():
                self.send_text(403, "<title>Members only</title>Login required")
                return
            self.send_text(200, "<title>Members clip</title><video><source src=/media/clip.mp4 type=video/mp4></video>")
        elif url.path.startswith("/media/"):
            name = os.path.basename(urllib.parse.unquote(url.path))
            path = os.path.join(self.folder, name)
            if not self.signed_in() or not os.path.isfile(path):
                self.send_text(403 if not self.signed_in() else 404, "no")
                return
            with open(path, "rb") as source:
                data = source.read()
            self.send_response(200)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        else:
            self.send_text(404, html.escape(url.path))

    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", "0") or 0), 65536)
        form = urllib.parse.parse_qs(self.rfile.read(length).decode("utf-8", "replace"))
        if urllib.parse.urlsplit(self.path).path == "/login":
            self.sign_in(form.get("password", [""])[0])
        else:
            self.send_text(404, "no")

    def log_message(self, *args):
        pass


def main():
    Handler.folder = sys.argv[1]
    serve(QuietServer(("127.0.0.1", 0), Handler))


if __name__ == "__main__":
    main()
