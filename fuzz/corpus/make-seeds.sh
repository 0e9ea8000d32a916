#!/usr/bin/env bash
# Makes the seed inputs of the fuzz targets that cannot find their way into
# their parsers from nothing (raid_fuzz, image_file_fuzz), with Debian's
# tools and bkprobe: small disks whose partition tables (MBR, an extended
# partition with a logical one, GPT) lead to FAT12 volumes holding a file
# and a folder, and the images bkprobe makes of such a disk and of its
# volume. Each is a few dozen KiB, so the fuzzers stay fast.
#   make-seeds.sh BKPROBE   (writes into raid_fuzz/ and image_file_fuzz/ here)
set -euo pipefail
bkprobe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# volume NAME SECTORS: a FAT12 volume with a file and a folder.
volume() {
  truncate -s $(($2 * 512)) "$1"
  mkfs.fat -F 12 -n SEED -i 12345678 "$1" > /dev/null
  printf 'a seed file\n' > note.txt
  mcopy -i "$1" note.txt ::NOTE.TXT
  mmd -i "$1" ::FOLDER
  mcopy -i "$1" note.txt ::FOLDER/INSIDE.TXT
}
# disk NAME SECTORS START TABLE: a disk of SECTORS with the volume at START.
disk() {
  truncate -s $(($2 * 512)) "$1"
  printf '%s\n' "$4" | sfdisk -q --no-reread "$1" > /dev/null 2>&1
  dd if=vol.img of="$1" bs=512 seek="$3" conv=notrunc status=none
}
volume vol.img 120
disk mbr.img 121 1 $'label: dos\nstart=1, size=120, type=1'
disk ebr.img 124 3 $'label: dos\nstart=1, size=123, type=5\nstart=3, size=120, type=1'
disk gpt.img 188 34 $'label: gpt\nfirst-lba: 34\nstart=34, size=120, type=EBD0A0A2-B9E5-4433-87C0-68B6B97244B7'

rm -rf "$here/raid_fuzz" "$here/image_file_fuzz"
mkdir -p "$here/raid_fuzz" "$here/image_file_fuzz"
cp mbr.img ebr.img gpt.img "$here/raid_fuzz/"
"$bkprobe" image "$work/mbr.img" "$here/image_file_fuzz/mbr-disk.img" > /dev/null
"$bkprobe" image "$work/gpt.img" "$here/image_file_fuzz/gpt-disk.img" > /dev/null
BK_DEVICE_MAP="disk0=$work/mbr.img" "$bkprobe" image 0 "$here/image_file_fuzz/fat12-volume.img" > /dev/null
