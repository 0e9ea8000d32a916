#!/usr/bin/env bash
# bkprobe scan deep on NTFS volumes formatted again over earlier file
# systems, and bkprobe scan quick --location on a real ntfs-3g mount,
# compared with Sleuth Kit and with the mounted folder.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
img=$BK_TEST_MEDIA/ntfs-deep-reformat.img
samples=$BK_TEST_MEDIA/carve-samples

# ---- The earlier volume's files by name, under their folders, with their bytes.
"$BKPROBE" scan deep "$img" --extract "$work/x" > "$work/deep.txt" 2> "$work/deep.err" || fail "deep scan failed"
id_of() { awk -F'\t' -v p="$1" '$1 == "f" && $5 == p { print $4; exit }' "$work/deep.txt"; }
for p in Documents/Reports/2024/annual.bin Pictures/Holiday/beach.jpg "Documents/readme with spaces.txt" old-a.jpg old-v.avi; do
  [ -n "$(id_of "$p")" ] || fail "deep scan lists no $p"
done
cmp -s "$work/x/$(id_of old-a.jpg)" "$samples/a.jpg" || fail "old-a.jpg differs from the sample"
cmp -s "$work/x/$(id_of old-v.avi)" "$samples/v.avi" || fail "old-v.avi differs from the sample"

# The new volume's own files agree with Sleuth Kit's listing of it.
fls_list=$(fls "$img")
for name in '$MFT' '$LogFile' '$UpCase'; do
  grep -q "$name" <<< "$fls_list" || fail "fls does not list $name"
  grep -qP "\t\Q$name\E$" "$work/deep.txt" || fail "deep scan lists no $name"
done

# ---- One entry per record: the $MFT mirror's copies of the first records
# are not listed again (a volume made by mkntfs and ntfscp, and the
# reformatted one).
"$BKPROBE" scan deep "$BK_TEST_MEDIA/ntfs-plain.img" > "$work/plain.txt" || fail "deep scan of ntfs-plain failed"
python3 "$here/lib/ntfs_compare.py" once "$BK_TEST_MEDIA/ntfs-plain.img" "$work/plain.txt" ||
  fail "ntfs-plain: deep listing differs from one entry per record"
python3 "$here/lib/ntfs_compare.py" once "$img" "$work/deep.txt" ||
  fail "ntfs-deep-reformat: deep listing differs from one entry per record"

# ---- A deleted file whose name and runs lie in extension records: both
# scans list it where it was (the root), with the bytes tsk_recover writes
# for its record (an orphan to Sleuth Kit, named by the record's number).
# The record that held its last runs was emptied when it was freed, so both
# readers give the file only up to there.
x=$BK_TEST_MEDIA/ntfs-extrec.img
tsk_recover -e "$x" "$work/tsk" > /dev/null || fail "tsk_recover of ntfs-extrec failed"
for scan in quick deep; do
  rc=0
  "$BKPROBE" scan $scan "$x" --extract "$work/xr-$scan" > "$work/xr-$scan.txt" 2> "$work/xr-$scan.err" || rc=$?
  extracted_but "$scan scan of ntfs-extrec" "$rc" "$work/xr-$scan.err" "$work/xr-$scan.txt" del_big.bin
  id=$(awk -F'\t' '$1 == "f" && $2 == 1 && $5 == "del_big.bin" { print $4; exit }' "$work/xr-$scan.txt")
  [ -n "$id" ] || { fail "$scan scan lists no deleted del_big.bin"; continue; }
  # The quick scan's id is the record's number; the deep scan's is its own.
  if [ "$scan" = quick ]; then
    del_ref=$work/tsk/\$OrphanFiles/OrphanFile-$id
    [ -s "$del_ref" ] || fail "tsk_recover wrote no orphan of record $id"
  fi
  cmp -s "$work/xr-$scan/$id" "$del_ref" || fail "$scan scan: del_big.bin differs from tsk_recover's"
  # The file with three names, under each of them.
  for p in links/orig.bin links/second.bin third.bin; do
    grep -qP "^f\t0\t20000\t\d+\t\Q$p\E$" "$work/xr-$scan.txt" || fail "$scan scan lists no $p"
  done
done
rm -rf "$work/tsk" "$work/xr-quick" "$work/xr-deep"

# ---- Carved files by type under "Raw Data"; the JPEG in the last megabyte.
for t in JPEG BMP DOC XLS ZIP WAV AVI PSD; do
  grep -qP "^d\t0\t0\t\d+\tRaw Data/$t$" "$work/deep.txt" || fail "no Raw Data/$t folder"
done
tail_cluster=$(( $(cat "$BK_TEST_MEDIA/ntfs-deep-reformat.tail") / 4096 ))
tail_id=$(awk -F'\t' -v c="$tail_cluster" '$1 == "f" && $5 ~ ("^Raw Data/JPEG/.*-" c*8 "\\.JPEG$|^Raw Data/JPEG/" c "\\.JPEG$") { print $4; exit }' "$work/deep.txt")
[ -n "$tail_id" ] || fail "the JPEG at cluster $tail_cluster is not carved"
[ -z "$tail_id" ] || cmp -s "$work/x/$tail_id" "$samples/a.jpg" || fail "the carved JPEG at the volume's end differs"

# ---- FAT folders under a later NTFS.
"$BKPROBE" scan deep "$BK_TEST_MEDIA/ntfs-deep-overfat.img" --extract "$work/f" > "$work/fat.txt" || fail "deep scan of the FAT-over image failed"
grep -qP "^d\t0\t0\t16777214\tFATFolder\(s\)$" "$work/fat.txt" || fail "no FATFolder(s)"
letter=$(awk -F'\t' '$1 == "f" && $5 ~ /^FATFolder\(s\)\/.*\/LETTERS\/letter-to-bank.txt$/ { print $4; exit }' "$work/fat.txt")
[ -n "$letter" ] || fail "letter-to-bank.txt is not under FATFolder(s)"

# ---- Category scan: photos only.
"$BKPROBE" scan quick "$BK_TEST_MEDIA/ntfs-mixed.img" --categories photo > "$work/photo.txt" || fail "category scan failed"
check_eq "$(awk -F'\t' '$1 == "f" { print $5 }' "$work/photo.txt" | sort | tr '\n' ' ')" \
  "Pictures/Holiday/beach.jpg Pictures/Holiday/sunset.jpg " "files of the photo category"

# ---- Location scan on a real ntfs-3g mount (read-only), when mounting is possible.
mnt=$work/mnt
mkdir -p "$mnt"
cp "$BK_TEST_MEDIA/ntfs-mixed.img" "$work/loc.img"
if [ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] && command -v ntfs-3g >/dev/null &&
   ntfs-3g -o ro "$work/loc.img" "$mnt" 2>/dev/null; then
  trap 'mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"' EXIT
  "$BKPROBE" scan quick "$work/loc.img" --location "$mnt/Documents" > "$work/loc.txt" || fail "location scan failed"
  # Every non-empty file and every folder below the mounted folder, by path.
  expected=$( (cd "$mnt" && find Documents -mindepth 1 \( -type d -o -size +0 \) | sort) | tr '\n' '|')
  got=$(awk -F'\t' '{ print $5 }' "$work/loc.txt" | grep '^Documents/' | sort | tr '\n' '|')
  check_eq "$got" "$expected" "location scan of the mounted Documents folder"
  grep -q "tiny.txt" "$work/loc.txt" && fail "location scan lists a file outside the folder"
  umount "$mnt"
else
  echo "skipping the ntfs-3g mount check: mounting is not possible here"
fi
finish
