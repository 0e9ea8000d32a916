#!/usr/bin/env bash
# Damaged FAT volumes: folder cycles, a long name without terminator, huge
# FAT sizes, chains past the volume, a root chain looping on itself,
# carving headers of size 0 and fake folder clusters. Quick and deep scans
# (with extraction) end within a minute with a listing or a clear error, and
# never with a crash or a sanitizer report.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA
corrupt=$(dirname "$0")/lib/fat_corrupt.py
export ASAN_OPTIONS=${ASAN_OPTIONS:-exitcode=86} UBSAN_OPTIONS=${UBSAN_OPTIONS:-exitcode=87}

run() {  # run NAME MODE IMAGE: the scan must finish with status 0 or 1
  local name=$1 mode=$2 img=$3 rc=0
  timeout 60 "$BKPROBE" scan "$mode" "$img" --extract "$work/x-$name-$mode" > "$work/$name-$mode.txt" \
    2> "$work/$name-$mode.err" || rc=$?
  if [ "$rc" -gt 1 ]; then fail "$name $mode: status $rc $(grep -m3 -E 'ERROR|runtime error|SUMMARY' "$work/$name-$mode.err")"; fi
  if grep -qE 'AddressSanitizer|runtime error|LeakSanitizer' "$work/$name-$mode.err"; then fail "$name $mode: sanitizer report"; fi
  if [ "$rc" -eq 1 ] && ! [ -s "$work/$name-$mode.err" ]; then fail "$name $mode: failed without a message"; fi
  return 0
}

for c in folder-cycle endless-long-name huge-fat chain-past-end root-loop zero-size-carves dot-everywhere; do
  for img in fat-scan12 fat-scan16 fat-onefat; do
    # The long-name case writes over the FAT12/16 fixed root only.
    [ "$c" = endless-long-name ] && [ "$img" = fat-onefat ] && continue
    python3 "$corrupt" "$c" "$m/$img.img" "$work/$c-$img.img" || { fail "$c $img: not made"; continue; }
    run "$c-$img" quick "$work/$c-$img.img"
    run "$c-$img" deep "$work/$c-$img.img"
    rm -f "$work/$c-$img.img"
  done
done

# What the damaged volumes still give.
for img in fat-scan12 fat-scan16; do
  # The long name is cut to its first 255 units; the entry is still the
  # root's 11-byte file.
  long=$(awk -F'\t' '$1 == "f" && $3 == 11 && length($5) == 255 && $5 ~ /^A+$/ { n++ } END { print n + 0 }' \
    "$work/endless-long-name-$img-quick.txt")
  check_eq "$long" 1 "$img: file with the endless long name"
  # The folder cycle ends; the files on the way are still listed once.
  n=$(grep -c $'\tDocuments and Settings/A rather long file name.bin$' "$work/folder-cycle-$img-quick.txt" || true)
  check_eq "$n" 1 "$img: file in the folder of the cycle"
done
for img in fat-scan12 fat-scan16 fat-onefat; do
  # A chain running past the volume still gives the file's clusters up to there.
  grep -q $'\treadme.txt$' "$work/chain-past-end-$img-quick.txt" || fail "$img: readme.txt lost by a chain past the end"
  # A FAT of absurd size: the quick scan says it cannot read the volume.
  [ -s "$work/huge-fat-$img-quick.txt" ] || [ -s "$work/huge-fat-$img-quick.err" ] || fail "$img: huge FAT: no result, no message"
done
finish
