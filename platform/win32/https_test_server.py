#!/usr/bin/env python3
"""Serves the WinHTTP client's tests from the Linux side, where wine programs reach 127.0.0.1.

  https_test_server.py start <folder> <port>   makes fresh authorities and certificates in
                                               <folder>, starts the servers and returns once
                                               they listen
  https_test_server.py stop <folder>           stops the servers started there

Four servers listen on consecutive ports from <port>:
  port+0  plain http
  port+1  https, certificate for localhost and 127.0.0.1 from the authority in authority.pem
  port+2  https, certificate for localhost and 127.0.0.1 from the authority in other.pem
  port+3  https, certificate for elsewhere.test only, from the authority in authority.pem
The plain server's /seen answers how many requests the servers on port+2 and port+3 took,
so a test can tell that a refused server was never sent a request.
The private keys are made at each start and never leave <folder>.
"""

import http.server
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

FILE = b"0123456789"
LARGE = bytes((ord("a") + (i * 7 + i // 977) % 26) for i in range(1 << 20))

seen_lock = threading.Lock()
seen_refused = 0


def openssl(*args, folder):
    subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder):
    def authority(name, cn):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                "-days", "2", "-subj", "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", folder=folder)

    def leaf(name, issuer, names):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + names[0].split(":", 1)[1], folder=folder)
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=" + ",".join(names) + "\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                "-CAcreateserial", "-days", "1", "-sha256", "-extfile", name + ".ext", "-out", name + ".pem",
                folder=folder)

    authority("authority", "Corvane test authority")
    authority("other", "Another test authority")
    leaf("server", "authority", ["DNS:localhost", "IP:127.0.0.1"])
    leaf("stranger", "other", ["DNS:localhost", "IP:127.0.0.1"])
    leaf("elsewhere", "authority", ["DNS:elsewhere.test"])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.server.server_address[1], format % args))

    def answer(self, status, body=b"", headers=(), reason=None):
        self.send_response(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def client_gone(self, seconds):
        """Waits up to seconds for the client to close its end; true if it did."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable:
                try:
                    if not self.connection.recv(1):
                        return True
                except OSError:
                    return True
        return False

    def do_GET(self):
        self.handle_any(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.handle_any(self.rfile.read(length))

    def handle_any(self, body):
        global seen_refused
        if self.server.refused:
            with seen_lock:
                seen_refused += 1
        path = self.path
        self.close_connection = True
        if path == "/hello":
            self.answer(200, b"hello", [("Content-Type", "Text/Plain; charset=utf-8"), ("X-Served-By", "test")])
        elif path == "/busy":
            self.answer(503, b"busy", [("Retry-After", "30")], reason="Service Unavailable")
        elif path == "/old":
            self.answer(302, b"moved", [("Location", "/new")])
        elif path == "/new":
            self.answer(200, b"new")
        elif path == "/large":
            self.answer(200, LARGE)
        elif path == "/large-chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for at in range(0, len(LARGE), 100000):
                piece = LARGE[at:at + 100000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/file":
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit():
                start = int(wanted[6:-1])
                self.answer(206, FILE[start:], [("Content-Range", "bytes %d-%d/%d" % (start, len(FILE) - 1, len(FILE)))])
            else:
                self.answer(200, FILE)
        elif path == "/echo":
            head = "".join("%s: %s\r\n" % (name, value) for name, value in self.headers.items())
            text = (self.requestline + "\r\n" + head + "\r\n").encode("latin-1") + body
            self.answer(200, text)
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"first")
            self.wfile.flush()
            self.client_gone(60)
        elif path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            try:
                for _ in range(1500):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.02)
            except OSError:
                pass
        elif path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"short")
        elif path == "/seen":
            with seen_lock:
                count = seen_refused
            self.answer(200, str(count).encode())
        else:
            self.answer(404, b"not here")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, certificate, refused, folder):
        super().__init__(("127.0.0.1", port), Handler)
        self.refused = refused
        self.tls = None
        if certificate:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(os.path.join(folder, certificate + ".pem"), os.path.join(folder, certificate + ".key"))

    def get_request(self):
        conn, address = self.socket.accept()
        if self.tls:
            # The handshake runs in the request's own thread: a client that refuses the
            # certificate must not hold up the next one.
            conn = self.tls.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
        return conn, address

    def finish_request(self, request, client_address):
        if self.tls:
            try:
                request.do_handshake()
            except (ssl.SSLError, OSError) as e:
                sys.stderr.write("%s handshake: %s\n" % (self.server_address[1], e))
                return
        super().finish_request(request, client_address)


def serve(folder, port):
    servers = [
        Server(port, None, False, folder),
        Server(port + 1, "server", False, folder),
        Server(port + 2, "stranger", True, folder),
        Server(port + 3, "elsewhere", True, folder),
    ]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    with open(os.path.join(folder, "ready"), "w") as f:
        f.write("%d\n" % os.getpid())
    signal.sigwait([signal.SIGTERM, signal.SIGINT])


def start(folder, port):
    os.makedirs(folder, exist_ok=True)
    stop(folder)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    make_certificates(folder)
    log = open(os.path.join(folder, "server.log"), "w")
    child = subprocess.Popen([sys.executable, __file__, "serve", folder, str(port)], stdin=subprocess.DEVNULL,
                             stdout=log, stderr=log, start_new_session=True)
    with open(os.path.join(folder, "pid"), "w") as f:
        f.write("%d\n" % child.pid)
    ready = os.path.join(folder, "ready")
    for _ in range(200):
        if os.path.exists(ready):
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.05)
    sys.stderr.write("the test servers did not start; see %s\n" % os.path.join(folder, "server.log"))
    return 1


def stop(folder):
    try:
        with open(os.path.join(folder, "pid")) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.remove(os.path.join(folder, "pid"))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "start":
        return start(argv[2], int(argv[3]))
    if len(argv) == 4 and argv[1] == "serve":
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
        serve(argv[2], int(argv[3]))
        return 0
    if len(argv) == 3 and argv[1] == "stop":
        return stop(argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
