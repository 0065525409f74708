#!/usr/bin/env python3
"""A small HTTPS server for tests, on 127.0.0.1 with the certificate it is given.

Usage: https_test_server.py CERT KEY ROUTES REQUEST_LOG

Prints the port it listens on as one line on standard output, then serves
until killed. ROUTES is a JSON file, read again for every request, mapping
each path to its answer:
    status      the status code (200)
    body        the body as text, or
    body_file   the body as the contents of this file (a Windows path, from
                the Windows tests under Wine, is read through the Wine
                prefix's drive links)
    location    a Location header (for redirects)
    send_bytes  announce the whole body but send only this many bytes, then
                close the connection (a body cut short)
    content_length  announce this length in place of the body's, and send
                the whole body all the same (a body longer than announced)
    delay       seconds to wait before answering
    stall       seconds to wait between the headers and the body, or
                after the first `stall_after` bytes of the body
    stall_after how many bytes of the body to send before the stall (0)
Any other path answers 404. Every request appends its path as one line to
REQUEST_LOG before it is answered.
"""
import json
import os
import re
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler

from helper_server import QuietServer, serve

CERT, KEY, ROUTES, REQUEST_LOG = sys.argv[1:5]


def local_path(path):
    if re.match(r"^[A-Za-z]:\\", path):
        prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
        return os.path.join(prefix, "dosdevices", path[0].lower() + ":", *path[3:].split("\\"))
    return path


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(REQUEST_LOG, "a") as log:
            log.write(self.path + "\n")
        with open(ROUTES) as routes_file:
            routes = json.load(routes_file)
        route = routes.get(self.path, {"status": 404, "body": "Not Found"})
        time.sleep(route.get("delay", 0))
        if "body_file" in route:
            with open(local_path(route["body_file"]), "rb") as body_file:
                body = body_file.read()
        else:
            body = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        if "location" in route:
            self.send_header("Location", route["location"])
        self.send_header("Content-Length", str(route.get("content_length", len(body))))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        sent = body[: route.get("send_bytes", len(body))]
        stall_after = route.get("stall_after", 0)
        self.wfile.write(sent[:stall_after])
        self.wfile.flush()
        time.sleep(route.get("stall", 0))
        self.wfile.write(sent[stall_after:])
        self.wfile.flush()
        self.close_connection = True

    def log_message(self, *args):
        pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server = QuietServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    serve(server)


if __name__ == "__main__":
    main()
