#!/usr/bin/env python3
"""Name servers that never answer, and a local program holding busy TCP connections.

  silent_names.py serve ADDRESS...      takes UDP datagrams and TCP connections on port 53 of
                                        each address and never answers (prints "ready")
  silent_names.py hold AT COUNT NAME    opens COUNT TCP connections to AT:53, sends one
                                        question for a fresh name under NAME on each, prints
                                        "holding" and keeps them open until killed
  silent_names.py keep AT COUNT NAME    the same, and keeps COUNT connections busy: when the
                                        server answers one or closes it, the next question goes
                                        on a connection dialled again at once
"""
import os
import select
import socket
import struct
import sys
import time


def question(ident, name):
    labels = b"".join(bytes([len(p)]) + p.encode() for p in name.split("."))
    return struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0) + labels + b"\0" + struct.pack(">HH", 1, 1)


def serve(addresses):
    socks = []
    for a in addresses:
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind((a, 53))
        t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        t.bind((a, 53))
        t.listen(512)
        socks += [u, t]
    print("ready", flush=True)
    held = []
    while True:
        readable, _, _ = select.select(socks, [], [])
        for s in readable:
            if s.type == socket.SOCK_STREAM:
                conn, _ = s.accept()
                held.append(conn)
            else:
                s.recvfrom(4096)


def hold(at, count, name):
    conns = []
    for i in range(count):
        c = socket.create_connection((at, 53), timeout=5)
        q = question(i + 1, "q%d-%d.%s" % (os.getpid(), i, name))
        c.sendall(struct.pack(">H", len(q)) + q)
        conns.append(c)
    print("holding", flush=True)
    select.select([], [], [])


def keep(at, count, name):
    asked = [0]

    def dial():
        while True:
            try:
                c = socket.create_connection((at, 53), timeout=5)
                asked[0] += 1
                q = question(asked[0] & 0xFFFF, "k%d-%d.%s" % (os.getpid(), asked[0], name))
                c.sendall(struct.pack(">H", len(q)) + q)
                c.setblocking(False)
                return c
            except OSError:
                time.sleep(0.01)

    conns = [dial() for _ in range(count)]
    print("holding", flush=True)
    while True:
        readable, _, _ = select.select(conns, [], [])
        for c in readable:
            try:
                data = c.recv(65536)
            except OSError:
                data = b""
            # An answer or a close alike: the next question goes on a fresh connection.
            conns.remove(c)
            c.close()
            conns.append(dial())
            del data


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2:])
    elif sys.argv[1] == "keep":
        keep(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        hold(sys.argv[2], int(sys.argv[3]), sys.argv[4])
