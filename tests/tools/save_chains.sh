#!/usr/bin/env bash
# A saved file holds its own bytes or says where it has none; it never
# holds another file's clusters, nor guessed ones reported as saved:
#   - exFAT (the exfat-chains fixtures, 512-byte and 256 KiB clusters):
#     files grown a cluster at a time in turn, the third deleted (exfat-fuse
#     clears its FAT entries, its entry still says chained): the live files
#     equal to their manifest, the deleted one saved as far as what is known
#     of it goes (its first cluster; the next one on the volume is a live
#     file's) and listed "no data at bytes", exit status 1, by the quick and
#     the deep scan;
#   - the same with its whole FAT unreadable: the chained files are listed
#     "no data at bytes" from their second cluster, their saved bytes the
#     start of the real ones, the contiguous file whole, exit status 1;
#   - FAT16 made by mkfs.fat and mtools: a deleted file whose clusters run
#     into a live file's is saved only as far as its own free clusters go
#     ("no data at bytes" after them), never with the live file's bytes;
#     nor with the entries of a removed folder whose cluster it runs into;
#   - classic HFS made by hfsutils: a file in more extents than its catalog
#     record holds is saved whole through the extents overflow file; with
#     that file's leaf node unreadable it is saved as far as its known
#     extents go and listed "no data at bytes", exit status 1;
#   - NTFS (ntfs-mixed): a file whose runs go on in extension records, one
#     of them unreadable, is listed "no data at bytes" from the first
#     cluster that record maps, its saved bytes the start of the real ones.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
fixtures=$BK_TEST_SOURCE_DIR/media/fixtures
m=$BK_TEST_MEDIA

# fat_area IMAGE: "FIRST-LAST", the sectors of the exFAT's FAT.
fat_area() {
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read(512)
first, length = struct.unpack_from('<II', b, 80)
print('%d-%d' % (first, first + length - 1))
PY
}

# prefix_of SAVED REAL: true when SAVED is a non-empty start of REAL.
prefix_of() {
  python3 - "$1" "$2" <<'PY'
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
sys.exit(0 if a and len(a) < len(b) and b.startswith(a) else 1)
PY
}

# saved_in_part LABEL DIR MODE FILE SOURCE BYTES FIND...: `save` (quick or
# deep) of DIR/fat16.img into DIR/MODE exits 1; the file FIND names (find's
# tests below DIR/MODE/#Root) is the start of SOURCE, and the summary says
# it has no data at BYTES.
saved_in_part() {
  local label=$1 dir=$2 mode=$3 file=$4 source=$5 bytes=$6 deep= status=0 saved
  shift 6
  [ "$mode" = deep ] && deep=--deep
  mkdir -p "$dir/$mode"
  # shellcheck disable=SC2086
  "$BKPROBE" save $deep "$dir/fat16.img" "$dir/$mode" > "$dir/$mode.summary" 2>&1 || status=$?
  check_eq "$status" 1 "$label $mode: exit status"
  saved=$(find "$dir/$mode/#Root" "$@" -print -quit)
  [ -n "$saved" ] || { fail "$label $mode: the deleted $file was not saved: $(tr '\n' ' ' < "$dir/$mode.summary")"; return; }
  grep -q "no data at bytes $bytes" "$dir/$mode.summary" ||
    fail "$label $mode: $file not listed as without data at bytes $bytes: $(tr '\n' ' ' < "$dir/$mode.summary")"
  prefix_of "$saved" "$source" || fail "$label $mode: the deleted $file holds other bytes"
}

