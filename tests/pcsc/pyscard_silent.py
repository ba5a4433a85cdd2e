"""A reader that goes silent: a client's command fails within the library's time-outs instead
of hanging, and once the reader answers again a new connection works.

usage: pyscard_silent.py READER_PREFIX EMULATOR_PID
"""
import os
import signal
import sys
import time

from smartcard.System import readers
from smartcard.CardConnection import CardConnection
from smartcard.Exceptions import CardConnectionException, NoCardException

from pcsc_checks import check, finish

# The exchange's own bounds: three attempts of 3 s each, behind a card status the daemon's
# poll may be waiting on (three attempts of 5 s each).
FAIL_WITHIN_S = 60
BACK_WITHIN_S = 60


def echo(reader):
    c = reader.createConnection()
    c.connect(CardConnection.T0_protocol)
    try:
        return c.transmit([0x00, 0xEE, 0x00, 0x00, 0x04])
    finally:
        c.disconnect()


def main():
    prefix, pid = sys.argv[1], int(sys.argv[2])
    slot1 = [r for r in readers() if str(r).startswith(prefix)][0]
    check("the reader answers first", echo(slot1) == ([0, 1, 2, 3], 0x90, 0x00))
    c = slot1.createConnection()
    c.connect(CardConnection.T0_protocol)
    os.kill(pid, signal.SIGSTOP)
    try:
        start = time.monotonic()
        try:
            got = c.transmit([0x00, 0xEE, 0x00, 0x00, 0x04])
            check("a command to the silent reader fails (it gave %s)" % (got,), False)
        except CardConnectionException as e:
            took = time.monotonic() - start
            check("a command to the silent reader fails after %.1f s: %s" % (took, e),
                  took < FAIL_WITHIN_S)
    finally:
        os.kill(pid, signal.SIGCONT)
    try:
        c.disconnect()
    except CardConnectionException:
        pass
    deadline = time.monotonic() + BACK_WITHIN_S
    last = None
    while time.monotonic() < deadline:
        try:
            if echo(slot1) == ([0, 1, 2, 3], 0x90, 0x00):
                check("the reader is seen again once it answers", True)
                return
        except (CardConnectionException, NoCardException) as e:
            last = e
        time.sleep(0.5)
    check("the reader is seen again once it answers (last: %s)" % last, False)


main()
finish()
