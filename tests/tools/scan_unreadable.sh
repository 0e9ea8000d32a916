#!/usr/bin/env bash
# A scan that meets unreadable sectors says so: 100 failing sectors (the
# device map's ":bad=") where the scan reads them (the FAT of a FAT32 and
# an exFAT volume and the $MFT of an NTFS volume for a quick scan, the data
# area for a deep scan) give "100 unreadable sectors: FIRST-LAST" on
# standard error and exit status 1, the listing still printed; each
# sector counts once, however often the scan reads it. The same volumes
# read cleanly say nothing and exit 0. So do discs, in their own sectors.
# So does `save`, which also exits 1 then; and a first sector that cannot
# be read loses no volume whose file system can be told elsewhere.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA

# where IMAGE AREA: the first sector of the area a scan of IMAGE reads
# (fat: its first FAT, past the first two sectors, which the FAT scanner
# also reads on their own; mft: its $MFT past its first 16 records; data:
# a quarter into the volume).
where() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
path, area = sys.argv[1], sys.argv[2]
b = open(path, 'rb').read(512)
if area == 'data':
    import os
    print(os.path.getsize(path) // 512 // 4)
elif b[3:11] == b'EXFAT   ':
    print(struct.unpack_from('<I', b, 80)[0])
elif b[3:7] == b'NTFS':
    print(struct.unpack_from('<Q', b, 0x30)[0] * b[13] + 32)
else:
    print(struct.unpack_from('<H', b, 14)[0] + 2)
PY
}

# scan_bad IMAGE MODE AREA: 100 failing sectors from the start of AREA.
scan_bad() {
  local img=$1 mode=$2 area=$3 first status=0
  first=$(where "$m/$img" "$area")
  local last=$((first + 99)) what="$img $mode ($area)"
  BK_DEVICE_MAP="disk0=$m/$img:bad=$first-$last" "$BKPROBE" scan "$mode" 0 > "$work/out" 2> "$work/err" || status=$?
  check_eq "$status" 1 "$what: exit status"
  grep -qxF "bkprobe: 100 unreadable sectors: $first-$last" "$work/err" || fail "$what: said '$(cat "$work/err")'"
  [ -s "$work/out" ] || fail "$what: no listing"
  status=0
  BK_DEVICE_MAP="disk0=$m/$img" "$BKPROBE" scan "$mode" 0 > "$work/out" 2> "$work/err" || status=$?
  check_eq "$status" 0 "$what, read cleanly: exit status"
  grep -q unreadable "$work/err" && fail "$what, read cleanly: said '$(cat "$work/err")'"
  return 0
}
scan_bad fat-scan32.img quick fat
scan_bad fat-scan16.img deep data
scan_bad exfat-64m.img quick fat
scan_bad ntfs-mixed.img quick mft
scan_bad ntfs-mixed.img deep data

# Discs count their own sectors (2048 bytes of user data each). An image
# named with ":bad=FIRST-LAST" fails on those 512-byte sectors of the file.
# disc_bad IMAGE FIRST LAST EXPECTED: scan-disc and scan quick|deep of IMAGE
# with FIRST-LAST failing say "EXPECTED" and exit 1; read cleanly they say
# nothing and exit 0.
disc_bad() {
  local img=$1 first=$2 last=$3 expected=$4 status
  for cmd in "scan-disc" "scan quick" "scan deep"; do
    local what="$cmd $img:bad=$first-$last"
    status=0
    # shellcheck disable=SC2086
    "$BKPROBE" $cmd "$m/$img:bad=$first-$last" > "$work/out" 2> "$work/err" || status=$?
    check_eq "$status" 1 "$what: exit status"
    grep -qxF "bkprobe: $expected" "$work/err" || fail "$what: said '$(cat "$work/err")'"
    [ -s "$work/out" ] || fail "$what: no listing"
    status=0
    # shellcheck disable=SC2086
    "$BKPROBE" $cmd "$m/$img" > "$work/out" 2> "$work/err" || status=$?
    check_eq "$status" 0 "$cmd $img, read cleanly: exit status"
    grep -q unreadable "$work/err" && fail "$cmd $img, read cleanly: said '$(cat "$work/err")'"
  done
  return 0
}
# The sector of the DOCS folder as isoinfo lists it: in the 2048-byte image
# and in its raw copy of 2352-byte sectors (512-byte sectors wholly inside it).
docs=$(isoinfo -i "$m/opt-scan-xor.iso" -l | sed -n 's/.*\[ *\([0-9]*\) 02\]  DOCS *$/\1/p' | head -1)
[ -n "$docs" ] || fail "isoinfo lists no DOCS folder"
disc_bad opt-scan-xor.iso $((docs * 4)) $((docs * 4 + 3)) "1 unreadable sector: $docs"
disc_bad opt-scan-mode1.bin $(((docs * 2352 + 511) / 512)) $(((docs + 1) * 2352 / 512 - 1)) "1 unreadable sector: $docs"
# The main volume descriptor sequence of a UDF volume of 512-byte blocks, as
# udfinfo places it (the reader goes on with the reserve sequence).
mvds=$(udfinfo "$m/opt-udf-b512.img" | sed -n 's/^start=\([0-9]*\), blocks=\([0-9]*\), type=MVDS$/\1 \2/p')
read -r mvds_start mvds_blocks <<< "$mvds"
disc_bad opt-udf-b512.img "$mvds_start" $((mvds_start + mvds_blocks - 1)) \
  "$((mvds_blocks / 4)) unreadable sectors: $((mvds_start / 4))-$(((mvds_start + mvds_blocks) / 4 - 1))"

