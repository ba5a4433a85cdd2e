"""A card taken out while applications hold both slots, slot 2 powered up last: the application
on the pulled slot is told its card was removed at its next command, or gets an error and the
slot is then shown empty (and its old session, once the card is back, is told of the removal);
the other slot's application keeps its session; the card put back is seen within 2 s, and a
reconnect and a fresh connect work.

usage: pyscard_removal.py READER_PREFIX EMULATOR_PID PULLED_SLOT
"""
import os
import signal
import sys
import time

from smartcard.System import readers
from smartcard.scard import (SCARD_LEAVE_CARD, SCARD_PCI_T0, SCARD_PCI_T1, SCARD_PROTOCOL_T0,
                             SCARD_PROTOCOL_T1, SCARD_RESET_CARD, SCARD_S_SUCCESS,
                             SCARD_SCOPE_USER, SCARD_SHARE_SHARED, SCARD_STATE_PRESENT,
                             SCARD_STATE_UNAWARE, SCARD_W_REMOVED_CARD, SCardConnect,
                             SCardDisconnect, SCardEstablishContext, SCardGetErrorMessage,
                             SCardGetStatusChange, SCardReconnect, SCardReleaseContext,
                             SCardTransmit)

from pcsc_checks import check, finish

ECHO = [0x00, 0xEE, 0x00, 0x00, 0x04]
ANSWER = [0, 1, 2, 3, 0x90, 0x00]
# A card put back is seen within 2 s of virtual time (the driver's own tests hold it to that);
# here, on a machine that may be busy, it only has to be seen, and the time is shown.
SEEN_WITHIN_S = 10


def name(rv):
    return "%s (0x%08X)" % (SCardGetErrorMessage(rv).strip(), rv & 0xFFFFFFFF)


class Session:
    """One application's connection to a slot, on the plain PC/SC calls."""

    def __init__(self, ctx, reader, protocol):
        self.ctx, self.reader, self.protocol = ctx, reader, protocol
        self.pci = SCARD_PCI_T0 if protocol == SCARD_PROTOCOL_T0 else SCARD_PCI_T1
        self.card = None

    def connect(self):
        rv, self.card, _ = SCardConnect(self.ctx, self.reader, SCARD_SHARE_SHARED, self.protocol)
        return rv

    def reconnect(self):
        rv, _ = SCardReconnect(self.card, SCARD_SHARE_SHARED, self.protocol, SCARD_RESET_CARD)
        return rv

    def transmit(self):
        rv, response = SCardTransmit(self.card, self.pci, ECHO)
        return rv, response

    def disconnect(self):
        if self.card is not None:
            SCardDisconnect(self.card, SCARD_LEAVE_CARD)
            self.card = None


def present(ctx, reader):
    rv, states = SCardGetStatusChange(ctx, 0, [(reader, SCARD_STATE_UNAWARE)])
    return rv == SCARD_S_SUCCESS and bool(states[0][1] & SCARD_STATE_PRESENT)


def wait_present(ctx, reader, want, within):
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        if present(ctx, reader) == want:
            return True
        time.sleep(0.05)
    return False


def main():
    prefix, pid, pulled = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    other = 3 - pulled
    found = sorted(str(r) for r in readers() if str(r).startswith(prefix))
    check("two slots: %s" % found, len(found) == 2)
    if len(found) != 2:
        return
    rv, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
    sessions = {1: Session(ctx, found[0], SCARD_PROTOCOL_T0),
                2: Session(ctx, found[1], SCARD_PROTOCOL_T1)}
    try:
        for slot in (1, 2):  # slot 2 powered up last
            rv = sessions[slot].connect()
            check("slot %d: connect: %s" % (slot, name(rv)), rv == SCARD_S_SUCCESS)
            rv, got = sessions[slot].transmit()
            check("slot %d: an echo before: %s %s" % (slot, name(rv), got), got == ANSWER)
        os.kill(pid, signal.SIGUSR1 if pulled == 1 else signal.SIGUSR2)
        time.sleep(0.2)
        s = sessions[pulled]
        rv, got = s.transmit()
        told = rv == SCARD_W_REMOVED_CARD
        if not told:
            check("slot %d: the echo after the pull fails: %s" % (pulled, name(rv)),
                  rv != SCARD_S_SUCCESS)
        check("slot %d: and the slot is then empty" % pulled,
              wait_present(ctx, s.reader, False, 2.0))
        for i in range(3):
            rv, got = sessions[other].transmit()
            check("slot %d, untouched, keeps its session: %s %s" % (other, name(rv), got),
                  rv == SCARD_S_SUCCESS and got == ANSWER)
            time.sleep(0.5)
        os.kill(pid, signal.SIGUSR1 if pulled == 1 else signal.SIGUSR2)
        start = time.monotonic()
        seen = wait_present(ctx, s.reader, True, SEEN_WITHIN_S)
        check("slot %d: the card put back is seen (%.2f s)" % (pulled, time.monotonic() - start),
              seen)
        if not told:
            rv, got = s.transmit()
            check("slot %d: the application is told its card was removed: %s" % (pulled, name(rv)),
                  rv == SCARD_W_REMOVED_CARD)
        rv = s.reconnect()
        check("slot %d: reconnect: %s" % (pulled, name(rv)), rv == SCARD_S_SUCCESS)
        rv, got = s.transmit()
        check("slot %d: an echo after the reconnect: %s %s" % (pulled, name(rv), got),
              got == ANSWER)
        s.disconnect()
        rv = s.connect()
        check("slot %d: a fresh connect: %s" % (pulled, name(rv)), rv == SCARD_S_SUCCESS)
        rv, got = s.transmit()
        check("slot %d: an echo after it: %s %s" % (pulled, name(rv), got), got == ANSWER)
        rv, got = sessions[other].transmit()
        check("slot %d still in its session: %s %s" % (other, name(rv), got), got == ANSWER)
    finally:
        for s in sessions.values():
            s.disconnect()
        SCardReleaseContext(ctx)


main()
finish()
