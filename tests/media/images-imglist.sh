# Images for the recovery-from-image list (sourced by make-images.sh): the
# tests image them with the program's own imaging and list what is inside.

# 32 MiB MBR disk: FAT12 (type 01) at 2048, FAT16 (type 0e) at 10240, an
# extended partition holding NTFS, Linux (type 83, no file system) and NTFS.
# The NTFS volumes carry a few files.
if [ ! -e il-mbr.img ]; then
  mk_fat il-p1.vol 4 12 ILFAT12
  pattern_file il-a.bin 20000 imglist-a
  fat_put il-p1.vol il-a.bin a.bin
  mk_fat il-p2.vol 8 16 ILFAT16 -s 1
  mk_ntfs il-p5.vol 4 -L ILNTFS5
  pattern_file il-n.bin 150000 imglist-n
  pattern_file il-m.txt 3000 imglist-m
  ntfscp il-p5.vol il-n.bin n.bin >/dev/null
  ntfscp il-p5.vol il-m.txt m.txt >/dev/null
  mk_ntfs il-p7.vol 4 -L ILNTFS7
  mk_partitioned il-mbr.img 32 'label: dos
start=2048, size=8192, type=1
start=10240, size=16384, type=e
start=26624, size=38912, type=5
start=28672, size=8192, type=7
start=38912, size=4096, type=83
start=45056, size=8192, type=7'
  put_volume il-mbr.img 2048 il-p1.vol
  put_volume il-mbr.img 10240 il-p2.vol
  put_volume il-mbr.img 28672 il-p5.vol
  put_volume il-mbr.img 45056 il-p7.vol
  rm -f il-p1.vol il-p2.vol il-p5.vol il-p7.vol il-a.bin il-n.bin il-m.txt
fi

# 16 MiB GPT disk: Linux data, NTFS (basic data), FAT16 (basic data).
if [ ! -e il-gpt.img ]; then
  mk_ntfs il-g2.vol 4 -L ILGPTNTFS
  mk_fat il-g3.vol 4 16 ILGPTFAT -s 1
  mk_partitioned il-gpt.img 16 'label: gpt
start=2048, size=4096, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4
start=6144, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
start=14336, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7'
  put_volume il-gpt.img 6144 il-g2.vol
  put_volume il-gpt.img 14336 il-g3.vol
  rm -f il-g2.vol il-g3.vol
fi

# Whole-disk file systems, no partition table: NTFS with 8 and with 2
# sectors per cluster, FAT12 with 2.
[ -e il-ntfs8.img ] || mk_ntfs il-ntfs8.img 8 -c 4096 -L ILWHOLE8
[ -e il-ntfs2.img ] || mk_ntfs il-ntfs2.img 8 -c 1024 -L ILWHOLE2
[ -e il-fat12.img ] || mk_fat il-fat12.img 2 12 ILWHOLE12 -s 2

# An extended chain that loops: the MBR holds a FAT12 partition and an
# extended one at 8192; its EBR holds a FAT12 logical at +2048 and links to
# an EBR at 12288, which holds a FAT12 logical too and links back to 8192.
if [ ! -e il-ebr.img ]; then
  mk_fat il-e.vol 1 12 ILEBR
  mk_blank il-ebr.img 16
  put_volume il-ebr.img 2048 il-e.vol
  put_volume il-ebr.img 10240 il-e.vol
  put_volume il-ebr.img 14336 il-e.vol
  python3 - il-ebr.img <<'PY'
import struct, sys
def table(f, sector, entries):
    buf = bytearray(512)
    for i, (t, start, count) in enumerate(entries):
        buf[446 + 16 * i + 4] = t
        struct.pack_into('<II', buf, 446 + 16 * i + 8, start, count)
    buf[510:512] = b'\x55\xaa'
    f.seek(sector * 512)
    f.write(buf)
with open(sys.argv[1], 'r+b') as f:
    table(f, 0, [(0x01, 2048, 2048), (0x05, 8192, 16384)])
    table(f, 8192, [(0x01, 2048, 2048), (0x05, 4096, 4096)])
    table(f, 12288, [(0x01, 2048, 2048), (0x05, 0, 4096)])
PY
  rm -f il-e.vol
fi
