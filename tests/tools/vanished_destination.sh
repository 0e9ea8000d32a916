#!/usr/bin/env bash
# A destination folder removed while a writer runs is a failure, never a
# success: the image writer, the scan-state save and the lost-volume file
# each put their file in place by a rename (or a link) at the end, and
# check that the name then names what they wrote. strace holds that call
# back while the folder is removed: before it is made (the rename fails)
# and just after it (the file is gone). Each run exits 1 with a reason and
# does not say "completed".
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA
if ! strace -f -qq -o /dev/null -e trace=none true 2> /dev/null; then
  echo "SKIP: strace cannot trace here"
  exit 0
fi
calls=rename,renameat,renameat2,link,linkat
export BK_DEVICE_MAP="disk0=$m/fat-scan16.img"
# A save records "ScanPath" in the user's settings: keep them in the test's folder.
export XDG_CONFIG_HOME=$work/config

# vanish NAME WHEN OUT COMMAND...: runs the command (writing OUT inside
# $work/dest) with the call that puts OUT in place held back 3 s at WHEN
# (enter or exit), removes the folder meanwhile, and checks the outcome.
vanish() {
  local name=$1 when=$2 out=$3
  shift 3
  rm -rf "$work/dest" "$work/trace"
  mkdir "$work/dest"
  # (LeakSanitizer cannot run under ptrace)
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -o "$work/trace" -e trace=$calls -e inject=$calls:delay_$when=3000000 \
    "$@" > "$work/out" 2> "$work/err" &
  local pid=$! i
  # The call is reached once strace prints it.
  for i in $(seq 400); do
    grep -qE '(rename|link)' "$work/trace" 2> /dev/null && break
    kill -0 $pid 2> /dev/null || break
    sleep 0.05
  done
  rm -rf "$work/dest"
  local status=0
  wait $pid || status=$?
  check_eq "$status" 1 "$name ($when): exit status"
  grep -q '^completed' "$work/out" && fail "$name ($when): reported as completed"
  [ -s "$work/err" ] || fail "$name ($when): no reason given"
  [ -e "$out" ] && fail "$name ($when): $out exists after its folder was removed"
  return 0
}

for when in enter exit; do
  vanish image $when "$work/dest/x.img" "$BKPROBE" image 0x80 "$work/dest/x.img" --start 0 --end 100
  vanish "scanstate save" $when "$work/dest/scan.DAT" "$BKPROBE" scanstate save "$m/fat-scan16.img" "$work/dest/scan.DAT"
  vanish "lostvol --save" $when "$work/dest/finds.lv" "$BKPROBE" lostvol --quick 0x80 --save "$work/dest/finds.lv"
done
finish
