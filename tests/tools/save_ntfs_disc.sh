#!/usr/bin/env bash
# bkprobe save from NTFS volumes and disc images, against independent readers:
#   - the mixed NTFS fixture (resident, sparse, compressed, fragmented,
#     attribute-listed, deleted files): every saved file equals `icat` of its
#     record, in the plain save and in both zip modes; modification times as
#     `istat` states them, under TZ=UTC and TZ=America/New_York;
#   - a compressed file with one unreadable compression unit: listed as
#     partial, zeros in that unit, every other byte as `icat` reads it;
#   - the 5 GiB sparse file: saved with its holes, memory bounded;
#   - ISO 9660 with Rock Ridge and Joliet (.iso, Mode 1 and Mode 2 .bin):
#     each name space is saved under a root folder of its own, nothing
#     renamed: the ISO 9660 tree equals `isoinfo -x`, the Rock Ridge tree
#     `osirrox -extract`, the Joliet tree `7z x`; an HFS volume (hformat,
#     hcopy) equals `hcopy -r`;
#   - a mixed .bin/.cue disc: the audio tracks' WAVE files equal `bchunk -w`,
#     in the plain save and in the single archive.
source "$(dirname "$0")/lib/common.sh"
export LC_ALL=C.UTF-8
m=$BK_TEST_MEDIA

# Files below a folder, as "path<TAB>sha256", sorted.
tree_sums() { (cd "$1" && find . -type f -printf '%P\0' | sort -z | xargs -0 -r sha256sum | awk '{ h = $1; sub(/^[^ ]+  /, ""); print $0 "\t" h }'); }

# ---- NTFS: every saved file against icat
img=$m/ntfs-mixed.img
n=$work/ntfs
mkdir -p "$n/plain" "$n/single" "$n/each"
"$BKPROBE" scan quick "$img" > "$n/list.txt" || fail "ntfs: scan failed"
"$BKPROBE" save "$img" "$n/plain" > "$n/summary.txt" || fail "ntfs: save failed: $(cat "$n/summary.txt")"
root=$n/plain/#Root
compared=0 deleted=0
# Paths listed once (a name listed twice gets a "Copy1_" twin).
while IFS=$'\t' read -r kind del size id path; do
  [ "$kind" = f ] || continue
  # The volume's own metadata files: icat reads other streams of them.
  case $path in '$'*) continue ;; esac
  [ "$(awk -F'\t' -v p="$path" '$1 == "f" && $5 == p' "$n/list.txt" | wc -l)" = 1 ] || continue
  [ -f "$root/$path" ] || { fail "ntfs: $path not saved"; continue; }
  icat "$img" "$id" | cmp -s - "$root/$path" || fail "ntfs: $path differs from icat $id"
  compared=$((compared + 1))
  [ "$del" = 1 ] && deleted=$((deleted + 1))
done < "$n/list.txt"
[ "$compared" -ge 100 ] || fail "ntfs: only $compared files compared"
[ "$deleted" -ge 1 ] || fail "ntfs: no deleted file compared"
for p in tiny.txt Compressed/text-200k.txt Compressed/mixed-zeros.bin Sparse/holes.bin Fragmented/many-runs.bin \
         Trash/data.bin Documents/empty.txt; do
  [ -f "$root/$p" ] || fail "ntfs: $p missing"
done
check_eq "$(stat -c %s "$root/Documents/empty.txt")" 0 "ntfs: empty file size"

