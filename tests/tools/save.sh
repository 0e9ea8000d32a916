#!/usr/bin/env bash
# bkprobe save on real volumes, against independent readers:
#   - FAT12/16/32 made by mkfs.fat and mtools: #Root holds every file the
#     scan lists, the live ones equal to `mcopy -s` (empty files aside: the
#     FAT scanner does not list an entry without a first cluster), the
#     deleted ones to `tsk_recover -e`, with their modification times;
#   - the exFAT fixtures: #Root matches their manifests (paths, sha256; the
#     empty files below the root aside, which the quick scan does not list);
#   - zip output, single and per file, of the FAT16 and FAT32 volumes and
#     of the hostile names: `unzip -t` and `7z t` clean (no warning),
#     names with "/" and their non-ASCII letters, a file and a folder of
#     one name kept apart, the same bytes as the plain save;
#   - times under TZ=UTC and TZ=America/New_York, images made in each zone;
#   - hostile names stay inside the destination;
#   - a full and a read-only destination, and unreadable sectors;
#   - --only;
#   - the same save twice into one folder: the second's names counted as
#     renamed, a list of more than 20 written beside the saved data.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fixtures=$BK_TEST_SOURCE_DIR/media/fixtures
m=$BK_TEST_MEDIA

# Files below a folder, as "path<TAB>sha256", sorted.
tree_sums() { (cd "$1" && find . -type f -printf '%P\0' | sort -z | xargs -0 -r sha256sum | awk '{ h = $1; sub(/^[^ ]+  /, ""); print $0 "\t" h }'); }

# zip_ok ARCHIVE WHAT: unzip -t and 7z t find nothing to say.
zip_ok() {
  unzip -tq "$1" > /dev/null || fail "$2: unzip -t"
  local out
  out=$(7z t "$1" 2>&1) || fail "$2: 7z t failed"
  grep -q '^Everything is Ok' <<< "$out" && ! grep -qiE 'warning|error' <<< "$out" ||
    fail "$2: 7z t: $(grep -iE 'warning|error' <<< "$out" | head -3 | tr '\n' ' ')"
}

