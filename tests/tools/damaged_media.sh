#!/usr/bin/env bash
# Failures on damaged media and short resources are reported, never passed
# off as success:
# - scan --extract exits 1 and names the file when one cannot be written;
# - every --extract exits 1 and names the file when one is read in part
#   (kept, with what could be read) or not at all (nothing of it is left);
# - an exFAT scan whose temporary folder cannot take the FAT copy (a small
#   file-size limit) fails with a message instead of listing wrong files;
# - a truncated FAT16 volume is refused for what is wrong with its own boot
#   sector, not for the unrelated sector where a FAT32 backup would lie;
# - a block device as SOURCE (a loop device, where the machine allows one)
#   is scanned at its own size and lists what the device map lists.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
m=$BK_TEST_MEDIA
export MTOOLS_SKIP_CHECK=1
# A scan-state save records "ScanPath" in the user's settings: keep them here.
export XDG_CONFIG_HOME=$work/config

# A folder in the way of one extracted file.
mkdir -p "$work/x/2"
set +e
"$BKPROBE" scan quick "$m/fat-scan16.img" --extract "$work/x" > "$work/out" 2> "$work/err"
check_eq $? 1 "status with a file not extracted"
set -e
grep -q "item 2 not extracted" "$work/err" || fail "no message for the file not extracted: $(cat "$work/err")"
grep -q "1 of [0-9]* files not extracted" "$work/err" || fail "no count of files not extracted"
[ -s "$work/out" ] || fail "no listing"

# ---- Files read in part or not at all
# A FAT16 volume where a deleted file's clusters after its first were given
# to live files: it has data in its first cluster (2048 bytes) only. (The
# first cluster is taken and freed again by a file of the same bytes.)
pattern_file "$work/big.bin" 100000 big
pattern_file "$work/one.bin" 2048 one
head -c 2048 "$work/big.bin" > "$work/head.bin"
mk_fat "$work/taken.img" 16 16 TAKEN
mmd -i "$work/taken.img" ::/D
fat_put "$work/taken.img" "$work/big.bin" /BIG.BIN
mdel -i "$work/taken.img" ::BIG.BIN
fat_put "$work/taken.img" "$work/head.bin" /D/A.BIN
for n in B C; do fat_put "$work/taken.img" "$work/one.bin" "/D/$n.BIN"; done
mdel -i "$work/taken.img" ::D/A.BIN
"$BKPROBE" scanstate save "$work/taken.img" "$work/taken.dat" > /dev/null || fail "scanstate save of taken.img"
# A disc whose directory record of BIG.BIN claims 0xFFFFFFFE bytes: read as
# far as the disc goes.
mkdir -p "$work/iso"
cp "$work/big.bin" "$work/iso/big.bin"
xorriso -as mkisofs -quiet -o "$work/huge.iso" "$work/iso" 2> /dev/null || fail "xorriso failed"
python3 - "$work/huge.iso" <<'PY' || fail "the record of BIG.BIN was not found"
import struct, sys
image = bytearray(open(sys.argv[1], 'rb').read())
record = image.find(b'BIG.BIN;1') - 33
assert record > 0
struct.pack_into('<I', image, record + 10, 0xFFFFFFFE)
struct.pack_into('>I', image, record + 14, 0xFFFFFFFE)
open(sys.argv[1], 'wb').write(image)
PY
# An image whose file lies past its end: the same disc cut short where
# BIG.BIN's data begins.
cut=$(python3 -c "import sys; d = open(sys.argv[1], 'rb').read(); print(d.find(open(sys.argv[2], 'rb').read(2048)))" \
        "$work/huge.iso" "$work/big.bin")
