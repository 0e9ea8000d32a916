#!/usr/bin/env bash
# Volumes that keep a volume image as one of their files (the runner of the
# whole table: lib/nested_images.sh), here three exFAT volumes of 128 MiB,
# each read whole (deep scan), without its boot regions and without its
# allocation bitmap as well:
# - a 64 MiB exFAT image of eight folders in the volume's last clusters, and
#   the same with one free cluster after it (the image's heap and bitmap run
#   to the volume's end, or nearly);
# - a 16 MiB exFAT image of ten folders in the middle of the volume.
# The volume's files are saved with their bytes at their paths, and no file
# of the image is saved as the volume's under exit status 0, nor with other
# bytes. Then exFAT volumes without boot regions of two layouts (lib/
# exfat_no_boot_sizes.sh, whose whole table runs 64 MiB to 4 GiB with 4 to
# 128 KiB clusters) are still read whole.
# They are made through exfat-fuse on a loop device: left out, with a
# message, where that cannot be mounted.
source "$(dirname "$0")/lib/common.sh"

truncate -s 16M "$work/probe.img"
loop=
mkdir -p "$work/mnt"
if ! { mkfs.exfat "$work/probe.img" > /dev/null 2>&1 && loop=$(losetup -f --show "$work/probe.img" 2> /dev/null) &&
  mount.exfat-fuse "$loop" "$work/mnt" > /dev/null 2>&1; }; then
  [ -z "$loop" ] || losetup -d "$loop"
  echo "skipped: exFAT cannot be mounted here (a loop device, FUSE)"
  finish
  exit 0
fi
umount "$work/mnt"
losetup -d "$loop"

if ! BK_NESTED_WORK=$work/nested bash "$(dirname "$0")/lib/nested_images.sh" "$BKPROBE" -- \
  "exfat:128:4K:1 exfat:64:4K:8 end" "exfat:128:4K:1 exfat:64:4K:8 end1" "exfat:128:4K:4 exfat:16:4K:10 middle" \
  > "$work/table"; then
  fail "an image's files taken for the volume's, or a case not made: $(cat "$work/table")"
fi
# Every case made and read three ways, the volume's files right where
# anything is saved.
check_eq "$(awk -F'\t' 'NR > 1 && $4 ~ / ok$/' "$work/table" | wc -l)" 9 "readings judged ok"
check_eq "$(awk -F'\t' 'NR > 1 && $2 != "no bitmap" { split($4, r, /[ \/]/); if (r[1] != 0 || r[2] != r[3]) print }' "$work/table")" "" \
  "readings with the volume's files not all right"

if ! BK_SIZES_WORK=$work/sizes-work bash "$(dirname "$0")/lib/exfat_no_boot_sizes.sh" "$BKPROBE" -- "64 4K" "200 4K -b 4K" \
  > "$work/sizes"; then
  fail "an exFAT volume without boot regions not read whole: $(cat "$work/sizes")"
fi
check_eq "$(awk -F'\t' 'NR > 1 && $2 == "0 18/18"' "$work/sizes" | wc -l)" 2 "layouts read whole"
finish
