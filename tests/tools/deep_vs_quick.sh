#!/usr/bin/env bash
# The deep scan of an intact volume finds what its quick scan finds: every
# entry the quick scan lists as live is listed by the deep scan at the same
# path and not deleted, and its bytes read back through the deep scan equal
# mcopy's (FAT) or icat's (exFAT, NTFS). Volumes: FAT12 of 8 MiB as
# mkfs.fat lays it out (4 reserved sectors, fragmented files), a 1.44 MB
# floppy, FAT16, FAT32, exFAT and NTFS.
source "$(dirname "$0")/lib/common.sh"
compare=$(dirname "$0")/lib/deep_vs_quick.py
m=$BK_TEST_MEDIA

while read -r img kind; do
  "$BKPROBE" scan quick "$m/$img" > "$work/$img.quick" || { fail "$img: quick scan failed"; continue; }
  rc=0
  "$BKPROBE" scan deep "$m/$img" --extract "$work/$img.x" > "$work/$img.deep" 2> "$work/$img.err" || rc=$?
  # Deleted files whose clusters live files took back, or whose records were
  # emptied, are extracted in part or not at all, and said to be (status 1).
  if [ "$rc" -ne 0 ] && { [ "$rc" -ne 1 ] || ! [ -s "$work/$img.err" ] ||
    grep -qvE 'not extracted: the item has no data|extracted in part|extracted with guessed bytes|files not extracted' "$work/$img.err"; }; then
    fail "$img: deep scan failed: $(cat "$work/$img.err")"
    continue
  fi
  python3 "$compare" "$kind" "$m/$img" "$work/$img.quick" "$work/$img.deep" "$work/$img.x" || fail "$img: deep scan differs"
  rm -rf "$work/$img.x"
done <<'LIST'
fat-12x8m.img fat
fat-scan12.img fat
fat-scan16.img fat
fat-scan32.img fat
exfat-8m.img exfat
ntfs-plain.img ntfs
ntfs-extrec.img ntfs
LIST
finish
