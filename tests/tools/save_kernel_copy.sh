#!/usr/bin/env bash
# bkprobe save from image files copies file data in the kernel
# (copy_file_range), counted with strace, and the saved files still equal
# what independent readers extract:
#   - FAT16 (mkfs.fat, mtools) with a fragmented file and a file with zero
#     runs: every byte of every file goes by copy_file_range, none by
#     pread; files equal `mcopy`;
#   - exFAT (the 64 MiB fixture, fragmented live files): files equal the
#     fixture's manifest, data copied in the kernel;
#   - NTFS (mkntfs, ntfscp) with a file of zero runs, and the mixed fixture's
#     fragmented file: equal to `icat`; the sparse file keeps its holes;
#   - ISO 9660 (xorriso) with a file of zero runs: equal to `osirrox`;
#   - an image with holes: the holes of its files stay holes;
#   - unreadable sectors (device map): no kernel copy, the file partial as
#     before; a destination on another file system: one refused copy, then
#     the bytes are read and written.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
m=$BK_TEST_MEDIA
command -v strace > /dev/null || { echo "skipped: no strace"; exit 0; }

# traced OUT ARGS...: bkprobe ARGS under strace; sets calls (copy_file_range
# calls), kbytes (bytes they copied), refused (calls that failed) and
# preads (pread64 bytes). The exit status is bkprobe's.
traced() {
  local out=$1 rc=0
  shift
  # The leak checker of a sanitizer build cannot run under ptrace; every
  # other check stays on.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -e trace=copy_file_range,pread64 -e signal=none -o "$out.trace" "$BKPROBE" "$@" > "$out.txt" || rc=$?
  calls=$(grep -c 'copy_file_range(' "$out.trace" || true)
  kbytes=$(awk '/copy_file_range\(/ && $NF ~ /^[0-9]+$/ { s += $NF } END { print s + 0 }' "$out.trace")
  refused=$(grep -c 'copy_file_range(.*= -1' "$out.trace" || true)
  preads=$(awk '/pread64\(/ && $NF ~ /^[0-9]+$/ { s += $NF } END { print s + 0 }' "$out.trace")
  return $rc
}
# Bytes of the regular files below a folder.
tree_bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
# Zero runs: 100 kB of data, 300 kB of zeros, 50 kB of data, 70 kB of zeros.
zero_runs() {
  pattern_file "$1.a" 100000 "$2-a"
  pattern_file "$1.b" 50000 "$2-b"
  { cat "$1.a"; head -c 300000 /dev/zero; cat "$1.b"; head -c 70000 /dev/zero; } > "$1"
  rm -f "$1.a" "$1.b"
}

# ---- FAT16: a fragmented file and zero runs
f=$work/fat
mkdir -p "$f/src" "$f/dest" "$f/ref"
mk_fat "$f/fat.img" 40 16 KCOPY -s 4
pattern_file "$f/src/a.bin" 200000 kc-a
pattern_file "$f/src/spacer.bin" 60000 kc-spacer
pattern_file "$f/src/b.bin" 30000 kc-b
zero_runs "$f/src/zeros.bin" kc-z
fat_put "$f/fat.img" "$f/src/a.bin" a.bin
fat_put "$f/fat.img" "$f/src/spacer.bin" spacer.bin
fat_put "$f/fat.img" "$f/src/b.bin" b.bin
MTOOLS_SKIP_CHECK=1 mdel -i "$f/fat.img" ::spacer.bin
# Fills the spacer's gap and goes on after b.bin.
pattern_file "$f/src/fragmented.bin" 250000 kc-frag
fat_put "$f/fat.img" "$f/src/fragmented.bin" fragmented.bin
fat_put "$f/fat.img" "$f/src/zeros.bin" zeros.bin
[ "$(mshowfat -i "$f/fat.img" ::fragmented.bin | grep -o '<' | wc -l)" = 2 ] || fail "fat: fragmented.bin is not in two pieces"
traced "$f/save" save "$f/fat.img" "$f/dest" || fail "fat: save failed: $(cat "$f/save.txt")"
mcopy -s -n -i "$f/fat.img" "::/*" "$f/ref/"
for n in a.bin b.bin fragmented.bin zeros.bin; do
  cmp -s "$f/ref/$n" "$f/dest/#Root/$n" || fail "fat: $n differs from mcopy"
