#!/usr/bin/env bash
# A FAT32 volume without its boot sectors (sectors 0 and 6 zeroed) that
# keeps, beside two folders and eleven small files, a 32 MiB FAT16 image of
# ten folders: the image's folders outnumber the volume's and its data area
# leads the vote, but the volume's FATs are not where that layout puts
# them. The volume's 13 files are saved at their paths with their bytes,
# none of the image's as the volume's.
# Whole, the deep scan takes no folder of a FAT image kept as a file for a
# folder of the volume, also where the image's folder names its cluster
# as the volume numbers it.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1

mk_fat "$work/inner.img" 32 16 INNER -s 8
for i in $(seq 1 10); do
  fat_mkdir "$work/inner.img" "IFOLD$i"
  pattern_file "$work/f.bin" $((100 * i + 33)) "inner-$i"
  fat_put "$work/inner.img" "$work/f.bin" "IFOLD$i/IN$i.BIN"
done
mk_fat "$work/vol.img" 512 32 OUTER -s 8
mkdir -p "$work/truth/ODOCS" "$work/truth/OPICS"
fat_mkdir "$work/vol.img" ODOCS
fat_mkdir "$work/vol.img" OPICS
cp "$work/inner.img" "$work/truth/VOLUME.IMG"
fat_put "$work/vol.img" "$work/inner.img" VOLUME.IMG
for k in 1 2 3 4; do
  pattern_file "$work/truth/ROOT$k.BIN" $((4000 + 777 * k)) "outer-root-$k"
  pattern_file "$work/truth/ODOCS/DOC$k.BIN" $((500 + 1234 * k)) "outer-doc-$k"
  pattern_file "$work/truth/OPICS/PIC$k.BIN" $((9000 + 4321 * k)) "outer-pic-$k"
  for f in "ROOT$k.BIN" "ODOCS/DOC$k.BIN" "OPICS/PIC$k.BIN"; do fat_put "$work/vol.img" "$work/truth/$f" "$f"; done
done
fsck.fat -n "$work/vol.img" > /dev/null || fail "fsck.fat refuses the volume"
for s in 0 6; do dd if=/dev/zero of="$work/vol.img" bs=512 seek=$s count=1 conv=notrunc status=none; done

mkdir "$work/save"
status=0
"$BKPROBE" save "$work/vol.img" "$work/save" --fs fat > "$work/out" 2> "$work/err" || status=$?
check_eq "$status" 0 "exit status ($(head -3 "$work/out" "$work/err"))"
check_eq "$(head -1 "$work/out")" "13 files saved" "files saved"
(cd "$work/truth" && find . -type f | sed 's|^\./||') | while IFS= read -r f; do
  if [ ! -f "$work/save/#Root/$f" ]; then echo "not saved: $f"; elif ! cmp -s "$work/truth/$f" "$work/save/#Root/$f"; then echo "wrong bytes: $f"; fi
done > "$work/diff"
check_eq "$(head -5 "$work/diff")" "" "the volume's files"
check_eq "$(find "$work/save/#Root" -iname 'IN*.BIN' | head -3)" "" "the image's files saved as the volume's"

# The volume whole, read by the deep scan, keeping first a FAT16 image
# (2 KiB clusters) one of whose folders lies where the volume's cluster of
# the same number begins: its dot entry names its cluster as the volume
# numbers it. It is the image's bytes, no folder of the volume: only the
# volume's files are listed and saved.
mk_fat "$work/inner2.img" 32 16 INNER -s 4 -R 4
for i in $(seq 1 60); do fat_mkdir "$work/inner2.img" "D$i"; done
pattern_file "$work/f.bin" 3000 inner-44
fat_put "$work/inner2.img" "$work/f.bin" D44/F44.BIN
mk_fat "$work/vol2.img" 512 32 OUTER -s 8
rm -rf "$work/truth2" && mkdir -p "$work/truth2/ODOCS"
cp "$work/inner2.img" "$work/truth2/VOLUME.IMG"
fat_put "$work/vol2.img" "$work/inner2.img" VOLUME.IMG
fat_mkdir "$work/vol2.img" ODOCS
for k in 1 2 3; do
  pattern_file "$work/truth2/ODOCS/DOC$k.BIN" $((500 + 1234 * k)) "outer2-doc-$k"
  fat_put "$work/vol2.img" "$work/truth2/ODOCS/DOC$k.BIN" "ODOCS/DOC$k.BIN"
done
# The volume's cluster 45 (data area at 2080, 8 sectors a cluster) begins
# with the dot entries of a folder of cluster 45.
at=$(python3 - "$work/vol2.img" <<'PY'
import sys
f = open(sys.argv[1], 'rb')
f.seek((2080 + (45 - 2) * 8) * 512)
s = f.read(64)
print(s[:2] == b'. ' and s[32:34] == b'..', int.from_bytes(s[26:28], 'little') | int.from_bytes(s[20:22], 'little') << 16)
PY
)
check_eq "$at" "True 45" "the image's folder at the volume's cluster of its number"
rm -rf "$work/save" && mkdir "$work/save"
status=0
"$BKPROBE" save "$work/vol2.img" "$work/save" --deep > "$work/out" 2> "$work/err" || status=$?
check_eq "$status" 0 "image folder at its own number: exit status ($(head -3 "$work/out" "$work/err"))"
check_eq "$(head -1 "$work/out")" "4 files saved" "image folder at its own number: files saved"
(cd "$work/truth2" && find . -type f | sed 's|^\./||') | while IFS= read -r f; do
  if [ ! -f "$work/save/#Root/$f" ]; then echo "not saved: $f"; elif ! cmp -s "$work/truth2/$f" "$work/save/#Root/$f"; then echo "wrong bytes: $f"; fi
done > "$work/diff"
check_eq "$(head -5 "$work/diff")" "" "image folder at its own number: the volume's files"
check_eq "$(find "$work/save/#Root" -iname 'F44.BIN' | head -3)" "" "image folder at its own number: the image's file saved as the volume's"
finish
