#!/usr/bin/env bash
# exFAT volumes whose two boot regions are gone (sectors 0-23 zeroed, or
# sectors 0-15 unreadable) are saved as a save of the intact volume saves
# them: the deep scan works out where the cluster heap begins and how large
# its clusters are from the folders it finds by their contents and the
# entries that name them, so every live file of the manifest is saved at
# its path with its checksum, every deleted contiguous one too, and the
# deleted fragmented file (its chain cleared at its deletion) is saved in
# part and said to be. Volumes: 64 MiB with the FAT at 2048, 200 MiB with
# the FAT at 24, 1 GiB of 128 KiB clusters.
# A volume whose folders cannot tell the layout (all but the root and one
# folder wiped as well) still lists its files, saves none of their bytes
# (they would be another place's) and says that their place on the disk is
# unknown, exit status 1.
# A 256 MiB volume of 32 KiB clusters that keeps, beside two folders and
# eleven small files, a 32 MiB exFAT image of 30 folders: the image's
# layout checks out too, but its heap covers only the file's clusters. The
# volume's 13 files are saved, none of the image's as the volume's; with
# one of the volume's two folders wiped as well its other folder and its
# up-case table still tell its layout, which holds the image's: the 9 files
# left are saved. With both wiped nothing is placed (the image's layout
# would leave the volume's root out): exit status 1.
source "$(dirname "$0")/lib/common.sh"
fixtures=$(dirname "$0")/../media/fixtures
m=$BK_TEST_MEDIA

# check_saved DIR MANIFEST WHAT: the manifest's live and deleted contiguous
# files in DIR/#Root at their paths with their checksums.
check_saved() {
  python3 - "$1" "$2" "$3" <<'PY' || fail "$3: saved files differ from the manifest"
import hashlib, os, sys
root, manifest, what = sys.argv[1], sys.argv[2], sys.argv[3]
bad = 0
for line in open(manifest, encoding='utf-8'):
    state, layout, size, digest, path = line.rstrip('\n').split('\t')
    if state == 'deleted' and layout != 'contig':
        continue
    p = os.path.join(root, '#Root', path)
    got = hashlib.sha256(open(p, 'rb').read()).hexdigest() if os.path.isfile(p) else None
    if got != digest:
        print('%s: %s %s' % (what, path, 'wrong bytes' if got else 'not saved'), file=sys.stderr)
        bad += 1
sys.exit(1 if bad else 0)
PY
}

# save_gone IMAGE SOURCE WHAT: saves SOURCE (IMAGE without its boot regions)
# with --fs exfat into a new folder; sets status.
save_gone() {
  status=0
  rm -rf "$work/save" && mkdir "$work/save"
  "$BKPROBE" save "$2" "$work/save" --fs exfat > "$work/out" 2> "$work/err" || status=$?
}

for img in exfat-64m exfat-200m exfat-1g; do
  cp --sparse=always "$m/$img.img" "$work/gone.img"
  dd if=/dev/zero of="$work/gone.img" bs=512 count=24 conv=notrunc status=none
  save_gone "$img" "$work/gone.img"
  check_eq "$status" 1 "$img, boot regions zeroed: exit status"
  check_eq "$(head -1 "$work/out")" "80 files saved" "$img, boot regions zeroed: files saved"
  check_eq "$(sed -n 2,3p "$work/out" | sed 's/bytes .*/bytes/')" "1 file saved in part:
  #Root/frag-deleted.bin: no data at bytes" "$img, boot regions zeroed: files saved in part"
  check_saved "$work/save" "$fixtures/$img.manifest" "$img, boot regions zeroed"
  rm -f "$work/gone.img"
done