done
cmp -s "$f/src/fragmented.bin" "$f/dest/#Root/fragmented.bin" || fail "fat: fragmented.bin differs from the original"
# Every byte of the live files and of the deleted spacer went by the kernel.
total=$(tree_bytes "$f/dest/#Root")
check_eq "$kbytes" "$total" "fat: bytes copied in the kernel"
[ "$refused" = 0 ] || fail "fat: $refused refused copies"
echo "fat: $calls copy_file_range calls, $kbytes bytes in the kernel, $preads bytes by pread"
# The save reads (pread) no more than its scan does: no file data.
save_preads=$preads
traced "$f/scan" scan quick "$f/fat.img" || fail "fat: scan failed"
[ "$save_preads" -le $((preads + 65536)) ] || fail "fat: the save read $save_preads bytes, its scan $preads"

# Unreadable sectors inside fragmented.bin: the read path as before.
mkdir -p "$f/bad"
offset=$(python3 -c "import sys; print(open(sys.argv[1],'rb').read().find(open(sys.argv[2],'rb').read(4096)))" \
  "$f/fat.img" "$f/src/fragmented.bin")
bad=$((offset / 512 + 4))
BK_DEVICE_MAP="disk0=$f/fat.img:bad=$bad-$bad" traced "$f/bad" save 0 "$f/bad" &&
  fail "fat unreadable: exit 0"
grep -q 'fragmented.bin: unreadable at bytes 2048-2559' "$f/bad.txt" || fail "fat unreadable: $(cat "$f/bad.txt")"
check_eq "$calls" 0 "fat unreadable: copy_file_range calls"
python3 - "$f/src/fragmented.bin" "$f/bad/#Root/fragmented.bin" <<'PY' || fail "fat unreadable: the saved bytes"
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
assert len(a) == len(b) and b[2048:2560] == bytes(512) and a[:2048] == b[:2048] and a[2560:] == b[2560:]
PY

# A destination on another file system: refused once, then read and written.
shm=$(mktemp -d /dev/shm/bk-kcopy-XXXXXX 2> /dev/null || true)
if [ -n "$shm" ] && [ "$(stat -c %d "$shm")" != "$(stat -c %d "$work")" ]; then
  traced "$f/shm" save "$f/fat.img" "$shm" || fail "fat to tmpfs: save failed: $(cat "$f/shm.txt")"
  check_eq "$calls" 1 "fat to tmpfs: copy_file_range calls"
  check_eq "$refused" 1 "fat to tmpfs: refused calls"
  diff -r "$f/dest/#Root" "$shm/#Root" > /dev/null || fail "fat to tmpfs: files differ"
  rm -rf "$shm"
else
  [ -n "$shm" ] && rm -rf "$shm"
  echo "skipped: no other file system for the destination"
fi

