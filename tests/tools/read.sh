#!/usr/bin/env bash
# bkprobe read: raw sectors of image files and device-map disks, byte for byte.
source "$(dirname "$0")/lib/common.sh"

head -c 64M /dev/urandom > "$work/d.img"
expect() { dd if="$1" bs=512 skip="$2" count="$3" status=none; }

BK_DEVICE_MAP=disk0=$work/d.img "$BKPROBE" read 0x80 12345 2 > "$work/out" || fail "read 0x80"
cmp -s "$work/out" <(expect "$work/d.img" 12345 2) || fail "disk0 sectors 12345-12346 differ"

# The same through the file path, a large read across the 1 MiB pieces, and
# the last sector.
"$BKPROBE" read "$work/d.img" 1000 5000 > "$work/out" || fail "read by path"
cmp -s "$work/out" <(expect "$work/d.img" 1000 5000) || fail "sectors 1000-5999 differ"
"$BKPROBE" read "$work/d.img" 131071 1 > "$work/out" || fail "read last sector"
cmp -s "$work/out" <(expect "$work/d.img" 131071 1) || fail "last sector differs"

# Past the end: non-zero exit, a message, and nothing claimed as read.
if BK_DEVICE_MAP=disk0=$work/d.img "$BKPROBE" read 0x80 131071 2 > "$work/out" 2> "$work/err"; then
  fail "a read past the end succeeded"
fi
grep -q "read failed" "$work/err" || fail "no message for a read past the end"
if "$BKPROBE" read "$work/d.img" 131072 1 > /dev/null 2>&1; then fail "read at the end succeeded"; fi

# A disk that is not in the map, and a volume of a partitioned map disk.
if BK_DEVICE_MAP=disk0=$work/d.img "$BKPROBE" read 0x81 0 1 > /dev/null 2>&1; then
  fail "read of a missing disk succeeded"
fi
BK_DEVICE_MAP=disk0=$BK_TEST_MEDIA/mbr.img "$BKPROBE" read 0 0 8 > "$work/out" || fail "read volume 0"
cmp -s "$work/out" <(expect "$BK_TEST_MEDIA/fat12.img" 0 8) || fail "volume 0 is not the FAT12 volume at 2048"

# Usage errors exit 2.
set +e
"$BKPROBE" read > /dev/null 2>&1; check_eq $? 2 "usage error status"
"$BKPROBE" read /no/such/file 0 1 > /dev/null 2>&1; check_eq $? 2 "missing source status"
set -e
finish
