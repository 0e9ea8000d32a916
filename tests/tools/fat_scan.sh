#!/usr/bin/env bash
# bkprobe scan quick on FAT12/16/32 volumes agrees with mtools: the live
# files and folders are exactly what `mcopy -s` copies out, with the same
# bytes; deleted files and folders are found by their long names, and the
# bytes of the deleted files (contiguous clusters) equal the originals.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1
m=$BK_TEST_MEDIA

for pair in fat-scan12:f12 fat-scan16:f16 fat-scan32:f32 fat-onefat:one fat-720k:flp; do
  img=${pair%%:*} tag=${pair##*:}
  out=$work/$img
  mkdir -p "$out/ref"
  "$BKPROBE" scan quick "$m/$img.img" --extract "$out/x" > "$out/list.txt" || { fail "$img: scan failed"; continue; }
  mcopy -s -n -i "$m/$img.img" "::/*" "$out/ref/" 2>/dev/null
  # Live paths: ours against the files and folders mcopy wrote.
  awk -F'\t' '$2 == 0 { print $1 "\t" $5 }' "$out/list.txt" | sort > "$out/ours.txt"
  (cd "$out/ref" && find . -mindepth 1 \( -type d -printf 'd\t%P\n' \) -o \( -type f -printf 'f\t%P\n' \)) | sort > "$out/theirs.txt"
  diff "$out/ours.txt" "$out/theirs.txt" > "$out/diff.txt" || fail "$img: live entries differ from mcopy: $(head -5 "$out/diff.txt")"
  # Live bytes.
  while IFS=$'\t' read -r kind deleted size id path; do
    [ "$kind" = f ] && [ "$deleted" = 0 ] || continue
    cmp -s "$out/x/$id" "$out/ref/$path" || fail "$img: bytes of $path differ"
  done < "$out/list.txt"
  # Deleted entries with their long names, and their bytes.
  pattern_file "$out/gone.bin" 9000 "$tag-gone"
  pattern_file "$out/gone2.bin" 5000 "$tag-gone2"
  pattern_file "$out/inside.bin" 3000 "$tag-deep"
  # (a deleted short name has lost its first character: "Xnside.bin")
  for want in "Trash/Deleted long name file.bin:gone.bin" "gone root file.bin:gone2.bin" "Old Folder/Xnside.bin:inside.bin"; do
    path=${want%%:*} ref=${want##*:}
    id=$(awk -F'\t' -v p="$path" '$1 == "f" && $2 == 1 && $5 == p { print $4; exit }' "$out/list.txt")
    [ -n "$id" ] || { fail "$img: deleted $path not found"; continue; }
    cmp -s "$out/x/$id" "$out/$ref" || fail "$img: bytes of deleted $path differ"
  done
  grep -qP '^d\t1\t0\t\d+\tOld Folder$' "$out/list.txt" || fail "$img: deleted folder Old Folder not found"
  # The root file without attribute bits is a file.
  grep -qP '^f\t0\t18\t\d+\tNOATTR.TXT$' "$out/list.txt" || fail "$img: NOATTR.TXT missing"
done

# A volume whose sectors are not 512 bytes is refused with a clear message.
cp "$m/fat-scan16.img" "$work/4k.img"
printf '\x00\x10' | dd of="$work/4k.img" bs=1 seek=11 conv=notrunc status=none
if "$BKPROBE" scan quick "$work/4k.img" > "$work/out" 2> "$work/err"; then fail "4096-byte sectors: success"; fi
grep -q '4096-byte sectors' "$work/err" || fail "4096-byte sectors: message '$(cat "$work/err")'"

# A zeroed boot sector with its backup at sector 6 (FAT32) gives the same listing.
cp "$m/fat-scan32.img" "$work/noboot.img"
dd if=/dev/zero of="$work/noboot.img" bs=512 count=1 conv=notrunc status=none
"$BKPROBE" scan quick "$work/noboot.img" --fs fat > "$work/noboot.txt" 2>/dev/null \
  || "$BKPROBE" scan quick "$work/noboot.img" > "$work/noboot.txt" || fail "backup boot sector: scan failed"
cmp -s "$work/noboot.txt" "$work/fat-scan32/list.txt" || fail "backup boot sector listing differs"
finish
