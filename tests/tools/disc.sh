#!/usr/bin/env bash
# bkprobe disc and identify: disc images described as a drive would
# describe their disc; disks without an ATA interface are not identified.
source "$(dirname "$0")/lib/common.sh"

# field IMAGE NAME: the value of one "NAME \t value" line of bkprobe disc.
field() { "$BKPROBE" disc "$1" | awk -F'\t' -v k="$2" '$1 == k { print $2 }'; }
volume_fs() { "$BKPROBE" disc "$1" | awk -F'\t' '$1 == "volume" { sub(/^fs=/, "", $3); print $3 }'; }

m=$BK_TEST_MEDIA
check_eq "$(volume_fs "$m/opt-joliet-boot.iso")" "ISO 9660+Joliet" "Joliet image"
check_eq "$(field "$m/opt-joliet-boot.iso" ElTorito)" "1" "El Torito of the Joliet image"
check_eq "$(volume_fs "$m/opt-udf-bridge.iso")" "ISO 9660/UDF" "UDF bridge"
check_eq "$(volume_fs "$m/opt-udf.img")" "UDF" "mkudffs image"
check_eq "$(volume_fs "$m/opt-hfs.iso")" "HFS/ISO 9660" "HFS hybrid"
check_eq "$(field "$m/opt-hfs.iso" VolumeLabel)" "HFSVOL" "HFS volume name"
check_eq "$(field "$m/opt-plain.iso" ElTorito)" "0" "no El Torito"
for img in opt-joliet-boot.iso opt-udf.img opt-hfs.iso opt-plain.iso; do
  check_eq "$(field "$m/$img" DiscSectors)" "$(( $(stat -c %s "$m/$img") / 2048 ))" "DiscSectors of $img"
done

# The raw image of the same disc: same sectors, volume and label.
check_eq "$(field "$m/opt-mode1.bin" DiscSectors)" "$(field "$m/opt-joliet-boot.iso" DiscSectors)" "raw image sectors"
check_eq "$(field "$m/opt-mode1.bin" ReadMode)" "1" "raw image read mode"
check_eq "$(field "$m/opt-mode2.bin" ModeText)" "Mode 2 Form1" "Mode 2 image"
check_eq "$(volume_fs "$m/opt-mode2.bin")" "ISO 9660+Joliet" "Mode 2 image volume"

# Under the device map the machine has no optical drive and the disks
# (image files) no ATA interface.
out=$(BK_DEVICE_MAP=disk0=$m/opt-plain.iso "$BKPROBE" disc) || fail "disc without drives"
check_eq "$out" "" "optical drives under the device map"
set +e
BK_DEVICE_MAP=disk0=$m/opt-plain.iso "$BKPROBE" identify 0x80 > "$work/id" 2> "$work/err"
check_eq $? 1 "identify of an image disk"
grep -q "no identification" "$work/err" || fail "no message for an unidentified disk"
grep -q "^Model	$" "$work/id" || fail "an unidentified disk shows a model"
: > "$work/empty.iso"
"$BKPROBE" disc "$work/empty.iso" > /dev/null 2>&1; check_eq $? 1 "empty file"
"$BKPROBE" disc /no/such.iso > /dev/null 2>&1; check_eq $? 2 "missing file"
"$BKPROBE" identify 12 > /dev/null 2>&1; check_eq $? 2 "identify of a volume id"
"$BKPROBE" disc a b > /dev/null 2>&1; check_eq $? 2 "usage error"
set -e
finish
