#!/usr/bin/python3
"""A vicc that misbehaves, for the bounds of the emulator's waits. It connects to the reader
side as vicc does (127.0.0.1:PORT, vpcd's messages: two length bytes, then the data), and:
  silent      never answers
  atr-only    answers the ATR request with vicc's ATR, and no command
  oversized   answers the ATR request with a length no card's answer has
It ends when the reader side lets it go, or after 30 s.

usage: fake_vicc.py PORT MODE
"""
import socket
import sys
import time

VICC_ATR = bytes.fromhex("3B951381018073FF01000B")
GET_ATR = b"\x00\x01\x04"


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(30)
    seen = b""
    end = time.monotonic() + 30
    while time.monotonic() < end:
        try:
            got = s.recv(512)
        except socket.timeout:
            break
        except ConnectionError:  # closed with its answer unread: a reset
            got = b""
        if not got:
            print("fake vicc: let go")
            return 0
        seen += got
        if GET_ATR in seen:
            seen = seen.replace(GET_ATR, b"", 1)
            if mode == "atr-only":
                s.sendall(len(VICC_ATR).to_bytes(2, "big") + VICC_ATR)
            elif mode == "oversized":
                s.sendall(b"\xff\xff" + VICC_ATR)
    return 1


if __name__ == "__main__":
    sys.exit(main())
