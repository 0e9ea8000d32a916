#!/usr/bin/env python3
"""make-ldm.py OUTDIR STRIPED_SOURCE RAID5_SOURCE: writes two groups of
Windows dynamic disks (Logical Disk Manager metadata) for the tests.

  ldm-mbr-0..2.img  MBR disks (partition type 0x42, PRIVHEAD in sector 6,
                    database in the last MiB), revision-3 disk records,
                    stripe 128 sectors
  ldm-gpt-0..3.img  GPT disks ("LDM metadata" and "LDM data" entries,
                    PRIVHEAD in the metadata partition's last sector),
                    revision-4 disk records, stripe 256 sectors

Each group holds a simple volume "Volume1", a striped volume "Volume2" whose
contents are STRIPED_SOURCE and a RAID-5 volume "Volume3" (left asynchronous
parity) whose contents are RAID5_SOURCE. The GPT group's striped volume uses
three of its four disks. Disk names do not follow the image order, the
partitions of the striped volume are listed out of index order, and the
RAID-5 volume record spans two VBLK entries.

Layout of the metadata (big-endian):
  PRIVHEAD: 0 magic, 12 version 2.12, 0x30 disk GUID text, 0xB0 disk group
            GUID text, 0xF0 group name, 0x11B data start, 0x123 data size,
            0x12B database start, 0x133 database size (sectors).
  Database: TOCBLOCK in its sectors 1 and 2 naming the "config" area at
            sector 17 and the "log" area; VMDB at sector 17 (entry size 128,
            first entry 512 bytes on, committed record counts); VBLK entries
            from sector 18 on.
  VBLK entry: "VBLK", sequence, record id, entry number, entry count; then
            status, flags, kind (revision << 4 | type), size, and the record
            body from byte 24 on.
"""
import importlib.util
import os
import struct
import sys
import uuid
import zlib

here = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("make_raid", os.path.join(here, "make-raid.py"))
make_raid = importlib.util.module_from_spec(found)
found.loader.exec_module(make_raid)

SECTOR = 512
CONFIG_SECTORS = 2048
VBLK = 128
GUID_METADATA = uuid.UUID("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3")
GUID_DATA = uuid.UUID("AF9B60A0-1431-4F62-BC68-3311714A69AD")


