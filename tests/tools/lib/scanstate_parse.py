#!/usr/bin/env python3
"""An independent reader of scan-state files (".DAT"), written from the
format description alone with the struct module, for the shell tests.

    scanstate_parse.py FILE            prints "name<TAB>value" lines
    scanstate_parse.py FILE --json     prints one JSON object

It walks the file section by section (header, scan-info block, scanner
tables, drive list, scanned drive, found items) and fails (status 1, the
reason on stderr) when a section does not fit or the sections do not add up
to the file's size. The output names every header field, each section's
offset and size, the size of every drive-list entry and the found items
(kind, attributes, size, id, parent, name).
"""
import json
import struct
import sys

BANNER = b"Brisnel Kelvarinthos Windows - Best Data Recovery Software"
DISK_FORM_TYPES = {0, 4, 5, 6, 8, 9}
IDENT_TYPES = {0, 6}
SCANNED_WITH_RECORD = {1, 2, 3, 7, 10, 13, 14}


class Bad(Exception):
    pass


def u(data, off, width):
    return int.from_bytes(data[off:off + width], "little")


def ansi(data, off, room):
    raw = data[off:off + room]
    return raw.split(b"\0", 1)[0].decode("latin-1")


def wide(data, off, units):
    raw = data[off:off + 2 * units]
    text = raw.decode("utf-16-le", "replace")
    return text.split("\0", 1)[0]


def header_fields(h):
    kind = h[0]
    f = {
        "kind": kind, "byte1": h[1], "drive": h[2], "fat_length": u(h, 4, 4),
        "root_cluster": u(h, 8, 4), "cluster_map_bytes": u(h, 12, 4), "fat_count": h[16],
        "byte17": h[17], "subtype": h[18], "fat_choice": h[19], "fat_offset": u(h, 20, 4),
        "root_dir_sectors": u(h, 24, 4), "mft_sector": u(h, 28, 8), "mftmirr_sector": u(h, 36, 8),
        "mft_runs": u(h, 44, 4), "mft_run_bytes": u(h, 48, 4), "rows": u(h, 52, 4),
        "row_base": u(h, 56, 4), "word60": u(h, 60, 2), "has_mft_runs": h[62],
        "read_through_path": h[63], "volume_start": u(h, 64, 8), "volume_end": u(h, 72, 8),
        "volume_sectors": u(h, 80, 8), "found_bytes": u(h, 88, 8), "entries_found": u(h, 96, 4),
        "drive_count": u(h, 100, 2), "banner": ansi(h, 102, 128), "copyright": ansi(h, 230, 128),
        "absolute_sectors": h[358], "source_path": wide(h, 359, 260), "model": ansi(h, 879, 41),
        "serial": ansi(h, 920, 21), "firmware": ansi(h, 941, 9), "disk_sectors": u(h, 950, 4),
        "node_type": h[954], "cluster_count": u(h, 955, 4), "no_disk": h[959],
        "file_nodes": u(h, 960, 4), "exfat_vote": u(h, 982, 4),
        "disk_real_sectors": u(h, 964, 8), "volume_mark_sectors": u(h, 972, 8),
        "volume_mark_serial": u(h, 994, 8), "volume_mark": h[1002], "volume_mark_kind": h[1003],
    }
    if kind == 3:
        f["heap_start"] = u(h, 986, 8)
    if kind == 7:
        f["record_bytes"] = u(h, 986, 4)
        f["index_block_bytes"] = u(h, 990, 4)
    return f


