#!/usr/bin/env bash
# bkprobe raid-read: every RAID 0, 5 and 6 member set of the test media gives
# back its source image, also without the members that parity can stand in
# for; what cannot be rebuilt fails instead of passing zeros as data.
source "$(dirname "$0")/lib/common.sh"

media=$BK_TEST_MEDIA
source_img=$media/raid-source.img
want=$(sha256sum < "$source_img")
sets=0

# read_set NAME LEVEL PARITY REPEAT MEMBER... : the virtual disk to stdout
read_set() {
  local name=$1 level=$2 parity=$3 repeat=$4
  shift 4
  "$BKPROBE" raid-read --level "$level" --block-kib 16 --parity "$((parity + 1))" --repeat "$repeat" "$@"
}

while read -r name level n parity repeat; do
  sets=$((sets + 1))
  members=()
  for ((k = 0; k < n; k++)); do members+=("$media/raid/$name-m$k.img"); done
  got=$(read_set "$name" "$level" "$parity" "$repeat" "${members[@]}" | sha256sum)
  [ "$got" == "$want" ] || fail "$name: the virtual disk differs from the source"

  # Members taken away: one for RAID 5 (a different one from set to set;
  # the engine tests take each in turn), every pair for RAID 6 (across the
  # rotating parity each pair covers data+data, data+P and data+Q).
  for ((x = 0; x < n; x++)); do
    for ((y = x; y < n; y++)); do
      if [ "$level" == 5 ] && { [ "$y" != "$x" ] || [ "$x" != $((sets % n)) ]; }; then continue; fi
      if [ "$level" == 6 ] && [ "$y" == "$x" ]; then continue; fi
      if [ "$level" == 0 ] && { [ "$x" != 0 ] || [ "$y" != 0 ]; }; then continue; fi
      some=("${members[@]}")
      some[x]=missing
      some[y]=missing
      if [ "$level" == 0 ]; then
        if read_set "$name" 0 0 1 "${some[@]}" > /dev/null 2> "$work/err"; then
          fail "$name: RAID 0 without member 0 reported success"
        fi
        grep -q "read failed" "$work/err" || fail "$name: no message for an unreadable RAID 0 block"
        continue
      fi
      got=$(read_set "$name" "$level" "$parity" "$repeat" "${some[@]}" | sha256sum)
      [ "$got" == "$want" ] || fail "$name without members $x and $y differs from the source"
    done
  done
done < "$media/raid/sets.txt"
check_eq "$sets" 24 "member sets listed"

# A range that starts inside a block, and the FAT boot sector of the virtual disk.
m=("$media"/raid/raid5-n4-p0-r1-m{0,1,2,3}.img)
read_set x 5 0 1 "${m[@]}" --sector 37 --count 100 > "$work/range" || fail "range read"
cmp -s "$work/range" <(dd if="$source_img" bs=512 skip=37 count=100 status=none) || fail "sectors 37-136 differ"
read_set x 5 0 1 "${m[@]}" > "$work/virtual.img" || fail "whole read"
"$BKPROBE" fatboot "$work/virtual.img" > "$work/fat" || fail "the virtual disk holds no FAT boot sector"
grep -q "^EndOfChainMark 0xFF8" "$work/fat" || fail "the virtual disk is not the FAT12 source"

# A member cut short: RAID 5 rebuilds the missing part from parity, RAID 0
# cannot. (The size of the virtual disk follows the smallest member, so the
# whole source is asked for.)
head -c 200000 "${m[1]}" > "$work/short.img"
got=$(read_set x 5 0 1 "${m[0]}" "$work/short.img" "${m[2]}" "${m[3]}" --sector 0 --count 3072 | sha256sum)
[ "$got" == "$want" ] || fail "RAID 5 with a short member differs from the source"
r0=("$media"/raid/raid0-n2-m{0,1}.img)
head -c 200000 "${r0[1]}" > "$work/short0.img"
if read_set x 0 0 1 "${r0[0]}" "$work/short0.img" --sector 0 --count 3072 > /dev/null 2>&1; then
  fail "RAID 0 with a short member reported success"
fi

# Usage errors exit 2.
set +e
"$BKPROBE" raid-read "${m[@]}" > /dev/null 2>&1; check_eq $? 2 "no level"
"$BKPROBE" raid-read --level 4 --block-kib 16 "${m[@]}" > /dev/null 2>&1; check_eq $? 2 "level 4"
"$BKPROBE" raid-read --level 5 --block-kib 16 --parity 5 "${m[@]}" > /dev/null 2>&1; check_eq $? 2 "parity 5"
"$BKPROBE" raid-read --level 5 --block-kib 16 /no/such.img "${m[1]}" > /dev/null 2>&1; check_eq $? 2 "unknown member"
"$BKPROBE" raid-read --level 6 --block-kib 16 "${m[0]}" "${m[1]}" > /dev/null 2>&1; check_eq $? 2 "RAID 6 of two"
"$BKPROBE" raid-read --level 5 --block-kib 16 "${m[0]}" 0x80 > /dev/null 2>&1; check_eq $? 2 "files and ids mixed"
set -e
finish
