"""What the tests' helper servers share (see helper_programs.hpp): a threaded
HTTP server on which a client that gives up or hangs up is no error, and the
port announced as the first line of output.
"""
from http.server import ThreadingHTTPServer


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up (refused certificates, stalls, cancelled
        # downloads) are what the tests make happen.
        pass


def serve(server):
    """Prints the port, which the test waits for, then serves until killed."""
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
