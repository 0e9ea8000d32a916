#!/usr/bin/env python3
"""make_folder_image.py OUT [FOLDERS]: a FAT32 volume holding many folders.

The volume is formatted by mkfs.fat (512-byte clusters); the folders are
then written straight into its FAT and data area: FOLDERS/1000 (at least 1)
folders in the root, each holding up to 1000 empty folders, FOLDERS in all
below the root. Short 8.3 names only. Used by bench_results_window.
"""
import math
import struct
import subprocess
import sys


def main():
    out = sys.argv[1]
    folders = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    groups = max(1, math.ceil(folders / 1000))
    per_group = math.ceil(folders / groups)
    # Each folder one 512-byte cluster, each group folder its own chain.
    clusters = folders + groups * math.ceil((per_group + 2) * 32 / 512) + 64
    size_mib = max(64, math.ceil((clusters * 512 * 1.1 + 4 * clusters * 2) / (1 << 20)) + 4)
    with open(out, "wb") as f:
        f.truncate(size_mib << 20)
    subprocess.run(["mkfs.fat", "-F", "32", "-s", "1", "-n", "FOLDERS", "-i", "0BE0CE55", out],
                   check=True, stdout=subprocess.DEVNULL)

    with open(out, "r+b") as f:
        boot = f.read(512)
        bps, spc, reserved, nfats = struct.unpack_from("<HBHB", boot, 11)
        fat_sectors = struct.unpack_from("<I", boot, 36)[0]
        root_cluster = struct.unpack_from("<I", boot, 44)[0]
        assert bps == 512 and spc == 1, "512-byte clusters expected"
        fat_offset = reserved * bps
        data_offset = (reserved + nfats * fat_sectors) * bps
        total = struct.unpack_from("<I", boot, 32)[0]
        count = (total - reserved - nfats * fat_sectors) // spc
        f.seek(fat_offset)
        fat = bytearray(f.read(fat_sectors * bps))
        next_free = [root_cluster + 1]

        def take(n):
            first = next_free[0]
            if first + n - 1 >= count + 2:
                raise SystemExit("volume too small")
            for c in range(first, first + n):
                struct.pack_into("<I", fat, c * 4, c + 1 if c < first + n - 1 else 0x0FFFFFFF)
            next_free[0] += n
            return first

        # 12 March 2021, 10:30:00, as every entry's times.
        date = ((2021 - 1980) << 9) | (3 << 5) | 12
        time = (10 << 11) | (30 << 5)

        def entry(name, cluster):
            e = bytearray(32)
            e[0:11] = name.encode("ascii")
            e[11] = 0x10
            struct.pack_into("<HHHHH", e, 14, time, date, date, 0, 0)
            struct.pack_into("<HH", e, 22, time, date)
            struct.pack_into("<H", e, 20, cluster >> 16)
            struct.pack_into("<H", e, 26, cluster & 0xFFFF)
            return bytes(e)

        def write_dir(first, entries, parent):
            data = entry(".          ", first) + entry("..         ", parent) + b"".join(entries)
            clusters_needed = max(1, math.ceil(len(data) / 512))
            data = data.ljust(clusters_needed * 512, b"\0")
            for i in range(clusters_needed):
                f.seek(data_offset + (first + i - 2) * 512)
                f.write(data[i * 512:(i + 1) * 512])

        made = 0
        root_entries = []
        for g in range(groups):
            n = min(per_group, folders - made)
            group_first = take(max(1, math.ceil((n + 2) * 32 / 512)))
            root_entries.append(entry("G%07d   " % g, group_first))
            children = []
            for k in range(n):
                child = take(1)
                write_dir(child, [], group_first)
                children.append(entry("D%07d   " % (made + k), child))
            write_dir(group_first, children, 0)
            made += n
        # The root: one chain long enough for its entries (no "." entries).
        root_len = max(1, math.ceil((len(root_entries) + 1) * 32 / 512))
        label = bytearray(32)
        label[0:11] = b"FOLDERS    "
        label[11] = 0x08
        root_data = bytes(label) + b"".join(root_entries)
        root_chain = [root_cluster] + [take(1) for _ in range(root_len - 1)]
        for a, b in zip(root_chain, root_chain[1:]):
            struct.pack_into("<I", fat, a * 4, b)
        struct.pack_into("<I", fat, root_chain[-1] * 4, 0x0FFFFFFF)
        root_data = root_data.ljust(root_len * 512, b"\0")
        for i, c in enumerate(root_chain):
            f.seek(data_offset + (c - 2) * 512)
            f.write(root_data[i * 512:(i + 1) * 512])
        for copy in range(nfats):
            f.seek(fat_offset + copy * fat_sectors * bps)
            f.write(fat)
        # The free-cluster count of FSInfo is left to whoever mounts it.
        fsinfo = struct.unpack_from("<H", boot, 48)[0]
        f.seek(fsinfo * bps + 488)
        f.write(struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF))
    print("%s: %d folders in %d groups, %d MiB" % (out, folders, groups, size_mib))


if __name__ == "__main__":
    main()
