#!/usr/bin/env python3
"""A scripted HTTP proxy for tests of the CONNECT exchange.

It offers NTLM and Basic, answers an NTLM negotiate with a challenge, refuses
every NTLM authenticate (as a proxy whose NTLM back end fails would) and lets
Basic credentials through with "200 Connection established", then holds the
connection open. It prints "PORT <n>", then one line per request naming the
credentials it carried: "none", "ntlm-1", "ntlm-3" or "basic <user:password>".

With --answer 403 it forbids every request; with --answer negotiate it asks
for Negotiate alone.
"""

import argparse
import base64
import socket
import struct
import sys
import threading

CHALLENGE = (b"NTLMSSP\x00" + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48)
             + struct.pack("<I", 0x00008201) + b"\x01\x23\x45\x67\x89\xab\xcd\xef" + bytes(8)
             + struct.pack("<HHI", 0, 0, 48))

OFFER = b"Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"scripted\"\r\n"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data.decode("latin-1")


def serve(conn, answer):
    try:
        while True:
            head = read_head(conn)
            if head is None:
                return
            if answer == "403":
                say("forbidden")
                conn.sendall(b"HTTP/1.0 403 Forbidden\r\n\r\n")
                return
            if answer == "negotiate":
                say("negotiate")
                conn.sendall(b"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\n\r\n")
                return
            auth = ""
            for line in head.split("\r\n"):
                if line.lower().startswith("proxy-authorization:"):
                    auth = line.split(":", 1)[1].strip()
            if not auth:
                say("none")
                conn.sendall(b"HTTP/1.0 407 Proxy Authentication Required\r\n" + OFFER
                             + b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
            scheme, _, token = auth.partition(" ")
            if scheme.lower() == "ntlm":
                message = base64.b64decode(token)
                kind = struct.unpack_from("<I", message, 8)[0]
                say("ntlm-%d" % kind)
                if kind == 1:
                    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM "
                                 + base64.b64encode(CHALLENGE) + b"\r\nContent-Length: 0\r\n\r\n")
                    continue
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n" + OFFER
                             + b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
            say("basic " + base64.b64decode(token).decode("latin-1"))
            conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
            while conn.recv(4096):
                pass
            return
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--answer", choices=("offer", "403", "negotiate"), default="offer")
    args = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)
    say("PORT %d" % sock.getsockname()[1])
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=serve, args=(conn, args.answer), daemon=True).start()


if __name__ == "__main__":
    main()