# ---- An image with holes: a file's zero clusters that are a hole of the
# image stay a hole of the saved file.
cp --sparse=always "$f/fat.img" "$f/holes.img"
mkdir -p "$f/holes"
traced "$f/holes" save "$f/holes.img" "$f/holes" --only zeros.bin || fail "holes: save failed"
cmp -s "$f/src/zeros.bin" "$f/holes/#Root/zeros.bin" || fail "holes: zeros.bin differs"
# The data, and at most the zeros sharing an image block with it.
[ "$kbytes" -ge 150000 ] && [ "$kbytes" -le $((150000 + 4 * 4096)) ] || fail "holes: $kbytes bytes copied in the kernel"
[ "$(stat -c %b "$f/holes/#Root/zeros.bin")" -lt $((300 * 2)) ] || fail "holes: zeros.bin has no hole"

# ---- exFAT: the fixture's fragmented live files against its manifest
x=$work/exfat
mkdir -p "$x"
status=0
traced "$x/save" save "$m/exfat-64m.img" "$x" || status=$?
# The deleted fragmented file's chain was cleared at its deletion: it is
# saved in part and the save says so (status 1).
check_eq "$status" 1 "exfat: exit status"
grep -q "^  #Root/frag-deleted.bin: no data at bytes " "$x/save.txt" ||
  fail "exfat: frag-deleted.bin not listed as without data: $(cat "$x/save.txt")"
frag=0
while IFS=$'\t' read -r state layout size sum path; do
  [ "$state" = live ] && [ "$size" != 0 ] || continue
  [ "$(sha256sum < "$x/#Root/$path" | cut -d' ' -f1)" = "$sum" ] || fail "exfat: $path differs from the manifest"
  [ "$layout" = frag ] && frag=$((frag + 1))
done < "$BK_TEST_SOURCE_DIR/media/fixtures/exfat-64m.manifest"
[ "$frag" -ge 2 ] || fail "exfat: only $frag fragmented files compared"
[ "$calls" -gt 0 ] && [ "$refused" = 0 ] || fail "exfat: $calls copies, $refused refused"
[ "$preads" -lt "$kbytes" ] || fail "exfat: $preads bytes by pread, $kbytes in the kernel"
echo "exfat: $calls copy_file_range calls, $kbytes bytes in the kernel, $preads bytes by pread"

# ---- NTFS: zero runs (ntfscp), and the mixed fixture's fragmented file
n=$work/ntfs
mkdir -p "$n/dest" "$n/mixed"
mk_ntfs "$n/ntfs.img" 24 2> /dev/null
zero_runs "$n/zeros.bin" kc-nz
pattern_file "$n/plain.bin" 700000 kc-np
ntfs_put "$n/ntfs.img" "$n/zeros.bin" zeros.bin
ntfs_put "$n/ntfs.img" "$n/plain.bin" plain.bin
traced "$n/save" save "$n/ntfs.img" "$n/dest" || fail "ntfs: save failed: $(cat "$n/save.txt")"
"$BKPROBE" scan quick "$n/ntfs.img" > "$n/list.txt"
for p in zeros.bin plain.bin; do
  cmp -s "$n/$p" "$n/dest/#Root/$p" || fail "ntfs: $p differs from the original"
  id=$(awk -F'\t' -v p="$p" '$1 == "f" && $5 == p { print $4 }' "$n/list.txt")
  icat "$n/ntfs.img" "$id" | cmp -s - "$n/dest/#Root/$p" || fail "ntfs: $p differs from icat"
done
# At least the data of both files (ntfscp may store the zeros as data too).
[ "$kbytes" -ge $((150000 + 700000)) ] || fail "ntfs: only $kbytes bytes copied in the kernel"
echo "ntfs: $calls copy_file_range calls, $kbytes bytes in the kernel, $preads bytes by pread"
img=$m/ntfs-mixed.img
traced "$n/mixed" save "$img" "$n/mixed" --only Fragmented/many-runs.bin --only Sparse/holes.bin ||
  fail "ntfs mixed: save failed: $(cat "$n/mixed.txt")"
"$BKPROBE" scan quick "$img" > "$n/list.txt"
for p in Fragmented/many-runs.bin Sparse/holes.bin; do
  id=$(awk -F'\t' -v p="$p" '$1 == "f" && $5 == p { print $4 }' "$n/list.txt")
  icat "$img" "$id" | cmp -s - "$n/mixed/#Root/$p" || fail "ntfs mixed: $p differs from icat"
done
[ "$kbytes" -ge "$(stat -c %s "$n/mixed/#Root/Fragmented/many-runs.bin")" ] || fail "ntfs mixed: $kbytes bytes in the kernel"
[ $(($(stat -c %b "$n/mixed/#Root/Sparse/holes.bin") * 512)) -lt "$(stat -c %s "$n/mixed/#Root/Sparse/holes.bin")" ] ||
  fail "ntfs mixed: holes.bin lost its holes"

# ---- ISO 9660: zero runs
o=$work/iso
mkdir -p "$o/tree/Sub" "$o/dest" "$o/ref"
zero_runs "$o/tree/zeros.bin" kc-oz
pattern_file "$o/tree/Sub/plain.bin" 900000 kc-op
xorriso -as mkisofs -quiet -R -J -V KCOPY -o "$o/disc.iso" "$o/tree" 2> /dev/null || fail "xorriso failed"
traced "$o/save" save "$o/disc.iso" "$o/dest" || fail "iso: save failed: $(cat "$o/save.txt")"
osirrox -indev "$o/disc.iso" -extract / "$o/ref" > /dev/null 2>&1 || fail "osirrox failed"
for p in zeros.bin Sub/plain.bin; do
  cmp -s "$o/ref/$p" "$o/dest/#Root/Session 1/Track 1/KCOPY (Rock Ridge)/$p" || fail "iso: $p differs from osirrox"
done
check_eq "$kbytes" "$(tree_bytes "$o/dest/#Root")" "iso: bytes copied in the kernel"
echo "iso: $calls copy_file_range calls, $kbytes bytes in the kernel, $preads bytes by pread"

finish
