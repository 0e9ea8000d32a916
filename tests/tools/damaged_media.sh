#!/usr/bin/env bash
# Failures on damaged media and short resources are reported, never passed
# off as success:
# - scan --extract exits 1 and names the file when one cannot be written;
# - an exFAT scan whose temporary folder cannot take the FAT copy (a small
#   file-size limit) fails with a message instead of listing wrong files;
# - a truncated FAT16 volume is refused for what is wrong with its own boot
#   sector, not for the unrelated sector where a FAT32 backup would lie;
# - a block device as SOURCE (a loop device, where the machine allows one)
#   is scanned at its own size and lists what the device map lists.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA

# A folder in the way of one extracted file.
mkdir -p "$work/x/2"
set +e
"$BKPROBE" scan quick "$m/fat-scan16.img" --extract "$work/x" > "$work/out" 2> "$work/err"
check_eq $? 1 "status with a file not extracted"
set -e
grep -q "item 2 not extracted" "$work/err" || fail "no message for the file not extracted: $(cat "$work/err")"
grep -q "1 of [0-9]* files not extracted" "$work/err" || fail "no count of files not extracted"
[ -s "$work/out" ] || fail "no listing"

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
