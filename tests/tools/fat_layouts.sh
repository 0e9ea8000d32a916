#!/usr/bin/env bash
# FAT volumes as mkfs.fat lays them out, each with the same tree copied in
# by mcopy (lib/fat_layouts.sh): fsck.fat accepts them all, and the quick
# and deep scans read every file with its bytes and take the FAT type that
# fsck.fat names:
# - FAT16 of 1 GiB (32 reserved sectors) and of 64 MiB with 16 KiB clusters
#   (32 reserved, 4092 clusters): not FAT32 for their reserved sectors;
# - FAT12 of 16 MiB (16 reserved sectors, FATs of 16) and of 12 MiB with
#   one FAT: not FAT16 for a FAT of more than 12 sectors;
# - FAT32 with 2 reserved sectors: not FAT12 for its few reserved sectors.
source "$(dirname "$0")/lib/common.sh"

if ! BK_LAYOUT_WORK=$work BK_LAYOUT_NO_BOOT=0 bash "$(dirname "$0")/lib/fat_layouts.sh" "$BKPROBE" "1024 -F 16" "64 -F 16 -s 32" \
  "16 -F 12" "12 -F 12 -s 8 -R 4 -f 1" "64 -F 32 -s 1 -R 2" > "$work/table"; then
  fail "a layout fsck.fat accepts is not read right: $(cat "$work/table")"
fi
# Every layout was made and checked: a row per layout, all accepted.
check_eq "$(awk -F'\t' 'NR > 1 && $2 == "ok" && $3 == "ok"' "$work/table" | wc -l)" 5 "layouts made and accepted"
finish