cp --sparse=always "$m/exfat-nested.img" "$work/gone.img"
dd if=/dev/zero of="$work/gone.img" bs=512 count=24 conv=notrunc status=none
save_gone exfat-nested "$work/gone.img"
check_eq "$status" 0 "image inside: exit status"
check_eq "$(head -1 "$work/out")" "13 files saved" "image inside: files saved"
check_saved "$work/save" "$fixtures/exfat-nested.manifest" "image inside"
check_eq "$(find "$work/save/#Root" -name 'inner-*' | head -3)" "" "image inside: the image's files saved as the volume's"
# "Outer Pictures" wiped too: the volume's layout is still told by its
# other folder and its up-case table, with its bitmap, and holds the
# image's: its 9 files left are saved, none of the image's. Both folders
# wiped: nothing is placed, exit status 1.
manifest_without() {
  grep -v -F "	$1/" "$fixtures/exfat-nested.manifest" > "$work/manifest"
}
for wiped in "Outer Pictures" "Outer Pictures|Outer Documents"; do
  cp --sparse=always "$m/exfat-nested.img" "$work/gone.img"
  dd if=/dev/zero of="$work/gone.img" bs=512 count=24 conv=notrunc status=none
  fls -r -p -D "$m/exfat-nested.img" | sed -n 's/^d\/d \([0-9]*\):\t\(.*\)$/\1\t\2/p' |
    while IFS=$'\t' read -r inode path; do
      [[ "|$wiped|" == *"|$path|"* ]] || continue
      istat "$m/exfat-nested.img" "$inode" | awk 'found { for (i = 1; i <= NF; i++) print $i } /^Sectors:/ { found = 1 }'
    done > "$work/sectors"
  [ "$(wc -l < "$work/sectors")" -ge 1 ] || fail "image inside: no folder sectors to wipe"
  python3 - "$work/gone.img" "$work/sectors" <<'PY'
import sys
with open(sys.argv[1], 'r+b') as f:
    for s in open(sys.argv[2]).read().split():
        f.seek(int(s) * 512)
        f.write(bytes(512))
PY
  save_gone exfat-nested "$work/gone.img"
  if [ "$wiped" = "Outer Pictures" ]; then
    check_eq "$status" 0 "image inside, a folder wiped: exit status"
    check_eq "$(head -1 "$work/out")" "9 files saved" "image inside, a folder wiped: files saved"
    manifest_without "Outer Pictures"
    check_saved "$work/save" "$work/manifest" "image inside, a folder wiped"
    check_eq "$(find "$work/save/#Root" -name 'inner-*' | head -3)" "" \
      "image inside, a folder wiped: the image's files saved as the volume's"
  else
    check_eq "$status" 1 "image inside, both folders wiped: exit status"
    grep -q "outer-root-1.bin: its place on the disk is unknown" "$work/out" ||
      fail "image inside, both folders wiped: outer-root-1.bin not said to have no known place: $(head -5 "$work/out")"
    written=$(find "$work/save/#Root" -type f -size +0 ! -path '*/Raw Data/*' | sed "s|$work/save/||" | head -3)
    check_eq "$written" "" "image inside, both folders wiped: files written with bytes of an unknown place"
  fi
  rm -f "$work/gone.img"
done

# A 128 MiB volume of 4 KiB clusters (one folder, three files) that keeps a
# 64 MiB exFAT image of eight folders in its last clusters: both layouts'
# heaps run to the volume's end, but the volume's root and folder lie
# before the image's heap. Whole (deep scan) and without its boot regions
# the volume's files are saved and none of the image's: the image's folders
# are volume.img's bytes, no lost folders of the volume. With its
# allocation bitmap zeroed as well the volume's layout cannot be checked:
# nothing is placed (exit status 1), the image's files are not saved.
cp --sparse=always "$m/exfat-nested-end.img" "$work/end.img"
for how in whole gone; do
  status=0
  rm -rf "$work/save" && mkdir "$work/save"
  if [ "$how" = whole ]; then
    "$BKPROBE" save "$work/end.img" "$work/save" --deep > "$work/out" 2> "$work/err" || status=$?
  else
    dd if=/dev/zero of="$work/end.img" bs=512 count=24 conv=notrunc status=none
    save_gone exfat-nested-end "$work/end.img"
  fi
  check_eq "$status" 0 "image at the end, $how: exit status"
  check_eq "$(head -1 "$work/out")" "5 files saved" "image at the end, $how: files saved"
  check_saved "$work/save" "$fixtures/exfat-nested-end.manifest" "image at the end, $how"
  check_eq "$(find "$work/save" -name 'inner-*' | head -3)" "" "image at the end, $how: the image's files saved as the volume's"
