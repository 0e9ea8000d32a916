#!/usr/bin/env bash
# bkprobe scan deep on a FAT volume formatted over an earlier NTFS: the
# files that lay in the NTFS root are listed inside "NTFS Folder(s)" with
# their names, and their bytes equal the files copied there.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA
out=$work/over
mkdir -p "$out"
"$BKPROBE" scan deep "$m/fat-over-ntfs.img" --fs fat --extract "$out/x" > "$out/list.txt" \
  || fail "deep scan failed"
grep -qP '^d\t0\t0\t\d+\tNTFS Folder\(s\)$' "$out/list.txt" || fail "no NTFS Folder(s): $(head -20 "$out/list.txt")"
for f in "big old file.bin" middle.bin small.txt; do
  size=$(stat -c %s "$m/fat-over-ntfs.d/$f")
  line=$(grep -P "^f\t0\t$size\t\d+\tNTFS Folder\(s\)/\Q$f\E$" "$out/list.txt" || true)
  if [ -z "$line" ]; then
    fail "$f not listed in NTFS Folder(s): $(grep -F "$f" "$out/list.txt")"
    continue
  fi
  id=$(cut -f4 <<< "$line")
  cmp -s "$out/x/$id" "$m/fat-over-ntfs.d/$f" || fail "bytes of $f differ"
done
finish
