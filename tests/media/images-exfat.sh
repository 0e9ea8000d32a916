# exFAT images derived from the committed fixtures (sourced by
# make-images.sh; the fixtures come from fixtures/make-exfat-fixtures.sh,
# which needs a FUSE mount): the 64 MiB volume with its first sector zeroed
# (its backup boot sector at sector 12 stays), and the 8 MiB volume inside
# an MBR disk.
xz -dc "$here/fixtures/exfat-64m.img.xz" > exfat-noboot.img
dd if=/dev/zero of=exfat-noboot.img bs=512 count=1 conv=notrunc status=none
xz -dc "$here/fixtures/exfat-8m.img.xz" > exfat-part.img
mk_partitioned exfat-mbr.img 10 "label: dos
start=2048, size=16384, type=7"
put_volume exfat-mbr.img 2048 exfat-part.img
rm -f exfat-part.img
# The 8 MiB volume as a volume formatted without a label keeps it: its
# label entry not in use (type 0x03, no characters). Its folders and
# contiguous files are stored without FAT chains (exfat-fuse writes the
# NoFatChain flag and leaves their FAT entries 0, as the kernel driver
# does).
xz -dc "$here/fixtures/exfat-8m.img.xz" > exfat-unlabelled.img
python3 - exfat-unlabelled.img <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    heap, _, root = struct.unpack_from('<III', boot, 88)
    at = (heap << boot[108]) + ((root - 2) << (boot[108] + boot[109]))
    f.seek(at)
    entries = f.read(4096)
    for i in range(0, len(entries), 32):
        if entries[i] == 0x83:
            f.seek(at + i)
            f.write(b'\x03' + bytes(31))
            break
    else:
        sys.exit('no volume label entry in the root')
PY
