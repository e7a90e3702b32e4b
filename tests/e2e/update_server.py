#!/usr/bin/env python3
"""A loopback release server for the end-to-end tests of `vellix update`.

Serves the routes of a JSON file {"/path": {"status": N, "file": F, "location": L}} on
127.0.0.1 and an ephemeral port, over HTTPS with the given certificate and key, or plain HTTP
without them. Unknown paths answer 404. Every accepted connection and every request is appended
to the log file, so a test can tell that no connection was made. The chosen port is written to
the port file once the server listens.
"""
import argparse
import os
import http.server
import json
import ssl
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    def log(line):
        with open(args.log, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            log("GET " + self.path + " " + self.headers.get("User-Agent", ""))
            with open(args.routes, encoding="utf-8") as f:
                routes = json.load(f)
            route = routes.get(self.path)
            if route is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = b""
            if "file" in route:
                with open(route["file"], "rb") as f:
                    body = f.read()
            self.send_response(route.get("status", 200))
            if "location" in route:
                self.send_header("Location", route["location"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    class Server(http.server.ThreadingHTTPServer):
        def verify_request(self, request, client_address):
            log("CONNECT")
            return True

    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
