#!/usr/bin/env bash
# Names of 254 and 255 characters, the longest FAT, exFAT and NTFS hold,
# are kept to their last character: listed whole by quick and deep scans
# (they were listed by their ids), saved under that name (255 ASCII bytes
# are a legal Linux name) and not counted as renamed, in a folder of a
# 255-character name too. A name of 255 non-ASCII characters, longer than
# 255 bytes in UTF-8, is listed whole, saved shortened and listed as
# renamed. FAT16 made with mtools; NTFS with ntfs-3g on an image file;
# exFAT with exfat-fuse on a loop device (each left out with a message
# where it cannot be mounted).
source "$(dirname "$0")/lib/common.sh"
export LC_ALL=C.UTF-8
a255=$(printf 'a%.0s' $(seq 251)).txt
b254=$(printf 'b%.0s' $(seq 250)).txt
d255=$(printf 'd%.0s' $(seq 255))
u255=$(printf 'é%.0s' $(seq 251)).txt
src=$work/src
mkdir -p "$src"
printf 'long 255\n' > "$src/a"
printf 'long 254\n' > "$src/b"
printf 'inside\n' > "$src/in.txt"
printf 'accents\n' > "$src/u"

# names LISTING: the last component of every path listed.
names() { awk -F'\t' '{ n = split($5, p, "/"); print p[n] }' "$1"; }

# check_volume WHAT IMG [u]: quick and deep scans list the long names, a
# save keeps them (with u: the non-ASCII name too, shortened).
check_volume() {
  local what=$1 img=$2 accents=${3:-}
  local out=$work/$what
  mkdir -p "$out"
  for kind in quick deep; do
    "$BKPROBE" scan "$kind" "$img" > "$out/$kind.txt" 2> "$out/$kind.err" || fail "$what: $kind scan: $(head -3 "$out/$kind.err")"
    names "$out/$kind.txt" > "$out/$kind.names"
    for n in "$a255" "$b254" "$d255"; do
      grep -qxF -- "$n" "$out/$kind.names" || fail "$what: $kind scan: a name of ${#n} characters is not listed"
    done
    [ -z "$accents" ] || grep -qxF -- "$u255" "$out/$kind.names" ||
      fail "$what: $kind scan: the name of 255 non-ASCII characters is not listed"
  done
  local files
  files=$(awk -F'\t' '$1 == "f"' "$out/quick.txt" | wc -l)
  mkdir -p "$out/dest"
  "$BKPROBE" save "$img" "$out/dest" > "$out/save.txt" 2>&1 || fail "$what: save: exit $?: $(head -5 "$out/save.txt")"
  if [ -z "$accents" ]; then
    check_eq "$(head -1 "$out/save.txt")" "$files files saved" "$what: save summary"
  else
    check_eq "$(head -1 "$out/save.txt")" "$files files saved (1 under another name)" "$what: save summary"
    local short
    short=$(find "$out/dest/#Root" -name 'éé*.txt' -printf '%f\n')
    # 125 "é" of two bytes and ".txt": the longest whole-character cut.
    check_eq "$(printf %s "$short" | wc -c)" 254 "$what: bytes of the shortened name"
    check_eq "$(cat "$out/dest/#Root/$short" 2> /dev/null)" accents "$what: the shortened file's bytes"
    grep -qF "#Root/$short: named \"$u255\" on the medium" "$out/save.txt" ||
      fail "$what: the shortened name is not listed as renamed"
  fi
  check_eq "$(cat "$out/dest/#Root/$a255" 2> /dev/null)" "long 255" "$what: the 255-character file"
  check_eq "$(cat "$out/dest/#Root/$b254" 2> /dev/null)" "long 254" "$what: the 254-character file"
  check_eq "$(cat "$out/dest/#Root/$d255/in.txt" 2> /dev/null)" inside "$what: the file in the 255-character folder"
}

# ---- FAT16 (mtools)
img=$work/fat16.img
mkfs.fat -F 16 -C "$img" 32768 > /dev/null
mmd -i "$img" "::/$d255"
mcopy -i "$img" "$src/a" "::/$a255"
mcopy -i "$img" "$src/b" "::/$b254"
mcopy -i "$img" "$src/in.txt" "::/$d255/in.txt"
# mtools cuts a long name at 255 bytes of the locale's charset: the name of
# 255 "é" is written as 255 "c", its long-name units made "é" afterwards
# (the entries' checksum is the short name's, which stays).
mcopy -i "$img" "$src/u" "::/$(printf 'c%.0s' $(seq 251)).txt"
python3 - "$img" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    bps, = struct.unpack_from('<H', boot, 11)
    reserved, fats, entries, fat_sectors = struct.unpack_from('<HBHxxxH', boot, 14)
    at = (reserved + fats * fat_sectors) * bps
    f.seek(at)
    root = bytearray(f.read(entries * 32))
    for e in range(0, len(root), 32):
        if root[e + 11] != 0x0F:
            continue
        for o in (1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30):
            if root[e + o:e + o + 2] == b'c\0':
                root[e + o:e + o + 2] = 'é'.encode('utf-16-le')
    f.seek(at)
    f.write(root)
PY
check_eq "$(mdir -i "$img" -b | grep -c "$a255\|$b254\|$d255")" 3 "FAT16: names mtools lists"
mtype -i "$img" "::/$u255" > /dev/null 2>&1 || fail "FAT16: mtools does not find the name of 255 non-ASCII characters"
check_volume FAT16 "$img" u

# fill DIR: the files below a mounted volume.
fill() {
  mkdir "$1/$d255" && cp "$src/a" "$1/$a255" && cp "$src/b" "$1/$b254" && cp "$src/in.txt" "$1/$d255/in.txt"
}

# ---- NTFS (ntfs-3g on an image file)
img=$work/ntfs.img
mnt=$work/ntfs-mnt
mkdir -p "$mnt"
truncate -s 16M "$img"
if mkntfs -F -Q -q "$img" > /dev/null 2>&1 && ntfs-3g "$img" "$mnt" 2> /dev/null; then
  fill "$mnt" || fail "NTFS: the files cannot be written"
  umount "$mnt"
  check_volume NTFS "$img"
else
  echo "skipped: NTFS cannot be mounted here (ntfs-3g, FUSE)"
fi

# ---- exFAT (exfat-fuse on a loop device)
img=$work/exfat.img
mnt=$work/exfat-mnt
mkdir -p "$mnt"
truncate -s 32M "$img"
loop=
if mkfs.exfat "$img" > /dev/null 2>&1 && loop=$(losetup -f --show "$img" 2> /dev/null) &&
  mount.exfat-fuse "$loop" "$mnt" > /dev/null 2>&1; then
  fill "$mnt" || fail "exFAT: the files cannot be written"
  umount "$mnt"
  losetup -d "$loop"
  loop=
  check_volume exFAT "$img"
else
  echo "skipped: exFAT cannot be mounted here (a loop device, FUSE)"
fi
[ -z "$loop" ] || losetup -d "$loop"
finish
