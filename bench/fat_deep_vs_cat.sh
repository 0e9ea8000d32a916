#!/usr/bin/env bash
# fat_deep_vs_cat.sh BUILD_DIR [IMAGE]: the FAT32 deep scan of a 3 GiB
# volume beside `cat` of the same image, both from the page cache.
#
# When IMAGE (default /tmp/bench-fat32-3g.img) does not exist it is made:
# mkfs.fat -F 32 with 4 KiB clusters, 48 folders of random files (about
# 2 GiB in all, mcopy), then every third file removed with mdel, so the
# free space holds the deleted files' bytes. The image is not kept by the
# test suite; remove it when done.
#
# Prints the best of three `cat IMAGE > /dev/null` times, then bench_fat's
# three deep scans (time, bytes read through read calls, ratio to the
# volume) and the ratio of the best deep scan to the best cat.
set -euo pipefail
build=$1
img=${2:-/tmp/bench-fat32-3g.img}
bench=$build/bench/bench_fat

if [ ! -e "$img" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  truncate -s 3G "$img"
  mkfs.fat -F 32 -s 8 -n BENCHFAT "$img" >/dev/null
  export MTOOLS_SKIP_CHECK=1
  for d in $(seq -w 1 48); do
    mmd -i "$img" "::/dir$d"
    for f in $(seq -w 1 12); do
      # 0.5 to 7 MiB of random bytes per file.
      kb=$(( (10#$d * 37 + 10#$f * 101) % 6656 + 512 ))
      head -c "${kb}K" /dev/urandom > "$tmp/f$f.bin"
    done
    mcopy -i "$img" "$tmp"/f*.bin "::/dir$d/"
    for f in $(seq -w 1 3 12); do mdel -i "$img" "::/dir$d/f$f.bin"; done
  done
  rm -f "$tmp"/f*.bin
fi

size=$(stat -c %s "$img")
cat "$img" > /dev/null
best_cat=
for run in 1 2 3; do
  t=$( { /usr/bin/time -f '%e' cat "$img" > /dev/null; } 2>&1 )
  echo "cat run $run: $t s"
  if [ -z "$best_cat" ] || awk "BEGIN{exit !($t < $best_cat)}"; then best_cat=$t; fi
done
echo "image: $img, $size bytes; best cat: $best_cat s ($(awk "BEGIN{printf \"%.2f\", $size/$best_cat/1e9}") GB/s)"

out=$("$bench" "$img")
echo "$out"
best_scan=$(echo "$out" | awk '/^deep scan/ {t=$6+0; if (b=="" || t<b) b=t} END{print b}')
echo "best deep scan: $best_scan s = $(awk "BEGIN{printf \"%.2f\", $best_scan/$best_cat}") x cat"