# zip_compare IMAGE PLAIN WHAT: the single archive and the archives per
# file of IMAGE test clean and extract to the bytes of the plain save PLAIN.
zip_compare() {
  local img=$1 plain=$2 what=$3 z rel
  local d=$work/zip-$what
  mkdir -p "$d/single" "$d/each" "$d/single.x" "$d/each.x"
  "$BKPROBE" save "$img" "$d/single" --zip single > "$d/single.summary" || fail "$what: zip single: save failed"
  zip_ok "$d/single/Recovered Data.zip" "$what: zip single"
  unzip -q "$d/single/Recovered Data.zip" -d "$d/single.x" < /dev/null || fail "$what: zip single: unzip"
  diff <(tree_sums "$d/single.x") <(tree_sums "$plain") > "$d/single.diff" ||
    fail "$what: zip single: bytes differ from the plain save: $(head -4 "$d/single.diff" | tr '\n' ' ')"
  "$BKPROBE" save "$img" "$d/each" --zip each > "$d/each.summary" || fail "$what: zip each: save failed"
  while IFS= read -r -d '' z; do
    rel=${z#"$d/each/#Root/"}
    zip_ok "$z" "$what: zip each: $rel"
    mkdir -p "$d/each.x/$(dirname "$rel")"
    unzip -q "$z" -d "$d/each.x/$(dirname "$rel")" < /dev/null || fail "$what: zip each: unzip $rel"
  done < <(find "$d/each/#Root" -name '*.zip' -print0)
  diff <(tree_sums "$d/each.x") <(tree_sums "$plain") > "$d/each.diff" ||
    fail "$what: zip each: bytes differ from the plain save: $(head -4 "$d/each.diff" | tr '\n' ' ')"
}

# ---- FAT volumes against mtools and the Sleuth Kit
for img in save-fat12 save-fat16 save-fat32; do
  out=$work/$img
  mkdir -p "$out/dest" "$out/ref"
  "$BKPROBE" scan quick "$m/$img.img" > "$out/list.txt" || { fail "$img: scan failed"; continue; }
  "$BKPROBE" save "$m/$img.img" "$out/dest" > "$out/summary.txt" || fail "$img: save failed: $(cat "$out/summary.txt")"
  root=$out/dest/#Root
  # Every file of the listing is there, and nothing else.
  awk -F'\t' '$1 == "f" { print $5 }' "$out/list.txt" | sort > "$out/listed.txt"
  (cd "$root" && find . -type f -printf '%P\n' | sort) > "$out/saved.txt"
  diff "$out/listed.txt" "$out/saved.txt" > "$out/diff.txt" || fail "$img: saved files differ from the listing: $(head -5 "$out/diff.txt")"
  check_eq "$(awk -F'\t' '$1 == "d"' "$out/list.txt" | wc -l)" "$(find "$root" -mindepth 1 -type d | wc -l)" "$img: folders"
  # Live files: the bytes mtools copies out.
  mcopy -s -n -m -i "$m/$img.img" "::/*" "$out/ref/"
  while IFS= read -r -d '' f; do
    rel=${f#"$out/ref/"}
    cmp -s "$f" "$root/$rel" || fail "$img: $rel differs from mcopy"
    # FAT keeps times in steps of 2 seconds.
    a=$(stat -c %Y "$f") b=$(stat -c %Y "$root/$rel")
    [ $((a - b)) -le 2 ] && [ $((b - a)) -le 2 ] || fail "$img: time of $rel is $b, mtools says $a"
  done < <(find "$out/ref" -type f -size +0 -print0)
  # Deleted files: what the Sleuth Kit recovers of the same entries.
  tsk_recover -e "$m/$img.img" "$out/tsk" > /dev/null 2>&1 || fail "$img: tsk_recover failed"
  compared=0
  while IFS=$'\t' read -r kind deleted size id path; do
    [ "$kind" = f ] && [ "$deleted" = 1 ] && [ -f "$out/tsk/$path" ] || continue
    cmp -s "$out/tsk/$path" "$root/$path" || fail "$img: deleted $path differs from tsk_recover"
    compared=$((compared + 1))
  done < "$out/list.txt"
  [ "$compared" -ge 2 ] || fail "$img: only $compared deleted files compared with tsk_recover"
  for f in "removed root file.bin" "Documents/removed report.bin"; do
    cmp -s "$root/$f" "$m/$img.img.d/.deleted/$(basename "$f")" || fail "$img: deleted $f differs from the original"
  done
done

# ---- exFAT fixtures against their manifests
for img in exfat-8m exfat-64m exfat-200m exfat-1g; do
  out=$work/$img
  mkdir -p "$out"
  status=0
  "$BKPROBE" save "$m/$img.img" "$out" > "$out.summary" || status=$?
  # The deleted fragmented file's chain was cleared at its deletion: it is
  # saved as far as its first cluster, in part, and the save says so.
  check_eq "$status" 1 "$img: exit status"
  grep -q "^  #Root/frag-deleted.bin: no data at bytes " "$out.summary" ||
    fail "$img: frag-deleted.bin not listed as without data: $(cat "$out.summary")"
  tree_sums "$out/#Root" > "$out.sums"
  while IFS=$'\t' read -r state layout size sum path; do
    [ "$layout" = contig ] || [ "$state" = live ] || continue
    # The quick scan lists the empty files of the root only.
    [ "$size" = 0 ] && [[ "$path" == */* ]] && continue
    grep -qF -- "$path"$'\t'"$sum" "$out.sums" ||
      grep -qF -- "$(dirname "$path")/Copy1_$(basename "$path")"$'\t'"$sum" "$out.sums" ||
      grep -qF -- "Copy1_$path"$'\t'"$sum" "$out.sums" ||
      fail "$img: $state $path missing or different"
  done < "$fixtures/$img.manifest"
done

# ---- Zip output
img=$m/save-fat16.img
archive="$work/zip-fat16/single/Recovered Data.zip"
zip_compare "$img" "$work/save-fat16/dest/#Root" fat16
zip_compare "$m/save-fat32.img" "$work/save-fat32/dest/#Root" fat32
unzip -Z1 "$archive" > "$work/zs.names"
grep -qx 'Photos/Été/plage à Nice.jpg' "$work/zs.names" || fail "zip single: names: $(head -3 "$work/zs.names")"
grep -q '\\' "$work/zs.names" && fail "zip single: a backslash in a name"
grep -qx 'Documents/Reports 2024/' "$work/zs.names" || fail "zip single: no folder entry"
check_eq "$(sort "$work/zs.names" | uniq -d | wc -l)" 0 "zip single: repeated names"

# ---- Times, in two zones; each image made in its zone
for tz in UTC America/New_York; do
  d=$work/times-${tz//\//-}
  mkdir -p "$d/src" "$d/dest"
  export TZ=$tz
  printf a > "$d/src/winter.txt"; touch -d '2020-01-15 08:30:10' "$d/src/winter.txt"
  printf b > "$d/src/summer.txt"; touch -d '2020-07-04 23:59:58' "$d/src/summer.txt"
  printf c > "$d/src/change.txt"; touch -d '2021-11-07 03:30:00' "$d/src/change.txt"
  mk_fat "$d/t.img" 8 12 TIMES
  for f in winter summer change; do mcopy -m -i "$d/t.img" "$d/src/$f.txt" "::$f.txt"; done
  "$BKPROBE" save "$d/t.img" "$d/dest" > /dev/null || fail "$tz: save failed"
  for f in winter summer change; do
    a=$(stat -c %Y "$d/src/$f.txt") b=$(stat -c %Y "$d/dest/#Root/$f.txt")
    [ $((a - b)) -le 2 ] && [ $((b - a)) -le 2 ] || fail "$tz: $f.txt saved with time $b, made with $a"
  done
  unset TZ
done

# ---- Hostile names stay inside the destination
h=$work/hostile
mkdir -p "$h/dest"
printf 'marker\n' > "$h/marker"
"$BKPROBE" save "$m/save-hostile.img" "$h/dest" > "$h.summary" || fail "hostile: save failed: $(cat "$h.summary")"
check_eq "$(find "$h" -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')" "$h/dest $h/marker " "hostile: what lies beside the destination"
check_eq "$(cat "$h/marker")" "marker" "hostile: marker"
check_eq "$(find "$h/dest" -type f | wc -l)" \
  "$("$BKPROBE" scan quick "$m/save-hostile.img" | awk -F'\t' '$1 == "f"' | wc -l)" "hostile: files saved"
for f in "_../inside dotdot.txt" "_./inside dot.txt" "a_b/deep.txt" "slash_name.txt" "__._etc_passwd" "ctl_name.txt"; do
  [ -f "$h/dest/#Root/$f" ] || fail "hostile: $f missing"
done
while IFS= read -r -d '' f; do
  [ "$(basename "$f" | wc -c)" -le 256 ] || fail "hostile: a name longer than 255 bytes"
done < <(find "$h/dest" -print0)
# A file and a folder of one name: the folder takes the copy name.
check_eq "$(cat "$h/dest/#Root/same name")" "one" "hostile: the file beside the folder of its name"
[ -f "$h/dest/#Root/Copy1_same name/inside.txt" ] || fail "hostile: the folder of the file's name"
grep -qx '  #Root/Copy1_same name/: named "same name" on the medium' "$h.summary" ||
  fail "hostile: the renamed folder is not listed: $(cat "$h.summary")"
grep -qE '^[0-9]+ files saved \([0-9]+ under another name\)$' "$h.summary" || fail "hostile: renames not counted"
# The archives of the hostile names extract to the plain save.
zip_compare "$m/save-hostile.img" "$h/dest/#Root" hostile

# ---- A full and a read-only destination (needs a mount; 100 KiB, less than
# the volume's largest file)
if mkdir -p "$work/full" && mount -t tmpfs -o size=100k tmpfs "$work/full" 2>/dev/null; then
  "$BKPROBE" save "$m/save-fat16.img" "$work/full" > "$work/full.summary" 2> "$work/full.err" &&
    fail "full destination: exit 0"
  grep -q 'not saved' "$work/full.summary" || fail "full destination: no file named: $(cat "$work/full.summary")"
  grep -q 'No space left' "$work/full.summary" || fail "full destination: no reason given"
  umount "$work/full"
  mount -t tmpfs -o size=1m,ro tmpfs "$work/full"
  "$BKPROBE" save "$m/save-fat16.img" "$work/full" > "$work/ro.summary" 2>&1 && fail "read-only destination: exit 0"
  grep -q 'Read-only' "$work/ro.summary" || fail "read-only destination: $(cat "$work/ro.summary")"
  umount "$work/full"
else
  echo "skipped: no tmpfs can be mounted here"
fi

# ---- Unreadable sectors (the device map's bad-sector list)
cp "$m/save-fat16.img" "$work/bad.img"
src=$m/save-fat16.img.d/Documents/Reports\ 2024/annual\ summary\ of\ the\ year.bin
offset=$(python3 -c "import sys; print(open(sys.argv[1],'rb').read().find(open(sys.argv[2],'rb').read(4096)))" "$work/bad.img" "$src")
[ "$offset" -gt 0 ] || fail "unreadable sectors: the file is not in the image"
bad=$((offset / 512 + 10))
mkdir -p "$work/bad"
BK_DEVICE_MAP="disk0=$work/bad.img:bad=$bad-$((bad + 1))" "$BKPROBE" save 0 "$work/bad" > "$work/bad.summary" &&
  fail "unreadable sectors: exit 0"
grep -q 'saved in part' "$work/bad.summary" || fail "unreadable sectors: not listed as partial: $(cat "$work/bad.summary")"
grep -q 'annual summary of the year.bin: unreadable at bytes 5120-6143' "$work/bad.summary" ||
  fail "unreadable sectors: $(cat "$work/bad.summary")"
saved=$work/bad/#Root/Documents/Reports\ 2024/annual\ summary\ of\ the\ year.bin
python3 - "$src" "$saved" <<'PY' || fail "unreadable sectors: the saved bytes"
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
assert len(a) == len(b), (len(a), len(b))
assert b[5120:6144] == bytes(1024)
assert a[:5120] == b[:5120] and a[6144:] == b[6144:]
PY

# ---- --only: just the items named, what lies below a folder included
mkdir -p "$work/only"
"$BKPROBE" save "$m/save-fat16.img" "$work/only" --only "Documents/Reports 2024" --only "exactly one cluster.bin" \
  > "$work/only.summary" || fail "--only: save failed"
check_eq "$(cd "$work/only/#Root" && find . -type f -printf '%P\n' | sort | tr '\n' '|')" \
  "Documents/Reports 2024/Quarter One/january.bin|Documents/Reports 2024/annual summary of the year.bin|exactly one cluster.bin|" \
  "--only: files saved"

# ---- As a new user would: the same save twice into one folder
mkdir -p "$work/twice"
"$BKPROBE" save "$m/save-fat12.img" "$work/twice" > /dev/null || fail "twice: first save failed"
tree_sums "$work/twice/#Root" > "$work/twice.first"
"$BKPROBE" save "$m/save-fat12.img" "$work/twice" > "$work/twice.summary" || fail "twice: second save failed"
first=$(wc -l < "$work/twice.first")
check_eq "$(find "$work/twice/#Root" -type f | wc -l)" "$((first * 2))" "twice: files after the second save"
check_eq "$(find "$work/twice/#Root" -type f -name 'Copy1_*' | wc -l)" "$first" "twice: Copy1_ files"
diff <(tree_sums "$work/twice/#Root" | grep -v -E '(^|/)Copy1_') "$work/twice.first" > /dev/null ||
  fail "twice: the first save's files changed"
check_eq "$(head -1 "$work/twice.summary")" "$first files saved ($first under another name)" "twice: the summary"
# More than 20 to list: the summary names 20 and the file beside the saved
# data that holds them all.
mk_fat "$work/thirty.img" 16 16 THIRTY
for i in $(seq -w 1 30); do printf 'file %s\n' "$i" > "$work/f$i.txt"; done
MTOOLS_SKIP_CHECK=1 mcopy -i "$work/thirty.img" "$work"/f*.txt ::
mkdir -p "$work/thirty"
"$BKPROBE" save "$work/thirty.img" "$work/thirty" > /dev/null || fail "thirty: first save failed"
"$BKPROBE" save "$work/thirty.img" "$work/thirty" > "$work/thirty.summary" || fail "thirty: second save failed"
check_eq "$(head -1 "$work/thirty.summary")" "30 files saved (30 under another name)" "thirty: the summary"
check_eq "$(grep -c '^  #Root/Copy1_f[0-9]*\.txt: named "f[0-9]*\.txt" on the medium$' "$work/thirty.summary")" 20 \
  "thirty: files named in the summary"
grep -qx "10 more not shown here; the whole list is in $work/thirty/Saving report.txt" "$work/thirty.summary" ||
  fail "thirty: the report is not named: $(tail -2 "$work/thirty.summary")"
check_eq "$(grep -c '^  #Root/Copy1_f[0-9]*\.txt: named' "$work/thirty/Saving report.txt" 2> /dev/null)" 30 \
  "thirty: files named in the report"
finish
