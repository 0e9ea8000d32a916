#!/usr/bin/env bash
# bkprobe scan on exFAT volumes agrees with independent readers:
#   - the quick scan's live files and folders are those of the Sleuth Kit's
#     `fls -r -p` (empty files below the root aside: the quick scan lists
#     empty files of the root only), its deleted ones those of `fls -d`;
#   - every live file it extracts equals `icat` of the same entry, every
#     deleted contiguous file the checksum in the image's manifest;
#   - with the primary boot sector zeroed the backup gives the same listing,
#     and the same volume inside an MBR disk too;
#   - the deep scan carves the deleted pictures exactly as PhotoRec does, and
#     leaves nothing in the temporary folder when it ends;
#   - on a volume formatted without a label (its root's label entry not in
#     use), whose folders are stored without FAT chains, the deep scan lists
#     every folder at its name and every file at its path, bytes equal to
#     the manifest.
source "$(dirname "$0")/lib/common.sh"
compare=$(dirname "$0")/lib/exfat_compare.py
fixtures=$(dirname "$0")/../media/fixtures
m=$BK_TEST_MEDIA

for img in exfat-8m exfat-64m exfat-200m exfat-1g; do
  # The deleted fragmented file, whose chain was cleared at its deletion,
  # comes out in part, and is said to (exit status 1).
  rc=0
  "$BKPROBE" scan quick "$m/$img.img" --extract "$work/$img.x" > "$work/$img.txt" 2> "$work/$img.err" || rc=$?
  extracted_but "$img: scan" "$rc" "$work/$img.err" "$work/$img.txt" frag-deleted.bin
  python3 "$compare" live "$m/$img.img" "$work/$img.txt" || fail "$img: live entries differ from fls"
  python3 "$compare" deleted "$m/$img.img" "$work/$img.txt" || fail "$img: deleted entries missing"
  python3 "$compare" extract "$m/$img.img" "$work/$img.txt" "$work/$img.x" "$fixtures/$img.manifest" ||
    fail "$img: extracted bytes differ"
  # What fls cannot tell: the deleted folder's files are deleted, in it.
  grep -qP '^f\t1\t30000\t\d+\tOld Folder/old-a.bin$' "$work/$img.txt" || fail "$img: Old Folder/old-a.bin"
  grep -qP '^d\t1\t\d+\t\d+\tOld Folder/Inner$' "$work/$img.txt" || fail "$img: Old Folder/Inner"
done

# The backup boot sector, and the volume inside a disk.
"$BKPROBE" scan quick "$m/exfat-noboot.img" --fs exfat > "$work/noboot.txt" || fail "backup boot sector: scan failed"
cmp -s "$work/noboot.txt" "$work/exfat-64m.txt" || fail "backup boot sector listing differs"
# The same volume told by its backup boot region alone (no --fs): scanned
# and saved whole, but for the deleted fragmented file, whose chain was
# cleared at its deletion: saved in part and said to be (exit status 1).
"$BKPROBE" scan quick "$m/exfat-noboot.img" > "$work/noboot2.txt" || fail "backup boot region: scan failed"
cmp -s "$work/noboot2.txt" "$work/exfat-64m.txt" || fail "backup boot region listing differs"
mkdir -p "$work/noboot-save"
status=0
"$BKPROBE" save "$m/exfat-noboot.img" "$work/noboot-save" > "$work/noboot-save.txt" || status=$?
check_eq "$status" 1 "backup boot region: save exit status"
check_eq "$(head -1 "$work/noboot-save.txt")" "$(($(grep -c '^f' "$work/exfat-64m.txt") - 1)) files saved" "backup boot region: files saved"
grep -q "^  #Root/frag-deleted.bin: no data at bytes " "$work/noboot-save.txt" ||
  fail "backup boot region: frag-deleted.bin not listed as saved in part: $(cat "$work/noboot-save.txt")"
"$BKPROBE" scan quick "$m/exfat-mbr.img" --offset 2048 > "$work/mbr.txt" || fail "MBR: scan failed"
cmp -s "$work/mbr.txt" "$work/exfat-8m.txt" || fail "MBR partition listing differs"

# Deep scan: carved pictures equal PhotoRec's (JPEG and PNG, free space).
mkdir -p "$work/tmp"
rc=0
TMPDIR=$work/tmp "$BKPROBE" scan deep "$m/exfat-8m.img" --extract "$work/deep.x" > "$work/deep.txt" 2> "$work/deep.err" ||
  rc=$?
extracted_but "deep scan" "$rc" "$work/deep.err" "$work/deep.txt" frag-deleted.bin
check_eq "$(find "$work/tmp" -mindepth 1 | wc -l)" 0 "temporary files left after the deep scan"
grep -qP '^d\t0\t0\t\d+\tRaw Data$' "$work/deep.txt" || fail "no Raw Data folder"
grep -qP '^f\t1\t200000\t\d+\tdeleted-contig.bin$' "$work/deep.txt" || fail "deep scan: deleted-contig.bin"
grep -qP '^f\t1\t15\t\d+\tOld Folder/Inner/old-inner.txt$' "$work/deep.txt" || fail "deep scan: deleted folder's file"
mkdir -p "$work/rec"
(cd "$work/rec" && photorec /log /d "$work/rec/out" /cmd "$m/exfat-8m.img" \
  partition_none,fileopt,everything,disable,jpg,enable,png,enable,options,paranoid,freespace,search >/dev/null 2>&1) ||
  fail "photorec failed"
theirs=$(find "$work/rec" -type f \( -name '*.jpg' -o -name '*.png' \) -exec sha256sum {} + | cut -d' ' -f1 | sort)
ours=$(grep -P '^f\t0\t\d+\t\d+\tRaw Data/(JPEG|PNG)/' "$work/deep.txt" | cut -f4 |
  while read -r id; do sha256sum "$work/deep.x/$id" | cut -d' ' -f1; done | sort)
[ -n "$theirs" ] || fail "photorec carved nothing"
check_eq "$ours" "$theirs" "carved pictures (sha256) against photorec"
echo "carved: $(printf '%s\n' "$ours" | grep -c .) pictures, photorec: $(printf '%s\n' "$theirs" | grep -c .)"
# No label: the root's first entry is the unused label entry (0x03).
"$BKPROBE" scan quick "$m/exfat-unlabelled.img" > "$work/unlabelled.txt" || fail "unlabelled: quick scan failed"
cmp -s "$work/unlabelled.txt" "$work/exfat-8m.txt" || fail "unlabelled: quick listing differs"
rc=0
"$BKPROBE" scan deep "$m/exfat-unlabelled.img" --extract "$work/unlabelled.x" > "$work/unlabelled-deep.txt" \
  2> "$work/unlabelled-deep.err" || rc=$?
extracted_but "unlabelled: deep scan" "$rc" "$work/unlabelled-deep.err" "$work/unlabelled-deep.txt" frag-deleted.bin
python3 "$compare" tree "$m/exfat-unlabelled.img" "$work/unlabelled-deep.txt" "$work/unlabelled.x" \
  "$fixtures/exfat-8m.manifest" || fail "unlabelled: deep scan lost folder names or file paths"
finish
