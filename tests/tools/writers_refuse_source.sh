#!/usr/bin/env bash
# No writer of the program writes over the source it reads: the scan-state
# save (after a scan and after a load), the lost-volume file (of a disk and
# of an image) and the image writer refuse a file that is the source, named
# by its path, a symbolic link or a hard link; each exits 1 with a reason,
# and the source keeps its bytes.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA
# A save records "ScanPath" in the user's settings: keep them in the test's folder.
export XDG_CONFIG_HOME=$work/config
src=$work/src.img
cp "$m/fat-scan16.img" "$src"
ln -s "$src" "$work/symlink.img"
ln "$src" "$work/hardlink.img"
sum=$(sha256sum < "$src")
"$BKPROBE" scanstate save "$src" "$work/good.DAT" > /dev/null 2>&1 || fail "a save beside the source failed"

# refuse WHAT COMMAND...: the command fails with status 1, names the
# source as the reason and leaves the source as it was.
refuse() {
  local what=$1 status=0
  shift
  "$@" > /dev/null 2> "$work/refuse.err" || status=$?
  check_eq "$status" 1 "$what: exit status"
  grep -qi "source" "$work/refuse.err" || fail "$what: reason '$(cat "$work/refuse.err")'"
  [ "$(sha256sum < "$src")" = "$sum" ] || { fail "$what: the source changed"; cp "$m/fat-scan16.img" "$src"; }
}

for name in src symlink hardlink; do
  out=$work/$name.img
  refuse "scanstate save over the $name" "$BKPROBE" scanstate save "$src" "$out"
  refuse "scanstate load --save over the $name" "$BKPROBE" scanstate load "$work/good.DAT" --save "$out"
  refuse "lostvol of the image, saved over the $name" "$BKPROBE" lostvol --quick --image "$src" --save "$out"
  refuse "lostvol of the disk, saved over the $name" env BK_DEVICE_MAP="disk0=$src" "$BKPROBE" lostvol --quick 0x80 --save "$out"
  refuse "image of the disk over the $name" env BK_DEVICE_MAP="disk0=$src" "$BKPROBE" image 0x80 "$out" --replace
done
[ -L "$work/symlink.img" ] || fail "the symbolic link was replaced"
[ "$(stat -c %h "$src")" = 2 ] || fail "the hard link was broken"
# Beside the source, all of them write.
"$BKPROBE" lostvol --quick --image "$src" --save "$work/finds.lv" > /dev/null 2>&1 || fail "lostvol --save beside the source"
[ -s "$work/finds.lv" ] || fail "no lost-volume file beside the source"
finish
