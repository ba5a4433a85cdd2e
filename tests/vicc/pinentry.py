#!/usr/bin/python3
"""The pinentry of the OpenPGP scenario: gpg-agent asks it for the card's PINs over the
pinentry protocol, and it answers without a person, from what the agent's text names: the
Admin PIN (PW3) 12345678, any other PIN (PW1) 123456; openpgp_card.py holds the same.
Each request is noted on standard error (which gpg-agent keeps in its log)."""
import os
import sys
from urllib.parse import unquote

PW1, PW3 = "123456", "12345678"


def main():
    out = sys.stdout
    out.write("OK Pleased to meet you\n")
    out.flush()
    said = {}
    for line in sys.stdin:
        command, _, rest = line.rstrip("\n").partition(" ")
        command = command.upper()
        if command in ("SETDESC", "SETPROMPT", "SETTITLE"):
            said[command] = unquote(rest)
        if command == "GETPIN":
            text = " ".join(said.values())
            pin = PW3 if "Admin" in text else PW1
            sys.stderr.write("pinentry: %s for: %s\n" % ("PW3" if pin == PW3 else "PW1", text))
            out.write("D %s\n" % pin)
        elif command == "GETINFO" and rest == "pid":
            out.write("D %d\n" % os.getpid())
        if command == "BYE":
            out.write("OK closing connection\n")
            out.flush()
            return 0
        out.write("OK\n")
        out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
