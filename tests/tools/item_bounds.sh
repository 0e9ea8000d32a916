#!/usr/bin/env bash
# Found items end where their source ends:
#   - a disc file whose directory record claims 0xFFFFFFFE bytes gives at
#     most what the disc holds, and says it is partial;
#   - on images cut short (FAT, NTFS, ISO), every file read back is either
#     whole, a prefix of itself said to be partial, or refused as lying past
#     the end; never padded with zeros.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
m=$BK_TEST_MEDIA

# ---- A directory record with a huge size
mkdir -p "$work/iso"
pattern_file "$work/iso/a-first.bin" 7000 iso-first
pattern_file "$work/iso/big.bin" 100000 iso-big
pattern_file "$work/iso/small.bin" 3000 iso-small
xorriso -as mkisofs -quiet -o "$work/huge.iso" "$work/iso" 2>/dev/null || fail "xorriso failed"
python3 - "$work/huge.iso" <<'PY' || fail "the record of BIG.BIN was not found"
import struct, sys
path = sys.argv[1]
image = bytearray(open(path, 'rb').read())
at = image.find(b'BIG.BIN;1')
assert at > 33 and image[at - 1] == 9
record = at - 33
struct.pack_into('<I', image, record + 10, 0xFFFFFFFE)
struct.pack_into('>I', image, record + 14, 0xFFFFFFFE)
open(path, 'wb').write(image)
PY
"$BKPROBE" scan-disc "$work/huge.iso" --extract "$work/huge.x" > "$work/huge.list" 2> "$work/huge.err"
id=$(awk -F'\t' '$1 == "f" && $5 ~ /BIG.BIN$/ { print $4; exit }' "$work/huge.list")
[ -n "$id" ] || fail "huge record: BIG.BIN not listed: $(cat "$work/huge.list")"
size=$(stat -c %s "$work/huge.x/$id")
[ "$size" -lt "$(stat -c %s "$work/huge.iso")" ] || fail "huge record: $size bytes extracted from a smaller disc"
[ "$size" -ge 100000 ] || fail "huge record: the file's own bytes are missing ($size)"
cmp -s -n 100000 "$work/huge.x/$id" "$work/iso/big.bin" || fail "huge record: the file's bytes differ"
grep -q "item $id extracted in part" "$work/huge.err" || fail "huge record: not said to be partial: $(cat "$work/huge.err")"

# ---- Images cut short
# cut_check NAME COMMAND IMAGE PATH DELTA [scan options]: the image cut DELTA
# bytes after the start of the data of the file PATH (as the scan lists it);
# every file of the cut image read back as a whole, a prefix said to be
# partial, or refused.
cut_check() {
  local name=$1 cmd=$2 image=$3 path=$4 delta=$5
  shift 5
  local d=$work/$name
  mkdir -p "$d"
  "$BKPROBE" $cmd "$image" "$@" --extract "$d/full.x" > "$d/full.list" 2>/dev/null || { fail "$name: full scan failed"; return; }
  local id at
  id=$(awk -F'\t' -v p="$path" '$1 == "f" && $5 == p { print $4; exit }' "$d/full.list")
  [ -n "$id" ] || { fail "$name: $path not listed"; return; }
  at=$(python3 -c "import sys; print(open(sys.argv[1],'rb').read().find(open(sys.argv[2],'rb').read(4096)))" "$image" "$d/full.x/$id")
  [ "$at" -gt 0 ] || { fail "$name: the data of $path is not in the image"; return; }
  head -c $((at + delta)) "$image" > "$d/cut.img"
  "$BKPROBE" $cmd "$d/cut.img" "$@" --extract "$d/cut.x" > "$d/cut.list" 2> "$d/cut.err" || true
  python3 - "$d" "$name" <<'PY' || fail "$name: $(cat "$d/check.txt")"
import os, re, sys
d, name = sys.argv[1], sys.argv[2]
def listing(path):
    rows = {}
    for line in open(path, encoding='utf-8'):
        kind, deleted, size, ident, p = line.rstrip('\n').split('\t', 4)
        if kind == 'f':
            rows[ident] = (deleted, int(size), p)
    return rows
full, cut = listing(d + '/full.list'), listing(d + '/cut.list')
err = open(d + '/cut.err', encoding='utf-8').read()
refused = set(re.findall(r'item (\d+) not extracted: .*past the end', err))
partial = set(re.findall(r'item (\d+) extracted in part', err))
counts, problems = {'whole': 0, 'partial': 0, 'refused': 0}, []
for ident, row in cut.items():
    a, b = os.path.join(d, 'full.x', ident), os.path.join(d, 'cut.x', ident)
    if full.get(ident) != row or not os.path.exists(a) or not os.path.exists(b):
        continue
    whole_bytes, cut_bytes = open(a, 'rb').read(), open(b, 'rb').read()
    if ident in refused:
        counts['refused'] += 1
    elif ident in partial:
        counts['partial'] += 1
        if not (len(cut_bytes) < len(whole_bytes) and whole_bytes.startswith(cut_bytes)):
            problems.append('partial %s is not a shorter prefix of itself' % row[2])
    else:
        counts['whole'] += 1
        if cut_bytes != whole_bytes:
            problems.append('%s differs and is not said to be partial' % row[2])
if not all(counts.values()):
    problems.append('each kind expected: %s' % counts)
open(d + '/check.txt', 'w').write('; '.join(problems[:5]))
sys.exit(1 if problems else 0)
PY
}

# A volume inside a disk image whose partition table names its full size,
# the image cut short (a copy that ended early): the scan lists what the
# volume's own structures name, and the reads end where the image does.
# in_disk VOLUME DISK TYPE: the volume at sector 2048 of DISK.
in_disk() {
  local sectors=$(( $(stat -c %s "$1") / 512 ))
  mk_partitioned "$2" $(( sectors / 2048 + 2 )) "label: dos
start=2048, size=$sectors, type=$3"
  dd if="$1" of="$2" bs=1M seek=1 conv=notrunc,sparse status=none
}
in_disk "$m/save-fat12.img" "$work/fat12-disk.img" 1
cut_check fat12 "scan quick" "$work/fat12-disk.img" "Documents/Reports 2024/annual summary of the year.bin" 50000 --offset 2048
# NTFS: the MFT lies in the volume's first megabytes.
in_disk "$m/ntfs-mixed.img" "$work/ntfs-disk.img" 7
cut_check ntfs "scan quick" "$work/ntfs-disk.img" "Documents/Reports/2024/annual.bin" 100000 --offset 2048
# ISO: cut inside the file of 100000 bytes written above.
xorriso -as mkisofs -quiet -o "$work/plain.iso" "$work/iso" 2>/dev/null
cut_check iso scan-disc "$work/plain.iso" "Session 1/Track 1/ISOIMAGE/BIG.BIN" 40960
finish
