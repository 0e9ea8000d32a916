#!/usr/bin/env bash
# exfat_no_boot_sizes.sh BKPROBE... [-- LAYOUT...]: exFAT volumes of many
# sizes and cluster sizes without their boot regions, each saved by every
# BKPROBE given.
#
# A LAYOUT is one argument, "MIB CLUSTER [mkfs.exfat options...]"
# (mkfs.exfat -c CLUSTER on a sparse image of MIB mebibytes); without any,
# 64 MiB to 4 GiB with 4, 32 and 128 KiB clusters, and two other layouts
# (the FAT at sector 24 and the heap right after it; the bitmap packed
# into the FAT's segment). Each volume gets the same tree through exfat-fuse on a loop
# device (run as root): five folders of three files, a folder inside one of
# them, a 3 MiB file at the root (42 KB of content at most elsewhere). Then
# sectors 0-23 (both boot regions) are zeroed and `bkprobe save --fs exfat`
# saves it.
#
# Prints one tab-separated row per layout: the layout, then per BKPROBE
# "EXIT right/files[ wrong N][ missing N]": the files copied in saved at
# their paths with their bytes, saved with other bytes, not saved. The exit
# status is 1 when the last BKPROBE does not save every file right with
# exit status 0, else 0. BK_SIZES_WORK names a folder for the images
# (default: a temporary one, removed at the end).
# exfat_mount and the other image helpers of the test media.
source "$(dirname "$0")/../../media/lib.sh"
probes=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  probes+=("$1")
  shift
done
[ $# -gt 0 ] && shift
[ ${#probes[@]} -gt 0 ] || { echo "usage: exfat_no_boot_sizes.sh BKPROBE... [-- LAYOUT...]" >&2; exit 2; }
[ $# -gt 0 ] || set -- "64 4K" "64 32K" "64 128K" "256 4K" "256 32K" "256 128K" "1024 4K" "1024 32K" "1024 128K" \
  "4096 4K" "4096 32K" "4096 128K" "200 4K -b 4K" "512 32K --pack-bitmap"

if [ -n "${BK_SIZES_WORK:-}" ]; then
  work=$(mkdir -p "$BK_SIZES_WORK" && cd "$BK_SIZES_WORK" && pwd)
else
  work=$(mktemp -d)
fi
mnt=$work/mnt
loop=
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -z "$loop" ] || losetup -d "$loop" 2> /dev/null || true
  [ -n "${BK_SIZES_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The tree, made once.
tree=$work/tree
rm -rf "$tree"
python3 - "$tree" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
def put(path, size):
    out = bytearray()
    i = 0
    while len(out) < size:
        out += hashlib.sha256(path.encode() + i.to_bytes(8, 'little')).digest()
        i += 1
    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
    open(os.path.join(root, path), 'wb').write(out[:size])
for k in range(1, 6):
    for j in range(1, 4):
        put('Folder %d/file-%d-%d.bin' % (k, k, j), 1000 * k * j + 17 * j)
put('Folder 2/Inner/deep-1.bin', 4097)
put('Folder 2/Inner/deep-2.bin', 512)
put('big.bin', 3 << 20)
PY

status=0
printf 'layout'
for b in "${probes[@]}"; do printf '\t%s' "$b"; done
printf '\n'
for layout in "$@"; do
  read -r mib cluster options <<< "$layout"
  img=$work/v.img
  rm -f "$img"
  truncate -s "${mib}M" "$img"
  # shellcheck disable=SC2086
  mkfs.exfat -c "$cluster" $options "$img" > /dev/null
  exfat_mount "$img"
  cp -r "$tree/." "$mnt/"
  exfat_unmount
  dd if=/dev/zero of="$img" bs=512 count=24 conv=notrunc status=none
  printf '%s' "$layout"
  last=
  for b in "${probes[@]}"; do
    rm -rf "$work/saved"
    mkdir "$work/saved"
    rc=0
    timeout 1800 "$b" save "$img" "$work/saved" --fs exfat > "$work/out" 2> "$work/err" || rc=$?
    last=$(python3 - "$tree" "$work/saved/#Root" "$rc" <<'PY'
import hashlib, os, sys
tree, saved, rc = sys.argv[1], sys.argv[2], sys.argv[3]
right = wrong = missing = total = 0
for d, _, files in os.walk(tree):
    for f in files:
        p = os.path.join(d, f)
        rel = os.path.relpath(p, tree)
        total += 1
        q = os.path.join(saved, rel)
        if not os.path.isfile(q):
            missing += 1
        elif hashlib.sha256(open(q, 'rb').read()).digest() == hashlib.sha256(open(p, 'rb').read()).digest():
            right += 1
        else:
            wrong += 1
text = '%s %d/%d' % (rc, right, total)
if wrong: text += ' wrong %d' % wrong
if missing: text += ' missing %d' % missing
print(text)
PY
)
    printf '\t%s' "$last"
  done
  printf '\n'
  read -r rc counts rest <<< "$last"
  [ "$rc" = 0 ] && [ -z "$rest" ] && [ "${counts%/*}" = "${counts#*/}" ] || status=1
  rm -f "$img"
done
exit "$status"
