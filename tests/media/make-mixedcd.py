#!/usr/bin/env python3
"""make-mixedcd.py ISO BIN CUE AUDIO_SECTORS...: a mixed-mode CD image: the
2048-byte sectors of ISO as a Mode 1 data track (sync, header, user data,
EDC/ECC left zero), then one audio track of deterministic 16-bit stereo
samples per AUDIO_SECTORS count, and the cue sheet that describes it."""
import hashlib
import os
import sys

iso, binpath, cuepath = sys.argv[1], sys.argv[2], sys.argv[3]
audio = [int(a) for a in sys.argv[4:]]
sync = b'\x00' + b'\xff' * 10 + b'\x00'


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def msf(lba):
    return '%02d:%02d:%02d' % (lba // 4500, (lba // 75) % 60, lba % 75)


starts = []
with open(iso, 'rb') as f, open(binpath, 'wb') as out:
    lba = 0
    starts.append(0)
    while True:
        user = f.read(2048)
        if not user:
            break
        user = user.ljust(2048, b'\0')
        a = lba + 150
        header = bytes([bcd(a // 4500), bcd((a // 75) % 60), bcd(a % 75), 1])
        out.write(sync + header + user + b'\0' * 288)
        lba += 1
    for n, sectors in enumerate(audio):
        starts.append(lba)
        seed = b'track%d' % (n + 2)
        data = bytearray()
        i = 0
        while len(data) < sectors * 2352:
            data += hashlib.sha256(seed + i.to_bytes(8, 'little')).digest()
            i += 1
        out.write(bytes(data[:sectors * 2352]))
        lba += sectors

with open(cuepath, 'w') as cue:
    cue.write('FILE "%s" BINARY\n' % os.path.basename(binpath))
    cue.write('  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
    for n in range(len(audio)):
        cue.write('  TRACK %02d AUDIO\n    INDEX 01 %s\n' % (n + 2, msf(starts[n + 1])))