head -c "$cut" "$work/huge.iso" > "$work/cut.iso"
# Each case: its name, the command (the folder to extract into follows),
# the file's path in the listing (a pattern), how it ends (part: kept,
# beginning with the first BYTES of big.bin; none: no file) and what the
# message says.
while IFS='|' read -r name command path outcome bytes message; do
  read -r -a args <<< "$command"
  args=("${args[@]//@/$work/}")
  x=$work/$name.x
  set +e
  "$BKPROBE" "${args[@]}" --extract "$x" > "$work/$name.list" 2> "$work/$name.err"
  rc=$?
  set -e
  check_eq "$rc" 1 "$name: exit status"
  id=$(awk -F'\t' -v p="$path" '$1 == "f" && $5 ~ p { print $4; exit }' "$work/$name.list")
  [ -n "$id" ] || { fail "$name: $path not listed"; continue; }
  grep -q "item $id $message" "$work/$name.err" || fail "$name: no message: $(cat "$work/$name.err")"
  if [ "$outcome" = part ]; then
    [ "$(stat -c %s "$x/$id" 2> /dev/null || echo 0)" -ge "$bytes" ] || fail "$name: fewer than $bytes bytes kept"
    cmp -s -n "$bytes" "$x/$id" "$work/big.bin" || fail "$name: the bytes kept are not the file's"
  else
    [ -e "$x/$id" ] && fail "$name: a file is left for what was not read"
  fi
done <<'CASES'
fat|scan quick @taken.img|^XIG\.BIN$|part|2048|extracted in part
fat-deep|scan deep @taken.img|XIG\.BIN$|part|2048|extracted in part
fat-state|scanstate load @taken.dat|^XIG\.BIN$|part|2048|extracted in part
disc|scan-disc @huge.iso|BIG\.BIN|part|100000|extracted in part
disc-cut|scan-disc @cut.iso|BIG\.BIN|none||not extracted
CASES
# carve --extract: the picture at sector 128 of the carving corpus has an
# unreadable sector; it is named, and nothing of it is left.
rc=0
BK_DEVICE_MAP="disk0=$m/carve.img:bad=140-140" "$BKPROBE" carve 0x80 --extract "$work/carve.x" > "$work/carve.list" \
  2> "$work/carve.err" || rc=$?
check_eq "$rc" 1 "carve: exit status"
grep -q "cannot extract .*/JPEG/.*-128.JPEG" "$work/carve.err" || fail "carve: no message: $(cat "$work/carve.err")"
check_eq "$(find "$work/carve.x/JPEG" -type f -name '*-128.JPEG')" "" "carve: the picture not read is left"

# exFAT under a file-size limit of 16 KiB: the FAT copy cannot be written.
mkdir -p "$work/tmp"
set +e
(ulimit -f 16; TMPDIR=$work/tmp "$BKPROBE" scan quick "$m/exfat-64m.img" > "$work/exfat.out" 2> "$work/exfat.err")
rc=$?
set -e
check_eq "$rc" 1 "exFAT scan status when the FAT copy cannot be written"
grep -q "cannot write the copy of the FAT" "$work/exfat.err" || fail "exFAT message: $(cat "$work/exfat.err")"
[ -s "$work/exfat.out" ] && fail "exFAT files listed without their FAT"
check_eq "$(find "$work/tmp" -mindepth 1 | wc -l)" 0 "temporary files left behind"

# A FAT16 volume cut after 40 sectors.
head -c 20480 "$m/fat-scan16.img" > "$work/cut16.img"
set +e
"$BKPROBE" scan quick "$work/cut16.img" > /dev/null 2> "$work/cut.err"
check_eq $? 1 "status of the truncated volume"
set -e
grep -q "cut short: its boot sector describes 65536 sectors, but only 40 are there" "$work/cut.err" ||
  fail "truncated FAT16 message: $(cat "$work/cut.err")"

# A loop device as SOURCE.
if loop=$(losetup -f --show -r "$m/fat-scan16.img" 2>/dev/null); then
  trap 'losetup -d "$loop"; rm -rf "$work"' EXIT
  "$BKPROBE" scan deep "$loop" > "$work/loop.txt" || fail "scan of $loop"
  BK_DEVICE_MAP=disk0=$m/fat-scan16.img "$BKPROBE" scan deep 0 > "$work/map.txt" || fail "scan through the device map"
  [ -s "$work/loop.txt" ] || fail "nothing listed on $loop"
  cmp -s "$work/loop.txt" "$work/map.txt" || fail "loop device listing differs from the device map's: $(diff "$work/loop.txt" "$work/map.txt" | head -5)"
else
  echo "no loop device here: the block-device case is not run"
fi
finish
