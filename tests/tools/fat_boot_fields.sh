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
#   between them is read;
# - FAT32 whose 16-bit FAT size (0 on FAT32) is 266, 0x0700 or 0xFFFF in
#   both boot sectors: the FAT32 fields tell FAT32;
# - FAT32 whose root cluster is past the volume (0x0FFFFFF0) and whose
#   cluster size is 8 times its own, in sector 0 only: the backup is read;
# - FAT12/16 whose FAT size is one sector short and whose root entries are
#   as many more (the data area where it was, the root read from the FATs'
#   last sectors): the FAT copies' marks place the FATs and the root;
# - FAT12 of a large reserved area (1.44 MB of 255 reserved sectors, 4 MiB
#   of 64 with 2 KiB clusters) whose reserved sectors are one more, or one
#   cluster more, or whose FAT size is one more: the folders place the data
#   area, the FAT copies' marks the FATs (FAT12 entries, fewer than 4085
#   clusters), and no file is read from where the boot sector puts it;
# - FAT32 whose root cluster is past the volume (0x0FFFFFF0) or the first
#   past its last cluster, in both boot sectors: the root is read at the
#   first data cluster, where it is made;
# - FAT32 whose 16-bit FAT size is 1 or 265 in both boot sectors (too small
#   a FAT for the clusters it leaves): the FAT32 fields tell FAT32.
# Every file comes out with its bytes and the run succeeds. The deep scan
# of a 1 GiB FAT16 whose FAT size says 0x0700 (its reserved area of 32
# sectors, its FATs of 256) reads every file by its FAT copies and
# folders; so it does with clusters of 32 KiB without --fs (the boot sector
# is still known as FAT), and where a FAT12 (of a large reserved area or
# not) says 0 sectors per cluster. Then a boot sector whose root holds nothing to go by and whose
# folders lie elsewhere (1 GiB FAT16, root entries 0), the second FAT copy's
# first sector zeroed as well (the deep scan cannot work this layout out
# from its folders): the deep scan says the boot sector disagrees with
# them, and writes nothing.
source "$(dirname "$0")/lib/common.sh"
damage=$(dirname "$0")/lib/fat_damage.sh
rows='f16-64M-s4 spc=8|f16-64M-s4 spc=2|f32-300M-s8 spc=16|f16-64M-s4 tot32=8000|f12-2M-s1 total=200000'
rows+='|f16-64M-s4 ent=1024|f16-1G ent=0|f16-4087c boot=zero'
rows+='|f32-300M-s8 fsz16=(266|1792|65535)\+6|f32-300M-s8 rootcl=268435440,spc=64'
rows+='|f12-2M-s1 ent=544,fsz16=11|f16-64M-s4 ent=544,fsz16=127'
rows+='|f12-1440K-R255 (res|fsz16)=\+1|f12-4M-s4-R64 (res=\+1|res=\+4|fsz16=\+1)'
rows+='|f32-64M (rootcl=(0x0FFFFFF0|last\+1)|fsz16=(1|265))\+6'

if ! bash "$damage" --jobs 4 --rows "^($rows)\$" "$BKPROBE" > "$work/table" 2> "$work/table.err"; then
  fail "other bytes written, or a run without a result: $(cat "$work/table" "$work/table.err")"
fi
# row mode: "EXIT right/files" with nothing else.
awk -F'  +' 'NR > 1 && NF >= 3 && $2 ~ /^(quick|deep|save)$/ { print $1 "|" $2 "|" $3 }' "$work/table" > "$work/cells"
check_eq "$(wc -l < "$work/cells")" 69 "rows and modes run"
while IFS='|' read -r row mode cell; do
  [[ $cell =~ ^0\ ([0-9]+)/([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] ||
    fail "$row, $mode: $cell, not every file right with status 0"
done < "$work/cells"

deep_rows='f16-1G fsz16=1792,fs=fat|f16-1G-s64-40f fsz16=1792|f12-(1440K-R25[45]|4M-s4-R(32|64)) spc=0,fs=fat'
bash "$damage" --modes deep --rows "^($deep_rows)\$" "$BKPROBE" > "$work/deep" 2>&1 || true
awk -F'  +' 'NR > 1 && $2 == "deep" { print $1 "|" $3 }' "$work/deep" > "$work/deep-cells"
check_eq "$(wc -l < "$work/deep-cells")" 6 "deep rows run"
while IFS='|' read -r row cell; do
  [[ $cell =~ ^0\ ([0-9]+)/([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] ||
    fail "$row: the deep scan does not read every file: $cell"
done < "$work/deep-cells"

bash "$damage" --modes deep --rows '^f16-1G ent=0,fat2=zero$' --said "$BKPROBE" > "$work/refused" 2>&1 || true
grep -qE "^f16-1G ent=0,fat2=zero +deep +1 0/12 m12( |$)" "$work/refused" ||
  fail "1 GiB FAT16 without root entries: not refused as it should be: $(cat "$work/refused")"
grep -q "boot sector does not agree with its folders" "$work/refused" ||
  fail "1 GiB FAT16 without root entries: the refusal does not say why: $(cat "$work/refused")"
finish
