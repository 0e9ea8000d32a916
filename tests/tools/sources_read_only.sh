#!/usr/bin/env bash
# Sources are opened read-only by every command: under strace, no open of a
# source (or of a RAID member) asks for writing, creating or truncating,
# and none is truncated, whether the source is an image file or a
# read-write loop device over one: scan (quick and deep), save, image,
# lostvol (of an image and of a disk, with --save), raid-search and
# scanstate (save, load with --extract). The trace must show each source
# opened, so that a command that read nothing cannot pass. Where loop
# devices cannot be attached (not root, no loop support) only that part is
# skipped, with a message.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA
export XDG_CONFIG_HOME=$work/config
if ! strace -f -qq -o /dev/null -e trace=none true 2> /dev/null; then
  echo "SKIP: strace cannot trace here"
  exit 0
fi

# traced NAME SOURCE... -- COMMAND...: the command run under strace; every
# SOURCE must be opened, and never for writing.
traced() {
  local name=$1 s lines
  shift
  local sources=()
  while [ "$1" != -- ]; do sources+=("$1"); shift; done
  shift
  # (LeakSanitizer cannot run under ptrace)
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -o "$work/trace" -e trace=open,openat,openat2,creat,truncate "$@" > "$work/out" 2> "$work/err" || true
  for s in "${sources[@]}"; do
    lines=$(grep -F "\"$s\"" "$work/trace" || true)
    [ -n "$lines" ] || { fail "$name: $s was never opened: $(tail -n 3 "$work/err")"; continue; }
    if grep -qE 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|^[0-9]+ +(creat|truncate)\(' <<< "$lines"; then
      fail "$name: $s opened for writing: $(grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|creat|truncate' <<< "$lines" | head -n 1)"
    fi
  done
}

# every_command VOLUME DISK MEMBER0 MEMBER1 LABEL: each command on a FAT
# volume, a partitioned disk and the two members of a RAID 0 set.
every_command() {
  local vol=$1 disk=$2 m0=$3 m1=$4 label=$5
  rm -rf "$work/dest" && mkdir -p "$work/dest"
  traced "scan quick ($label)" "$vol" -- "$BKPROBE" scan quick "$vol" --extract "$work/dest/q"
  traced "scan deep ($label)" "$vol" -- "$BKPROBE" scan deep "$vol"
  traced "save ($label)" "$vol" -- "$BKPROBE" save "$vol" "$work/dest"
  traced "image ($label)" "$disk" -- "$BKPROBE" image "$disk" "$work/dest/copy.img" --start 0 --end 4096
  traced "lostvol of an image ($label)" "$disk" -- "$BKPROBE" lostvol --quick --image "$disk" --save "$work/dest/a.lv"
  traced "lostvol of a disk ($label)" "$disk" -- env BK_DEVICE_MAP="disk0=$disk" "$BKPROBE" lostvol --quick 0x80 \
    --save "$work/dest/b.lv"
  traced "raid-search ($label)" "$m0" "$m1" -- "$BKPROBE" raid-search --level 0 --block-kib 64 "$m0" "$m1"
  traced "scanstate save ($label)" "$vol" -- "$BKPROBE" scanstate save "$vol" "$work/dest/scan.DAT"
  traced "scanstate load ($label)" "$vol" -- "$BKPROBE" scanstate load "$work/dest/scan.DAT" --extract "$work/dest/l"
}

cp "$m/fat-scan16.img" "$work/vol.img"
cp "$m/im-disk.img" "$work/disk.img"
python3 "$BK_TEST_SOURCE_DIR/media/make-raid.py" "$m/raid-disk.img" "$work/sets" 64 --offset 2048 --set r0,0,2,0,1 \
  > /dev/null || fail "splitting the RAID set failed"
files=("$work/vol.img" "$work/disk.img" "$work/sets/r0-m0.img" "$work/sets/r0-m1.img")
sums=$(sha256sum "${files[@]}")
every_command "${files[@]}" files

# The same sources as read-write loop devices.
loops=()
detach() { local l; for l in "${loops[@]}"; do losetup -d "$l" 2> /dev/null; done; rm -rf "$work"; }
trap detach EXIT
for f in "${files[@]}"; do
  l=$(losetup -f --show "$f" 2> /dev/null) || break
  loops+=("$l")
done
if [ ${#loops[@]} -eq ${#files[@]} ]; then
  every_command "${loops[@]}" "loop devices"
else
  echo "SKIP: loop devices cannot be attached here; only image files were traced"
fi
check_eq "$(sha256sum "${files[@]}")" "$sums" "the sources' bytes"
finish
