#!/usr/bin/env bash
# RAID reconstruction from the shell: raid-layout prints the stripe tables;
# raid-search finds the parameters of RAID 6 sets (also with any two
# members gone) and RAID 0 sets split from the partitioned fixture disk by
# tests/media/make-raid.py; the virtual disk of the found parameters reads
# as the source disk, and scanning its volumes ("Raid-Vol N") gives the
# files the Sleuth Kit finds on the source.
source "$(dirname "$0")/lib/common.sh"

m=$BK_TEST_MEDIA
src=$m/raid-disk.img
split=$BK_TEST_SOURCE_DIR/media/make-raid.py
lib=$(dirname "$0")/lib
fat=133120    # where the fixture disk's FAT32 and exFAT volumes start
exfat=202752

# ---- Stripe tables
layout() { "$BKPROBE" raid-layout "$@" | tr '\t' ' ' | paste -sd/ | sed 's|/| / |g'; }
check_eq "$(layout --level 5 --members 4 --parity 1)" "1 2 3 P / 5 6 P 4 / 9 P 7 8 / P 10 11 12" "RAID 5 left synchronous"
check_eq "$(layout --level 5 --members 4 --parity 2)" "1 2 3 P / 4 5 P 6 / 7 P 8 9 / P 10 11 12" "RAID 5 left asynchronous"
check_eq "$(layout --level 5 --members 4 --parity 3)" "P 1 2 3 / 6 P 4 5 / 8 9 P 7 / 10 11 12 P" "RAID 5 right synchronous"
check_eq "$(layout --level 5 --members 4 --parity 4)" "P 1 2 3 / 4 P 5 6 / 7 8 P 9 / 10 11 12 P" "RAID 5 right asynchronous"
check_eq "$(layout --level 5 --members 3 --parity 1 --repeat 2)" "1 2 P / 3 4 P / 6 P 5 / 8 P 7 / P 9 10 / P 11 12" \
  "RAID 5 repeated twice"
check_eq "$(layout --level 6 --members 5 --parity 1)" "1 2 3 P RS / 5 6 P RS 4 / 9 P RS 7 8 / P RS 10 11 12 / RS 13 14 15 P" \
  "RAID 6 left synchronous"
check_eq "$(layout --level 6 --members 5 --parity 3)" "RS 1 2 3 P / P RS 4 5 6 / 9 P RS 7 8 / 11 12 P RS 10 / 13 14 15 P RS" \
  "RAID 6 right synchronous"
check_eq "$(layout --level 6 --members 5 --parity 4)" "RS 1 2 3 P / P RS 4 5 6 / 7 P RS 8 9 / 10 11 P RS 12 / 13 14 15 P RS" \
  "RAID 6 right asynchronous"
check_eq "$(layout --level 0 --members 2)" "1 2 / 3 4" "RAID 0"

# first_row NAME WANT_ORDER WANT_BLOCK WANT_START WANT_PARITY: $work/out's first
# row, and no row tied with it.
first_row() {
  local first second
  first=$(head -n 1 "$work/out")
  second=$(sed -n 2p "$work/out")
  check_eq "$(cut -f 1,4,5,6,7 <<< "$first")" "100	$2	$3	$4	$5" "$1: first row"
  [ -z "$second" ] || [ "$(cut -f 9 <<< "$second")" == 0 ] || fail "$1: the second row ties with the first"
}

python3 "$split" "$src" "$work/sets" 64 --offset 2048 --set r6,6,5,0,1 --set r5,5,4,0,1 --set r0n2,0,2,0,1 \
  --set r0n3,0,3,0,1 || fail "splitting failed"
r6=("$work"/sets/r6-m{0,1,2,3,4}.img)
r5=("$work"/sets/r5-m{0,1,2,3}.img)