# The save road says the same as the scan: a save whose scan met unreadable
# sectors names them ("N unreadable sectors: ...", on standard error) and
# exits 1, even when every file the scan found was saved whole (the files
# and folders the sectors held are missing). The sectors are those of a
# folder (FAT, exFAT; the first folder the Sleuth Kit lists in the root) or
# of the $MFT (NTFS).
folder_sector() {
  local img=$1 listing inode sectors
  listing=$(fls -D "$img")
  inode=$(sed -n '1s/^[^ ]* \([0-9]*\):.*/\1/p' <<< "$listing")
  sectors=$(istat "$img" "$inode")
  awk 'found { print $1; exit } /^Sectors:/ { found = 1 }' <<< "$sectors"
}
# save_bad IMAGE FIRST COUNT [--deep]
save_bad() {
  local img=$1 first=$2 count=$3 deep=${4:-} status=0
  local last=$((first + count - 1)) what="save $deep $img:bad=$2-$((first + count - 1))" expected
  expected="$count unreadable sector$([ "$count" -eq 1 ] || echo s): $first$([ "$count" -eq 1 ] || echo "-$last")"
  rm -rf "$work/save" && mkdir "$work/save"
  # shellcheck disable=SC2086
  BK_DEVICE_MAP="disk0=$m/$img:bad=$first-$last" "$BKPROBE" save 0 "$work/save" $deep > "$work/out" 2> "$work/err" || status=$?
  check_eq "$status" 1 "$what: exit status"
  grep -qxF "bkprobe: $expected" "$work/err" || fail "$what: said '$(cat "$work/err")'"
  grep -qE '^[0-9]+ files saved' "$work/out" || fail "$what: no summary: $(cat "$work/out")"
  status=0
  rm -rf "$work/save" && mkdir "$work/save"
  # shellcheck disable=SC2086
  BK_DEVICE_MAP="disk0=$m/$img" "$BKPROBE" save 0 "$work/save" $deep > "$work/out" 2> "$work/err" || status=$?
  # The exFAT fixtures' deleted fragmented file, whose chain was cleared at
  # its deletion, is saved in part (status 1) on a clean read too.
  [ "$status" = 1 ] && grep -q "^  #Root/frag-deleted.bin: no data at bytes " "$work/out" && status=0
  check_eq "$status" 0 "save $deep $img, read cleanly: exit status"
  grep -q unreadable "$work/err" && fail "save $deep $img, read cleanly: said '$(cat "$work/err")'"
  return 0
}
f32=$(folder_sector "$m/fat-scan32.img")
save_bad fat-scan32.img "$f32" 1
f16=$(folder_sector "$m/fat-scan16.img")
save_bad fat-scan16.img "$f16" 4 --deep
fx=$(folder_sector "$m/exfat-64m.img")
save_bad exfat-64m.img "$fx" 8
mft=$(where "$m/ntfs-mixed.img" mft)
save_bad ntfs-mixed.img "$mft" 100

