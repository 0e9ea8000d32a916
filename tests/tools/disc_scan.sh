#!/usr/bin/env bash
# bkprobe scan-disc: disc images scanned by the optical scanner, compared
# with what xorriso, osirrox and isoinfo read of the same images.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA

# section LISTING N: the entries under the N-th file-system root item of a
# listing, as "kind size path" with the path relative to that root.
section() {
  awk -F'\t' -v want="$2" '
    $1 == "d" && $4 >= 200 && $4 < 500 { n++; prefix = $5 "/"; next }
    n == want && index($5, prefix) == 1 { print $1 "\t" $3 "\t" substr($5, length(prefix) + 1) }' "$1"
}
paths() { section "$1" "$2" | cut -f3 | LC_ALL=C sort; }
xorriso_paths() { xorriso ${2:+$2 $3} -indev "$1" -find / 2>/dev/null | sed "s/^'//; s/'\$//; s|^/||" | grep -v '^$' | LC_ALL=C sort; }
isoinfo_paths() { isoinfo "$@" -f 2>/dev/null | sed 's/;1$//; s|^/||' | LC_ALL=C sort; }

for img in opt-scan-gen.iso opt-scan-xor.iso; do
  "$BKPROBE" scan-disc "$m/$img" > "$work/$img.txt" || fail "scan of $img"
  # Roots in order: ISO 9660, its Rock Ridge listing, Joliet, the boot
  # disc; the later ones of one volume name carry their name space, so
  # that saving keeps the trees apart.
  vol=$(isoinfo -d -i "$m/$img" | sed -n 's/^Volume id: //p')
  check_eq "$(awk -F'\t' '$4 >= 200 && $4 < 500 { printf "%s;", $5 }' "$work/$img.txt" | sed 's|Session 1/Track 1/||g')" \
    "$vol;$vol (Rock Ridge);$vol (Joliet);Bootable Disc;" "root items of $img"
  diff <(paths "$work/$img.txt" 1) <(isoinfo_paths -i "$m/$img") > "$work/d" || fail "ISO 9660 names of $img: $(cat "$work/d")"
  diff <(paths "$work/$img.txt" 2) <(xorriso_paths "$m/$img") > "$work/d" || fail "Rock Ridge names of $img: $(cat "$work/d")"
  diff <(paths "$work/$img.txt" 3) <(xorriso_paths "$m/$img" -read_fs norock) > "$work/d" || fail "Joliet names of $img: $(cat "$work/d")"
  # The boot image has the catalog's size: its load size in 512-byte sectors.
  load=$(xorriso -indev "$m/$img" -report_el_torito plain 2>/dev/null | awk '/El Torito boot img/ { print $(NF-1) }')
  check_eq "$(section "$work/$img.txt" 4 | awk -F'\t' '$3 == "BootImage.img" { print $2 }')" "$((load * 512))" "boot image size of $img"
  check_eq "$(section "$work/$img.txt" 4 | awk -F'\t' '$3 == "BootCatalog.cat" { print $2 }')" "2048" "boot catalog of $img"
done

# The same disc as .iso and as raw Mode 1 and Mode 2 Form 1 images: the
# same listing, and extracted files equal osirrox's extraction of the ISO.
"$BKPROBE" scan-disc "$m/opt-scan-xor.iso" --extract "$work/x-iso" > "$work/iso.txt" || fail "extract from the .iso"
osirrox -indev "$m/opt-scan-xor.iso" -extract / "$work/osirrox" >/dev/null 2>&1 || fail "osirrox"
for bin in opt-scan-mode1.bin opt-scan-mode2.bin; do
  "$BKPROBE" scan-disc "$m/$bin" --extract "$work/x-$bin" > "$work/$bin.txt" || fail "scan of $bin"
  diff "$work/iso.txt" "$work/$bin.txt" > "$work/d" || fail "$bin listing differs from the .iso: $(head -5 "$work/d")"
  diff -r "$work/x-iso" "$work/x-$bin" > /dev/null || fail "files extracted from $bin differ from the .iso's"
