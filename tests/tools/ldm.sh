#!/usr/bin/env bash
# bkprobe ldm: the dynamic-disk volumes of the generated disk groups are the
# ones ldmtool sees (kind, stripe size, size, member partitions), and reading
# a striped or RAID-5 volume gives back the image it was made from.
source "$(dirname "$0")/lib/common.sh"
command -v ldmtool > /dev/null || { echo "FAIL: ldmtool is not installed (scripts/install-deps.sh)" >&2; exit 1; }

media=$BK_TEST_MEDIA
for group in mbr:3 gpt:4; do
  prefix=ldm-${group%:*}
  n=${group#*:}
  disks=()
  for ((k = 0; k < n; k++)); do disks+=("$media/$prefix-$k.img"); done
  guid=$(cat "$media/$prefix.group")

  # ldmtool's view in the form of bkprobe's listing.
  python3 - "$guid" "${disks[@]}" > "$work/expected" << 'PY' || fail "$prefix: ldmtool cannot read the disks"
import json, subprocess, sys
guid, disks = sys.argv[1], sys.argv[2:]
def ldm(*args):
    cmd = ["ldmtool"] + [a for d in disks for a in ("-d", d)] + list(args)
    return json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
kinds = {"simple": "simple", "spanned": "spanned", "striped": "striped", "RAID5": "raid5", "mirrored": "mirrored"}
for name in ldm("show", "diskgroup", guid)["volumes"]:
    v = ldm("show", "volume", guid, name)
    print("volume\t%s\t%s\t%d\t%d" % (name, kinds[v["type"]], v["chunk-size"], v["size"]))
    for p in v["partitions"]:
        part = ldm("show", "partition", guid, p)
        disk = ldm("show", "disk", guid, part["disk"])
        where = "%d" % (0x80 + disks.index(disk["device"])) if disk.get("present") else "-"
        print("member\t%s\t%s\t%s\t%s\t%d\t%d" % (name, p, part["disk"], where, part["start"], part["size"]))
PY
  "$BKPROBE" ldm "${disks[@]}" > "$work/listing" || fail "$prefix: bkprobe ldm failed"
  grep -E '^(volume|member)' "$work/listing" > "$work/got" || true
  [ -s "$work/expected" ] || fail "$prefix: ldmtool listed nothing"
  diff -u "$work/expected" "$work/got" >&2 || fail "$prefix: bkprobe ldm differs from ldmtool"
  check_eq "$(grep -c '^disk' "$work/listing")" "$n" "$prefix: dynamic disks found"

  # The striped volume (RAID 0) and the RAID-5 volume read back.
  "$BKPROBE" ldm --level 0 --read 0 "${disks[@]}" > "$work/striped" || fail "$prefix: striped volume read"
  cmp -s "$work/striped" "$media/ldm-striped-src.img" || fail "$prefix: striped volume differs from its source"
  "$BKPROBE" ldm --level 5 --parity 2 --read 0 "${disks[@]}" > "$work/raid5" || fail "$prefix: RAID-5 volume read"
  cmp -s "$work/raid5" "$media/ldm-raid5-src.img" || fail "$prefix: RAID-5 volume differs from its source"
done

# One disk of the MBR group absent: its partitions show no disk, the RAID-5
# volume is rebuilt from parity, the striped volume cannot be read.
some=("$media/ldm-mbr-0.img" "$media/ldm-mbr-2.img")
"$BKPROBE" ldm "${some[@]}" > "$work/listing" || fail "listing without a disk"
grep -q $'^member\tVolume2\tDisk3-11\tDisk3\t-\t' "$work/listing" || fail "the absent disk is not shown as absent"
"$BKPROBE" ldm --level 5 --read 0 "${some[@]}" > "$work/raid5" || fail "RAID-5 volume without a disk"
cmp -s "$work/raid5" "$media/ldm-raid5-src.img" || fail "RAID-5 volume without a disk differs"
if "$BKPROBE" ldm --level 0 --read 0 "${some[@]}" > /dev/null 2> "$work/err"; then
  fail "a striped volume without one of its disks reported success"
fi
grep -q "read failed" "$work/err" || fail "no message for the unreadable striped volume"

# Disks without dynamic-disk metadata, and a group whose database is cut off.
if "$BKPROBE" ldm "$media/mbr.img" > /dev/null 2>&1; then fail "a basic disk listed as dynamic"; fi
head -c $((5200 * 512)) "$media/ldm-mbr-0.img" > "$work/cut.img"
set +e
"$BKPROBE" ldm "$work/cut.img" > /dev/null 2>&1
status=$?
set -e
[ "$status" == 0 ] || [ "$status" == 1 ] || fail "a cut-off database ended with status $status"
set +e
"$BKPROBE" ldm > /dev/null 2>&1; check_eq $? 2 "no disks"
"$BKPROBE" ldm --level 6 "${disks[@]}" > /dev/null 2>&1; check_eq $? 2 "level 6"
set -e
finish
