#!/usr/bin/python3
"""What the vicc scenarios write on the card through PC/SC (pyscard), and the checks of it.

usage: card_files.py READER text | bytes | pkcs15
  text    EF 0101 in the MF holding TEXT below, for opensc-tool and opensc-explorer to read
  bytes   EF 0102 in the MF, 512 bytes written and read back in commands of 255 bytes at
          most, every byte checked
  pkcs15  a minimal PKCS#15 layout: EF.DIR naming the application, DF 5015 holding the ODF,
          the TokenInfo and an AODF with the user PIN

Every write must answer 90 00: on T=1 too, where a command that reached the card with a
trailing Le 00 would be answered 62 82 ("end of file before Le bytes"). Prints ok: and FAIL:
lines; exits 1 after a FAIL.
"""
import sys

from smartcard.System import readers
from smartcard.CardConnection import CardConnection

TEXT = b"qvreader and a vicc card"
PKCS15_AID = bytes.fromhex("A000000063504B43532D3135")
TOKEN_LABEL = b"qvreader vicc token"
SERIAL = bytes.fromhex("0102030405060708")
CHUNK = 255


class Failed(Exception):
    pass


def tlv(tag, *parts):
    body = b"".join(parts)
    n = len(body)
    size = bytes([n]) if n < 0x80 else bytes([0x81, n]) if n < 0x100 else bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + size + body


class Card:
    def __init__(self, reader_name):
        found = [r for r in readers() if str(r) == reader_name]
        if not found:
            raise Failed("no reader %r among %s" % (reader_name, [str(r) for r in readers()]))
        self.connection = found[0].createConnection()
        self.connection.connect()
        self.t1 = self.connection.getProtocol() == CardConnection.T1_protocol
        print("ok: connected on %s" % ("T=1" if self.t1 else "T=0"))

    def send(self, apdu):
        data, sw1, sw2 = self.connection.transmit(list(apdu))
        return bytes(data), sw1 << 8 | sw2

    def expect(self, what, apdu, want=0x9000):
        data, sw = self.send(apdu)
        if sw != want:
            raise Failed("%s: %s answered %04X, not %04X" % (what, bytes(apdu).hex(" "), sw, want))
        return data

    def write(self, what, apdu):
        """A case-3 command that changes the card: 90 00."""
        data, sw = self.send(apdu)
        if sw == 0x9000:
            return
        raise Failed("%s: %s answered %04X, not 9000" % (what, bytes(apdu[:5]).hex(" "), sw))

    def select(self, fid):
        self.expect("SELECT %04X" % fid, [0x00, 0xA4, 0x00, 0x0C, 0x02, fid >> 8, fid & 0xFF])

    def create(self, fid, size=None, df_name=None):
        fcp = tlv(0x82, b"\x38" if df_name else b"\x01") + tlv(0x83, fid.to_bytes(2, "big"))
        if df_name:
            fcp += tlv(0x84, df_name)
        else:
            fcp += tlv(0x80, size.to_bytes(2, "big"))
        fcp = tlv(0x62, fcp)
        self.write("CREATE FILE %04X" % fid, [0x00, 0xE0, 0x00, 0x00, len(fcp), *fcp])

    def update(self, fid, data):
        for offset in range(0, len(data), CHUNK):
            piece = data[offset:offset + CHUNK]
            self.write("UPDATE BINARY %04X at %d" % (fid, offset),
                       [0x00, 0xD6, offset >> 8, offset & 0xFF, len(piece), *piece])

    def read(self, fid, size):
        out = b""
        while len(out) < size:
            n = min(CHUNK, size - len(out))
            out += self.expect("READ BINARY %04X at %d" % (fid, len(out)),
                               [0x00, 0xB0, len(out) >> 8, len(out) & 0xFF, n])
        return out

    def file(self, fid, data):
        """A transparent EF of the data's size in the current DF, written, read back."""
        self.create(fid, len(data))
        self.update(fid, data)
        back = self.read(fid, len(data))
        wrong = [i for i in range(len(data)) if i >= len(back) or back[i] != data[i]]
        if wrong or len(back) != len(data):
            raise Failed("EF %04X: %d of %d bytes read back wrong, the first at offset %s"
                         % (fid, len(wrong), len(data), wrong[:1]))
        print("ok: EF %04X: %d bytes written and read back, every byte checked" % (fid, len(data)))


def text(card):
    card.select(0x3F00)
    card.file(0x0101, TEXT)


def many_bytes(card):
    card.select(0x3F00)
    # Every byte different from its neighbours and from its offset, so that a byte lost,
    # doubled or moved shows.
    card.file(0x0102, bytes((i * 7 + 3 + i // 256) & 0xFF for i in range(512)))


def pkcs15(card):
    app_path = bytes.fromhex("3F005015")
    aodf_path = app_path + bytes.fromhex("4401")
    card.select(0x3F00)
    card.file(0x2F00, tlv(0x61, tlv(0x4F, PKCS15_AID), tlv(0x50, TOKEN_LABEL), tlv(0x51, app_path)))
    card.create(0x5015, df_name=PKCS15_AID)
    card.select(0x5015)
    # ODF: where the authentication objects are.
    card.file(0x5031, tlv(0xA8, tlv(0x30, tlv(0x04, aodf_path))))
    # TokenInfo: version 0, serial number, manufacturer, label, no token flags.
    card.file(0x5032, tlv(0x30, tlv(0x02, b"\x00"), tlv(0x04, SERIAL), tlv(0x0C, b"qvreader"),
                          tlv(0x80, TOKEN_LABEL), tlv(0x03, b"\x00")))
    # AODF: the user PIN, authentication id 01, case-sensitive and initialised, ASCII digits
    # of 4 to 8, stored in 8, reference 0x81.
    pin = tlv(0x30,
              tlv(0x30, tlv(0x0C, b"User PIN")),
              tlv(0x30, tlv(0x04, b"\x01")),
              tlv(0xA1, tlv(0x30, tlv(0x03, b"\x03\x88"), tlv(0x0A, b"\x01"), tlv(0x02, b"\x04"),
                            tlv(0x02, b"\x08"), tlv(0x80, b"\x00\x81"), tlv(0x04, b"\x00"))))
    card.file(0x4401, pin)


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("text", "bytes", "pkcs15"):
        print(__doc__)
        return 2
    try:
        card = Card(sys.argv[1])
        {"text": text, "bytes": many_bytes, "pkcs15": pkcs15}[sys.argv[2]](card)
    except Failed as e:
        print("FAIL: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