done
compared=0
while IFS=$'\t' read -r kind del size id path; do
  [ "$kind" == f ] || continue
  rel=${path#Session 1/Track 1/XORVOL (Rock Ridge)/}
  cmp -s "$work/x-iso/$id" "$work/osirrox/$rel" || fail "extracted $rel differs from osirrox's"
  compared=$((compared + 1))
done < <(awk -F'\t' -v OFS='\t' '$1 == "d" && $4 >= 200 && $4 < 500 { n++ } n == 2' "$work/iso.txt")
check_eq "$compared" "9" "files compared with osirrox"

# Three sessions: each listed, the later ones with the earlier folders.
"$BKPROBE" scan-disc "$m/opt-ms3.iso" > "$work/ms.txt" || fail "multi-session scan"
check_eq "$(awk -F'\t' '$1 == "d" && $4 < 100 { printf "%s;", $5 }' "$work/ms.txt")" "Session 1;Session 2;Session 3;" "sessions"
for s in 1 2 3; do
  want=$(for k in $(seq 1 $s); do echo "s$k/file$k.bin	$((3000 * k))"; done)
  got=$(awk -F'\t' -v s="Session $s/" '$1 == "f" && index($5, s) == 1 && $5 ~ /\/s[0-9]\/file[0-9]\.bin$/ { sub(/.*\/s/, "s", $5); print $5 "\t" $3 }' "$work/ms.txt" | LC_ALL=C sort -u)
  check_eq "$got" "$want" "files of session $s"
done

# Mixed data and audio: the data track's files and two audio tracks whose
# extraction equals bchunk's WAVE files (or, without bchunk, the samples
# of the raw image behind a CD audio header).
"$BKPROBE" scan-disc "$m/opt-mixed.cue" --extract "$work/mixed" > "$work/mixed.txt" || fail "mixed scan"
check_eq "$(awk -F'\t' '$1 == "f" && $5 ~ /^Session 1\/Track [0-9]+$/ { printf "%s=%s;", $5, $3 }' "$work/mixed.txt")" \
  "Session 1/Track 2=$((150 * 2352));Session 1/Track 3=$((226 * 2352));" "audio tracks"
grep -q "MIXED/DATA.BIN" "$work/mixed.txt" || fail "data track of the mixed disc"
if command -v bchunk >/dev/null; then
  (cd "$work" && bchunk -w "$m/opt-mixed.bin" "$m/opt-mixed.cue" ref >/dev/null 2>&1) || fail "bchunk"
  ref() { echo "$work/ref0$1.wav"; }
else
  for t in 2 3; do
    python3 - "$m/opt-mixed.bin" "$work/ref0$t.wav" "$t" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
start, count = {'2': (0, 150), '3': (150, 226)}[sys.argv[3]]
data_sectors = len(data) // 2352 - 376
pcm = data[(data_sectors + start) * 2352:(data_sectors + start + count) * 2352]
hdr = b'RIFF' + struct.pack('<I', len(pcm) + 36) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 2, 44100, 176400, 4, 16)
open(sys.argv[2], 'wb').write(hdr + b'data' + struct.pack('<I', len(pcm)) + pcm)
PY
  done
  ref() { echo "$work/ref0$1.wav"; }
fi
for t in 2 3; do
  id=$(awk -F'\t' -v p="Session 1/Track $t" '$5 == p { print $4 }' "$work/mixed.txt")
  cmp -s "$work/mixed/$id" "$(ref $t)" || fail "WAVE of track $t differs"
done

# A zeroed primary descriptor: the error is told and the tree still read.
"$BKPROBE" scan-disc "$m/opt-zero-pvd.iso" --status > "$work/zp.txt" 2> "$work/zp.err" || fail "zeroed descriptor scan"
grep -q "^status: PVD Disk Read Error on sector no 16$" "$work/zp.err" || fail "no read error text for sector 16"
grep -q "	Session 1/Track 1/ISO 9660/README.TXT$" "$work/zp.txt" || fail "ISO 9660 tree of the zeroed descriptor"
grep -q "	Session 1/Track 1/GENVOL/docs/Sub Dir/Mixed Case Name.txt$" "$work/zp.txt" || fail "Joliet tree of the zeroed descriptor"

