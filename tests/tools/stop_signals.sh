#!/usr/bin/env bash
# Nothing is left behind by bkprobe, however it ends:
#   - scanstate load of an exFAT scan keeps its tables in files without a
#     name: $TMPDIR holds nothing of it after the load, nor after a load
#     ended by SIGTERM;
#   - image, save and every --extract (scan, scan-disc, scanstate load,
#     carve) stopped by SIGTERM, SIGINT or SIGHUP while they write (their
#     writes slowed down by strace) remove the file not yet complete and
#     end by the signal (status 128 + its number), on a local folder
#     (anonymous files) and on a FUSE mount that has none (exfat-fuse on a
#     loop device: temporary names, which must go too); every file left
#     under its name is whole.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1
# A scan-state save records "ScanPath" in the user's settings: keep them here.
export XDG_CONFIG_HOME=$work/config
# Background jobs of a shell without job control ignore SIGINT.
set -m

# leftovers DIR: what is in DIR, hidden names included.
leftovers() { find "$1" -mindepth 1 -printf '%P\n' 2> /dev/null | sort; }

# ---- scanstate load: the exFAT tables leave nothing in $TMPDIR
img=$work/exfat.img
truncate -s 64M "$img"
mkfs.exfat -L STATE "$img" > /dev/null
tmp=$work/tmp
mkdir -p "$tmp"
TMPDIR=$tmp "$BKPROBE" scanstate save "$img" "$work/exfat.dat" > /dev/null || fail "scanstate save"
check_eq "$(leftovers "$tmp")" "" "after scanstate save: left in TMPDIR"
TMPDIR=$tmp "$BKPROBE" scanstate load "$work/exfat.dat" > /dev/null || fail "scanstate load"
check_eq "$(leftovers "$tmp")" "" "after scanstate load: left in TMPDIR"
for delay in 0.02 0.05 0.1 0.2; do
  TMPDIR=$tmp "$BKPROBE" scanstate load "$work/exfat.dat" > /dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -TERM "$pid" 2> /dev/null || true
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 143 ] || fail "scanstate load, SIGTERM after ${delay}s: status $status"
  check_eq "$(leftovers "$tmp")" "" "scanstate load, SIGTERM after ${delay}s: left in TMPDIR"
done

skip_without_strace "image and save stopped by a signal"

# The source: a FAT16 volume with 12 files of 200 KiB.
src=$work/src.img
twelve_files_fat "$src" SIGNALS "$work/files"

# slowed CMD...: CMD in the background under strace, every write held for
# 300 ms (LeakSanitizer cannot work under ptrace: the sanitizer build).
# Sets tracer (strace) and pid (bkprobe).
slowed() {
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" slowed_start 300000 "$work/out" "$@"
  [ -n "$pid" ] || fail "bkprobe did not start: $*"
}

# writing_in DIR: bkprobe ($pid) holds a file of DIR that has no name of
# its own yet (an anonymous one, or one under a hidden temporary name).
writing_in() {
  local fds
  fds=$(ls -l "/proc/$pid/fd" 2> /dev/null || true)
  grep -qE "$1/(#[0-9]+ \(deleted\)|\.[^/]+)$" <<< "$fds"
}

# writing_below DIR: bkprobe ($pid) has a file below DIR open for writing,
# under whatever name.
writing_below() {
  local fd target flags
  for fd in "/proc/$pid/fd/"*; do
    target=$(readlink "$fd" 2> /dev/null) || continue
    [[ $target == "$1"/* ]] || continue
    flags=$(awk '$1 == "flags:" { print $2 }' "/proc/$pid/fdinfo/${fd##*/}" 2> /dev/null) || continue
    [ -n "$flags" ] && (((8#$flags & 3) != 0)) && return 0
  done
  return 1
}

# stop_mid_way WHAT DIR SIGNAL [TEST]: waits until bkprobe writes in DIR
# (TEST DIR says so; writing_in by default), sends SIGNAL, and checks the
# status it ends with.
stop_mid_way() {
  local what=$1 dir=$2 sig=$3 test=${4:-writing_in} ready= status=0 number
  # Up to 30 s: under a busy machine a scan-state load takes a while to
  # reach its first file.
  for _ in $(seq 1500); do
    if "$test" "$dir"; then
      ready=1
      break
    fi
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.02
  done
  if [ -z "$ready" ]; then
    fail "$what: nothing was seen being written in $dir"
    wait "$tracer" || true
    return
  fi
  kill "-$sig" "$pid" || fail "$what: bkprobe was over before SIG$sig"
  wait "$tracer" || status=$?
  number=$(kill -l "$sig")
  check_eq "$status" "$((128 + number))" "$what: exit status after SIG$sig"
}

# A disc image of the same files, and the FAT volume's scan state.
xorriso -as mkisofs -quiet -J -R -o "$work/src.iso" "$work/files" 2> /dev/null || fail "xorriso failed"
"$BKPROBE" scanstate save "$src" "$work/src.dat" > /dev/null || fail "scanstate save of the source"

# extract_command ROAD DIR: sets cmd to the --extract run of ROAD into DIR.
extract_command() {
  case $1 in
    scan) cmd=("$BKPROBE" scan quick "$src" --extract "$2") ;;
    disc) cmd=("$BKPROBE" scan-disc "$work/src.iso" --extract "$2") ;;
    state) cmd=("$BKPROBE" scanstate load "$work/src.dat" --extract "$2") ;;
    carve) cmd=("$BKPROBE" carve "$BK_TEST_MEDIA/carve.img" --extract "$2") ;;
  esac
}