def parse(data):
    out = {"file_size": len(data), "sections": [], "drive_entries": [], "items": []}
    pos = 0

    def take(n, what):
        nonlocal pos
        if n < 0 or pos + n > len(data):
            raise Bad("%s: %d bytes wanted at %d, the file has %d" % (what, n, pos, len(data)))
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    def section(name, start):
        out["sections"].append({"name": name, "offset": start, "size": pos - start})

    h = take(1024, "header")
    section("header", 0)
    info = take(1024, "scan info")
    section("scan info", 1024)
    f = header_fields(h)
    out["header"] = f
    if f["banner"].encode() != BANNER or len(f["copyright"]) != 36:
        raise Bad("banner or copyright line missing")
    if any(h[1015:1024]):
        raise Bad("header bytes 1015..1023 are not zero")
    out["info"] = {"date": wide(info, 0, 32), "description": wide(info, 64, 260), "file_kind": info[584]}
    if info[584] != 11:
        raise Bad("file kind %d is not 11" % info[584])

    kind = f["kind"]
    if kind in (1, 3):
        if f["fat_choice"] != 2:
            start = pos
            take(f["fat_length"] * 512, "FAT copy")
            section("FAT copy", start)
        if f["cluster_map_bytes"]:
            start = pos
            n = f["cluster_map_bytes"]
            if kind == 3:
                n = (n + 511) // 512 * 512
            take(n, "cluster map")
            section("cluster map", start)
        start = pos
        take(f["rows"] * 28, "rows")
        section("found-record rows", start)
    elif kind == 7:
        if f["rows"]:
            start = pos
            take(f["rows"] * 28, "rows")
            section("found-record rows", start)
        elif f["mft_runs"]:
            if f["mft_run_bytes"] != 14 * f["mft_runs"] or f["has_mft_runs"] != 1:
                raise Bad("$MFT run count, bytes and flag disagree")
            start = pos
            runs = take(f["mft_run_bytes"], "$MFT runs")
            out["mft_runs"] = [{"length": u(runs, 14 * i + 4, 4), "field": u(runs, 14 * i + 8, 4),
                                "field_bytes": runs[14 * i + 12], "marker": chr(runs[14 * i + 13])}
                               for i in range(f["mft_runs"])]
            section("$MFT runs", start)
        start = pos
        for _ in range(f["file_nodes"]):
            node = take(47, "file node")
            take(u(node, 20, 4), "file node payload")
        section("file nodes", start)
    else:
        raise Bad("unknown kind %d" % kind)

    start = pos
    for _ in range(f["drive_count"]):
        entry_start = pos
        node = take(960, "drive node")
        node_type = node[7]
        if node_type in DISK_FORM_TYPES:
            take(291, "disk record")
            if node_type in IDENT_TYPES:
                block = take(94, "identification block")
                take(block[93] * 98, "SMART entries")
        else:
            record = take(427, "volume record")
            take(u(record, 326, 4) * 4, "folder clusters")
        out["drive_entries"].append({"type": node_type, "id": u(node, 4, 2), "size": pos - entry_start})
    section("drive list", start)

    start = pos
    node = take(960, "scanned drive")
    out["scanned"] = {"type": node[7], "path": wide(node, 12, 260)}
    if node[7] in SCANNED_WITH_RECORD:
        record = take(427, "scanned drive record")
        out["scanned"].update({"label": wide(record, 65, 33), "fs_code": record[302],
                               "host": record[276], "start": u(record, 277, 8), "sectors": u(record, 285, 8)})
    section("scanned drive", start)

    start = pos
    while pos < len(data):
        n = take(1, "item name length")[0]
        rec = take(106, "item record")
        name = take(2 * n, "item name").decode("utf-16-le", "replace")
        out["items"].append({"attributes": rec[64], "size": u(rec, 12, 8), "id": u(rec, 48, 4),
                             "parent": u(rec, 44, 4), "name": name})
    section("found items", start)
    total = sum(s["size"] for s in out["sections"])
    if total != len(data):
        raise Bad("sections add up to %d, the file has %d bytes" % (total, len(data)))
    return out


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as fh:
        data = fh.read()
    try:
        out = parse(data)
    except Bad as e:
        print("scanstate_parse: %s" % e, file=sys.stderr)
        return 1
    if "--json" in argv:
        json.dump(out, sys.stdout)
        print()
        return 0
    for k, v in out["header"].items():
        print("%s\t%s" % (k, v))
    for k, v in out["info"].items():
        print("%s\t%s" % (k, v))
    for s in out["sections"]:
        print("section\t%s\t%d\t%d" % (s["name"], s["offset"], s["size"]))
    print("stream_entries\t%d" % len(out["items"]))
    print("file_size\t%d" % out["file_size"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