# A zeroed root directory and path tables: the lost directories appear as
# DIR_<sector>, each a sector whose "." record points at itself.
"$BKPROBE" scan-disc "$m/opt-zero-root.iso" > "$work/zr.txt" || fail "zeroed root scan"
dirs=$(awk -F'\t' '$1 == "d" { n = split($5, p, "/"); if (p[n] ~ /^DIR_[0-9]+$/) print substr(p[n], 5) }' "$work/zr.txt")
[ -n "$dirs" ] || fail "no DIR_ folder"
for s in $dirs; do
  self=$(od -An -tu4 -j $((s * 2048 + 2)) -N4 "$m/opt-zero-root.iso" | tr -d ' ')
  check_eq "$self" "$s" "DIR_$s is a directory's first sector"
done
grep -q "/DIR_[0-9]*/DATA.BIN$" "$work/zr.txt" || fail "contents of a lost directory"

# `scan quick|deep` takes a disc image as scan-disc does: the same listing.
for img in opt-scan-xor.iso opt-mixed.cue opt-udf-b512.img; do
  "$BKPROBE" scan-disc "$m/$img" > "$work/sd.txt" || fail "scan-disc of $img"
  for depth in quick deep; do
    "$BKPROBE" scan $depth "$m/$img" > "$work/sq.txt" 2> "$work/sq.err" || fail "scan $depth of $img: $(cat "$work/sq.err")"
    cmp -s "$work/sd.txt" "$work/sq.txt" || fail "scan $depth of $img differs from scan-disc"
  done
done

# A file system the description finds (UDF's volume recognition) whose
# reader lists nothing (every anchor wiped) is named, and scan-disc, scan
# and save end with 1: nothing was read, which is no success.
python3 - "$m/opt-udf-b512.img" "$work/noanchor.img" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
for at in range(0, len(b), 512):
    if b[at:at + 2] == b'\x02\x00' and int.from_bytes(b[at + 12:at + 16], 'little') == at // 512:
        b[at:at + 512] = bytes(512)
open(sys.argv[2], 'wb').write(b)
PY
mkdir -p "$work/na"
set +e
"$BKPROBE" scan-disc "$work/noanchor.img" > /dev/null 2> "$work/na1"; check_eq $? 1 "scan-disc of unread UDF: status"
"$BKPROBE" scan quick "$work/noanchor.img" > /dev/null 2> "$work/na2"; check_eq $? 1 "scan of unread UDF: status"
"$BKPROBE" save "$work/noanchor.img" "$work/na" > /dev/null 2> "$work/na3"; check_eq $? 1 "save of unread UDF: status"
set -e
for e in na1 na2 na3; do grep -q "not read: UDF on track 1$" "$work/$e" || fail "$e: message '$(cat "$work/$e")'"; done

# Names are listed with their control characters escaped: a Rock Ridge
# name holding a newline, a tab and ESC, and one holding a backslash, stay
# one row of five fields each, and no ESC reaches the terminal.
mkdir -p "$work/ctl"
printf x > "$work/ctl/$(printf 'two\nlines\tand\033[31mred.txt')"
printf y > "$work/ctl/back\\slash.txt"
xorriso -as mkisofs -quiet -R -V CTL -o "$work/ctl.iso" "$work/ctl" > /dev/null 2>&1 || fail "xorriso of control names"
for cmd in scan-disc "scan quick"; do
  "$BKPROBE" $cmd "$work/ctl.iso" > "$work/ctl.txt" || fail "$cmd of control names"
  grep -q $'\033' "$work/ctl.txt" && fail "$cmd: ESC reaches the output"
  check_eq "$(awk -F'\t' 'NF != 5' "$work/ctl.txt" | wc -l)" 0 "$cmd: rows broken"
  grep -qF $'\tSession 1/Track 1/CTL (Rock Ridge)/two\\nlines\\tand\\x1b[31mred.txt' "$work/ctl.txt" || fail "$cmd: escaped name"
  grep -qF $'\tSession 1/Track 1/CTL (Rock Ridge)/back\\\\slash.txt' "$work/ctl.txt" || fail "$cmd: escaped backslash"
done

# Usage and failures.
set +e
"$BKPROBE" scan-disc > /dev/null 2>&1; check_eq $? 2 "usage error"
"$BKPROBE" scan-disc /no/such.iso > /dev/null 2>&1; check_eq $? 2 "missing image"
: > "$work/empty.iso"
"$BKPROBE" scan-disc "$work/empty.iso" > /dev/null 2>&1; check_eq $? 1 "empty image"
set -e
finish
