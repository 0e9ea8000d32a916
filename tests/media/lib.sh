# Image-making helpers shared by every test-media script. Source this file.
# Images are made without mounting, by Debian's own tools; everything that
# needs a mount is made once by a script under tests/media/fixtures and
# committed xz-compressed.
set -euo pipefail

# mk_blank FILE MIB: a zero-filled (sparse) file of MIB mebibytes.
mk_blank() {
  rm -f "$1"
  truncate -s "$2M" "$1"
}

# fuse_workspace WHY [COMMAND PACKAGE]: for the fixture scripts that write
# files through a FUSE mount: checks that this runs as root (WHY says what
# for), that /dev/fuse is there and, when given, that COMMAND is (PACKAGE
# gives it). Makes the scratch folder tmp with the mount point mnt, and at
# exit unmounts mnt, frees the loop device named in loop (when set) and
# removes tmp.
fuse_workspace() {
  [ "$(id -u)" -eq 0 ] || { echo "run as root ($1)" >&2; exit 1; }
  [ -e /dev/fuse ] || { echo "no /dev/fuse" >&2; exit 1; }
  [ $# -lt 3 ] || command -v "$2" >/dev/null || { echo "install $3" >&2; exit 1; }
  tmp=$(mktemp -d)
  mnt=$tmp/mnt
  mkdir -p "$mnt"
  loop=
  trap fuse_workspace_cleanup EXIT
}
fuse_workspace_cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$tmp"
}

# exfat_mount IMAGE: mounts the exFAT image at mnt through exfat-fuse on a
# loop device (named in loop); exfat_unmount: flushes, unmounts, frees it.
exfat_mount() { loop=$(losetup -f --show "$1"); mount.exfat-fuse "$loop" "$mnt" >/dev/null; }
exfat_unmount() { sync; umount "$mnt"; losetup -d "$loop"; loop=; }

# manifest_live: a manifest line (live<TAB>-<TAB>SIZE<TAB>SHA256<TAB>PATH)
# for every file under mnt, in path order.
manifest_live() {
  (cd "$mnt" && find . -type f | sort | while IFS= read -r f; do
    printf 'live\t-\t%s\t%s\t%s\n' "$(stat -c %s "$f")" "$(sha256sum < "$f" | cut -d' ' -f1)" "${f#./}"
  done)
}

# fixture_out NAME LINES: checks that tmp/NAME.manifest has LINES lines and
# writes tmp/NAME.img xz-compressed, with that manifest, into out.
fixture_out() {
  [ "$(wc -l < "$tmp/$1.manifest")" -eq "$2" ] || { echo "$1: expected $2 files" >&2; exit 1; }
  xz -9 -c "$tmp/$1.img" > "$out/$1.img.xz"
  cp "$tmp/$1.manifest" "$out/$1.manifest"
}

# mk_fat FILE MIB BITS [LABEL] [extra mkfs.fat options...]: a FAT12/16/32 volume image.
mk_fat() {
  local file=$1 mib=$2 bits=$3 label=${4:-TESTVOL}
  shift 4 2>/dev/null || shift $#
  mk_blank "$file" "$mib"
  mkfs.fat -F "$bits" -n "$label" -i 12345678 "$@" "$file" >/dev/null 2>&1
}

# fat_put IMAGE SRC DEST: copies a file into a FAT image (mtools, no mount).
fat_put() {
  MTOOLS_SKIP_CHECK=1 mcopy -o -i "$1" "$2" "::$3"
}

# fat_mkdir IMAGE DIR
fat_mkdir() {
  MTOOLS_SKIP_CHECK=1 mmd -i "$1" "::$2"
}

# mk_ntfs FILE MIB [mkntfs options...]: an NTFS volume image.
mk_ntfs() {
  local file=$1 mib=$2
  shift 2
  mk_blank "$file" "$mib"
  mkntfs -F -Q -q "$@" "$file" >/dev/null
}

# mk_partitioned FILE MIB SFDISK_SCRIPT: a disk image with a partition table.
mk_partitioned() {
  mk_blank "$1" "$2"
  printf '%s\n' "$3" | sfdisk -q --no-reread --no-tell-kernel "$1" >/dev/null
}

# put_volume DISK START_SECTOR VOLUME_IMAGE: writes a volume image into a disk image.
put_volume() {
  dd if="$3" of="$1" bs=512 seek="$2" conv=notrunc,sparse status=none
}

# pattern_file FILE BYTES SEED: deterministic, non-repeating content.
pattern_file() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys, hashlib
path, size, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
out = bytearray()
i = 0
while len(out) < size:
    out += hashlib.sha256(seed + i.to_bytes(8, 'little')).digest()
    i += 1
open(path, 'wb').write(out[:size])
PY
}

# ntfs_put IMAGE SRC NAME: copies a file into the root folder of an NTFS image.
ntfs_put() { ntfscp -q "$1" "$2" "$3" >/dev/null 2>&1; }
