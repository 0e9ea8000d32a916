#!/usr/bin/env bash
# bkprobe scan quick on NTFS volumes agrees with the Sleuth Kit: the live
# files and folders are those of `fls -r -p -u`, the deleted ones that
# `fls -r -p -d` lists are found with their record numbers, in their folder
# or in "Lost Folder(s)". A volume inside an MBR disk, one whose first
# sector is zeroed, and one of a disk without its partition table whose
# size is given give the same listing; without any boot sector the scan
# says so.
source "$(dirname "$0")/lib/common.sh"
compare=$(dirname "$0")/lib/ntfs_compare.py
m=$BK_TEST_MEDIA

for img in ntfs-mixed ntfs-many ntfs-plain ntfs-64k ntfs-4kn ntfs-sparse5g; do
  "$BKPROBE" scan quick "$m/$img.img" > "$work/$img.txt" || fail "$img: scan failed"
  python3 "$compare" live "$m/$img.img" "$work/$img.txt" || fail "$img: live entries differ from fls"
done
for img in ntfs-mixed ntfs-many; do
  python3 "$compare" deleted "$m/$img.img" "$work/$img.txt" || fail "$img: deleted entries missing"
done

# What the mixed volume must show beyond fls: the deleted file whose folder
# record was overwritten sits in a numbered folder of "Lost Folder(s)".
grep -qP '^d\t0\t0\t16777215\tLost Folder\(s\)$' "$work/ntfs-mixed.txt" || fail "no Lost Folder(s)"
grep -qP '^f\t1\t12345\t\d+\tLost Folder\(s\)/Folder \d+/orphan.bin$' "$work/ntfs-mixed.txt" || fail "orphan.bin misplaced"
# A name with a DOS partner is listed once, by its long name.
check_eq "$(grep -c 'Long File Name Document.txt$' "$work/ntfs-mixed.txt")" 1 "long name listed once"
grep -q 'LONGFI~1.TXT' "$work/ntfs-mixed.txt" && fail "DOS name listed"
# Every live file's size is the one its record gives.
while IFS=$'\t' read -r kind deleted size id path; do
  [ "$kind" = f ] && [ "$deleted" = 0 ] || continue
  case "$path" in \$*) continue ;; esac
  want=$(istat "$m/ntfs-mixed.img" "$id" | sed -n 's/^Type: \$DATA (128-[0-9]*)   Name: N\/A .*   size: \([0-9]*\).*/\1/p' | head -n 1)
  check_eq "$size" "${want:-0}" "size of $path"
done < "$work/ntfs-mixed.txt"

# The same volume inside an MBR disk, and with its first sector zeroed.
"$BKPROBE" scan quick "$m/ntfs-mbr.img" --offset 2048 > "$work/mbr.txt" || fail "MBR: scan failed"
cmp -s "$work/mbr.txt" "$work/ntfs-mixed.txt" || fail "MBR partition listing differs"
"$BKPROBE" scan quick "$m/ntfs-noboot.img" > "$work/noboot.txt" || fail "zeroed boot sector: scan failed"
cmp -s "$work/noboot.txt" "$work/ntfs-mixed.txt" || fail "backup boot sector listing differs"

# The volume inside a disk image with neither its partition table nor its
# first sector: --offset alone cannot tell where it ends (so where its
# backup boot sector lies); --sectors gives its size, and it is scanned and
# saved as the volume itself is.
vsectors=$(( $(stat -c %s "$m/ntfs-mixed.img") / 512 ))
cp "$m/ntfs-mbr.img" "$work/lost.img"
dd if=/dev/zero of="$work/lost.img" bs=512 count=1 conv=notrunc status=none
dd if=/dev/zero of="$work/lost.img" bs=512 seek=2048 count=1 conv=notrunc status=none
if "$BKPROBE" scan quick "$work/lost.img" --offset 2048 > /dev/null 2>&1; then fail "lost partition without --sectors: success"; fi
"$BKPROBE" scan quick "$work/lost.img" --offset 2048 --sectors "$vsectors" > "$work/lost.txt" || fail "lost partition: scan failed"
cmp -s "$work/lost.txt" "$work/ntfs-mixed.txt" || fail "lost partition listing differs"
mkdir -p "$work/lost-save" "$work/whole-save"
"$BKPROBE" save "$work/lost.img" "$work/lost-save" --offset 2048 --sectors "$vsectors" > /dev/null || fail "lost partition: save failed"
"$BKPROBE" save "$m/ntfs-mixed.img" "$work/whole-save" > /dev/null || fail "volume: save failed"
# ($Boot holds the zeroed first sector.)
diff -r -x '$Boot' "$work/lost-save" "$work/whole-save" > /dev/null || fail "lost partition: saved files differ from the volume's"
cmp -s "$work/lost-save/#Root/\$Boot" "$work/whole-save/#Root/\$Boot" && fail "lost partition: \$Boot keeps the first sector"
check_eq "$(find "$work/lost-save" -type f | wc -l)" "$(find "$work/whole-save" -type f | wc -l)" "lost partition: files saved"
for bad in "--sectors 0" "--sectors $((vsectors * 2))"; do
  if "$BKPROBE" scan quick "$work/lost.img" --offset 2048 $bad > /dev/null 2>&1; then fail "$bad: success"; fi
done

# The same volume as a DriveId under the device map: the volume, and the
# disk with the partition's first sector.
BK_DEVICE_MAP="disk0=$m/ntfs-mbr.img" "$BKPROBE" scan quick 0 > "$work/dm.txt" || fail "device map: scan failed"
cmp -s "$work/dm.txt" "$work/ntfs-mixed.txt" || fail "device-map volume listing differs"
BK_DEVICE_MAP="disk0=$m/ntfs-mbr.img" "$BKPROBE" scan quick 0x80 --offset 2048 > "$work/dm.txt" || fail "disk: scan failed"
cmp -s "$work/dm.txt" "$work/ntfs-mixed.txt" || fail "device-map disk listing differs"

# Without any usable boot sector: a clear failure, nothing listed.
cp "$m/ntfs-noboot.img" "$work/nothing.img"
sectors=$(( $(stat -c %s "$work/nothing.img") / 512 ))
dd if=/dev/zero of="$work/nothing.img" bs=512 seek=$((sectors - 1)) count=1 conv=notrunc status=none
if "$BKPROBE" scan quick "$work/nothing.img" > "$work/out" 2> "$work/err"; then fail "no boot sector: success"; fi
grep -q 'no usable boot sector' "$work/err" || fail "no boot sector: message '$(cat "$work/err")'"
check_eq "$(wc -l < "$work/out")" 0 "no boot sector: listing"
# An NTFS boot sector whose cluster size cannot be used, and no backup: the
# scanner itself refuses the volume.
cp "$m/ntfs-mixed.img" "$work/badboot.img"
printf '\xf4' | dd of="$work/badboot.img" bs=1 seek=13 conv=notrunc status=none
dd if=/dev/zero of="$work/badboot.img" bs=512 seek=$((sectors - 1)) count=1 conv=notrunc status=none
if "$BKPROBE" scan quick "$work/badboot.img" > "$work/out" 2> "$work/err"; then fail "bad boot sector: success"; fi
grep -q 'no usable NTFS boot sector' "$work/err" || fail "bad boot sector: message '$(cat "$work/err")'"
finish
