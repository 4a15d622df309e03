#!/usr/bin/env python3
"""The sharer's side of remote control, written from the record layout.

usage: remote_control_peer.py <count>
Binds a UDP socket on 127.0.0.1, prints "port N", then prints each of <count>
datagrams (within 10 s) as lowercase hex, one per line, with its length
checked against the 24-byte record.
"""
import socket
import sys


def main():
    count = int(sys.argv[1])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print("port", sock.getsockname()[1], flush=True)
    sock.settimeout(10)
    for _ in range(count):
        try:
            data = sock.recv(64)
        except socket.timeout:
            break
        print(data.hex() if len(data) == 24 else "bad-length %d" % len(data), flush=True)


if __name__ == "__main__":
    main()
