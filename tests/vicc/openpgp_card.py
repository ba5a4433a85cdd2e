"""A small OpenPGP card application (version 3.4 of the application's data objects, RSA 2048),
run as vicc's card by run_vicc.py --openpgp, so that GnuPG finds a card it knows behind the
emulated reader.

What it holds: the application's data objects as GnuPG reads them (AID, historical bytes,
application related data with the algorithm attributes, PW status, fingerprints and
generation times, cardholder data, the signature counter); PW1 123456 and PW3 12345678, three
tries each. What it does: SELECT by AID, GET DATA, PUT DATA (after PW3), VERIFY (PW1 for
signing or other use, PW3; without data the state), GENERATE ASYMMETRIC KEY PAIR (after PW3)
and reading a public key, PSO: COMPUTE DIGITAL SIGNATURE (PKCS#1 v1.5 over the DigestInfo
given, after PW1), GET RESPONSE for answers longer than the Le. No command chaining, no
extended lengths, no decryption, no key import.

The three key pairs are made when the card is made, before vicc connects, so that GENERATE
answers within the reader's wait for vicc (making an RSA pair in Python takes up to seconds);
it hands out the pair made for its slot.
"""
import logging

from Cryptodome.PublicKey import RSA

from virtualsmartcard.ConstantDefinitions import MAX_SHORT_LE
from virtualsmartcard.SWutils import SW, SwError
from virtualsmartcard.VirtualSmartcard import Iso7816OS

RID_PIX = bytes.fromhex("D27600012401")
# Version 3.4, manufacturer FFFE (the range for cards without a managed serial number),
# serial number 00000001.
AID = RID_PIX + bytes.fromhex("0304FFFE000000010000")
# Category 00; card capabilities: selection by full DF name, no chaining, no extended
# lengths; life cycle operational, 90 00.
HISTORICAL = bytes.fromhex("0073800000059000")
KEY_BITS = 2048
RSA_ATTRIBUTES = bytes([0x01, KEY_BITS >> 8, KEY_BITS & 0xFF, 0x00, 0x20, 0x00])
SIGN, DECRYPT, AUTH = 0xB6, 0xB8, 0xA4
SLOTS = (SIGN, DECRYPT, AUTH)  # in the order of the fingerprints and times
PW1, PW3 = b"123456", b"12345678"


def tlv(tag, *parts):
    body = b"".join(parts)
    n = len(body)
    size = bytes([n]) if n < 0x80 else bytes([0x81, n]) if n < 0x100 else bytes([0x82, n >> 8, n & 0xFF])
    return tag.to_bytes(2 if tag > 0xFF else 1, "big") + size + body


def t1_atr():
    """T=1 with TA1 11, TC1 FF, IFSC 254, BWI 4 and CWI 5, and the historical bytes."""
    atr = bytes([0x3B, 0xD0 | len(HISTORICAL), 0x11, 0xFF, 0x81, 0xB1, 0xFE, 0x45, 0x1F, 0x03])
    atr += HISTORICAL
    tck = 0
    for b in atr[1:]:
        tck ^= b
    return atr + bytes([tck])


