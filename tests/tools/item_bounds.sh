#!/usr/bin/env bash
# Found items end where their source ends:
#   - a disc file whose directory record claims 0xFFFFFFFE bytes gives at
#     most what the disc holds, and says it is partial (exit status 1);
#   - on images cut short (FAT, NTFS, ISO), every file read back is either
#     whole, a prefix of itself said to be partial, or refused as lying past
#     the end (and left out); never padded with zeros;
#   - a scan-state file whose entries claim 2^64 - 1 bytes (FAT and exFAT, a
#     live file read along its cluster chain and a deleted one read as one
#     run): load --extract ends, each file at most as large
#     as its source, beginning with its own bytes, said to be partial, and
#     the load exits 1.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
m=$BK_TEST_MEDIA
# A save records "ScanPath" in the user's settings: keep them in the test's folder.
export XDG_CONFIG_HOME=$work/config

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
rc=0
"$BKPROBE" scan-disc "$work/huge.iso" --extract "$work/huge.x" > "$work/huge.list" 2> "$work/huge.err" || rc=$?
check_eq "$rc" 1 "huge record: exit status of a file extracted in part"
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
    if full.get(ident) != row or not os.path.exists(a):
        continue
    if ident in refused:
        counts['refused'] += 1
        if os.path.exists(b):
            problems.append('refused %s is left as a file' % row[2])
        continue
    if not os.path.exists(b):
        problems.append('%s is missing and not said to be refused' % row[2])
        continue
    whole_bytes, cut_bytes = open(a, 'rb').read(), open(b, 'rb').read()
    if ident in partial:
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

# ---- Scan-state files whose entries claim 2^64 - 1 bytes
# huge_state NAME IMAGE PATH...: the scan of IMAGE saved, the entries of the
# files PATH made to claim 2^64 - 1 bytes, the file loaded with extraction.
huge_state() {
  local name=$1 image=$2
  shift 2
  local d=$work/state-$name
  mkdir -p "$d"
  "$BKPROBE" scanstate save "$image" "$d/scan.DAT" > /dev/null 2>&1 || { fail "$name: save failed"; return; }
  # Another file of the volume (a deleted one) may come out in part, which
  # makes the status 1; the files looked at below must come out whole.
  local rc=0
  "$BKPROBE" scan quick "$image" --extract "$d/whole.x" > /dev/null 2> "$d/whole.err" || rc=$?
  [ "$rc" -le 1 ] || { fail "$name: scan failed: $(cat "$d/whole.err")"; return; }
  local stream
  stream=$("$BKPROBE" scanstate dump "$d/scan.DAT" | awk -F'\t' '$1 == "section" && $2 == "found items" { print $3 }')
  [ -n "$stream" ] || { fail "$name: no found items in the file"; return; }
  python3 - "$d/scan.DAT" "$stream" "$@" <<'PY' || { fail "$name: entries not found"; return; }
import struct, sys
path, at = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, 'rb').read())
# An entry holds its own name, the last part of the listed path.
left = set(p.rsplit('/', 1)[-1] for p in sys.argv[3:])
while at < len(data):
    n = data[at]
    record = at + 1
    name = data[record + 106:record + 106 + 2 * n].decode('utf-16-le')
    if name in left:
        struct.pack_into('<Q', data, record + 12, 2**64 - 1)
        left.discard(name)
    at = record + 106 + 2 * n
open(path, 'wb').write(data)
sys.exit(1 if left else 0)
PY
  # A load that tried to write 2^64 bytes would not end: the timeout stops
  # it (status 124). Its length is not measured here: on a busy machine
  # writing the source-long file alone can take seconds.
  local status=0
  timeout 120 "$BKPROBE" scanstate load "$d/scan.DAT" --extract "$d/x" > "$d/load.list" 2> "$d/load.err" || status=$?
  check_eq "$status" 1 "$name: exit status of the load"
  local limit path id size
  limit=$(stat -c %s "$image")
  for path in "$@"; do
    id=$(awk -F'\t' -v p="$path" '$1 == "f" && $5 == p { print $4; exit }' "$d/load.list")
    [ -n "$id" ] || { fail "$name: $path not listed after the load"; continue; }
    [ -f "$d/x/$id" ] || { fail "$name: $path not extracted"; continue; }
    grep -q "item $id " "$d/whole.err" && { fail "$name: $path not whole in the scan: $(cat "$d/whole.err")"; continue; }
    size=$(stat -c %s "$d/x/$id")
    [ "$size" -le "$limit" ] || fail "$name: $path came out as $size bytes from a $limit-byte source"
    cmp -s -n "$(stat -c %s "$d/whole.x/$id")" "$d/x/$id" "$d/whole.x/$id" || fail "$name: $path does not begin with its bytes"
    grep -q "item $id extracted in part" "$d/load.err" || fail "$name: $path not said to be partial: $(cat "$d/load.err")"
  done
}
huge_state fat "$m/fat-scan16.img" "Documents and Settings/A rather long file name.bin" "gone root file.bin"
huge_state exfat "$m/exfat-64m.img" "$(awk -F'\t' '$1 == "f" && $2 == 0 && $3 > 100000 { print $5; exit }' \
  <("$BKPROBE" scan quick "$m/exfat-64m.img" 2>/dev/null))"
finish
