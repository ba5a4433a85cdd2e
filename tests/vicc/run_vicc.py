#!/usr/bin/python3
"""Starts Debian's vicc (vsmartcard's virtual smart card, 3.3) under Python 3 with what it
lacks as packaged, added at run time; nothing installed is changed.

usage: run_vicc.py [--openpgp] [vicc's options]   (e.g. -P 35963 -v)
  --openpgp   the card is our OpenPGP card application (openpgp_card.py), not vicc's ISO
              7816 card
"""
import importlib
import importlib.abc
import importlib.util
import logging
import os
import runpy
import sys

VICC = '/usr/bin/vicc'

# 1. Debian installs the package one folder deeper than Python looks:
#    /usr/lib/python3/site-packages/virtualsmartcard/virtualsmartcard.
sys.path.insert(0, '/usr/lib/python3/site-packages/virtualsmartcard')


# 2. vicc imports pycryptodome as Crypto (and falls back on a module Python 3 no longer has);
#    Debian ships it as Cryptodome. Every Crypto.X import is served by Cryptodome.X.
class _CryptoAlias(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    def find_spec(self, name, path, target=None):
        if name == 'Crypto' or name.startswith('Crypto.'):
            return importlib.util.spec_from_loader(name, self)
        return None

    def create_module(self, spec):
        return importlib.import_module('Cryptodome' + spec.name[len('Crypto'):])

    def exec_module(self, module):
        pass


sys.meta_path.insert(0, _CryptoAlias())

from virtualsmartcard import TLVutils, SmartcardFilesystem  # noqa: E402
from virtualsmartcard.utils import inttostring  # noqa: E402
from virtualsmartcard.SWutils import SW, SW_MESSAGES, SwError  # noqa: E402
from virtualsmartcard.SmartcardSAM import SAM  # noqa: E402
from virtualsmartcard.VirtualSmartcard import Iso7816OS  # noqa: E402


# 3. SELECT with file control information: the TLV packer joins the bytes of its finished
#    result once more, as if they were a list of pieces, and raises. The same packer, ending
#    with its result.
def _pack(tlv_data, recalculate_length=False):
    result = b""
    for data in tlv_data:
        tag, length, value = data[:3]
        if tag in (0xff, 0x00):
            result += inttostring(tag)
            continue
        if not isinstance(value, bytes):
            value = _pack(value, recalculate_length)
        if recalculate_length:
            length = len(value)
        t = b""
        while tag > 0:
            t = inttostring(tag & 0xff) + t
            tag >>= 8
        if length < 0x7F:
            size = inttostring(length)
        else:
            size = b""
            while length > 0:
                size = inttostring(length & 0xff) + size
                length >>= 8
            size = inttostring(0x80 | len(size)) + size
        result += t + size + value
    return result


TLVutils.pack = _pack
SmartcardFilesystem.pack = _pack

# 4. UPDATE BINARY: the file's data coding byte is compared whole with the write behaviours,
#    though only its bits 0x60 say how to write (the low bits give the data unit's size); a
#    file created with any other bits set (82 02 01 01) raises on every write. And a file
#    created without a size holds text, not bytes, so that the first write to it raises. The
#    write sees the behaviour alone, and the file's contents as bytes.
_write = SmartcardFilesystem.write


def _write_by_behaviour(old, newlist, offsets, datacoding, maxsize=None):
    if isinstance(old, str):
        old = old.encode('latin-1')
    return _write(old, newlist, offsets, datacoding & 0x60, maxsize)


SmartcardFilesystem.write = _write_by_behaviour

# 5. UPDATE BINARY (and every other command on file contents) sent without Le, as a case-3
#    command is: the check for "end of file before Le bytes" compares Le, which is None, with
#    a length and raises. Without Le nothing is to be read, and nothing is short.
_format_result = Iso7816OS.formatResult


def _format_result_without_le(self, seekable, le, data, sw, sm):
    if seekable and le is None:
        le = 0
    return _format_result(self, seekable, le, data, sw, sm)


Iso7816OS.formatResult = _format_result_without_le


# 6. VERIFY, as ISO 7816-4 has it: a wrong PIN answers 63 Cx with the tries left (the card
#    answered 63 00), and a VERIFY without data asks for the state without spending a try
#    (the card took it for a wrong PIN): 90 00 when verified since the card was powered up,
#    else 63 Cx; 69 83 once no try is left. vicc's table of status words, which raising one
#    needs, lacks 63 Cx: added.
for _tries in range(16):
    SW_MESSAGES.setdefault(0x63C0 | _tries, 'Verification failed (%d tries left)' % _tries)


def _verify(self, p1, p2, pin):
    if p1 != 0x00:
        raise SwError(SW["ERR_INCORRECTP1P2"])
    if self.counter <= 0:
        raise SwError(SW["ERR_AUTHBLOCKED"])
    if not pin:
        if getattr(self, 'qv_verified', False):
            return SW["NORMAL"], b""
        raise SwError(0x63C0 | self.counter)
    if self.PIN == pin.replace(b"\0", b""):
        self.counter = 3
        self.qv_verified = True
        return SW["NORMAL"], b""
    self.counter -= 1
    self.qv_verified = False
    raise SwError(0x63C0 | self.counter)


SAM.verify = _verify
_power_up, _reset = Iso7816OS.powerUp, Iso7816OS.reset


def _forget_verification(step):
    def run(self):
        self.SAM.qv_verified = False
        return step(self)
    return run


Iso7816OS.powerUp = _forget_verification(_power_up)
Iso7816OS.reset = _forget_verification(_reset)

# 7. Whatever else raises inside the card would end vicc, and the slot with it: the command
#    is answered 6F 00 (no precise diagnosis), as a card does, and the fault is logged.
_execute = Iso7816OS.execute


def _execute_or_6f00(self, msg):
    try:
        return _execute(self, msg)
    except Exception:  # noqa: BLE001 -- any fault of the card's own code
        logging.exception("the card raised on %s", msg.hex())
        return b"\x6f\x00"


Iso7816OS.execute = _execute_or_6f00


def _run_as_openpgp_card():
    """--openpgp: vicc runs our OpenPGP card application (openpgp_card.py) in place of its
    ISO 7816 card. The card is made, keys and all, before vicc connects."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import openpgp_card
    from virtualsmartcard.VirtualSmartcard import VirtualICC
    card = openpgp_card.OpenPgpCard()
    run = VirtualICC.run

    def run_with_the_card(self):
        self.os = card
        run(self)

    VirtualICC.run = run_with_the_card


if __name__ == '__main__':
    if '--openpgp' in sys.argv:
        sys.argv.remove('--openpgp')
        _run_as_openpgp_card()
    sys.argv[0] = VICC
    runpy.run_path(VICC, run_name='__main__')
