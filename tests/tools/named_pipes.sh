#!/usr/bin/env bash
# A named pipe where a source (or a file a source names) is expected never
# hangs the program: every command that is given one, directly, through a
# cue sheet's FILE line, as the disk of the device map, as a RAID member or
# as a scan-state file, ends at once with a message naming it, not with
# the pipe's writer awaited for ever.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA
export XDG_CONFIG_HOME=$work/config
pipe=$work/pipe.img
mkfifo "$pipe"
printf 'FILE "pipe.img" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n' > "$work/sheet.cue"
mkfifo "$work/pipe.cue"

# ends WHAT REASON COMMAND...: the command ends within 10 s with a non-zero
# status; REASON (when not empty) is part of what it says.
ends() {
  local what=$1 reason=$2 status=0
  shift 2
  timeout 10 "$@" > "$work/out" 2> "$work/err" < /dev/null || status=$?
  [ "$status" -ne 124 ] || { fail "$what: still waiting on the pipe after 10 s"; return; }
  [ "$status" -ne 0 ] || fail "$what: succeeded"
  [ -z "$reason" ] || grep -qF "$reason" "$work/err" || fail "$what: message '$(cat "$work/err")'"
}
refusal="is not a regular file or a block device"
ends "scan of a pipe" "$refusal" "$BKPROBE" scan quick "$pipe"
ends "image of a pipe" "$refusal" "$BKPROBE" image "$pipe" "$work/copy.img"
ends "disc image that is a pipe" "$refusal" "$BKPROBE" scan-disc "$pipe"
ends "cue sheet naming a pipe" "$refusal" "$BKPROBE" scan-disc "$work/sheet.cue"
ends "cue sheet that is a pipe" "$refusal" "$BKPROBE" scan-disc "$work/pipe.cue"
ends "image file that is a pipe" "" "$BKPROBE" image-info "$pipe"
ends "scan-state file that is a pipe" "$refusal" "$BKPROBE" scanstate load "$pipe"
ends "scan-state dump of a pipe" "$refusal" "$BKPROBE" scanstate dump "$pipe"
ends "lost-volume file that is a pipe" "$refusal" "$BKPROBE" lostvol --load "$pipe"
ends "lost-volume search of a pipe" "" "$BKPROBE" lostvol --quick --image "$pipe"
ends "disk of the device map that is a pipe" "" env BK_DEVICE_MAP="disk0=$pipe" "$BKPROBE" lostvol --quick 0x80
ends "RAID member that is a pipe" "" "$BKPROBE" raid-search --level 0 --block-kib 64 "$m/fat-scan16.img" "$pipe"
finish