for img in exfat-chains-512 exfat-chains-256k; do
  src=$work/$img.src
  mkdir -p "$src"
  for mode in quick deep; do
    out=$work/$img-$mode
    mkdir -p "$out" "$out.bad"
    deep=
    [ "$mode" = deep ] && deep=--deep
    status=0
    # shellcheck disable=SC2086
    "$BKPROBE" save $deep "$m/$img.img" "$out" > "$out.summary" 2>&1 || status=$?
    check_eq "$status" 1 "$img $mode: exit status"
    cluster=$(python3 -c "import sys; b = open(sys.argv[1], 'rb').read(512); print(1 << (b[108] + b[109]))" "$m/$img.img")
    while IFS=$'\t' read -r state size sum name; do
      if [ "$state" = live ]; then
        check_eq "$(sha256sum < "$out/#Root/$name" 2>/dev/null | cut -d' ' -f1)" "$sum" "$img $mode: $name"
        [ "$mode" = quick ] && cp "$out/#Root/$name" "$src/"
        continue
      fi
      grep -qxF "  #Root/$name: no data at bytes $cluster-$((size - 1))" "$out.summary" ||
        fail "$img $mode: deleted $name not listed as without data after its first cluster: $(tr '\n' ' ' < "$out.summary")"
      check_eq "$(head -c "$cluster" "$out/#Root/$name" | sha256sum | cut -d' ' -f1)" \
        "$(python3 -c "import hashlib, sys; n = int(sys.argv[1]); print(hashlib.sha256((hashlib.sha256(b'del_f2.bin-0').digest() * (n // 32 + 1))[:n]).hexdigest())" "$cluster")" \
        "$img $mode: the first cluster of deleted $name"
      check_eq "$(stat -c %s "$out/#Root/$name")" "$cluster" "$img $mode: the size of deleted $name as saved"
    done < "$fixtures/$img.manifest"

    # The whole FAT unreadable.
    area=$(fat_area "$m/$img.img")
    status=0
    # shellcheck disable=SC2086
    "$BKPROBE" save $deep "$m/$img.img:bad=$area" "$out.bad" > "$out.bad.summary" 2>&1 || status=$?
    check_eq "$status" 1 "$img:bad=$area $mode: exit status"
    for name in f0.bin f1.bin; do
      grep -q "$name: no data at bytes" "$out.bad.summary" ||
        fail "$img:bad=$area $mode: $name not listed as without data: $(tr '\n' ' ' < "$out.bad.summary")"
      prefix_of "$out.bad/#Root/$name" "$src/$name" || fail "$img:bad=$area $mode: $name holds other bytes"
    done
    cmp -s "$out.bad/#Root/plain.bin" "$src/plain.bin" || fail "$img:bad=$area $mode: plain.bin differs"
  done
done

# ---- FAT16: a deleted file that went into the gap a deleted file left
# and on past a live file. a, b and c are written in turn, b deleted, d
# written (b's clusters, then those after c), then d deleted: from d's
# first cluster on, the clusters run into c's.
d=$work/fat
mkdir -p "$d/in"
mk_fat "$d/fat16.img" 16 16 CHAINS -s 4
pattern_file "$d/in/a.bin" 8192 a
pattern_file "$d/in/b.bin" 8192 b
pattern_file "$d/in/c.bin" 8192 c
pattern_file "$d/in/d.bin" 20000 d
for f in a b c; do fat_put "$d/fat16.img" "$d/in/$f.bin" "$f.bin"; done
mdel -i "$d/fat16.img" ::b.bin
fat_put "$d/fat16.img" "$d/in/d.bin" d.bin
mdel -i "$d/fat16.img" ::d.bin
for mode in quick deep; do
  saved_in_part fat16 "$d" "$mode" d.bin "$d/in/d.bin" 8192-19999 -type f -name '*.bin' ! -name a.bin ! -name c.bin
  cmp -s "$d/$mode/#Root/a.bin" "$d/in/a.bin" || fail "fat16 $mode: a.bin differs"
  cmp -s "$d/$mode/#Root/c.bin" "$d/in/c.bin" || fail "fat16 $mode: c.bin differs"
done

# ---- FAT16: a deleted file that went around a folder, the folder removed
# since (its cluster free, its entries still there): e is written into the
# gap a removed file left and on past Tmp's cluster and its file's, then
# removed. Its run from its first cluster would take Tmp's entries: it is
# saved only as far as its first cluster ("no data at bytes" after it);
# Tmp's removed file keeps its own bytes.
d=$work/fat-folder
mkdir -p "$d/in"
mk_fat "$d/fat16.img" 16 16 FOLDER -s 4
pattern_file "$d/in/a.bin" 2048 a
pattern_file "$d/in/e.bin" 6000 e
fat_put "$d/fat16.img" "$d/in/a.bin" a.bin
fat_mkdir "$d/fat16.img" /Tmp
fat_put "$d/fat16.img" "$d/in/a.bin" /Tmp/a.bin
mdel -i "$d/fat16.img" ::a.bin
fat_put "$d/fat16.img" "$d/in/e.bin" e.bin
mdeltree -i "$d/fat16.img" ::/Tmp
mdel -i "$d/fat16.img" ::e.bin
for mode in quick deep; do
  saved_in_part "fat16 folder" "$d" "$mode" e.bin "$d/in/e.bin" 2048-5999 -maxdepth 1 -type f -name '*.bin'
  inner=$(find "$d/$mode/#Root" -mindepth 2 -type f -name '*.bin' -print -quit)
  [ -n "$inner" ] && cmp -s "$inner" "$d/in/a.bin" || fail "fat16 folder $mode: Tmp's removed file differs"
done

# ---- Classic HFS: 60 files of 120,000 bytes fill an 8 MiB volume, every
# other one of the first 40 is deleted, and a file of 1,000,000 bytes goes
# into the holes they leave (more than the three extents its catalog
# record holds).
h=$work/hfs
mkdir -p "$h/in"
mk_blank "$h/hfs.img" 8
hformat -l CHAINS "$h/hfs.img" > /dev/null
python3 - "$h/in" <<'PY'
import os, sys
for i in range(64):
    open('%s/f%02d.bin' % (sys.argv[1], i), 'wb').write(os.urandom(120000))
open('%s/big.bin' % sys.argv[1], 'wb').write(os.urandom(1000000))
PY
hmount "$h/hfs.img" > /dev/null
for i in $(seq -w 0 63); do hcopy -r "$h/in/f$i.bin" ":f$i.bin" 2> /dev/null || break; done
for i in $(seq -w 0 2 40); do hdel ":f$i.bin"; done
hcopy -r "$h/in/big.bin" :big.bin
humount > /dev/null
# The extents overflow file's first leaf node (allocation blocks from the
# MDB's first block; the B-tree header names the leaf and the node size).
leaf=$(python3 - "$h/hfs.img" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
mdb = b[1024:1536]
block, first = struct.unpack_from('>I', mdb, 20)[0], struct.unpack_from('>H', mdb, 28)[0]
start = struct.unpack_from('>H', mdb, 134)[0]
header = first * 512 + start * block
leaf, size = struct.unpack_from('>I', b, header + 24)[0], struct.unpack_from('>H', b, header + 32)[0]
assert leaf, 'no extents overflow records'
at = (header + leaf * size) // 512
print('%d-%d' % (at, at + size // 512 - 1))
PY
) || fail "hfs: no extents overflow record"
for bad in "" ":bad=$leaf"; do
  out=$h/save$bad
  mkdir -p "$out"
  status=0
  "$BKPROBE" save "$h/hfs.img$bad" "$out" > "$out.summary" 2>&1 || status=$?
  saved=$(find "$out" -type f -name big.bin -print -quit)
  [ -n "$saved" ] || { fail "hfs$bad: big.bin not saved: $(tr '\n' ' ' < "$out.summary")"; continue; }
  if [ -z "$bad" ]; then
    check_eq "$status" 0 "hfs: exit status"
    cmp -s "$saved" "$h/in/big.bin" || fail "hfs: big.bin differs from what was written"
  else
    check_eq "$status" 1 "hfs$bad: exit status"
    grep -q "big.bin: no data at bytes" "$out.summary" ||
      fail "hfs$bad: big.bin not listed as without data: $(tr '\n' ' ' < "$out.summary")"
    prefix_of "$saved" "$h/in/big.bin" || fail "hfs$bad: big.bin holds other bytes"
  fi
done

# ---- NTFS: many-runs.bin of ntfs-mixed, its first extension record unreadable.
n=$work/ntfs
mkdir -p "$n"
img=$m/ntfs-mixed.img
python3 - "$n/many-runs.bin" <<'PY'
import sys
with open(sys.argv[1], 'wb') as f:
    for i in range(190):
        f.write(bytes([65 + i % 26]) * 4096)
PY
id=$(fls -r -p "$img" | awk -F'\t' '$2 == "Fragmented/many-runs.bin" { split($1, a, " "); sub(/:$/, "", a[2]); sub(/-.*/, "", a[2]); print a[2] }')
ext=$(istat "$img" "$id" | awk '$1 == "Type:" && $2 ~ /^128-/ && $5 != "'"$id"'" { print $5; exit }')
[ -n "$ext" ] || fail "ntfs: many-runs.bin has no extension record"
sectors=$(python3 - "$img" "$ext" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read(512)
spc = b[13]
mft = struct.unpack_from('<Q', b, 0x30)[0] * spc
print('%d-%d' % (mft + int(sys.argv[2]) * 2, mft + int(sys.argv[2]) * 2 + 1))
PY
)
mkdir -p "$n/out"
status=0
"$BKPROBE" save "$img:bad=$sectors" "$n/out" --only Fragmented/many-runs.bin > "$n/summary" 2>&1 || status=$?
check_eq "$status" 1 "ntfs:bad=$sectors: exit status"
grep -q "many-runs.bin: no data at bytes" "$n/summary" ||
  fail "ntfs:bad=$sectors: many-runs.bin not listed as without data: $(tr '\n' ' ' < "$n/summary")"
prefix_of "$n/out/#Root/Fragmented/many-runs.bin" "$n/many-runs.bin" || fail "ntfs:bad=$sectors: many-runs.bin holds other bytes"
finish
