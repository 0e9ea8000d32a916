#!/usr/bin/env bash
# Nothing is left behind by bkprobe, however it ends:
#   - scanstate load of an exFAT scan keeps its tables in files without a
#     name: $TMPDIR holds nothing of it after the load, nor after a load
#     ended by SIGTERM;
#   - image and save stopped by SIGTERM, SIGINT or SIGHUP while they write
#     (their writes slowed down by strace) remove the file not yet complete
#     and end by the signal (status 128 + its number), on a local folder
#     (anonymous files) and on a FUSE mount that has none (exfat-fuse on a
#     loop device: temporary names, which must go too).
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1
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

# stop_mid_way WHAT DIR SIGNAL: waits until bkprobe writes in DIR, sends
# SIGNAL, and checks the status it ends with.
stop_mid_way() {
  local what=$1 dir=$2 sig=$3 ready= status=0 number
  for _ in $(seq 600); do
    if writing_in "$dir"; then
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

# run_in BASE LABEL: image and save into folders below BASE, each stopped
# by a signal; nothing may be left but the saved files that are whole.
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