# Both zip modes hold the same bytes.
"$BKPROBE" save "$img" "$n/single" --zip single > /dev/null || fail "ntfs: zip single failed"
unzip -tq "$n/single/Recovered Data.zip" > /dev/null || fail "ntfs: unzip -t of the single archive"
mkdir -p "$n/single.x" && unzip -q "$n/single/Recovered Data.zip" -d "$n/single.x"
diff <(tree_sums "$n/single.x") <(tree_sums "$root") > "$n/single.diff" || fail "ntfs: single archive differs: $(head -3 "$n/single.diff")"
"$BKPROBE" save "$img" "$n/each" --zip each > /dev/null || fail "ntfs: zip each failed"
while IFS= read -r -d '' z; do
  rel=${z#"$n/each/#Root/"}
  mkdir -p "$n/each.x/$(dirname "$rel")"
  unzip -q "$z" -d "$n/each.x/$(dirname "$rel")"
done < <(find "$n/each/#Root" -name '*.zip' -print0)
diff <(tree_sums "$n/each.x") <(tree_sums "$root") > "$n/each.diff" || fail "ntfs: per-file archives differ: $(head -3 "$n/each.diff")"

# Times: istat's modification time, whatever the zone.
id_of() { awk -F'\t' -v p="$1" '$1 == "f" && $5 == p {print $4}' "$n/list.txt"; }
for tz in UTC America/New_York; do
  d=$n/tz-${tz//\//-}
  mkdir -p "$d"
  TZ=$tz "$BKPROBE" save "$img" "$d" --only tiny.txt --only Compressed/text-200k.txt > /dev/null || fail "ntfs $tz: save"
  for p in tiny.txt Compressed/text-200k.txt; do
    want=$(istat -z UTC "$img" "$(id_of "$p")" | awk '/^\$STANDARD_INFORMATION/ {s = 1} s && !done && /^File Modified:/ {sub(/^File Modified:[ \t]*/, ""); sub(/ \(UTC\)$/, ""); print; done = 1}')
    want=$(date -u -d "${want%.*}" +%s)
    check_eq "$(stat -c %Y "$d/#Root/$p")" "$want" "ntfs $tz: time of $p"
  done
done

# A compressed file with its first compression unit unreadable.
id=$(id_of Compressed/text-200k.txt)
cluster_bytes=$(fsstat "$img" | awk '/^Cluster Size:/ {print $3}')
first=$(istat "$img" "$id" | awk '/^Type: \$DATA/ {s = 1; next} s && !done && /^[0-9 ]+$/ {for (i = 1; i <= NF && !done; i++) if ($i != 0) {print $i; done = 1}}')
[ -n "$first" ] || fail "ntfs: no cluster of the compressed file"
bad=$((first * cluster_bytes / 512 + 1))
mkdir -p "$n/bad"
BK_DEVICE_MAP="disk0=$img:bad=$bad-$bad" "$BKPROBE" save 0 "$n/bad" --only Compressed/text-200k.txt > "$n/bad.txt" &&
  fail "ntfs unreadable unit: exit 0"
grep -q 'saved in part' "$n/bad.txt" || fail "ntfs unreadable unit: not partial: $(cat "$n/bad.txt")"
python3 - "$n/bad/#Root/Compressed/text-200k.txt" "$root/Compressed/text-200k.txt" "$((16 * cluster_bytes))" <<'PY' || fail "ntfs unreadable unit: bytes"
import sys
got, want, unit = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), int(sys.argv[3])
assert len(got) == len(want), (len(got), len(want))
assert got[:unit] == bytes(min(unit, len(got))), 'the unreadable unit is not zeros'
assert got[unit:] == want[unit:], 'bytes after the unreadable unit differ'
PY

# The 5 GiB sparse file: holes kept, memory bounded.
mkdir -p "$n/sparse"
python3 - "$BKPROBE" "$m/ntfs-sparse5g.img" "$n/sparse" <<'PY' || fail "ntfs sparse save"
import os, resource, subprocess, sys
bkprobe, image, out = sys.argv[1:]
subprocess.run([bkprobe, 'save', image, out], stdout=subprocess.DEVNULL, check=True)
assert resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss < 200 * 1024, 'memory'
path = os.path.join(out, '#Root', 'huge-sparse.bin')
assert os.path.getsize(path) == 5 * 1024 ** 3
assert os.stat(path).st_blocks * 512 < 64 * 1024 ** 2, 'holes not kept'
PY

# ---- ISO 9660, Rock Ridge and Joliet, as .iso and raw .bin: the three
# name spaces of one volume name are saved apart, none merged into another.
iso=$m/opt-joliet-boot.iso
d=$work/disc
mkdir -p "$d/rr" "$d/7z" "$d/iso"
osirrox -indev "$iso" -extract / "$d/rr" > /dev/null 2>&1 || fail "osirrox failed"
chmod -R u+w "$d/rr"
7z x -o"$d/7z" "$iso" > /dev/null || fail "7z failed"
rm -rf "$d/7z/[BOOT]"  # 7z's own folder of the El Torito image
# The ISO 9660 names (a file's carries its version) and bytes, by isoinfo.
while IFS= read -r p; do
  rel=${p#/}; rel=${rel%;1}
  mkdir -p "$d/iso/$(dirname "$rel")"
  isoinfo -i "$iso" -x "$p" > "$d/iso/$rel" || fail "isoinfo -x $p"
done < <(isoinfo -f -i "$iso" | grep ';1$')
for src in opt-joliet-boot.iso opt-mode1.bin opt-mode2.bin; do
  out=$d/${src%.*}
  mkdir -p "$out"
  "$BKPROBE" save "$m/$src" "$out" > "$out.txt" || fail "$src: save failed: $(cat "$out.txt")"
  track="$out/#Root/Session 1/Track 1"
  check_eq "$(ls "$track" | tr '\n' ';')" "Bootable Disc;JOLIETVOL;JOLIETVOL (Joliet);JOLIETVOL (Rock Ridge);" "$src: root folders"
  check_eq "$(find "$out" -name 'Copy*_*' | wc -l)" "0" "$src: renamed files"
  for space in "JOLIETVOL:$d/iso" "JOLIETVOL (Rock Ridge):$d/rr" "JOLIETVOL (Joliet):$d/7z"; do
    diff -r "$track/${space%%:*}" "${space#*:}" > "$out.diff" || fail "$src: ${space%%:*} differs: $(head -3 "$out.diff")"
  done
  check_eq "$(find "$out/#Root" -type f | wc -l)" "$("$BKPROBE" scan-disc "$m/$src" | awk -F'\t' '$1 == "f"' | wc -l)" "$src: files saved"
done

# ---- HFS (hformat + hcopy): every saved file as hcopy -r copies it
h=$work/hfs
mkdir -p "$h/dest" "$h/home"
"$BKPROBE" scan-disc "$m/opt-hfs-vol.img" > "$h/list.txt" || fail "hfs: scan failed"
"$BKPROBE" save "$m/opt-hfs-vol.img" "$h/dest" > "$h/summary.txt" || fail "hfs: save failed: $(cat "$h/summary.txt")"
HOME=$h/home hmount "$m/opt-hfs-vol.raw" > /dev/null || fail "hmount"
compared=0
while IFS=$'\t' read -r kind del size id path; do
  [ "$kind" = f ] || continue
  rel=${path#*HFS Test/}
  HOME=$h/home hcopy -r ":${rel//\//:}" "$h/ref" || { fail "hcopy $rel"; continue; }
  cmp -s "$h/ref" "$h/dest/#Root/$path" || fail "hfs: $rel differs from hcopy"
  compared=$((compared + 1))
done < "$h/list.txt"
HOME=$h/home humount > /dev/null 2>&1 || true
check_eq "$compared" 44 "hfs: files compared with hcopy"

# ---- Audio tracks as WAVE files
a=$work/audio
mkdir -p "$a/plain" "$a/single" "$a/ref"
"$BKPROBE" save "$m/opt-mixed.cue" "$a/plain" > "$a/plain.txt" || fail "mixed: save failed: $(cat "$a/plain.txt")"
(cd "$a/ref" && bchunk -w "$m/opt-mixed.bin" "$m/opt-mixed.cue" t > /dev/null) || fail "bchunk failed"
for t in 2 3; do
  wav="$a/plain/#Root/Session 1/Track $t.wav"
  cmp -s "$wav" "$a/ref/t0$t.wav" || fail "track $t differs from bchunk -w"
  size=$(stat -c %s "$wav")
  check_eq "$(( (size - 44) % 2352 ))" 0 "track $t: whole sectors"
  check_eq "$(od -An -tu4 -j40 -N4 "$wav" | tr -d ' ')" "$((size - 44))" "track $t: data size in the header"
done
"$BKPROBE" save "$m/opt-mixed.cue" "$a/single" --zip single > /dev/null || fail "mixed: zip single failed"
grep -qx 'Session 1/Track 2.wav' <<< "$(unzip -Z1 "$a/single/Recovered Data.zip")" || fail "mixed: no Track 2.wav entry"
unzip -p "$a/single/Recovered Data.zip" 'Session 1/Track 2.wav' | cmp -s - "$a/ref/t02.wav" || fail "mixed: archived track differs"
finish
