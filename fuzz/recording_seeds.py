#!/usr/bin/env python3
"""Turns a wire recording (qvcard --record, QVREADER_RECORD) into seeds of the fuzz targets, so
that a fault recorded in the field becomes a fuzz seed too: each T=0 command with what came
back after it (and after its repeats) for t0_exchange, each T=1 exchange from its RESYNCH on
for t1_exchange (the ATR from the power-up before it), and each power-up with the replies
after it for power_up. What came back becomes the hostile reader's actions (seeds.py): the
bytes as they came with their delay, a silence, a line error.

usage: recording_seeds.py RECORDING OUTPUT_DIR [NAME]
Writes OUTPUT_DIR/<target>/rec_<NAME>_<n> (NAME: the recording's file name); prints how many.
"""
import os
import re
import sys

from seeds import FAULT, RAW, SILENCE, ms

# The line errors the hostile reader can make, by the index its fault byte gives.
LINE_ERRORS = ['rx-over', 'overrun', 'parity', 'framing', 'io', 'mode', 'none', 'framing+parity']


def read_recording(path):
    """[(host, us, rate, what)] with what bytes or a word; rate 0 for USB."""
    lines = []
    with open(path, encoding='latin-1') as f:
        for text in f:
            text = text.split('#', 1)[0].split()
            if len(text) < 4 or text[0] not in '<>':
                continue
            rate = 0 if text[2] == 'usb' else int(text[2])
            words = text[3:]
            what = words[0] if words[0] in ('silence', 'read-failed', 'line-error') else \
                bytes.fromhex(''.join(words))
            if what == 'line-error':
                what = ('line-error', words[1] if len(words) > 1 else 'none')
            lines.append((text[0] == '>', int(text[1]), rate, what))
    return lines


def steps(lines, usb):
    """[(frame, end_us, [reader lines])]: each host frame with what came back after it."""
    out = []
    open_frame = False
    for host, us, rate, what in lines:
        if not host:
            if out:
                out[-1][2].append((us, what))
            open_frame = False
            continue
        if not usb:
            out.append((what, us + len(what) * 10_000_000 // rate, []))
            continue
        data = what[1:1 + what[0]] if len(what) >= 2 and what[0] + 2 <= len(what) else what
        last = not (len(what) >= 2 and what[0] + 2 <= len(what) and what[1 + what[0]] != 0)
        if open_frame:
            frame, _, replies = out[-1]
            out[-1] = (frame + data, us, replies)
        else:
            out.append((data, us, []))
        open_frame = not last
    return out


def actions(step, usb):
    """The hostile reader's actions for one host frame: what came back, as it came."""
    _, end, replies = step
    got = b''
    first = None
    for us, what in replies:
        if isinstance(what, tuple):
            flags = what[1]
            kind = LINE_ERRORS.index(flags) if flags in LINE_ERRORS else 6
            return bytes([FAULT, 0, kind])
        if what == 'read-failed':
            return bytes([FAULT, 0, 0 if usb else 6])
        if what == 'silence':
            continue
        if first is None:
            first = us
        # On USB a packet's count and trailer go; the frame's bytes are what the reader sends.
        if usb and len(what) >= 2 and what[0] + 2 <= len(what):
            what = what[1:1 + what[0]]
        got += what
    if not got:
        return bytes([SILENCE, 0])
    delay = max(0, first - end) // 1000
    delay = min(delay, 398) if delay < 1000 else delay
    out = b''
    # A piece holds at most 255 bytes: longer replies go as several pieces, one after another.
    for i in range(0, len(got), 255):
        piece = got[i:i + 255]
        out += bytes([RAW, ms(delay & ~1) if i == 0 else 0, len(piece)]) + piece
    return out


def is_card(frame):
    return len(frame) >= 5 and frame[0] in (0x10, 0xE0)


def seeds_of(lines):
    usb = bool(lines) and lines[0][2] == 0
    wire = 1 if usb else 0
    all_steps = steps(lines, usb)
    found = {}
    atr = None
    slot = 0
    i = 0
    while i < len(all_steps):
        frame = all_steps[i][0]
        # The reader's power-up command: B0 02 01 with the card type; its reply is the ATR.
        if len(frame) >= 8 and frame[0] == 0xF0 and frame[3:5] == b'\xB0\x02':
            slot = 0 if frame[6] in (0x00, 0x01) else 1
            found.setdefault('power_up', []).append(
                bytes([wire, slot]) +
                b''.join(actions(s, usb) for s in all_steps[i:i + 6]))
            for us, what in all_steps[i][2]:
                if isinstance(what, bytes):
                    data = what[1:1 + what[0]] if usb else what
                    start = next((k for k, b in enumerate(data) if b == 0x0F), None)
                    if start is not None and len(data) >= start + 5 and data[start + 3] == 0x3B:
                        n = data[start + 2]
                        atr = data[start + 3:start + 3 + n - 2]
        elif is_card(frame) and frame[1] == 0xC0 and atr:
            # A T=1 exchange: RESYNCH, then blocks up to the next reader command.
            j = i + 1
            apdu = b''
            while j < len(all_steps) and is_card(all_steps[j][0]) and all_steps[j][0][1] != 0xC0:
                f = all_steps[j][0]
                if f[1] & 0x80 == 0:
                    apdu += f[3:3 + f[2]]
                j += 1
            # The target takes commands of 4 to 259 bytes.
            if 4 <= len(apdu) <= 259:
                found.setdefault('t1_exchange', []).append(
                    bytes([wire, slot, len(atr)]) + atr + bytes([len(apdu) - 4]) + apdu +
                    b''.join(actions(s, usb) for s in all_steps[i:j]))
            i = j
            continue
        elif is_card(frame) and frame[1] == 0x00:
            # A T=0 command, and its repeats.
            j = i + 1
            while j < len(all_steps) and all_steps[j][0] == frame:
                j += 1
            command = frame[3:3 + frame[2]]
            found.setdefault('t0_exchange', []).append(
                bytes([wire, slot, 0]) + len(command).to_bytes(2, 'little') + command +
                b''.join(actions(s, usb) for s in all_steps[i:j]))
            i = j
            continue
        i += 1
    return found


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    name = argv[3] if len(argv) == 4 else re.sub(r'\W', '_', os.path.basename(argv[1]))
    count = 0
    for target, seeds in seeds_of(read_recording(argv[1])).items():
        folder = os.path.join(argv[2], target)
        os.makedirs(folder, exist_ok=True)
        for n, data in enumerate(seeds):
            with open(os.path.join(folder, 'rec_%s_%d' % (name, n)), 'wb') as f:
                f.write(data)
            count += 1
    print('%d seeds' % count)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
