#!/usr/bin/env bash
# bkprobe scan quick --location on FAT12/16/32 volumes lists the chosen
# folder's subtree only: the folder's ancestors as a chain of folders, then
# everything below the folder (as `mcopy -s` of that folder shows it), and
# nothing from elsewhere on the volume.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1
m=$BK_TEST_MEDIA

for img in fat-scan12 fat-scan16 fat-scan32; do
  out=$work/$img
  mkdir -p "$out/ref"
  # The path as it would be on the mounted volume: the mount point is
  # followed by the folder's path inside the volume.
  "$BKPROBE" scan quick "$m/$img.img" --location "/media/stick/Documents and Settings/Nested Folder" \
    --extract "$out/x" > "$out/list.txt" || { fail "$img: location scan failed"; continue; }
  mcopy -s -n -i "$m/$img.img" "::/Documents and Settings/Nested Folder" "$out/ref/" 2>/dev/null
  # The two folders on the way, then the subtree (live entries).
  awk -F'\t' '$2 == 0 { print $1 "\t" $5 }' "$out/list.txt" | sort > "$out/ours.txt"
  { printf 'd\tDocuments and Settings\n'
    (cd "$out/ref" && find . -mindepth 1 \( -type d -printf 'd\tDocuments and Settings/%P\n' \) \
       -o \( -type f -printf 'f\tDocuments and Settings/%P\n' \)); } | sort > "$out/theirs.txt"
  diff "$out/ours.txt" "$out/theirs.txt" > "$out/diff.txt" || fail "$img: location listing differs: $(head -6 "$out/diff.txt")"
  grep -q 'Nested Folder/Third Level/deep.bin' "$out/ours.txt" || fail "$img: nested file missing"
  grep -qE 'readme.txt|Trash|A rather long' "$out/list.txt" && fail "$img: entries outside the folder listed"
  while IFS=$'\t' read -r kind deleted size id path; do
    [ "$kind" = f ] || continue
    cmp -s "$out/x/$id" "$out/ref/${path#Documents and Settings/}" || fail "$img: bytes of $path differ"
  done < "$out/list.txt"
done

# A folder that is not on the volume: the quick scan falls back to the whole volume.
"$BKPROBE" scan quick "$m/fat-scan16.img" --location "/media/stick/No Such Folder" > "$work/none.txt" \
  || fail "unknown location: scan failed"
grep -q $'\treadme.txt$' "$work/none.txt" || fail "unknown location: the volume was not scanned"
finish
