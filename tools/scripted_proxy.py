#!/usr/bin/env python3
"""A scripted HTTP proxy for tests of the CONNECT exchange.

It offers NTLM and Basic, answers an NTLM negotiate with a challenge, refuses
every NTLM authenticate (as a proxy whose NTLM back end fails would) and lets
Basic credentials through with "200 Connection established", then holds the
connection open. It prints "PORT <n>", then one line per request naming the
credentials it carried: "none", "ntlm-1", "ntlm-3" or "basic <user:password>".

With --answer 403 it forbids every request; with --answer negotiate it asks
for Negotiate alone; with --answer open it lets the first request through;
with --answer keepalive it refuses as in the default but keeps every
connection alive; with --answer pieces it answers the first request with a
407 offering Basic whose head and body (with its Content-Length) arrive in
small pieces, and lets Basic credentials through; with --answer endless it
answers the first request with a status line of 200 and then header lines
without end.

With --echo every request is also printed byte for byte, as a line
"request <hex>" before the line that names its credentials, and the NTLM
lines name the domain and user the message carries ("ntlm-1 CORP alice").
"""

import argparse
import base64
import socket
import struct
import sys
import threading
import time

CHALLENGE = (b"NTLMSSP\x00" + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48)
             + struct.pack("<I", 0x00008201) + b"\x01\x23\x45\x67\x89\xab\xcd\xef" + bytes(8)
             + struct.pack("<HHI", 0, 0, 48))

OFFER = b"Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"scripted\"\r\n"


def ntlm_field(message, at, unicode):
    """The string of the NTLM message whose header (length, room, offset) is at `at`."""
    length, _, offset = struct.unpack_from("<HHI", message, at)
    raw = message[offset:offset + length]
    return raw.decode("utf-16-le" if unicode else "latin-1")


def ntlm_names(message, kind):
    """Domain and user of a type-1 (OEM strings) or type-3 (Unicode) message."""
    if kind == 1:
        return ntlm_field(message, 24, False), ntlm_field(message, 16, False)
    return ntlm_field(message, 28, True), ntlm_field(message, 36, True)


def send_in_pieces(conn, data, size=7):
    for at in range(0, len(data), size):
        conn.sendall(data[at:at + size])
        time.sleep(0.01)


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


def serve(conn, answer, echo):
    keep = b"Proxy-Connection: Keep-Alive\r\n" if answer == "keepalive" else b"Connection: close\r\n"
    try:
        while True:
            head = read_head(conn)
            if head is None:
                return
            if echo:
                say("request " + head.encode("latin-1").hex())
            if answer == "403":
                say("forbidden")
                conn.sendall(b"HTTP/1.0 403 Forbidden\r\n\r\n")
                return
            if answer == "negotiate":
                say("negotiate")
                conn.sendall(b"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\n\r\n")
                return
            if answer == "endless":
                say("endless")
                conn.sendall(b"HTTP/1.0 200 Connection established\r\n")
                line = b"X-Filler: " + b"a" * 1000 + b"\r\n"
                try:
                    while True:
                        conn.sendall(line * 16)
                except OSError:
                    return
            if answer == "open":
                say("open")
                conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
                while conn.recv(4096):
                    pass
                return
            auth = ""
            for line in head.split("\r\n"):
                if line.lower().startswith("proxy-authorization:"):
                    auth = line.split(":", 1)[1].strip()
            if not auth and answer == "pieces":
                say("none")
                body = b"<html>Proxy authentication required</html>\r\n\r\nHTTP/1.0 200 inside the body\r\n"
                send_in_pieces(conn, b"HTTP/1.0 407 Proxy Authentication Required\r\n"
                               b"Proxy-Authenticate: Basic realm=\"scripted\"\r\n"
                               b"Proxy-Connection: Keep-Alive\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
                continue
            if not auth:
                say("none")
                conn.sendall(b"HTTP/1.0 407 Proxy Authentication Required\r\n" + OFFER
                             + b"Content-Length: 0\r\n" + keep + b"\r\n")
                if answer == "keepalive":
                    continue
                return
            scheme, _, token = auth.partition(" ")
            if scheme.lower() == "ntlm":
                message = base64.b64decode(token)
                kind = struct.unpack_from("<I", message, 8)[0]
                say("ntlm-%d" % kind + (" %s %s" % ntlm_names(message, kind) if echo else ""))
                if kind == 1:
                    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM "
                                 + base64.b64encode(CHALLENGE) + b"\r\nContent-Length: 0\r\n\r\n")
                    continue
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n" + OFFER
                             + b"Content-Length: 0\r\n" + keep + b"\r\n")
                if answer == "keepalive":
                    continue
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
    parser.add_argument("--answer", choices=("offer", "403", "negotiate", "open", "keepalive", "pieces",
                                                 "endless"),
                        default="offer")
    parser.add_argument("--echo", action="store_true", help="print every request byte for byte")
    args = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)
    say("PORT %d" % sock.getsockname()[1])
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=serve, args=(conn, args.answer, args.echo), daemon=True).start()


if __name__ == "__main__":
    main()
