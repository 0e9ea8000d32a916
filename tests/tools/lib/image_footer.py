#!/usr/bin/env python3
"""Reads the record and footer of a disk image file on its own, from the
file's last bytes, and prints one "key<TAB>value" line per field.

usage: image_footer.py IMAGE
"""
import re
import struct
import sys

SIGNATURE = b"MEDIAIMAGEUSINGGRAVLINMORWENDPLOXARIMENDUS"
RECORD_BYTES = {6: 385, 9: 385, 7: 427, 8: 291}


def utf16z(raw):
    text = raw.decode("utf-16-le")
    return text.split("\0", 1)[0]


def main(path):
    with open(path, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        f.seek(size - 512)
        footer = f.read(512)
    count, kind = struct.unpack_from("<II", footer, 0)
    name = utf16z(footer[8:136])
    sig_field = footer[136:442]
    sig_ok = sig_field[:42] == SIGNATURE and sig_field[42] == 0 and not any(sig_field[43:])
    fs_code = footer[442]
    bps = struct.unpack_from("<I", footer, 443)[0]
    date = utf16z(footer[447:511])
    last = footer[511]
    record_len = RECORD_BYTES.get(kind, 0)
    with open(path, "rb") as f:
        f.seek(size - 512 - record_len)
        record = f.read(record_len)
    data_bytes = size - 512 - record_len
    out = [
        ("size", size),
        ("count", count),
        ("kind", kind),
        ("name", name),
        ("signature", "ok" if sig_ok else "bad"),
        ("fs_code", fs_code),
        ("bytes_per_sector", bps),
        ("date", date),
        ("date_form", "ok" if re.fullmatch(r"\d{4}/\d{1,2}/\d{1,2} \S+ \d\d:\d\d:\d\d", date) else "bad"),
        ("last_byte", last),
        ("record_bytes", record_len),
        ("data_bytes", data_bytes),
    ]
    if kind in (6, 9):
        out.append(("record_bytes_per_sector", struct.unpack_from("<I", record, 9)[0]))
        out.append(("model", record[291 + 4:291 + 45].split(b"\0", 1)[0].decode("ascii", "replace")))
        out.append(("serial", record[291 + 45:291 + 66].split(b"\0", 1)[0].decode("ascii", "replace")))
    elif kind == 7:
        out.append(("record_bytes_per_sector", struct.unpack_from("<I", record, 303)[0]))
        out.append(("record_fs_code", record[302]))
        out.append(("record_start", struct.unpack_from("<Q", record, 277)[0]))
    for key, value in out:
        print(f"{key}\t{value}")


if __name__ == "__main__":
    main(sys.argv[1])