# ---- RAID 6: every parameter unknown, then each pair of members gone.
"$BKPROBE" raid-search --level 6 --block-kib 16,32,64,128,256 "${r6[@]}" > "$work/out" || fail "RAID 6: search failed"
first_row "RAID 6" 0-1-2-3-4 64 2048 1
for ((x = 0; x < 5; x++)); do
  for ((y = x + 1; y < 5; y++)); do
    some=("${r6[@]}")
    some[x]=missing
    some[y]=missing
    want=$(d=0; for ((k = 0; k < 5; k++)); do
             if [ "$k" == "$x" ]; then echo M1; elif [ "$k" == "$y" ]; then echo M2; else echo $((d++)); fi
           done | paste -sd-)
    "$BKPROBE" raid-search --level 6 --block-kib 64 "${some[@]}" > "$work/out" || fail "RAID 6 without $x $y: search failed"
    first_row "RAID 6 without members $x and $y" "$want" 64 2048 1
  done
done

# ---- RAID 0
"$BKPROBE" raid-search --level 0 "$work"/sets/r0n2-m{0,1}.img > "$work/out" || fail "RAID 0 of 2: search failed"
first_row "RAID 0 of 2" 0-1 64 2048 0
"$BKPROBE" raid-search --level 0 "$work"/sets/r0n3-m{0,1,2}.img > "$work/out" || fail "RAID 0 of 3: search failed"
first_row "RAID 0 of 3" 0-1-2 64 2048 0

# ---- Dynamic disks: their metadata names block size and extents, so only
# the parity orders are tried (Windows writes RAID-5 volumes left
# asynchronous; on a volume this small the first two orders read alike).
ldm=("$m"/ldm-mbr-{0,1,2}.img)
"$BKPROBE" raid-search --level 5 "${ldm[@]}" > "$work/out" || fail "dynamic RAID 5: search failed"
check_eq "$(head -n 1 "$work/out" | cut -f 1,3,4,5)" "100	1	0-1-2	0" "dynamic RAID 5: first row"
grep -qP '^100\t6\t1\t0-1-2\t0\t0\t2\t' "$work/out" || fail "dynamic RAID 5: left asynchronous not at 100 %"
"$BKPROBE" raid-search --level 5 --apply 1 "${ldm[@]}" > "$work/out" || fail "dynamic RAID 5: apply failed"
grep -qP '^volume\t\d+\tRaid-Vol 0\t0\t3072\tFAT$' "$work/out" || fail "dynamic RAID 5: volume node"
"$BKPROBE" raid-search --level 0 "$m"/ldm-gpt-{0,1,2,3}.img > "$work/out" || fail "dynamic RAID 0: search failed"
check_eq "$(cut -f 1,3 "$work/out")" "100	1" "dynamic RAID 0"

# ---- What the found parameters give: the source disk and its volumes.
size=$(stat -c %s "$src")
"$BKPROBE" raid-read --level 5 --block-kib 64 --start 2048 --parity 1 "${r5[@]}" | head -c "$size" | cmp -s - "$src" ||
  fail "RAID 5: the virtual disk differs from the source"
"$BKPROBE" raid-read --level 6 --block-kib 64 --start 2048 --parity 1 "${r6[0]}" missing "${r6[2]}" missing "${r6[4]}" |
  head -c "$size" | cmp -s - "$src" || fail "RAID 6 without two members: the virtual disk differs from the source"

"$BKPROBE" raid-search --block-kib 64 --start 0,2048 --apply 0 "${r5[@]}" > "$work/out" || fail "apply failed"
check_eq "$(grep -c '^volume' "$work/out")" 3 "volumes of the applied reconstruction"
check_eq "$(grep '^volume' "$work/out" | cut -f 3,4,6 | paste -sd' ')" \
  "Raid-Vol 0	2048	NTFS Raid-Vol 1	$fat	FAT32 Raid-Vol 2	$exfat	exFAT" "volume nodes"
grep -q '^disk' "$work/out" || fail "no virtual disk node"

