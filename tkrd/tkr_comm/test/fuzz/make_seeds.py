#!/usr/bin/env python3
"""Writes seed inputs for xfer_fuzz and msg_fuzz: well-formed hardware-server
packets of every kind the transport tells apart (events of each class,
replies to the requests the fuzz target parks, other consoles' replies and
error replies), so that fuzzing starts beyond the header checks.

usage: make_seeds.py OUTDIR   (writes OUTDIR/xfer_fuzz/* and OUTDIR/msg_fuzz/*)
"""
import os
import struct
import sys

START = 0xABABABAB
OWN_IP = 0x0A000001      # the fuzz target's own address
OTHER_IP = 0x0A000002


def header(major, minor, length, vport=0, cage=0, seq=0, loc=0, ip=OWN_IP, msgtype=0, qid=1,
           user1=0, user2=0, reserved1=0):
    return struct.pack('<IBBHIBBIIIBBBB', START, major, minor, length, vport, cage, reserved1,
                       seq, loc, ip, msgtype, qid, user1, user2)


def packet(major, minor, payload=b'', **kw):
    return header(major, minor, len(payload), **kw) + payload


def events():
    out = {}
    for minor, name in [(0x72, 'bpa_up'), (0x73, 'bpa_down'), (0x74, 'csp_up'),
                        (0x75, 'csp_down')]:
        out['event_' + name] = packet(0xA0, minor, vport=1)
    out['event_reglist'] = packet(0xA0, 0x76, struct.pack('>III', OWN_IP, 1, 2))
    out['event_registration'] = packet(0xA0, 0x20, struct.pack('>III', OTHER_IP, 1, 2))
    out['event_bpa_status'] = packet(0xA0, 0x71, bytes([0x7B, 0, 1, 0, 1, 0xC0, 0, 0, 0, 0, 0,
                                                        0, 1, 0x12]), vport=1)
    for letter in b'ARLSPM':
        payload = bytes([0x7A, 0, letter, 1, 0, 1, 0, 5]) + bytes(8) + bytes(16)
        out['event_dca_' + chr(letter)] = packet(0xA0, 0x71, payload, vport=2)
    for alert in [1, 2, 3, 4, 5, 6, 7, 8, 16, 17, 18, 19, 64]:
        payload = bytearray(44)
        payload[8:10] = struct.pack('>H', 7)
        payload[10] = 3
        payload[11] = alert
        payload[16:20] = struct.pack('>I', 1)
        out['event_csp_%d' % alert] = packet(0xA0, 0x70, bytes(payload), vport=5)
    out['event_csp_inactive_vport'] = packet(0xA0, 0x70, bytes(11) + b'\x01' + bytes(32), vport=6)
    return out


def replies():
    # The fuzz target parks BPA 20 (seq 1), DCA READFSM (2), CSP GETCECTOD (3)
    # and HS_QUERYBPA (4).
    out = {
        'reply_bpa_good': packet(0x80, 0x55, bytes([0, 0, 0x41, 0x42, 0x43, 0]), seq=1, msgtype=20),
        'reply_bpa_error': packet(0x80, 0x55, bytes([0x12, 0]), seq=1, msgtype=20),
        'reply_bpa_busy': packet(0x80, 0x55, bytes([0x58, 0]), seq=1, msgtype=20),
        'reply_bpa_failure_minor': packet(0x80, 0x56, bytes(4), seq=1, msgtype=20),
        'reply_dca_good': packet(0x80, 0x55, bytes(16) + bytes(32), seq=2, msgtype=68),
        'reply_dca_status': packet(0x80, 0x55, bytes(10) + bytes([0, 0, 3, 0]) + bytes(32),
                                   seq=2, msgtype=68),
        'reply_csp_good': packet(0x40, 0x58, bytes([0x80, 1, 1, 0x1A, 0, 0, 0, 0]) + bytes(8),
                                 seq=3, msgtype=113),
        'reply_csp_status': packet(0x40, 0x58, bytes([0x80, 1, 1, 0x1A, 0x0D, 0, 0, 0]), seq=3,
                                   msgtype=113),
        'reply_csp_long': packet(0x40, 0x58, bytes(1500), seq=3, msgtype=113),
        'reply_hs_error': packet(0xB0, 0x01, struct.pack('<I', 1), seq=4, msgtype=2),
        'reply_vport_list': packet(0x10, 0x1B, struct.pack('<II', 1, 2), seq=4, msgtype=2),
        'reply_unmatched': packet(0x80, 0x55, bytes(2), seq=99, msgtype=20),
        'broadcast_registration': packet(0x20, 0x41, struct.pack('>III', OTHER_IP, 1, 2),
                                         ip=OTHER_IP, msgtype=1),
        'broadcast_bpa': packet(0x80, 0x55, bytes(4), ip=OTHER_IP, msgtype=20, qid=1),
        'broadcast_bad_queue': packet(0x80, 0x55, bytes(4), ip=OTHER_IP, msgtype=20, qid=0),
    }
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    base = sys.argv[1]
    packets = dict(events())
    packets.update(replies())
    for target in ('xfer_fuzz', 'msg_fuzz'):
        d = os.path.join(base, target)
        os.makedirs(d, exist_ok=True)
        for name, data in packets.items():
            with open(os.path.join(d, name), 'wb') as f:
                f.write(data)
    # A stream of several packets for the transport.
    with open(os.path.join(base, 'xfer_fuzz', 'stream_mixed'), 'wb') as f:
        f.write(b''.join(packets[k] for k in sorted(packets)))


if __name__ == '__main__':
    main()
