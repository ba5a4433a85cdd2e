#!/usr/bin/env python3
"""Writes the named seeds of the fuzz targets into fuzz/corpus/<target>/, each input laid out
as its target reads it. The reproducers of faults found by fuzzing are among them; a finding
of `make fuzz` becomes a seed by copying its file into the target's corpus folder, under a name
beginning "found_" (those files are not written here)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# What the hostile reader does with one host frame (fuzz/hostile_reader.cpp).
SILENCE, FRAME, RAW, CUT, FAULT, TRICKLE, NOBLOCK, SEVERAL = range(8)


def ms(n):
    """The delay byte for n ms (n < 400, even) or whole seconds (n >= 1000)."""
    return n // 2 if n < 400 else 199 + n // 1000


def frame(addr, ctrl, data):
    body = bytes([addr, ctrl, len(data) & 0xFF]) + bytes(data)
    return body + struct.pack('<H', sum(body) & 0xFFFF)


def reply(data, addr=0x0F, ctrl=0x00, delay=2):
    """A valid frame; a data field of 256 bytes or more is not laid out here."""
    return bytes([FRAME, ms(delay), addr, ctrl, len(data)]) + bytes(data)


def silence(n=1):
    return bytes([SILENCE, 0]) * n


def raw(data, delay=2):
    return bytes([RAW, ms(delay), len(data)]) + bytes(data)


def cut(data, at, gap_ms, addr=0x0F, delay=2):
    return bytes([CUT, ms(delay), addr, 0, len(data)]) + bytes(data) + bytes([at, ms(gap_ms)])


def fault(kind, delay=0):
    return bytes([FAULT, ms(delay), kind])


def trickle_packets(packets, step_ms, delay=2):
    """USB: raw packets, one every step_ms (the frame bytes before them are a dummy frame)."""
    out = bytes([TRICKLE, ms(delay), 0x0F, 0x00, 0x00, ms(step_ms), len(packets) - 1])
    for p in packets:
        out += bytes([len(p)]) + bytes(p)
    return out


def trickle_bytes(data, step_ms, delay=2):
    return bytes([TRICKLE, ms(delay), 0x0F, 0x00, len(data)]) + bytes(data) + bytes([ms(step_ms)])


def noblock(addr=0x01, sw2=0x07):
    return bytes([NOBLOCK, ms(2), 1 if sw2 == 0x12 else 0, addr])


OK = reply([0x90, 0x00])
SERIAL, USB = 0, 1
SEEDS = {}


def seed(target, name, data):
    SEEDS.setdefault(target, {})[name] = bytes(data)


# Frame transactions: [time limit - 1][to the card][what the reader does, frame by frame].
for wire, target in ((SERIAL, 'frame_serial'), (USB, 'frame_usb')):
    seed(target, 'ok', bytes([29, 0]) + OK)
    seed(target, 'status_word', bytes([29, 1]) + reply([0x6D, 0x00], addr=0x01))
    seed(target, 'silent_three_times', bytes([99, 0]) + silence(3))
    seed(target, 'bad_sum_then_ok', bytes([29, 0]) + raw([0x0F, 0, 2, 0x90, 0, 0, 0]) + OK)
    seed(target, 'junk_98_then_frame', bytes([29, 0]) + raw([0x55] * 98 + list(frame(0x0F, 0, [0x90, 0]))))
    seed(target, 'junk_99_then_frame', bytes([29, 0]) + raw([0x55] * 99 + list(frame(0x0F, 0, [0x90, 0]))))
    seed(target, 'gap_inside_frame', bytes([29, 0]) + cut([0x90, 0x00], 3, 60) + OK)
    seed(target, 'empty_data', bytes([29, 0]) + reply([]))
    seed(target, 'one_data_byte', bytes([29, 0]) + reply([0x90]))
    seed(target, 'long_reply_258', bytes([29, 0, FRAME, 1, 0x0F, 0x08, 2]) + bytes(range(2)) + bytes([2]))
    seed(target, 'no_block_report', bytes([29, 1]) + noblock())
    seed(target, 'late_reply', bytes([9, 0]) + reply([0x90, 0x00], delay=2000) + OK)
    for kind in range(8):
        seed(target, 'fault_%d_then_ok' % kind, bytes([29, 0]) + fault(kind) + OK + OK)
seed('frame_serial', 'trickle_39ms', bytes([29, 0]) + trickle_bytes([0x90, 0x00], 38))
seed('frame_serial', 'trickle_41ms', bytes([29, 0]) + trickle_bytes([0x90, 0x00], 42) + OK + OK)
# The USB frame without a deadline: one packet of a frame every 9 s, each within the time-out.
seed('frame_usb', 'packet_every_9s',
     bytes([99, 0]) + trickle_packets([[1, 0x0F, 0xFF]] + [[1, 0x55, 0xFF]] * 15, 9000))
seed('frame_usb', 'empty_packets', bytes([29, 0]) + trickle_packets([[0, 0xFF], [0, 0x00]], 2) + OK)
seed('frame_usb', 'count_39', bytes([29, 0]) + trickle_packets([[39] + [0] * 39], 2) + OK)
seed('frame_usb', 'short_packet', bytes([29, 0]) + trickle_packets([[10, 0x0F, 0]], 2) + OK)
seed('frame_usb', 'endless_frame', bytes([29, 0]) + trickle_packets([[38] + [0x55] * 38 + [0xFF]] * 20, 2))

# Power-up: [wire][slot] then the reader's replies to power-up, activate or the memory-card
# path, card status and power-down.
STATUS_PRESENT = reply([0x00, 0x00, 0x90, 0x00])
for wire in (SERIAL, USB):
    w = 'usb_' if wire else ''
    tail = STATUS_PRESENT + OK
    seed('power_up', w + 't0', bytes([wire, 0]) + reply([0x3B, 0x00, 0x90, 0x00]) + OK + tail)
    seed('power_up', w + 't1', bytes([wire, 1]) +
         reply([0x3B, 0x80, 0x81, 0x31, 0xFE, 0x45, 0x90, 0x00]) + OK + tail)
    # An answer that does not begin with 3B: nothing is to be counted that was not written.
    seed('power_up', w + 'ts_3f', bytes([wire, 0]) + reply([0x3F, 0x00, 0x90, 0x00]) + tail)
    seed('power_up', w + 'di_0', bytes([wire, 0]) + reply([0x3B, 0x10, 0x10, 0x90, 0x00]) + tail)
    # The slowest ATR accepted, T=0: FI 13 DI 1, WI 255; the card never answers the activate.
    seed('power_up', w + 'slowest_t0_silent', bytes([wire, 0]) +
         reply([0x3B, 0x90, 0xD1, 0x40, 0xFF, 0x90, 0x00]) + silence(3) + tail)
    # The slowest T=1 ATR accepted: FI 13 DI 1, BWI 9.
    seed('power_up', w + 'slowest_t1_silent', bytes([wire, 0]) +
         reply([0x3B, 0x90, 0xD1, 0x81, 0x21, 0x95, 0x90, 0x00]) + silence(3) + tail)
    # Reserved BWI 15: it must not give hours of waiting.
    seed('power_up', w + 'reserved_bwi_15', bytes([wire, 0]) +
         reply([0x3B, 0x80, 0x81, 0x21, 0xF5, 0x90, 0x00]) + silence(3) + tail)
    memory = reply([0x6F, 0x00])
    info = reply([0] * 9 + [0x50, 0x41, 0x90, 0x00])
    seed('power_up', w + 'memory_four_byte', bytes([wire, 0]) + memory +
         reply([0xA2, 0x13, 0x10, 0x91, 0x90, 0x00]) + info + OK + tail)
    seed('power_up', w + 'memory_two_byte', bytes([wire, 0]) + memory +
         reply([0x86, 0x03, 0, 0, 0, 0, 0x90, 0x00]) + info + OK + tail)
    seed('power_up', w + 'memory_unknown', bytes([wire, 0]) + memory +
         reply([1, 2, 3, 4, 5, 6, 0x90, 0x00]) + info + OK + tail)
    seed('power_up', w + 'memory_all_silent', bytes([wire, 0]) + memory + silence(3) * 4)
    seed('power_up', w + 'long_activate_reply', bytes([wire, 0]) +
         reply([0x3B, 0x00, 0x90, 0x00]) + reply(list(range(200)) + [0x90, 0x00]) + tail)
    seed('power_up', w + 'no_card', bytes([wire, 1]) + reply([0x70, 0x02]) + reply([0x00, 0x02, 0x90, 0x00]) + OK)

# T=1 exchange: [wire][slot][ATR length][ATR][command length - 4][command] then every block.
T1_ATR = [0x3B, 0x80, 0x81, 0x31, 0xFE, 0x45]  # T=1, IFSC 254 (240), BWI 4
RESYNC_OK = reply([], addr=0x01, ctrl=0xE0)
APDU = [0x00, 0xB0, 0x00, 0x00, 0x10]


def t1(name, blocks, wire=SERIAL, atr=T1_ATR, apdu=APDU, slot=0):
    seed('t1_exchange', name, bytes([wire, slot, len(atr)]) + bytes(atr) +
         bytes([len(apdu) - 4]) + bytes(apdu) + blocks)


for wire in (SERIAL, USB):
    w = 'usb_' if wire else ''
    t1(w + 'ok', RESYNC_OK + reply([0x90, 0x00], addr=0x01), wire)
    t1(w + 'slot_2', RESYNC_OK + reply([0x90, 0x00], addr=0x0E), wire, slot=1)
    t1(w + 'chained_response', RESYNC_OK + reply([1, 2], addr=1, ctrl=0x20) +
       reply([3, 4], addr=1, ctrl=0x60) + reply([0x90, 0x00], addr=1, ctrl=0x00), wire)
    t1(w + 'ifs_request', RESYNC_OK + reply([0x10], addr=1, ctrl=0xC1) + reply([0x90, 0], addr=1), wire)
    t1(w + 'ifs_zero', RESYNC_OK + reply([0x00], addr=1, ctrl=0xC1) + RESYNC_OK + reply([0x90, 0], addr=1), wire)
    t1(w + 'abort_request', RESYNC_OK + reply([], addr=1, ctrl=0xC2) + reply([], addr=1, ctrl=0x90), wire)
    t1(w + 'no_block_then_ok', RESYNC_OK + noblock() + reply([0x90, 0x00], addr=1), wire)
    t1(w + 'no_block_always', RESYNC_OK + noblock() * 3 + RESYNC_OK + noblock() * 3, wire)
    t1(w + 'wrong_ns_in_chain', RESYNC_OK + reply([1], addr=1, ctrl=0x20) + reply([2, 0x90, 0], addr=1, ctrl=0x00), wire)
    t1(w + 'endless_chain', RESYNC_OK + reply([1], addr=1, ctrl=0x20) +
       b''.join(reply([1], addr=1, ctrl=0x20 | (0x40 if i % 2 == 0 else 0)) for i in range(40)), wire)
    t1(w + 'resync_silent', silence(3), wire)
    t1(w + 'resync_refused_report', reply([0x70, 0x02], addr=1) * 3, wire)
    t1(w + 'long_command_chained', RESYNC_OK + reply([], addr=1, ctrl=0x90) + reply([], addr=1, ctrl=0x80) +
       reply([0x90, 0x00], addr=1), wire, atr=[0x3B, 0x80, 0x81, 0x31, 0x20, 0x45],
       apdu=[0x00, 0xD6, 0x00, 0x00, 0x50] + list(range(0x50)))
    t1(w + 'response_too_long', RESYNC_OK + b''.join(
        reply([0xAA] * 250, addr=1, ctrl=0x20 | (0x40 if i % 2 else 0)) for i in range(3)), wire)
    # A WTX that outlives its block: with an ordinary ATR (BWI 4) the card asks for the longest
    # wait and falls silent; the resynchronisations after it must not wait that long each.
    t1(w + 'wtx_then_silence', RESYNC_OK + reply([0x0A], addr=1, ctrl=0xC3), wire)
    t1(w + 'wtx_max_then_silence', RESYNC_OK + reply([0xFF], addr=1, ctrl=0xC3), wire)
    t1(w + 'wtx_repeated', RESYNC_OK + reply([0x08], addr=1, ctrl=0xC3) * 17 + silence(20), wire)
    t1(w + 'slow_answers_under_wtx', RESYNC_OK + b''.join(
        reply([0x0A], addr=1, ctrl=0xC3) + reply([], addr=1, ctrl=0x80, delay=50000) for _ in range(8)), wire)
# The WTX on USB with a packet trickle: one packet of a frame every 9 s.
t1('usb_wtx_trickle', RESYNC_OK + reply([0x0A], addr=1, ctrl=0xC3) +
   trickle_packets([[1, 0x01, 0xFF]] + [[1, 0x55, 0xFF]] * 15, 9000) * 4, USB)

# T=0 exchange: [wire][slot][mode][command length, 2 bytes][command][length lie] then replies.
def t0(name, mode, command, replies, lie=b'', wire=SERIAL, slot=0):
    seed('t0_exchange', name, bytes([wire, slot, mode]) + struct.pack('<H', len(command)) +
         bytes(command) + lie + replies)


for wire in (SERIAL, USB):
    w = 'usb_' if wire else ''
    t0(w + 'case1', 0, [0x00, 0xA4, 0x00, 0x00], reply([0x90, 0x00], addr=1), wire=wire)
    t0(w + 'case2', 0, [0x00, 0xB0, 0x00, 0x00, 0x04], reply([1, 2, 3, 4, 0x90, 0x00], addr=1), wire=wire)
    t0(w + 'case3', 0, [0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB], reply([0x90, 0x00], addr=1), wire=wire)
    t0(w + 'case4_slot2', 0, [0x00, 0xB2, 0x01, 0x04, 0x01, 0x00, 0x10], reply([0x6A, 0x82], addr=0x0E), wire=wire, slot=1)
    t0(w + 'reader_report', 0, [0x00, 0xB0, 0x00, 0x00, 0x04], reply([0x70, 0x02], addr=1), wire=wire)
    t0(w + 'silent', 0, [0x00, 0xB0, 0x00, 0x00, 0x04], silence(3), wire=wire)
    t0(w + 'reply_too_long', 0, [0x00, 0xB0, 0x00, 0x00, 0x00],
       bytes([FRAME, 1, 0x01, 0x08, 4]) + bytes(4) + bytes([4]), wire=wire)
# A USB write that fails part-way through a command longer than a packet.
t0('usb_long_command_write_fails', 0, [0x00, 0xD6, 0x00, 0x00, 0xC8] + [0x5A] * 200,
   fault(2) + OK, wire=USB)
t0('length_lies_short', 1, [0x00, 0xD6, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5], OK, lie=bytes([3]))
t0('length_negative', 2, [0x00, 0xB0, 0x00, 0x00, 0x04], OK, lie=bytes([5]))
t0('null_command', 3, [], OK, lie=struct.pack('<I', 5))
t0('length_1001', 0, [0] * 1001, OK)
t0('length_262', 0, [0] * 262, OK)
t0('null_response', 0x10, [0x00, 0xB0, 0x00, 0x00, 0x02], reply([1, 2, 0x90, 0], addr=1))
t0('null_length', 0x20, [0x00, 0xB0, 0x00, 0x00, 0x02], reply([1, 2, 0x90, 0], addr=1))

# InitCom: [port + 2][has a settings file][its length, 2 bytes][its text] then the replies.
# The setup byte: 1 a settings file, 2 its writes refused, 4 the device cannot be opened.
def init(name, port, replies, text=None, setup=0):
    data = text.encode() if text is not None else b''
    seed('init_com', name, bytes([port + 2, (1 if text is not None else 0) | setup]) +
         struct.pack('<H', len(data)) + data + replies)


LINK_OK = OK
init('fresh_reader_no_file', 1, LINK_OK + OK + OK)
init('stored_115200', 0, LINK_OK + OK + OK, '[Speed]\r\nCOM1=115200\r\n')
init('silent_at_9600_found_at_stored', 2, silence(3) + LINK_OK + OK, '[Speed]\nCOM2=57600\n')
init('silent_everywhere', 3, silence(6), '[Speed]\nCOM3=19200\n')
init('refuses_set_baud', 4, LINK_OK + reply([0x6D, 0x00]) * 3, '')
init('answers_6d00', 1, reply([0x6D, 0x00]) + OK + OK)
init('usb', 5, LINK_OK)
init('usb_silent', 9, silence(3))
init('negative_port', -2, b'')
# A settings file whose last line ends in a bare CR: the write must read back as written.
init('bare_cr_last_line', 1, LINK_OK + OK + OK, 'x\r\n[Speed\r')
init('cr_only_file', 1, LINK_OK + OK + OK, '[Speed]\rCOM1=9600\r[Other]\rEmpty=\r')
init('settings_unwritable', 1, LINK_OK + OK + OK + OK, '[Speed]\nCOM1=9600\n', setup=2)
init('device_cannot_open', 2, b'', None, setup=4)
init('usb_cannot_open', 5, b'', None, setup=4)
# The same port opened again while open: it is only made current again.
init('reopened', 1, LINK_OK + OK + OK + b'\x01')
init('usb_reopened', 5, LINK_OK + b'\x01')
init('mixed_endings', 1, LINK_OK + OK + OK, '[A]\n\r\n[Speed]\r\nCOM2=4800\rCOM1=9600')

# Settings: [text length, 2 bytes][text][section][key][value], each name with its length byte.
def settings(name, text, section, key, value):
    t = text.encode('latin-1')
    seed('settings', name, struct.pack('<H', len(t)) + t + bytes([len(section)]) + section.encode() +
         bytes([len(key)]) + key.encode() + bytes([len(value)]) + value.encode())


settings('bare_cr_last_line', 'x\r\n[Speed\r', 'Speed', 'COM1', '115200')
settings('empty_value_elsewhere', '[Other]\r\nEmpty=\r\n[Speed]\r', 'Speed', 'COM1', '115200')
settings('cr_only', '[Speed]\rCOM1=9600\r[Other]\rEmpty=\r', 'Speed', 'COM1', '115200')
settings('lf', '[Speed]\nCOM1=9600\nCOM2=4800\n', 'Speed', 'COM2', '115200')
settings('crlf', '[Speed]\r\nCOM1=9600\r\n', 'Speed', 'COM3', '19200')
settings('no_end', '; comment\n[Speed]\nCOM1=9600', 'Speed', 'COM1', '57600')
settings('mixed', '[A]\r\na=1\n[Speed]\rCOM1=9600\r\n\r', 'speed', 'com1', '38400')
settings('new_file', '', 'Speed', 'COM4', '115200')
settings('empty_value', '[Speed]\nCOM1=9600\n', 'Speed', 'COM1', '')
settings('blanks', '[ Speed ]\n COM1 = 9600 \n', 'Speed', 'COM1', ' 14400 ')
settings('duplicate_sections', '[Speed]\nCOM1=1\n[Speed]\nCOM1=2\n', 'Speed', 'COM1', '3')
settings('refused_key', '[Speed]\n', 'Speed', '[x', '1')


# The serial runs again with the frame-complete receive: the bit of a byte the target also
# reads for something else (kFrameCompleteBit in fuzz/fuzz_bench.h), clear in every seed above.
FRAME_COMPLETE = 0x40
# Where each target keeps that bit, and whether a seed runs on the serial line.
MODE_BYTE = {
    'frame_serial': (1, lambda d: True),
    'power_up': (0, lambda d: d[0] & 1 == 0),
    't1_exchange': (0, lambda d: d[0] & 1 == 0),
    't0_exchange': (0, lambda d: d[0] & 1 == 0),
    'init_com': (1, lambda d: 0 <= d[0] - 2 < 5),
}


def frame_complete(data, target):
    at, _ = MODE_BYTE[target]
    return data[:at] + bytes([data[at] | FRAME_COMPLETE]) + data[at + 1:]


for target, (at, serial) in MODE_BYTE.items():
    for name, data in list(SEEDS[target].items()):
        if serial(data):
            seed(target, name + '_frame_complete', frame_complete(data, target))


# What only the frame-complete receive does differently: it reads the frame part by part and
# stops the moment it is whole. Line faults of kind k + 12 n strike the n-th read after the next.
def fc(name, data):
    seed('frame_serial', 'fc_' + name, bytes([29, FRAME_COMPLETE]) + data)


OK_FRAME = list(frame(0x0F, 0, [0x90, 0x00]))
fc('cut_in_header', cut([0x90, 0x00], 2, 60) + OK)
fc('cut_before_sum', cut([0x90, 0x00], 5, 60) + OK)
fc('cut_in_sum', cut([0x90, 0x00], 6, 60) + OK)
fc('cut_below_gap', cut([0x90, 0x00], 3, 38))
fc('cut_long_data', cut(list(range(200)) + [0x90, 0x00], 100, 60) + OK)
fc('cut_for_good', cut([0x90, 0x00], 4, 50000) + silence(2))
fc('bytes_after_frame', raw(OK_FRAME + [0x55] * 20))
fc('frame_after_frame', raw(OK_FRAME + OK_FRAME))
fc('bytes_after_frame_later', bytes([SEVERAL]) + bytes([0]) + OK + raw([0x0F, 0x55, 0x55], delay=20))
fc('long_bytes_after_frame', raw(OK_FRAME + [0x55] * 240))
for kind in (0, 1, 2, 3):
    for reads in (1, 2, 3):
        fc('line_error_%d_read_%d' % (kind, reads), fault(kind + 12 * reads) + OK + OK)
# A port that takes the receive's first read bounds and refuses a later one.
for writes in (1, 2, 3, 4):
    fc('refuses_bound_after_%d' % writes, fault(8 + 12 * writes) + OK + OK + OK)
fc('refuses_bound_mid_trickle', fault(8 + 12 * 6) + trickle_bytes([0x90, 0x00], 4) + OK)
fc('line_error_mid_trickle', fault(3 + 12 * 4) + trickle_bytes([0x90, 0x00], 4) + OK)
# A frame that trickles in below the gap until the receive's bound runs out, at a time limit of
# 100 ms (a bound of 640 ms) and of 3 s.
for step in (38, 30, 12, 6):
    seed('frame_serial', 'fc_trickle_past_bound_%dms' % step, bytes([0, FRAME_COMPLETE]) +
         trickle_bytes(list(range(200)) + [0x90, 0x00], step) + OK + OK)
fc('trickle_past_bound_3s', trickle_bytes(list(range(120)) + [0x90, 0x00], 38) + OK + OK)
fc('junk_before_frame', raw([0x55] * 5 + OK_FRAME))
fc('start_byte_in_junk', raw([0x55, 0x00, 0x55, 0x55] + OK_FRAME) + OK + OK)
fc('junk_then_frame_later', bytes([SEVERAL, 0]) + raw([0x55] * 10) + reply([0x90, 0x00], delay=30))
fc('junk_then_gap', bytes([SEVERAL, 0]) + raw([0x55] * 10) + reply([0x90, 0x00], delay=100) + OK)
fc('junk_270', raw([0x55] * 255) + OK)
fc('junk_99_then_frame', raw([0x55] * 99 + OK_FRAME) + OK + OK)


# The PC/SC driver's entry points: one operation after another, each a kind byte and its
# arguments (fuzz/fuzz_pcsc_driver.cpp). A Lun byte is reader << 2 | slot field; the
# machine has the emulator on COM1, COM2 (T=1 card, slot 2 empty), COM3 (missing at first)
# and the first USB reader.
def lun(reader=0, slot=1):
    return bytes([(reader << 2) | (slot - 1)])


def wide_lun(shift=0, slot=1):
    return bytes([0x80 | shift | ((slot - 1) << 5)])


COM1, COM2, COM3, COM4, USB1, COM2_LOWER, COM9, OTHER_SCHEME, EMPTY_NAME, NO_NAME = range(10)
UP, DOWN, RESET = 0, 1, 2
TAG_COUNT = 12
NO_LENGTH, NO_BUFFER = 1, 2


def open_(l, name):
    return bytes([0]) + l + bytes([name])


def channel(l, n):
    return bytes([1]) + l + bytes([n])


def close(l):
    return bytes([2]) + l


def cap(l, tag, room=64, flags=0):
    return bytes([3]) + l + bytes([tag, flags, room])


def protocol(l, p):
    return bytes([5]) + l + bytes([p, 0])


def power(l, action=UP, room=33, flags=0):
    return bytes([6]) + l + bytes([action, flags, room])


def echo(l, n, room=600, flags=0):
    return bytes([7]) + l + bytes([0, n, flags]) + struct.pack('<H', room)


def apdu(l, command, room=600, flags=0):
    return (bytes([7]) + l + bytes([0x80]) + struct.pack('<H', len(command)) + bytes(command) +
            bytes([flags]) + struct.pack('<H', room))


def control(l, feature=True, room=16):
    code = bytes([0x00]) if feature else bytes([0x80]) + struct.pack('<I', 0x42000000 + 3500)
    return bytes([8]) + l + code + bytes([0, room])


def presence(l):
    return bytes([9]) + l


def card(peer, slot):
    return bytes([10, 0, peer | ((slot - 1) << 2)])


def reader_fault(peer, kind, count=1):
    return bytes([10, 1, peer | (kind << 2) | ((count - 1) << 6)])


def wait(ms):
    return bytes([10, 2, ms // 50])


def device(d):
    return bytes([10, 3, d])


def driver(name, *ops):
    seed('pcsc_driver', name, b''.join(ops))


S1, S2 = lun(0, 1), lun(0, 2)
driver('both_slots_session', open_(S1, COM1), open_(S2, COM1), power(S1), power(S2),
       echo(S2, 40), echo(S1, 40), echo(S2, 255), echo(S1, 255), presence(S1), presence(S2),
       cap(S1, 0), cap(S2, 1), protocol(S1, 1), protocol(S2, 2), power(S2, DOWN), close(S2),
       close(S1))
driver('atr_room_4', open_(S1, COM1), power(S1, room=4), cap(S1, 0), power(S1, room=10),
       power(S1, RESET, room=0), close(S1))
driver('wide_lun', open_(S1, COM1), open_(wide_lun(0), COM1), close(wide_lun(0)),
       close(wide_lun(31, 2)), presence(wide_lun(5)), power(wide_lun(0)), echo(wide_lun(0), 4),
       cap(wide_lun(0), 3), presence(S1), power(S1), echo(S1, 4), close(S1))
driver('lengths_after_close', open_(S1, COM1), power(S1), close(S1), echo(S1, 4),
       power(S1), cap(S1, 0), control(S1), presence(S1), close(S1))
driver('late_device', open_(lun(1), COM3), presence(lun(1)), device(2), presence(lun(1)),
       wait(2000), presence(lun(1)), power(lun(1)), echo(lun(1), 16), close(lun(1)))
driver('gone_and_back', open_(S1, COM1), open_(S2, COM1), power(S1), device(0),
       presence(S1), echo(S1, 4), presence(S2), wait(2100), presence(S1), device(0),
       presence(S2), wait(2100), presence(S1), power(S1), echo(S1, 8), close(S1), close(S2))
driver('two_readers', open_(S1, COM1), open_(lun(1), COM2), open_(lun(1, 2), COM1),
       open_(lun(1, 2), COM2_LOWER), open_(lun(1, 2), COM2), power(lun(1)), echo(lun(1), 32),
       power(lun(1, 2)), presence(lun(1, 2)), power(S1), echo(S1, 32), close(lun(1)),
       close(lun(1, 2)), close(S1))
driver('capabilities', open_(S1, COM1), power(S1),
       *[cap(S1, t, room) for t in range(TAG_COUNT) for room in (0, 1, 4, 64)],
       cap(S1, 3, 1, NO_LENGTH), cap(S1, 3, 1, NO_BUFFER), cap(lun(7), 0), cap(lun(7), 3),
       cap(lun(0, 3), 2), close(S1))
driver('control', open_(S1, COM1), control(S1), control(S1, feature=False), control(S1, room=0),
       control(lun(2)), close(S1))
driver('channel_ids', channel(lun(2), 2), channel(lun(3), 5), channel(lun(3, 2), 5),
       power(lun(2)), echo(lun(2), 8), power(lun(3, 2)), echo(lun(3, 2), 200), close(lun(2)),
       close(lun(3)), close(lun(3, 2)))
driver('card_pulled_while_powered', open_(S1, COM1), open_(S2, COM1), power(S1), card(0, 1),
       presence(S1), echo(S1, 4), card(0, 1), wait(2100), presence(S1), power(S1),
       echo(S1, 4), power(S2), card(0, 2), echo(S2, 4), presence(S2), close(S1), close(S2))
driver('silence_in_exchange', open_(S1, COM1), power(S1), reader_fault(0, 0, 3), echo(S1, 4),
       presence(S1), echo(S1, 4), close(S1))
driver('bad_names', open_(S1, COM9), open_(S1, OTHER_SCHEME), open_(S1, EMPTY_NAME),
       open_(S1, NO_NAME), open_(lun(0, 3), COM1), open_(lun(1), COM4), presence(lun(1)),
       close(lun(1)))
driver('no_room', *[open_(lun(r), COM1 if r == 0 else COM4) for r in range(18)],
       *[close(lun(r)) for r in range(18)])
driver('apdu_lengths', open_(S1, COM1), power(S1), apdu(S1, [0x00] * 262),
       apdu(S1, [0x00, 0xA4, 0x00, 0x00]), apdu(S1, []), apdu(S1, [0x00, 0xEE, 0x00]),
       echo(S1, 255, room=10), echo(S1, 255, room=257), echo(S1, 0, room=2),
       echo(S1, 4, flags=NO_LENGTH), echo(S1, 4, flags=2), echo(S1, 4, flags=4),
       echo(S1, 4, flags=8), close(S1))
driver('power_pointers', open_(S1, COM1), power(S1, flags=NO_LENGTH), power(S1, flags=NO_BUFFER),
       power(S1, DOWN, flags=NO_LENGTH | NO_BUFFER), power(S1, 3), close(S1))
driver('usb_reader', open_(lun(4), USB1), open_(lun(4, 2), USB1), power(lun(4)), power(lun(4, 2)),
       echo(lun(4, 2), 255), echo(lun(4), 255), device(3), presence(lun(4)), wait(2100),
       device(3), presence(lun(4)), close(lun(4)), close(lun(4, 2)))
driver('empty_slot', open_(lun(1), COM2), open_(lun(1, 2), COM2), presence(lun(1, 2)),
       power(lun(1, 2)), echo(lun(1, 2), 4), presence(lun(1)), close(lun(1, 2)), close(lun(1)))

def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, 'corpus', target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
    print('%d seeds' % sum(len(s) for s in SEEDS.values()))


if __name__ == '__main__':
    sys.exit(main())