scan() { "$BKPROBE" scan quick "$1" --raid "$2" "${@:3}"; }
scan "Raid-Vol 0" 5,64,2048,1 --extract "$work/x0" "${r5[@]}" > "$work/vol0" || fail "Raid-Vol 0: scan failed"
python3 "$lib/ntfs_compare.py" live "$src" "$work/vol0" 2048 || fail "Raid-Vol 0: files differ from fls"
# The data of every hundredth file equals icat's (the item id is the record number).
n=0
while IFS=$'\t' read -r kind deleted bytes id path; do
  [ "$kind" == f ] && [ "$deleted" == 0 ] && [ "${path:0:1}" != '$' ] || continue
  n=$((n + 1))
  [ $((n % 100)) == 1 ] || continue
  icat -o 2048 "$src" "$id" | cmp -s - "$work/x0/$id" || fail "Raid-Vol 0: $path differs from icat"
done < "$work/vol0"
[ "$n" -gt 1000 ] || fail "Raid-Vol 0: only $n files listed"
# The same volume with two RAID 6 members rebuilt from P and Q.
scan "Raid-Vol 0" 6,64,2048,1 "${r6[0]}" missing "${r6[2]}" missing "${r6[4]}" > "$work/vol0-r6" ||
  fail "RAID 6 Raid-Vol 0: scan failed"
cmp -s "$work/vol0" "$work/vol0-r6" || fail "RAID 6 without two members lists other files"

# FAT32: the files fls lists, with icat's bytes.
scan "Raid-Vol 1" 5,64,2048,1 --extract "$work/x1" "${r5[@]}" > "$work/vol1" || fail "Raid-Vol 1: scan failed"
fls -r -p -u -o "$fat" "$src" | awk -F'\t' '$1 ~ /^r\/r/ && $2 !~ /^\$/ && $2 !~ /Volume Label/ {print $2}' | sort > "$work/fls1"
awk -F'\t' '$1 == "f" && $2 == 0 {print $5}' "$work/vol1" | sort > "$work/ours1"
cmp -s "$work/fls1" "$work/ours1" || fail "Raid-Vol 1: files differ from fls ($(diff "$work/fls1" "$work/ours1" | head -3))"
while IFS=$'\t' read -r kind deleted bytes id path; do
  [ "$kind" == f ] && [ "$deleted" == 0 ] || continue
  inode=$(fls -r -p -u -o "$fat" "$src" | awk -F'\t' -v p="$path" '$2 == p {split($1, a, " "); sub(":", "", a[2]); print a[2]}')
  icat -o "$fat" "$src" "$inode" | cmp -s - "$work/x1/$id" || fail "Raid-Vol 1: $path differs from icat"
done < "$work/vol1"

# exFAT: the volume cut from the source disk is the reference.
dd if="$src" of="$work/exfat.img" bs=512 skip="$exfat" count=16384 status=none
scan "Raid-Vol 2" 5,64,2048,1 "${r5[@]}" > "$work/vol2" || fail "Raid-Vol 2: scan failed"
python3 "$lib/exfat_compare.py" live "$work/exfat.img" "$work/vol2" || fail "Raid-Vol 2: files differ from fls"

# ---- Failures and usage
head -c 3000000 /dev/urandom > "$work/noise0.img"
head -c 3000000 /dev/urandom > "$work/noise1.img"
head -c 3000000 /dev/urandom > "$work/noise2.img"
if "$BKPROBE" raid-search --block-kib 64 "$work"/noise{0,1,2}.img > "$work/out" 2> "$work/err"; then
  fail "random members: success"
fi
grep -q "No correct RAID parameters found" "$work/err" || fail "random members: message '$(cat "$work/err")'"
set +e
"$BKPROBE" raid-search > /dev/null 2>&1; check_eq $? 2 "no members"
"$BKPROBE" raid-search --parity 5 "${r5[@]}" > /dev/null 2>&1; check_eq $? 2 "parity 5"
"$BKPROBE" raid-layout --level 5 --members 4 --parity 0 > /dev/null 2>&1; check_eq $? 2 "layout parity 0"
scan "Raid-Vol 7" 5,64,2048,1 "${r5[@]}" > /dev/null 2>&1; check_eq $? 2 "no such RAID volume"
set -e
finish