class OpenPgpCard(Iso7816OS):
    def __init__(self):
        # The application alone: no file system, vicc's dispatch and response chaining.
        self.ins2handler = {
            0xA4: self.select, 0xCA: self.get_data, 0xDA: self.put_data, 0x20: self.verify,
            0x47: self.generate, 0x2A: self.pso, 0xC0: self.getResponse,
        }
        self.maxle = MAX_SHORT_LE
        self.lastCommandOffcut = b""
        self.lastCommandSW = SW["NORMAL"]
        self.atr = t1_atr()
        self.made = {slot: RSA.generate(KEY_BITS) for slot in SLOTS}
        self.keys = {}
        self.tries = {PW1: 3, PW3: 3}
        self.pins = {0x81: PW1, 0x82: PW1, 0x83: PW3}
        self.fingerprints = {slot: bytes(20) for slot in SLOTS}
        self.ca_fingerprints = bytes(60)
        self.times = {slot: bytes(4) for slot in SLOTS}
        self.cardholder = {0x5B: b"", 0x5F2D: b"en", 0x5F35: b"9"}
        self.url = b""
        self.login = b""
        self.signatures = 0
        self.powerUp()

    def getATR(self):
        return self.atr

    def powerUp(self):
        self.verified = set()  # the P2 of each reference verified since the power-up

    reset = powerUp

    # SELECT by the application's AID (its first six bytes suffice).
    def select(self, p1, p2, data):
        if p1 != 0x04 or not data.startswith(RID_PIX):
            raise SwError(SW["ERR_FILENOTFOUND"])
        return SW["NORMAL"], b""

    def pw_status(self):
        # PW1 stays valid for several signatures; at most 127 bytes for each PIN.
        return bytes([0x01, 0x7F, 0x7F, 0x7F, self.tries[PW1], 0x00, self.tries[PW3]])

    def application_data(self):
        extended_capabilities = bytes.fromhex("00000000080000FF0000")
        discretionary = tlv(
            0x73,
            tlv(0xC0, extended_capabilities),
            tlv(0xC1, RSA_ATTRIBUTES), tlv(0xC2, RSA_ATTRIBUTES), tlv(0xC3, RSA_ATTRIBUTES),
            tlv(0xC4, self.pw_status()),
            tlv(0xC5, b"".join(self.fingerprints[s] for s in SLOTS)),
            tlv(0xC6, self.ca_fingerprints),
            tlv(0xCD, b"".join(self.times[s] for s in SLOTS)))
        return tlv(0x4F, AID) + tlv(0x5F52, HISTORICAL) + discretionary

    def get_data(self, p1, p2, data):
        tag = p1 << 8 | p2
        objects = {
            0x004F: lambda: AID,
            0x005E: lambda: self.login,
            0x5F50: lambda: self.url,
            0x5F52: lambda: HISTORICAL,
            0x0065: lambda: b"".join(tlv(t, v) for t, v in self.cardholder.items()),
            0x006E: self.application_data,
            0x007A: lambda: tlv(0x93, self.signatures.to_bytes(3, "big")),
            0x00C4: self.pw_status,
            0x7F21: lambda: b"",
        }
        if tag not in objects:
            raise SwError(SW["ERR_DATANOTFOUND"])
        return SW["NORMAL"], objects[tag]()

    def need(self, reference):
        if reference not in self.verified:
            raise SwError(SW["ERR_SECSTATUS"])

    def put_data(self, p1, p2, data):
        self.need(0x83)
        tag = p1 << 8 | p2
        fingerprints = {0xC7: SIGN, 0xC8: DECRYPT, 0xC9: AUTH}
        times = {0xCE: SIGN, 0xCF: DECRYPT, 0xD0: AUTH}
        if tag in fingerprints and len(data) == 20:
            self.fingerprints[fingerprints[tag]] = data
        elif tag in times and len(data) == 4:
            self.times[times[tag]] = data
        elif tag in (0xCA, 0xCB, 0xCC) and len(data) == 20:
            i = (tag - 0xCA) * 20
            self.ca_fingerprints = self.ca_fingerprints[:i] + data + self.ca_fingerprints[i + 20:]
        elif tag in self.cardholder:
            self.cardholder[tag] = data
        elif tag == 0x5F50:
            self.url = data
        elif tag == 0x005E:
            self.login = data
        else:
            raise SwError(SW["ERR_DATANOTFOUND"] if tag > 0xFF or tag < 0xC0
                          else SW["ERR_INCORRECTPARAMETERS"])
        return SW["NORMAL"], b""

    def verify(self, p1, p2, data):
        if p1 != 0x00 or p2 not in self.pins:
            raise SwError(SW["ERR_INCORRECTP1P2"])
        pin = self.pins[p2]
        if self.tries[pin] == 0:
            raise SwError(SW["ERR_AUTHBLOCKED"])
        if not data:
            if p2 in self.verified:
                return SW["NORMAL"], b""
            raise SwError(0x63C0 | self.tries[pin])
        if data != pin:
            self.tries[pin] -= 1
            self.verified.discard(p2)
            raise SwError(0x63C0 | self.tries[pin])
        self.tries[pin] = 3
        self.verified.add(p2)
        return SW["NORMAL"], b""

    def generate(self, p1, p2, data):
        if len(data) < 1 or data[0] not in SLOTS:
            raise SwError(SW["ERR_INCORRECTPARAMETERS"])
        slot = data[0]
        if p1 == 0x80:
            self.need(0x83)
            self.keys[slot] = self.made[slot]
            if slot == SIGN:
                self.signatures = 0
            logging.info("key pair %02X generated", slot)
        elif p1 != 0x81:
            raise SwError(SW["ERR_INCORRECTP1P2"])
        if slot not in self.keys:
            raise SwError(SW["ERR_DATANOTFOUND"])
        key = self.keys[slot]
        modulus = key.n.to_bytes(KEY_BITS // 8, "big")
        exponent = key.e.to_bytes((key.e.bit_length() + 7) // 8, "big")
        return SW["NORMAL"], tlv(0x7F49, tlv(0x81, modulus), tlv(0x82, exponent))

    def pso(self, p1, p2, data):
        if (p1, p2) != (0x9E, 0x9A):
            raise SwError(SW["ERR_INCORRECTP1P2"])
        self.need(0x81)
        if SIGN not in self.keys:
            raise SwError(SW["ERR_CONDITIONNOTSATISFIED"])
        k = KEY_BITS // 8
        if len(data) > k - 11:
            raise SwError(SW["ERR_WRONGLENGTH"])
        block = b"\x00\x01" + b"\xff" * (k - 3 - len(data)) + b"\x00" + data
        key = self.keys[SIGN]
        signature = pow(int.from_bytes(block, "big"), key.d, key.n).to_bytes(k, "big")
        self.signatures += 1
        return SW["NORMAL"], signature
