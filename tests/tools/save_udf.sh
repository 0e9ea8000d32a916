#!/usr/bin/env bash
# bkprobe save of UDF discs against 7z:
#   - mkudffs volumes of revisions 1.02 to 2.01, and of 512-byte blocks (as
#     UDF is put on disks and sticks), filled by udfclient: the saved tree
#     (folders, files, empty and Latin-1-named ones) equals `7z x -tudf`,
#     byte for byte, with 7z's modification times (to the second); --zip
#     single holds the same files;
#   - the same tree in volumes of 1024- and 4096-byte blocks, which 7z does
#     not open: saved as the 512-byte one (the same files, same bytes);
#   - the genisoimage ISO 9660 / UDF bridge: its ISO 9660, Rock Ridge and
#     UDF views, all of one volume name, are saved each under a root of its
#     own ("UDFGEN", "UDFGEN (Rock Ridge)", "UDFGEN (UDF)"), none renamed;
#     the Rock Ridge and UDF views equal 7z's UDF extraction.
source "$(dirname "$0")/lib/common.sh"
export LC_ALL=C.UTF-8
m=$BK_TEST_MEDIA

# "kind<TAB>path" of everything below a folder, sorted.
tree() { (cd "$1" && find . -mindepth 1 -printf '%y\t%P\n' | sort); }

for img in opt-udf-r0102 opt-udf-r0150 opt-udf-r0200 opt-udf-r0201 opt-udf-b512; do
  out=$work/$img
  mkdir -p "$out/dest"
  "$BKPROBE" save "$m/$img.img" "$out/dest" > "$out/summary.txt" || { fail "$img: save failed: $(cat "$out/summary.txt")"; continue; }
  7z x -tudf -o"$out/7z" "$m/$img.img" > /dev/null 2>&1 || { fail "$img: 7z x failed"; continue; }
  # The volume's folder below the disc's session and track folders.
  vol=$(find "$out/dest/#Root" -mindepth 3 -maxdepth 3 -type d)
  check_eq "$(wc -l <<< "$vol")" 1 "$img: one volume folder"
  diff <(tree "$vol") <(tree "$out/7z") > "$out/diff" || fail "$img: saved tree differs from 7z's: $(head -5 "$out/diff")"
  compared=0
  while IFS= read -r -d '' f; do
    cmp -s "$f" "$vol/${f#"$out/7z/"}" || fail "$img: ${f#"$out/7z/"} differs from 7z's"
    check_eq "$(stat -c %Y "$vol/${f#"$out/7z/"}")" "$(stat -c %Y "$f")" "$img: time of ${f#"$out/7z/"}"
    compared=$((compared + 1))
  done < <(find "$out/7z" -type f -print0)
  check_eq "$compared" 6 "$img: files compared"
done

# Volumes of 1024- and 4096-byte blocks: the tree saved from the 512-byte
# one (equal to 7z's above), file for file.
for img in opt-udf-b1024 opt-udf-b4096; do
  out=$work/$img
  mkdir -p "$out/dest"
  "$BKPROBE" save "$m/$img.img" "$out/dest" > "$out/summary.txt" || { fail "$img: save failed: $(cat "$out/summary.txt")"; continue; }
  check_eq "$(head -1 "$out/summary.txt")" "6 files saved" "$img: summary"
  vol=$(find "$out/dest/#Root" -mindepth 3 -maxdepth 3 -type d)
  diff -r "$vol" "$work/opt-udf-b512/7z" > "$out/diff" || fail "$img: saved tree differs from the 512-byte volume's: $(head -5 "$out/diff")"
done

# One archive of a volume: the same files under the same paths.
out=$work/opt-udf-r0201
mkdir -p "$out/zip" "$out/unzipped"
"$BKPROBE" save "$m/opt-udf-r0201.img" "$out/zip" --zip single > /dev/null || fail "save to one archive failed"
unzip -tq "$out/zip/Recovered Data.zip" > /dev/null || fail "unzip -t of the archive"
(cd "$out/unzipped" && unzip -q "$out/zip/Recovered Data.zip")
sums() { (cd "$1" && find . -type f -printf '%P\0' | sort -z | xargs -0 -r sha256sum); }
diff <(sums "$out/dest/#Root") <(sums "$out/unzipped") > "$out/zdiff" ||
  diff <(sums "$out/dest/#Root") <(sums "$out/unzipped/#Root") > "$out/zdiff" ||
  fail "archive differs from the plain save: $(head -5 "$out/zdiff")"

# The bridge disc: one root folder per view, nothing renamed.
out=$work/bridge
mkdir -p "$out/dest"
"$BKPROBE" save "$m/opt-udf-gen.iso" "$out/dest" > "$out/summary.txt" || fail "bridge: save failed: $(cat "$out/summary.txt")"
7z x -tudf -o"$out/7z" "$m/opt-udf-gen.iso" > /dev/null 2>&1 || fail "bridge: 7z x failed"
track="$out/dest/#Root/Session 1/Track 1"
check_eq "$(ls "$track" | tr '\n' ';')" "UDFGEN;UDFGEN (Rock Ridge);UDFGEN (UDF);" "bridge: root folders"
check_eq "$(find "$out/dest" -name 'Copy*_*' | wc -l)" "0" "bridge: renamed files"
compared=0
while IFS= read -r -d '' f; do
  rel=${f#"$out/7z/"}
  cmp -s "$f" "$track/UDFGEN (UDF)/$rel" || fail "bridge: UDF view's $rel differs from 7z's"
  cmp -s "$f" "$track/UDFGEN (Rock Ridge)/$rel" || fail "bridge: Rock Ridge view's $rel differs from 7z's"
  compared=$((compared + 1))
done < <(find "$out/7z" -type f -print0)
check_eq "$compared" 6 "bridge: files compared"
check_eq "$(find "$out/dest" -type f | wc -l)" "$("$BKPROBE" scan-disc "$m/opt-udf-gen.iso" | awk -F'\t' '$1 == "f"' | wc -l)" \
  "bridge: every listed file saved once"
finish
