#!/usr/bin/env bash
# The volume rows the recovery-from-image page lists under images made by
# the program's own imaging (bkprobe image of a disk mapped as disk0):
# names, starts as sfdisk and mmls give them, sizes; whole-disk file
# systems; a looping extended chain; and the files of a listed NTFS volume
# against the Sleuth Kit's.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA

# image RAW NAME: the program's image of RAW as $work/NAME.img
image() {
  BK_DEVICE_MAP="disk0=$1" "$BKPROBE" image 0x80 "$work/$2.img" > "$work/$2.out" || fail "image of $1"
}
rows() { "$BKPROBE" image-volumes --rows "$work/$1.img" || fail "image-volumes --rows $1"; }
# Starts of the partitions mmls lists, less extended containers, tables and gaps.
mmls_starts() {
  mmls "$1" | awk '$2 ~ /^[0-9]+(:[0-9]+)?$/ && $0 !~ /Linux \(0x83\)/ { print $3 + 0 }'
}
row() { printf '%s\t%s\t%s\n' "$@"; }

# ---- MBR: FAT12, FAT16, extended with NTFS, Linux (not listed), NTFS
image "$m/il-mbr.img" mbr
rows mbr > "$work/mbr.rows"
check_eq "$(cut -f2 "$work/mbr.rows")" "$(mmls_starts "$m/il-mbr.img")" "il-mbr starts = mmls"
check_eq "$(cut -f2 "$work/mbr.rows")" \
  "$(sfdisk -d "$m/il-mbr.img" | awk -F'[=,]' '/type=(1|e|7)$/ { print $2 + 0 }')" "il-mbr starts = sfdisk -d"
check_eq "$(cat "$work/mbr.rows")" "$(row 'IMG_Volume 1' 2048 '4 MB'; row 'IMG_Volume 2' 10240 '8 MB'
  row 'IMG_Volume 3' 28672 '4 MB'; row 'IMG_Volume 4' 45056 '4 MB')" "il-mbr rows"
# The logical ones lie at their EBR's sector plus the entry's start.
ebr_start() { od -An -t u4 -j $(($1 * 512 + 454)) -N 4 "$m/il-mbr.img" | tr -d ' '; }
check_eq "$((26624 + $(ebr_start 26624)))" 28672 "first logical = EBR + entry start"
check_eq "$((43008 + $(ebr_start 43008)))" 45056 "third logical = EBR + entry start"

# The files of IMG_Volume 3 (NTFS) as the scan reads them from the image
# and as fls reads them from the source disk.
"$BKPROBE" scan quick "$work/mbr.img" --offset 28672 --fs ntfs > "$work/scan" || fail "scan of IMG_Volume 3"
check_eq "$(awk -F'\t' '$1 == "f" && $5 !~ /\$/ { print $5 }' "$work/scan" | sort)" \
  "$(fls -r -p -o 28672 "$m/il-mbr.img" | awk -F'\t' '$1 ~ /^r\/r/ && $2 !~ /\$/ { print $2 }' | sort)" \
  "files of IMG_Volume 3 = fls -r -p"

# ---- GPT: Linux data (not listed), NTFS, FAT16
image "$m/il-gpt.img" gpt
rows gpt > "$work/gpt.rows"
check_eq "$(cut -f2 "$work/gpt.rows")" "$(mmls "$m/il-gpt.img" | awk '$2 ~ /^[0-9]+$/ && $3 + 0 != 2048 { print $3 + 0 }')" \
  "il-gpt starts = mmls (less the Linux entry)"
check_eq "$(cat "$work/gpt.rows")" "$(row 'IMG_Volume 1' 6144 '4 MB'; row 'IMG_Volume 2' 14336 '4 MB')" "il-gpt rows"

# ---- Whole-disk file systems: one row at 0 of the boot sector's size
for name in ntfs8 ntfs2 fat12; do
  image "$m/il-$name.img" "$name"
  rows "$name" > "$work/$name.rows"
done
check_eq "$(cat "$work/ntfs8.rows")" "$(row 'IMG_Volume 1' 0 '8 MB')" "whole NTFS, 8 sectors a cluster"
check_eq "$(cat "$work/ntfs2.rows")" "$(row 'IMG_Volume 1' 0 '8 MB')" "whole NTFS, 2 sectors a cluster"
check_eq "$(cat "$work/fat12.rows")" "$(row 'IMG_Volume 1' 0 '2 MB')" "whole FAT12, 2 sectors a cluster"
check_eq "$(fsstat "$m/il-fat12.img" | awk '/^Total Range: / { print $5 + 1 }')" 4096 "fsstat: FAT12 of 2 MB"

# ---- An EBR chain that points back: each table once
image "$m/il-ebr.img" ebr
rows ebr > "$work/ebr.rows"
check_eq "$(cat "$work/ebr.rows")" "$(row 'IMG_Volume 1' 2048 '1 MB'; row 'IMG_Volume 2' 10240 '1 MB'
  row 'IMG_Volume 3' 14336 '1 MB')" "looping EBR chain"

# ---- Refused: a damaged footer, a volume image lists no rows
cp "$work/mbr.img" "$work/bad.img"
printf 'X' | dd of="$work/bad.img" bs=1 seek=$(($(stat -c %s "$work/bad.img") - 512 + 136)) conv=notrunc status=none
if "$BKPROBE" image-volumes --rows "$work/bad.img" 2>/dev/null; then fail "image with a damaged signature listed"; fi
cp "$work/mbr.img" "$work/MBR.IMG"
if "$BKPROBE" image-volumes --rows "$work/MBR.IMG" 2>/dev/null; then fail "\".IMG\" image listed"; fi
finish
