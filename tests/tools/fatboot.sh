#!/usr/bin/env bash
# bkprobe fatboot agrees with the boot-sector fields as mtools' minfo reads them.
source "$(dirname "$0")/lib/common.sh"

minfo_field() { MTOOLS_SKIP_CHECK=1 minfo -i "$1" :: | sed -n "s/^$2[:=] *//p" | head -n 1; }
probe_field() { sed -n "s/^$1 //p" "$work/probe"; }

for spec in fat12.img:0 fat16.img:1 fat32.img:2 fat32-8k.img:2; do
  img=$BK_TEST_MEDIA/${spec%%:*}
  type=${spec##*:}
  "$BKPROBE" fatboot "$img" > "$work/probe" || fail "$img: not accepted"
  check_eq "$(probe_field Valid)" 1 "$img valid"
  check_eq "$(probe_field FatType)" "$type" "$img type"
  check_eq "$(probe_field SectorsPerCluster)" "$(minfo_field "$img" 'cluster size' | cut -d' ' -f1)" "$img cluster size"
  check_eq "$(probe_field ReservedSectors)" "$(minfo_field "$img" 'reserved (boot) sectors')" "$img reserved"
  check_eq "$(probe_field MediaDescriptor)" "$((16#$(minfo_field "$img" 'media descriptor byte' | sed 's/0x//')))" "$img media"
  if [ "$type" = 2 ]; then
    check_eq "$(probe_field SectorsPerFat)" "$(minfo_field "$img" 'Big fatlen')" "$img FAT size"
    check_eq "$(probe_field RootCluster)" "$(minfo_field "$img" 'rootCluster')" "$img root cluster"
    check_eq "$(probe_field RootDirSectors)" 0 "$img root sectors"
    check_eq "$(probe_field EndOfChainMark)" 0xFFFFFF8 "$img end of chain"
  else
    check_eq "$(probe_field SectorsPerFat)" "$(minfo_field "$img" 'sectors per fat')" "$img FAT size"
    slots=$(minfo_field "$img" 'max available root directory slots')
    check_eq "$(probe_field RootDirSectors)" "$((slots / 16))" "$img root sectors"
  fi
done

# A FAT volume inside a partitioned disk, read by sector number.
"$BKPROBE" fatboot "$BK_TEST_MEDIA/mbr.img" 2048 > "$work/probe" || fail "fatboot at sector 2048"
check_eq "$(probe_field FatType)" 0 "partition 1 type"

# Not a FAT boot sector: exit 1, still printing what was parsed.
if "$BKPROBE" fatboot "$BK_TEST_MEDIA/pattern.img" > "$work/probe"; then fail "random bytes accepted"; fi
grep -q '^Valid 0$' "$work/probe" || fail "no 'Valid 0' for random bytes"
finish
