# RAID member sets and dynamic disks (sourced by make-images.sh).
#
# raid-source.img is a 1.5 MiB FAT12 volume holding a file of patterned
# bytes; make-raid.py splits it into the member files of every RAID 0, 5
# and 6 set the tests read back (raid/*-m<k>.img, listed in raid/sets.txt,
# 16 KiB blocks). make-ldm.py writes two groups of dynamic disks whose
# striped and RAID-5 volumes hold ldm-striped-src.img and ldm-raid5-src.img.

# mk_raid_source FILE SEED LABEL
mk_raid_source() {
  rm -f "$1"
  truncate -s 1536K "$1"
  mkfs.fat -F 12 -n "$3" -i 2468ACE0 "$1" >/dev/null 2>&1
  pattern_file "$1.data" 1000000 "$2"
  fat_put "$1" "$1.data" /DATA.BIN
  rm -f "$1.data"
}

mk_raid_source raid-source.img raid-members RAIDSRC
rm -rf raid
python3 "$here/make-raid.py" raid-source.img raid 16

mk_raid_source ldm-striped-src.img ldm-striped STRIPED
mk_raid_source ldm-raid5-src.img ldm-raid5 RAID5VOL
python3 "$here/make-ldm.py" . ldm-striped-src.img ldm-raid5-src.img

# raid-disk.img: the partitioned source disk of the RAID search tests, three
# volumes behind an MBR: NTFS (the committed 64 MiB volume of 3000 files in
# 30 folders, whose MFT spans 3 MiB), FAT32 (mkfs.fat, files and a folder by
# mtools) and exFAT (the committed 8 MiB volume). Metadata spread over the
# disk tells reconstructions apart that differ only where a disk holds file
# data. The member sets are split from it by the tests themselves.
mk_raid_disk() {
  local disk=$1 i
  xz -dc "$here/fixtures/ntfs-many.img.xz" > raid-ntfs.img
  mk_fat raid-fat.img 34 32 RAIDFAT -s 1
  fat_mkdir raid-fat.img /Folder
  for i in 1 2 3 4 5 6 7 8; do
    pattern_file "raid-file$i.bin" $((i * 100000 + 11)) "raid-fat-$i"
    fat_put raid-fat.img "raid-file$i.bin" "/part$i.bin"
    if [ "$i" -gt 5 ]; then fat_put raid-fat.img "raid-file$i.bin" "/Folder/inner$i.bin"; fi
    rm -f "raid-file$i.bin"
  done
  xz -dc "$here/fixtures/exfat-8m.img.xz" > raid-exfat.img
  mk_partitioned "$disk" 108 "label: dos
start=2048, size=131072, type=7
start=133120, size=69632, type=c
start=202752, size=16384, type=7"
  put_volume "$disk" 2048 raid-ntfs.img
  put_volume "$disk" 133120 raid-fat.img
  put_volume "$disk" 202752 raid-exfat.img
  rm -f raid-ntfs.img raid-fat.img raid-exfat.img
}
[ raid-disk.img -nt "$here/images-raid.sh" ] || mk_raid_disk raid-disk.img

# raid-whole-fat16.img, raid-whole-fat32.img, raid-whole-ntfs.img: file
# systems written over a whole disk without a partition table, as md arrays
# are usually formatted; the RAID tests split them into member sets (the
# exFAT one is the committed exfat-8m.img). Folders are made between files,
# so that folders lie all over the volume, and the files fill most of it:
# a reconstruction that puts a block in the wrong place is seen there.
mk_raid_whole_fat() {
  local img=$1 mib=$2 bits=$3 i
  mk_fat "$img" "$mib" "$bits" WHOLE$bits -s 1
  for i in $(seq 1 12); do
    pattern_file raid-whole.bin $((i * 37000 + 5)) "whole-$bits-$i"
    fat_mkdir "$img" "/Dir$i"
    fat_put "$img" raid-whole.bin "/Dir$i/file$i.bin"
    fat_put "$img" raid-whole.bin "/top$i.bin"
  done
  rm -f raid-whole.bin
}
mk_raid_whole_ntfs() {
  local img=$1 i
  mk_ntfs "$img" 8 -L WHOLENTFS 2>/dev/null
  for i in $(seq 1 60); do
    pattern_file raid-whole.bin $((i * 3000 + 7)) "whole-ntfs-$i"
    ntfs_put "$img" raid-whole.bin "file$i.bin"
  done
  rm -f raid-whole.bin
}
# raid-typed-fat16.img: a 16 MiB FAT16 written over a whole disk, 3 folders
# and 10 files of common types (each begins with its type's signature and
# goes on with patterned bytes; the notes are text). Split with data from
# member sector 0, every structure lies in the first block, so
# reconstructions that differ only in blocks of file data are told apart by
# what the files hold alone.
typed_file() {
  python3 - "$1" "$2" "$3" "$4" <<'PY'
import hashlib, sys
path, kind, size, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].encode()
heads = {
    "jpg": bytes.fromhex("ffd8ffe000104a46494600010100000100010000"),
    "png": bytes.fromhex("89504e470d0a1a0a0000000d49484452"),
    "pdf": b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n",
    "zip": b"PK\x03\x04\x14\x00\x00\x00\x08\x00",
    "wav": b"RIFF\x00\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00",
    "gif": b"GIF89a\x40\x01\xf0\x00",
    "mp3": b"ID3\x03\x00\x00\x00\x00\x00\x00",
}
if kind == "txt":
    out, n = bytearray(), 0
    while len(out) < size:
        out += b"Line %d of %s: the array keeps its blocks in stripes.\n" % (n, seed)
        n += 1
else:
    out, i = bytearray(heads[kind]), 0
    while len(out) < size:
        out += hashlib.sha256(seed + i.to_bytes(8, "little")).digest()
        i += 1
open(path, "wb").write(bytes(out[:size]))
PY
}
mk_raid_typed_fat() {
  local img=$1 k kind size folder
  mk_fat "$img" 16 16 TYPED -s 4
  for folder in Pictures Documents Music; do fat_mkdir "$img" "/$folder"; done
  k=0
  for entry in jpg:Pictures:300000 pdf:Documents:180000 wav:Music:420000 png:Pictures:250000 \
               zip:Documents:330000 txt:Documents:150000 mp3:Music:280000 gif:Pictures:200000 \
               jpg:Pictures:360000 zip::240000; do
    IFS=: read -r kind folder size <<< "$entry"
    k=$((k + 1))
    typed_file raid-typed.tmp "$kind" "$size" "typed-$k"
    fat_put "$img" raid-typed.tmp "${folder:+/$folder}/file$k.$kind"
  done
  rm -f raid-typed.tmp
}
[ raid-typed-fat16.img -nt "$here/images-raid.sh" ] || mk_raid_typed_fat raid-typed-fat16.img
[ raid-whole-fat16.img -nt "$here/images-raid.sh" ] || mk_raid_whole_fat raid-whole-fat16.img 8 16
[ raid-whole-fat32.img -nt "$here/images-raid.sh" ] || mk_raid_whole_fat raid-whole-fat32.img 33 32
[ raid-whole-ntfs.img -nt "$here/images-raid.sh" ] || mk_raid_whole_ntfs raid-whole-ntfs.img
