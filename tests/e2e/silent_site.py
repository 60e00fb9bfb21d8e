#!/usr/bin/env python3
"""A web site that takes connections and never answers.

  silent_site.py ADDRESS PORT    listens on ADDRESS:PORT, prints "ready", then "open N" each
                                 time the number of connections it holds changes; reads what
                                 a client sends and never writes a byte
"""
import select
import socket
import sys


def main(address, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(512)
    print("ready", flush=True)
    held = []
    while True:
        readable, _, _ = select.select([listener] + held, [], [])
        before = len(held)
        for s in readable:
            if s is listener:
                conn, _ = s.accept()
                held.append(conn)
            elif not s.recv(65536):
                held.remove(s)
                s.close()
        if len(held) != before:
            print("open %d" % len(held), flush=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