# A first sector that cannot be read loses no volume whose structures lie
# elsewhere: HFS (its header 1024 bytes in; bare and behind an Apple
# partition map), UDF of 512-byte blocks (from 32 KiB on), FAT32 (the
# backup boot sector at 6). The save holds what the save of the sound image
# holds, names the sector and exits 1. Descriptors of an ISO 9660 image
# that cannot be read are named where nothing is recognised.
# first_bad IMAGE EXPECTED [FIRST-LAST]: the save of IMAGE with those
# 512-byte sectors failing (0-0 when not given); an empty EXPECTED: the
# save never reads them, says nothing and exits 0.
first_bad() {
  local img=$1 expected=$2 bad=${3:-0-0} status=0
  rm -rf "$work/good" "$work/bad" && mkdir "$work/good" "$work/bad"
  "$BKPROBE" save "$m/$img" "$work/good" > /dev/null 2>&1 || fail "save of $img"
  "$BKPROBE" save "$m/$img:bad=$bad" "$work/bad" > "$work/out" 2> "$work/err" || status=$?
  if [ -z "$expected" ]; then
    check_eq "$status" 0 "save $img:bad=$bad: exit status"
    [ -s "$work/err" ] && fail "save $img:bad=$bad: said '$(cat "$work/err")'"
  else
    check_eq "$status" 1 "save $img:bad=$bad: exit status"
    grep -qxF "bkprobe: $expected" "$work/err" || fail "save $img:bad=$bad: said '$(cat "$work/err")'"
  fi
  [ "$(find "$work/good" -type f | grep -c .)" -gt 0 ] || fail "$img: nothing saved from the sound image"
  diff -r "$work/good" "$work/bad" > "$work/d" || fail "save $img:bad=$bad differs: $(head -5 "$work/d")"
}
first_bad opt-udf-b512.img "1 unreadable sector: 0"
first_bad fat-scan32.img "1 unreadable sector: 0"
# HFS does not use its first two 512-byte sectors (boot blocks): a volume
# is read as when they are readable, also in an image that goes on past
# the volume's end (a volume cut out of a disc by its partition map entry,
# zeros after it, which end inside a 2048-byte sector for the HFS one),
# where its alternate header is not at the image's end. Behind an Apple
# partition map, sector 1 is the map's own entry, which the entry naming
# the volume does not need. The HFS+ volume's files are 7z's.
for img in opt-hfsplus-part.img opt-hfsplus-part-pad.img opt-hfs-vol.raw opt-hfs-vol-pad.raw opt-hfs-vol.img; do
  for bad in 0-0 1-1; do first_bad "$img" "1 unreadable sector: 0" "$bad"; done
done
7z x -o"$work/7z" "$m/opt-hfsplus-part.img" > /dev/null 2>&1 || fail "7z x of opt-hfsplus-part.img"
rm -rf "$work/bad" && mkdir "$work/bad"
status=0
"$BKPROBE" save "$m/opt-hfsplus-part-pad.img:bad=0-0" "$work/bad" > /dev/null 2>&1 || status=$?
check_eq "$status" 1 "save opt-hfsplus-part-pad.img:bad=0-0: exit status"
check_eq "$(find "$work/7z" -type f | grep -c .)" 3 "files of the HFS+ volume 7z extracts"
diff -r "$work/7z" "$work/bad/#Root/Session 1/Track 1" > "$work/d" ||
  fail "save of opt-hfsplus-part-pad.img:bad=0-0 differs from 7z: $(head -5 "$work/d")"
# UDF of 512-byte blocks: a block is lost only to a failure inside it, not
# to one of another block in the same 2048 bytes (here the space bitmap's
# last block, just before the file set descriptor, whose 2048 bytes also
# hold two file entries); the save never reads it.
fsd=$(python3 - "$m/opt-udf-b512.img" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read(1 << 20)
# The file set descriptor (tag 256) names its block in the partition (from 257).
print(next(b for b in range(257, len(d) // 512) if struct.unpack_from('<H10xI', d, b * 512) == (256, b - 257)))
PY
)
check_eq "$(((fsd - 1) / 4))" "$((fsd / 4))" "the block before the file set descriptor shares its 2048 bytes"
first_bad opt-udf-b512.img "" "$((fsd - 1))-$((fsd - 1))"
# The drive list lists a volume that fills its disk from sector 0 by the
# backup of its boot sector when that sector cannot be read.
for vol in fat-scan32.img:FAT32 ntfs-mixed.img:NTFS exfat-64m.img:exFAT; do
  listing=$(BK_DEVICE_MAP="disk0=$m/${vol%%:*}:bad=0-0" "$BKPROBE" drives)
  check_eq "$(awk -F'\t' '$8 == "disk0" { print $10 }' <<< "$listing")" "${vol#*:}" "drive list of ${vol%%:*}:bad=0-0"
done
status=0
"$BKPROBE" save "$m/opt-scan-xor.iso:bad=64-127" "$work/bad" > "$work/out" 2> "$work/err" || status=$?
check_eq "$status" 1 "save opt-scan-xor.iso:bad=64-127: exit status"
grep -qF "(64 unreadable sectors: 64-127)" "$work/err" || fail "save opt-scan-xor.iso:bad=64-127: said '$(cat "$work/err")'"
finish