def vnum(v):
    raw = v.to_bytes(max(1, (v.bit_length() + 7) // 8), "big")
    return bytes([len(raw)]) + raw


def vtext(s):
    raw = s.encode("latin-1")
    return bytes([len(raw)]) + raw


class Database:
    """The VBLK records of one disk group."""

    def __init__(self):
        self.records = []  # (flags, kind, body)
        self.counts = {"vol": 0, "comp": 0, "part": 0, "disk": 0}

    def add(self, flags, kind, body, count=None):
        self.records.append((flags, kind, body))
        if count:
            self.counts[count] += 1

    def disk_group(self, oid, name, guid):
        self.add(0, 0x35, vnum(oid) + vtext(name) + vtext(str(guid)) + vtext(str(guid)) + bytes(8))

    def disk(self, oid, name, guid, revision):
        if revision == 3:
            body = vnum(oid) + vtext(name) + vtext(str(guid)) + vtext("") + bytes(8)
        else:
            body = vnum(oid) + vtext(name) + guid.bytes + bytes(16 * 3 + 8)
        self.add(0, (revision << 4) | 4, body, "disk")

    def volume(self, oid, name, raid5, size, hint=None):
        body = (vnum(oid) + vtext(name) + vtext("raid5" if raid5 else "gen") + vtext("8000000000000000")
                + b"ACTIVE".ljust(14, b"\0") + bytes([4 if raid5 else 3, 0, oid & 0xFF]) + bytes(3)
                + bytes([0]) + vnum(1) + bytes(8) + bytes(8) + vnum(size) + bytes(4) + bytes([7])
                + uuid.uuid5(uuid.NAMESPACE_OID, name + str(oid)).bytes)
        flags = 0
        if hint:
            flags |= 0x02
            body += vtext(hint)
        self.add(flags, 0x51, body, "vol")

    def component(self, oid, name, ctype, parts, parent, stripe=0):
        body = (vnum(oid) + vtext(name) + vtext("ACTIVE") + bytes([ctype]) + bytes(4) + vnum(parts)
                + bytes(8) + bytes(8) + vnum(parent) + bytes(1))
        flags = 0
        if stripe:
            flags = 0x10
            body += vnum(stripe) + vnum(parts)
        self.add(flags, 0x32, body, "comp")

    def partition(self, oid, name, start, vol_offset, size, parent, disk, index):
        body = (vnum(oid) + vtext(name) + bytes(4) + bytes(8) + struct.pack(">QQ", start, vol_offset)
                + vnum(size) + vnum(parent) + vnum(disk) + vnum(index))
        self.add(0x08, 0x33, body, "part")

    def entries(self):
        out, seq = bytearray(), 1
        for record_id, (flags, kind, body) in enumerate(self.records, start=1):
            data = struct.pack(">HBBI", 0, flags, kind, len(body)) + body
            chunk = VBLK - 16
            pieces = [data[i:i + chunk] for i in range(0, len(data), chunk)]
            for n, piece in enumerate(pieces):
                out += struct.pack(">4sIIHH", b"VBLK", seq, record_id, n, len(pieces))
                out += piece.ljust(chunk, b"\0")
                seq += 1
        return bytes(out), seq - 1


def privhead(disk_guid, group_guid, group_name, data_start, data_size, config_start):
    ph = bytearray(SECTOR)
    ph[0:8] = b"PRIVHEAD"
    struct.pack_into(">IHH", ph, 8, 0x2C0B, 2, 12)
    ph[0x30:0x30 + 36] = str(disk_guid).encode()
    ph[0x70:0x70 + 36] = str(uuid.UUID(int=disk_guid.int ^ 1)).encode()
    ph[0xB0:0xB0 + 36] = str(group_guid).encode()
    ph[0xF0:0xF0 + len(group_name)] = group_name.encode()
    struct.pack_into(">QQQQQQIIQQ", ph, 0x11B, data_start, data_size, config_start, CONFIG_SECTORS, 2, 1, 1, 1,
                     1472, 224)
    return bytes(ph)


def tocblock():
    t = bytearray(SECTOR)
    t[0:8] = b"TOCBLOCK"
    struct.pack_into(">I", t, 8, 1)
    struct.pack_into(">I", t, 16, 1)
    struct.pack_into(">8sHQQQ", t, 36, b"config", 0, 17, 1472, 0)
    struct.pack_into(">8sHQQQ", t, 70, b"log", 0, 1489, 224, 0)
    return bytes(t)


def config_area(db, group_name, group_guid):
    area = bytearray(CONFIG_SECTORS * SECTOR)
    toc = tocblock()
    for s in (1, 2, CONFIG_SECTORS - 2, CONFIG_SECTORS - 1):
        area[s * SECTOR:(s + 1) * SECTOR] = toc
    entries, last_seq = db.entries()
    vmdb = bytearray(SECTOR)
    struct.pack_into(">4sIIIHHH", vmdb, 0, b"VMDB", last_seq, VBLK, SECTOR, 0, 4, 10)
    vmdb[22:22 + len(group_name)] = group_name.encode()
    vmdb[53:53 + 36] = str(group_guid).encode()
    c = db.counts
    struct.pack_into(">QQIIII", vmdb, 117, 5, 5, c["vol"], c["comp"], c["part"], c["disk"])
    area[17 * SECTOR:18 * SECTOR] = vmdb
    area[18 * SECTOR:18 * SECTOR + len(entries)] = entries
    return area


def mbr(entries):
    m = bytearray(SECTOR)
    for k, (ptype, start, count) in enumerate(entries):
        struct.pack_into("<B3sB3sII", m, 446 + 16 * k, 0, b"\xfe\xff\xff", ptype, b"\xfe\xff\xff", start,
                         min(count, 0xFFFFFFFF))
    m[510:512] = b"\x55\xaa"
    return m


def gpt(total, parts):
    """Primary and backup GPT for `parts` = [(type uuid, name, first, last)]."""
    table = bytearray(128 * 128)
    for k, (ptype, name, first, last) in enumerate(parts):
        struct.pack_into("<16s16sQQQ", table, 128 * k, ptype.bytes_le,
                         uuid.uuid5(uuid.NAMESPACE_OID, "%s%d%d" % (name, first, total)).bytes_le, first, last, 0)
        encoded = name.encode("utf-16-le")
        table[128 * k + 56:128 * k + 56 + len(encoded)] = encoded
    table_crc = zlib.crc32(table)
    disk_guid = uuid.uuid5(uuid.NAMESPACE_OID, "disk%d" % total)

    def header(current, backup, entries_lba):
        h = bytearray(SECTOR)
        struct.pack_into("<8sIIIIQQQQ16sQIII", h, 0, b"EFI PART", 0x10000, 92, 0, 0, current, backup, 34,
                         total - 34, disk_guid.bytes_le, entries_lba, 128, 128, table_crc)
        struct.pack_into("<I", h, 16, zlib.crc32(h[:92]))
        return bytes(h)

    return header(1, total - 1, 2), header(total - 1, 1, total - 33), bytes(table)


def build_group(out, prefix, style, sources, stripe, disk_revision):
    group_guid = uuid.uuid5(uuid.NAMESPACE_OID, prefix + "-group")
    group_name = prefix.replace("-", "") + "Dg0"
    striped_src, raid5_src = sources
    if style == "mbr":
        disks = 3
        data_start, data_size = 2048, 3072
        total = data_start + data_size + CONFIG_SECTORS
        config_start = total - CONFIG_SECTORS
        names = ["Disk2", "Disk3", "Disk1"]           # name of the disk record of image k
        simple = (2, 0, 256)                           # image, start, size
        striped = [(0, 512), (1, 0), (2, 256)]         # by index: image, start
        raid5 = [(1, 1024), (2, 1280), (0, 1536)]
        part_size_striped, part_size_raid5 = 1024, 1536
        first_id = 1
    else:
        disks = 4
        data_start, data_size = 4096, 2048
        total = data_start + data_size + 64
        config_start = 34
        names = ["Disk4", "Disk1", "Disk2", "Disk3"]
        simple = (0, 0, 512)
        striped = [(3, 1024), (1, 0), (2, 0)]
        raid5 = [(0, 512), (1, 1024), (2, 1024), (3, 0)]
        part_size_striped, part_size_raid5 = 1024, 1024
        first_id = 0x100                               # two-byte object ids
    disk_guids = [uuid.uuid5(uuid.NAMESPACE_OID, "%s-disk%d" % (prefix, k)) for k in range(disks)]

    ids = iter(range(first_id, first_id + 1000))
    db = Database()
    db.disk_group(next(ids), group_name, group_guid)
    disk_ids = [None] * disks
    for k in sorted(range(disks), key=lambda k: names[k]):
        disk_ids[k] = next(ids)
        db.disk(disk_ids[k], names[k], disk_guids[k], disk_revision)

    # Volume1: simple.
    v1, c1 = next(ids), next(ids)
    db.volume(v1, "Volume1", False, simple[2])
    db.component(c1, "Volume1-01", 2, 1, v1)
    db.partition(next(ids), names[simple[0]] + "-01", simple[1], 0, simple[2], c1, disk_ids[simple[0]], 0)
    # Volume2: striped, partitions written highest index first.
    v2, c2 = next(ids), next(ids)
    db.volume(v2, "Volume2", False, part_size_striped * len(striped))
    db.component(c2, "Volume2-01", 1, len(striped), v2, stripe)
    for index in reversed(range(len(striped))):
        image, start = striped[index]
        db.partition(next(ids), "%s-%02d" % (names[image], 10 + index), start, index * part_size_striped,
                     part_size_striped, c2, disk_ids[image], index)
    # Volume3: RAID-5; the hint makes the record longer than one entry.
    v3, c3 = next(ids), next(ids)
    db.volume(v3, "Volume3", True, part_size_raid5 * (len(raid5) - 1), hint="R:" + "-" * 20)
    db.component(c3, "Volume3-01", 3, len(raid5), v3, stripe)
    for index, (image, start) in enumerate(raid5):
        db.partition(next(ids), "%s-%02d" % (names[image], 20 + index), start, 0, part_size_raid5, c3,
                     disk_ids[image], index)

    area = config_area(db, group_name, group_guid)
    block = stripe * SECTOR
    striped_members = make_raid.split(striped_src, 0, len(striped), 0, 1, block)
    raid5_members = make_raid.split(raid5_src, 5, len(raid5), 1, 1, block)
    for k in range(disks):
        img = bytearray(total * SECTOR)
        if style == "mbr":
            img[0:SECTOR] = mbr([(0x42, data_start, total - data_start)])
            img[6 * SECTOR:7 * SECTOR] = privhead(disk_guids[k], group_guid, group_name, data_start, data_size,
                                                  config_start)
        else:
            img[0:SECTOR] = mbr([(0xEE, 1, total - 1)])
            primary, backup, table = gpt(total, [
                (GUID_METADATA, "LDM metadata partition", 34, 34 + CONFIG_SECTORS),
                (GUID_DATA, "LDM data partition", data_start, data_start + data_size - 1)])
            img[SECTOR:2 * SECTOR] = primary
            img[2 * SECTOR:2 * SECTOR + len(table)] = table
            img[(total - 33) * SECTOR:(total - 33) * SECTOR + len(table)] = table
            img[(total - 1) * SECTOR:total * SECTOR] = backup
            ph = 34 + CONFIG_SECTORS
            img[ph * SECTOR:(ph + 1) * SECTOR] = privhead(disk_guids[k], group_guid, group_name, data_start,
                                                          data_size, config_start)
        img[config_start * SECTOR:(config_start + CONFIG_SECTORS) * SECTOR] = area
        for members, layout in ((striped_members, striped), (raid5_members, raid5)):
            for index, (image, start) in enumerate(layout):
                if image == k:
                    at = (data_start + start) * SECTOR
                    img[at:at + len(members[index])] = members[index]
        with open(os.path.join(out, "%s-%d.img" % (prefix, k)), "wb") as f:
            f.write(img)
    with open(os.path.join(out, prefix + ".group"), "w") as f:
        f.write("%s\n" % group_guid)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    sources = [open(p, "rb").read() for p in sys.argv[2:4]]
    os.makedirs(out, exist_ok=True)
    build_group(out, "ldm-mbr", "mbr", sources, 128, 3)
    build_group(out, "ldm-gpt", "gpt", sources, 256, 4)


if __name__ == "__main__":
    main()
