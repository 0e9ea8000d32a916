#!/usr/bin/env python3
"""Writes the carving signature database (HeaderFile32.cfg) from its source table.

usage: make_header_file.py TABLE OUTPUT [OUTPUT...]

The table (scanners/raw/signatures.tsv) holds one row per line; the output is
a flat run of 328-byte records with the big-endian fields of the database
format. Every output path gets the same bytes. The table is checked first:
a bad row stops the build with its line number.
"""
import struct
import sys

RECORD_SIZE = 328
TYPE_COUNT = 236


def parse_signature(text, line):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c in ' \t':
            i += 1
        elif c == '"':
            j = text.find('"', i + 1)
            if j < 0:
                raise ValueError(f'line {line}: unterminated quoted text')
            out += text[i + 1:j].encode('latin-1')
            i = j + 1
        else:
            j = i
            while j < len(text) and text[j] not in ' \t':
                j += 1
            token = text[i:j]
            if len(token) != 2:
                raise ValueError(f'line {line}: bad hex byte {token!r}')
            out.append(int(token, 16))
            i = j
    return bytes(out)


def read_table(path):
    rows = []
    with open(path, encoding='utf-8') as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip('\n')
            if not line.strip() or line.startswith('#'):
                continue
            fields = line.split('\t')
            if len(fields) != 8:
                raise ValueError(f'line {n}: {len(fields)} fields, 8 expected')
            type_id, own, group, size_kb, offset = (int(x) for x in fields[:5])
            sig = parse_signature(fields[5], n)
            type_text, description = fields[6], fields[7]
            if not 0 <= type_id < TYPE_COUNT:
                raise ValueError(f'line {n}: type id {type_id} outside 0..235')
            if own not in (0, 1) or not 1 <= group <= 8:
                raise ValueError(f'line {n}: bad own-row flag or group')
            if not 1 <= size_kb <= 2097152:
                raise ValueError(f'line {n}: size {size_kb} KB out of range')
            if not 1 <= len(sig) <= 15 or offset + len(sig) > 512:
                raise ValueError(f'line {n}: signature of {len(sig)} bytes at {offset} does not fit')
            if not 0 < len(type_text.encode('latin-1')) <= 16 or not 0 < len(description.encode('latin-1')) < 260:
                raise ValueError(f'line {n}: type text or description too long')
            rows.append((type_id, own, group, size_kb, offset, sig, type_text, description))
    if not rows:
        raise ValueError('empty table')
    ids = {r[0] for r in rows}
    missing = sorted(set(range(TYPE_COUNT)) - ids)
    if missing:
        raise ValueError(f'type ids without a row: {missing}')
    if rows[-1][0] != TYPE_COUNT - 1:
        raise ValueError('the last row must carry type id 235')
    if rows[0][1] != 1:
        raise ValueError('the first row must be an own row')
    return rows


def record(row):
    type_id, own, group, size_kb, offset, sig, type_text, description = row
    desc = description.encode('latin-1')
    text = type_text.encode('latin-1')
    rec = bytearray(RECORD_SIZE)
    rec[8:8 + len(desc)] = desc
    struct.pack_into('>H', rec, 268, len(desc))
    rec[272:272 + len(text)] = text
    struct.pack_into('>H', rec, 288, len(text))
    struct.pack_into('>I', rec, 292, offset)
    rec[296] = len(sig)
    rec[297:297 + len(sig)] = sig
    rec[312] = 1          # ticked
    rec[313] = 1
    rec[314] = type_id
    struct.pack_into('>I', rec, 315, size_kb)
    rec[319] = 1          # built-in
    rec[320] = group
    struct.pack_into('<I', rec, 321, own)
    return bytes(rec)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        rows = read_table(argv[1])
    except (OSError, ValueError) as e:
        sys.stderr.write(f'{argv[1]}: {e}\n')
        return 1
    data = b''.join(record(r) for r in rows)
    for out in argv[2:]:
        with open(out, 'wb') as f:
            f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
