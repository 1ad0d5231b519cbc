#!/usr/bin/env python3
"""Scriptable HTTP(S) mirror for the tests, on loopback unless --bind names
another address (a mirror machine of a test LAN).

The first path element picks the behaviour; the rest names a file under
--root (or is ignored):

  /files/NAME            200, declared length, body sent with sendfile
  /chunked/NAME          200, chunked transfer coding (no declared length)
  /gzip/NAME             200, gzip content coding, length of the coded body
  /short/NAME            200, full length declared, half the body, then close
  /status/CODE/ANY       CODE with a small HTML page
  /html/ANY              200 with an HTML page
  /empty/ANY             200 with Content-Length: 0
  /redirect/N/REST       302 to /redirect/N-1/REST, and to /REST at 0
                         (N+1 redirects in all)
  /redirect-ftp/ANY      302 to an ftp:// URL
  /stall/NAME            200, declared length, half the body, then silence
  /halves/NAME           200, declared length, the body in two halves 0.3 s
                         apart
  /chunked-halves/NAME   the same in two chunks, no declared length
  /gate/NAME             200, declared length, half the body, then the rest
                         once the file NAME.open exists under --root
                         (at most 60 s later)
  /trickle/RATE/NAME     200, declared length, the body at RATE bytes a
                         second

A request in absolute form (the mirror used as an HTTP proxy) is served
the same way. Every request line is appended to --log. The bound port is written to
--port-file once the server listens.
"""
import argparse
import gzip
import http.server
import os
import socketserver
import ssl
import sys
import time

HTML = b"<html><head><title>Not here</title></head><body>nothing</body></html>\n"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "testmirror"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def file_path(self, rest):
        path = os.path.join(self.server.root, rest)
        if not os.path.isfile(path):
            return None
        return path

    def send_simple(self, code, body, ctype="text/html"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(self.server.log, "a") as log:
            log.write(self.requestline + "\n")
        target = self.path
        if target.startswith("http://"):
            # A request sent to us as a proxy: serve it as our own.
            target = "/" + target[len("http://"):].partition("/")[2]
        parts = target.split("?", 1)[0].lstrip("/").split("/", 1)
        mode = parts[0]
        rest = parts[1] if len(parts) > 1 else ""
        if mode == "trickle":
            rate, _, rest = rest.partition("/")
            rate = int(rate)
        if mode == "status":
            code, _, _ = rest.partition("/")
            return self.send_simple(int(code), HTML)
        if mode == "html":
            return self.send_simple(200, HTML)
        if mode == "empty":
            return self.send_simple(200, b"")
        if mode == "redirect":
            n, _, target = rest.partition("/")
            n = int(n)
            loc = "/" + target if n == 0 else "/redirect/%d/%s" % (n - 1, target)
            self.send_response(302)
            self.send_header("Location", loc)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "redirect-ftp":
            self.send_response(302)
            self.send_header("Location", "ftp://127.0.0.1/x")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = self.file_path(rest)
        if path is None:
            return self.send_simple(404, HTML)
        size = os.path.getsize(path)
        if mode == "files":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            with open(path, "rb") as f:
                if size:
                    self.connection.sendfile(f)
            return
        if mode == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            with open(path, "rb") as f:
                while True:
                    block = f.read(1 << 16)
                    if not block:
                        break
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
            self.wfile.write(b"0\r\n\r\n")
            return
        if mode == "gzip":
            with open(path, "rb") as f:
                body = gzip.compress(f.read())
            self.send_response(200)
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if mode in ("halves", "chunked-halves"):
            with open(path, "rb") as f:
                body = f.read()
            half = len(body) // 2
            self.send_response(200)
            if mode == "halves":
                self.send_header("Content-Length", str(size))
            else:
                self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i, part in enumerate((body[:half], body[half:])):
                if i:
                    time.sleep(0.3)
                if mode == "halves":
                    self.wfile.write(part)
                else:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.flush()
            if mode == "chunked-halves":
                self.wfile.write(b"0\r\n\r\n")
            return
        if mode == "gate":
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(body[: size // 2])
            self.wfile.flush()
            deadline = time.monotonic() + 60
            while not os.path.exists(path + ".open") and time.monotonic() < deadline:
                time.sleep(0.02)
            self.wfile.write(body[size // 2 :])
            return
        if mode == "trickle":
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            step = max(1, rate // 10)
            for i in range(0, size, step):
                self.wfile.write(body[i : i + step])
                self.wfile.flush()
                time.sleep(step / rate)
            return
        if mode in ("short", "stall"):
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            with open(path, "rb") as f:
                self.wfile.write(f.read(size // 2))
            self.wfile.flush()
            if mode == "stall":
                time.sleep(3600)
            self.close_connection = True
            return
        self.send_simple(404, HTML)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    a = ap.parse_args()
    srv = Server((a.bind, a.port), Handler)
    srv.root = a.root
    srv.log = a.log
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(srv.server_address[1]))
    os.rename(tmp, a.port_file)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