done
fls "$m/exfat-nested-end.img" | sed -n 's/^r\/r \([0-9]*\):\t\$ALLOC_BITMAP$/\1/p' |
  while read -r inode; do
    istat "$m/exfat-nested-end.img" "$inode" | awk 'found { for (i = 1; i <= NF; i++) print $i } /^Sectors:/ { found = 1 }'
  done > "$work/sectors"
[ "$(wc -l < "$work/sectors")" -ge 1 ] || fail "image at the end: no bitmap sectors to zero"
while read -r s; do dd if=/dev/zero of="$work/end.img" bs=512 seek="$s" count=1 conv=notrunc status=none; done < "$work/sectors"
save_gone exfat-nested-end "$work/end.img"
check_eq "$status" 1 "image at the end, bitmap zeroed: exit status"
grep -q "outer-root.bin: its place on the disk is unknown" "$work/out" ||
  fail "image at the end, bitmap zeroed: outer-root.bin not said to have no known place: $(head -5 "$work/out")"
written=$(find "$work/save/#Root" -type f -size +0 ! -path '*/Raw Data/*' | sed "s|$work/save/||" | head -3)
check_eq "$written" "" "image at the end, bitmap zeroed: files written with bytes of an unknown place"
rm -f "$work/end.img"

# The first 16 sectors unreadable: the same, and they are named.
save_gone exfat-64m "$m/exfat-64m.img:bad=0-15"
check_eq "$status" 1 "bad=0-15: exit status"
check_eq "$(head -1 "$work/out")" "80 files saved" "bad=0-15: files saved"
grep -qxF "bkprobe: 16 unreadable sectors: 0-15" "$work/err" || fail "bad=0-15: said '$(cat "$work/err")'"
check_saved "$work/save" "$fixtures/exfat-64m.manifest" "bad=0-15"

# Only the root and Documents left of the folders: one folder and the
# up-case table do not tell the layout.
cp --sparse=always "$m/exfat-64m.img" "$work/few.img"
fls -r -p -D "$m/exfat-64m.img" | sed -n 's/^d\/d \*\? *\([0-9]*\):\t\(.*\)$/\1\t\2/p' |
  while IFS=$'\t' read -r inode path; do
    [ "$path" = Documents ] && continue
    istat "$m/exfat-64m.img" "$inode" | awk 'found { for (i = 1; i <= NF; i++) print $i } /^Sectors:/ { found = 1 }'
  done > "$work/sectors"
[ "$(wc -l < "$work/sectors")" -ge 16 ] || fail "too few folder sectors to wipe: $(wc -l < "$work/sectors")"
python3 - "$work/few.img" "$work/sectors" <<'PY'
import sys
with open(sys.argv[1], 'r+b') as f:
    f.write(bytes(24 * 512))
    for s in open(sys.argv[2]).read().split():
        f.seek(int(s) * 512)
        f.write(bytes(512))
PY
save_gone exfat-64m "$work/few.img"
check_eq "$status" 1 "folders wiped: exit status"
grep -q "^[0-9]* files not saved:$" "$work/out" || fail "folders wiped: no file said not saved: $(head -5 "$work/out")"
grep -q "readme.txt: its place on the disk is unknown" "$work/out" ||
  fail "folders wiped: readme.txt not said to have no known place: $(head -5 "$work/out")"
grep -q "^  #Root/.*: its place on the disk is unknown" "$work/out" || fail "folders wiped: no reason given"
# Nothing but empty files (and carved ones, whose place is their own) written.
written=$(find "$work/save/#Root" -type f -size +0 ! -path '*/Raw Data/*' | sed "s|$work/save/||")
check_eq "$written" "" "folders wiped: files written with bytes of an unknown place"
finish
