#!/usr/bin/env bash
# bkprobe scan quick --extract writes every found file (live and deleted)
# byte for byte as the Sleuth Kit reads the same record (tsk_recover for
# all of them, icat for a few): plain, fragmented, attribute-listed, sparse,
# compressed and resident files, on volumes of 512- and 4096-byte sectors and
# 4 KiB and 64 KiB clusters. A 5 GiB sparse file is extracted with bounded
# memory.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA

compare=$(dirname "$0")/lib/ntfs_compare.py

# check_extract IMAGE: every file of the scan against the Sleuth Kit's copy
# of the same record.
check_extract() {
  rm -rf "$work/ex"
  "$BKPROBE" scan quick "$m/$1" --extract "$work/ex" > "$work/list" 2> "$work/err" || fail "$1: scan failed"
  python3 "$compare" extract "$m/$1" "$work/list" "$work/ex" || fail "$1: extracted files differ"
}

for img in ntfs-mixed.img ntfs-many.img ntfs-plain.img ntfs-64k.img ntfs-4kn.img; do check_extract "$img"; done
# A few files by icat as well, which reads one record at a time.
"$BKPROBE" scan quick "$m/ntfs-mixed.img" --extract "$work/ex" > "$work/list"
id_of() { awk -F'\t' -v p="$1" '$5 == p {print $4}' "$work/list"; }
for p in tiny.txt Compressed/mixed-zeros.bin Sparse/tail-hole.bin Fragmented/many-runs.bin Trash/data.bin; do
  id=$(id_of "$p")
  icat "$m/ntfs-mixed.img" "$id" | cmp -s - "$work/ex/$id" || fail "$p differs from icat"
done
orphan=$(awk -F'\t' '$5 ~ /^Lost Folder\(s\)\/Folder [0-9]+\/orphan.bin$/ {print $4}' "$work/list")
icat "$m/ntfs-mixed.img" "$orphan" | cmp -s - "$work/ex/$orphan" || fail "orphan.bin differs from icat"

# The kinds of file the mixed volume holds, each among those compared above.
for p in tiny.txt Compressed/text-200k.txt Compressed/mixed-zeros.bin Sparse/holes.bin \
         Fragmented/many-runs.bin Trash/data.bin; do
  [ -n "$(id_of "$p")" ] && [ -f "$work/ex/$(id_of "$p")" ] || fail "$p not extracted"
done
grep -q 'ATTRIBUTE_LIST' <<< "$(istat "$m/ntfs-mixed.img" "$(id_of Fragmented/many-runs.bin)")" || fail "many-runs.bin has no attribute list"
grep -q 'Compressed' <<< "$(istat "$m/ntfs-mixed.img" "$(id_of Compressed/text-200k.txt)")" || fail "text-200k.txt not compressed"
grep -q 'Sparse' <<< "$(istat "$m/ntfs-mixed.img" "$(id_of Sparse/holes.bin)")" || fail "holes.bin not sparse"

# 5 GiB sparse file: the right size, its data as icat reads it, the rest a
# hole, and the extraction's memory bounded.
rm -rf "$work/ex"
python3 - "$BKPROBE" "$m/ntfs-sparse5g.img" "$work/ex" "$work/list" <<'PY' || fail "sparse extraction"
import os, resource, subprocess, sys
bkprobe, image, out, listing = sys.argv[1:]
with open(listing, 'w') as f:
    subprocess.run([bkprobe, 'scan', 'quick', image, '--extract', out], stdout=f, check=True)
peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
fields = open(listing).read().split('\n')[-2].split('\t')
assert fields[4] == 'huge-sparse.bin', fields
path = os.path.join(out, fields[3])
size = os.path.getsize(path)
assert size == 5 * 1024 ** 3, size
head = subprocess.run('icat "%s" %s | head -c 1048576' % (image, fields[3]), shell=True,
                      capture_output=True).stdout
with open(path, 'rb') as f:
    assert f.read(1048576) == head, 'first MiB differs from icat'
fd = os.open(path, os.O_RDONLY)
try:
    os.lseek(fd, 1048576, os.SEEK_DATA)
    raise AssertionError('data after the first MiB')
except OSError:
    pass
os.close(fd)
assert peak_kib < 200 * 1024, 'peak memory %d KiB' % peak_kib
PY
finish
