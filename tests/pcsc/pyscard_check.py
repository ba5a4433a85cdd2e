"""Each slot through pyscard: connect with the protocol its ATR names, a 255-byte echo, the ATR
attribute; a protocol the card does not speak and a command longer than a short APDU are
refused; then the two slots alternate with no pause between their commands.

usage: pyscard_check.py READER_PREFIX
"""
import sys

from smartcard.System import readers
from smartcard.scard import SCARD_ATTR_ATR_STRING, SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1
from smartcard.CardConnection import CardConnection
from smartcard.Exceptions import CardConnectionException

from pcsc_checks import check, finish

ECHO_255 = [0x00, 0xEE, 0x00, 0x00, 0xFF, *range(255), 0xFF]  # case 4: 255 bytes in and out


def exchange(c, apdu):
    """One command; a T=0 card's 61 xx is followed by GET RESPONSE, as applications do."""
    data, sw1, sw2 = c.transmit(apdu)
    while sw1 == 0x61:
        more, sw1, sw2 = c.transmit([0x00, 0xC0, 0x00, 0x00, sw2])
        data += more
    return data, sw1, sw2


def connect(reader, protocol):
    c = reader.createConnection()
    c.connect(protocol)
    return c


def main():
    prefix = sys.argv[1]
    found = [r for r in readers() if str(r).startswith(prefix)]
    check("two slots: %s" % [str(r) for r in found], len(found) == 2)
    if len(found) != 2:
        return
    cards = [(found[0], CardConnection.T0_protocol, "T=0"), (found[1], CardConnection.T1_protocol, "T=1")]
    connections = []
    for reader, protocol, name in cards:
        c = connect(reader, protocol)
        data, sw1, sw2 = exchange(c, ECHO_255)
        check("%s: 255-byte echo answers the 255 bytes and 90 00" % name,
              data == list(range(255)) and (sw1, sw2) == (0x90, 0x00))
        atr = c.getAttrib(SCARD_ATTR_ATR_STRING)
        check("%s: SCARD_ATTR_ATR_STRING is the ATR (%s)" % (name, bytes(atr).hex()),
              list(atr) == c.getATR() and len(atr) > 2 and atr[0] == 0x3B)
        try:
            c.transmit([0x00, 0xEE, 0x00, 0x00, 0xFF, *range(255), 0x00, 0x00])
            check("%s: a 262-byte command is refused" % name, False)
        except CardConnectionException as e:
            check("%s: a 262-byte command is refused (%s)" % (name, e), True)
        connections.append(c)
    for reader, protocol, name in cards:
        other = CardConnection.T1_protocol if protocol == CardConnection.T0_protocol else CardConnection.T0_protocol
        try:
            connect(reader, other).disconnect()
            check("%s: the other protocol is refused" % name, False)
        except CardConnectionException as e:
            check("%s: the other protocol is refused (%s)" % (name, e), True)
    # Slot 1's T=0 card right after slot 2's T=1 card, and back, many times over.
    good = 0
    for i in range(20):
        for c in connections:
            n = 1 + (i * 7) % 200
            try:
                data, sw1, sw2 = exchange(c, [0x00, 0xEE, 0x00, 0x00, n])
                good += data == list(range(n)) and (sw1, sw2) == (0x90, 0x00)
            except CardConnectionException as e:
                print("echo %d of %d bytes: %s" % (i, n, e))
    check("40 echoes alternating between the slots: %d answered right" % good, good == 40)
    for c in connections:
        c.disconnect()


main()
finish()
