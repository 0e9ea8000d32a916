#!/usr/bin/env bash
# A FAT32 volume without its boot sectors (sectors 0 and 6 zeroed) that
# keeps, beside two folders and eleven small files, a 32 MiB FAT16 image of
# ten folders: the image's folders outnumber the volume's and its data area
# leads the vote, but the volume's FATs are not where that layout puts
# them. The volume's 13 files are saved at their paths with their bytes,
# none of the image's as the volume's.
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
finish
