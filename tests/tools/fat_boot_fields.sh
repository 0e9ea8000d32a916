#!/usr/bin/env bash
# FAT volumes whose boot sector has one field wrong (lib/fat_damage.sh),
# read by the quick scan, the deep scan and save:
# - a cluster size the folders' places and the files' chains contradict
#   (FAT16 4 -> 8 and 4 -> 2 sectors; FAT32 8 -> 16 in sector 0 only, its
#   backup intact) gives way to the one they show;
# - a total that makes FAT12 of a FAT16 (8000 sectors) or FAT16 of a FAT12
#   (200000 sectors on 2 MiB) does not decide the FAT width: the chains do;
# - a root folder of another size (1024 entries) moves the data area away
#   from the folders: not read there;
# - without a boot sector, 4087 clusters of FAT16 with FATs of 16 sectors
#   are read as FAT16 (the 513-byte file in a folder whole);
# - a boot sector whose root holds nothing to go by and whose folders lie
#   elsewhere (1 GiB FAT16 of 32 reserved sectors, root entries 0): the
#   folders place the data area, the FATs' marks the copies, and the root
#   between them is read.
# Every file comes out with its bytes and the run succeeds.
source "$(dirname "$0")/lib/common.sh"
damage=$(dirname "$0")/lib/fat_damage.sh
rows='f16-64M-s4 spc=8|f16-64M-s4 spc=2|f32-300M-s8 spc=16|f16-64M-s4 tot32=8000|f12-2M-s1 total=200000'
rows+='|f16-64M-s4 ent=1024|f16-4087c boot=zero|f16-1G ent=0'

if ! bash "$damage" --jobs 4 --rows "^($rows)\$" "$BKPROBE" > "$work/table" 2> "$work/table.err"; then
  fail "other bytes written, or a run without a result: $(cat "$work/table" "$work/table.err")"
fi
# row mode: "EXIT right/files" with nothing else.
awk -F'  +' 'NR > 1 && NF >= 3 && $2 ~ /^(quick|deep|save)$/ { print $1 "|" $2 "|" $3 }' "$work/table" > "$work/cells"
check_eq "$(wc -l < "$work/cells")" 24 "rows and modes run"
while IFS='|' read -r row mode cell; do
  [[ $cell =~ ^0\ ([0-9]+)/([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] ||
    fail "$row, $mode: $cell, not every file right with status 0"
done < "$work/cells"
finish