# What each road extracts when nothing stops it: the truth of the runs
# stopped below. The scan's files are the source's.
roads=(scan disc state carve)
for road in "${roads[@]}"; do
  extract_command "$road" "$work/whole-$road"
  "${cmd[@]}" > /dev/null 2> "$work/whole-$road.err" || fail "$road --extract: $(cat "$work/whole-$road.err")"
done
"$BKPROBE" scan quick "$src" > "$work/src.list"
count=0
while IFS=$'\t' read -r kind _ _ id path; do
  [ "$kind" = f ] || continue
  cmp -s "$work/whole-scan/$id" "$work/files/$path" || fail "scan --extract: $path is not the source's"
  count=$((count + 1))
done < "$work/src.list"
check_eq "$count" 12 "scan --extract: files compared"

# only_whole WHAT DIR TRUTH: every file below DIR is the file of that name
# below TRUTH, byte for byte (none cut short, none under a temporary name).
only_whole() {
  local f
  while IFS= read -r -d '' f; do
    cmp -s "$2/$f" "$3/$f" || fail "$1: $f is not whole ($(stat -c %s "$2/$f") bytes)"
  done < <(cd "$2" && find . -type f -printf '%P\0')
}

# run_in BASE LABEL: image, save and each --extract into folders below
# BASE, each stopped by a signal; nothing may be left but the saved files
# that are whole.
run_in() {
  local base=$1 label=$2 sig dest
  for sig in TERM INT HUP; do
    dest=$base/image-$sig
    mkdir -p "$dest"
    slowed "$BKPROBE" image "$src" "$dest/o.img"
    stop_mid_way "$label image" "$dest" "$sig"
    check_eq "$(leftovers "$dest")" "" "$label image, SIG$sig: left in the folder"
  done
  for mode in plain single; do
    dest=$base/save-$mode
    mkdir -p "$dest"
    local opts=() folder=$dest/#Root/Docs
    [ "$mode" = single ] && opts=(--zip single) folder=$dest
    slowed "$BKPROBE" save "$src" "$dest" "${opts[@]}"
    stop_mid_way "$label save $mode" "$folder" TERM
    local left
    left=$(leftovers "$dest" | grep -E '(^|/)\.|\.part$|\.zip$' || true)
    check_eq "$left" "" "$label save $mode, SIGTERM: temporary or unfinished files left"
    # Whatever has its name is whole.
    while IFS= read -r -d '' f; do
      cmp -s "$f" "$work/files/Docs/$(basename "$f")" || fail "$label save: $(basename "$f") is not whole"
    done < <(find "$dest" -type f -name 'file*.bin' -print0)
  done
  local road
  for road in "${roads[@]}"; do
    for sig in TERM INT HUP; do
      dest=$base/extract-$road-$sig
      extract_command "$road" "$dest"
      slowed "${cmd[@]}"
      stop_mid_way "$label $road --extract" "$dest" "$sig" writing_below
      only_whole "$label $road --extract, SIG$sig" "$dest" "$work/whole-$road"
    done
  done
}

run_in "$work/local" "local folder"

# The same on a FUSE file system without anonymous files.
if [ ! -e /dev/fuse ]; then
  echo "skipped: /dev/fuse is missing (the FUSE destination)"
elif ! command -v mount.exfat-fuse > /dev/null; then
  echo "skipped: exfat-fuse is not installed (the FUSE destination)"
else
  fuse=$work/fuse.img
  mnt=$work/mnt
  mkdir -p "$mnt"
  truncate -s 96M "$fuse"
  mkfs.exfat "$fuse" > /dev/null
  loop=
  trap 'umount "$mnt" 2> /dev/null; [ -n "$loop" ] && losetup -d "$loop"; rm -rf "$work"' EXIT
  if loop=$(losetup -f --show "$fuse" 2> /dev/null) && mount.exfat-fuse "$loop" "$mnt" > /dev/null 2>&1; then
    run_in "$mnt" "FUSE"
  else
    echo "skipped: the FUSE destination cannot be mounted here (a loop device, FUSE)"
  fi
fi
finish
