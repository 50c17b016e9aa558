#!/usr/bin/env python3
"""A stand-in update server for the tests: serves a folder on 127.0.0.1 at a free port, prints the
port on its first line, and answers a few paths with the faults the program must survive."""
import http.server
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/cookie404":
            body = b"not here"
            self.send_response(404, "Not Found")
            self.send_header("Set-Cookie", "OK=1; Path=/")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/silent":
            # Answers nothing and holds the connection until the server ends.
            time.sleep(3600)
        elif self.path == "/gzip":
            body = b"\x1f\x8b\x08\x00"
            self.send_response(200, "OK")
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            super().do_GET()


def main():
    folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: Handler(*a, directory=folder, **k))
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends when the test closes our input.
    sys.stdin.read()


if __name__ == "__main__":
    main()
