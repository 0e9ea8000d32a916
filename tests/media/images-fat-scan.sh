# FAT12/16/32 volumes for the FAT scanner (sourced by make-images.sh), made
# without mounting by mkfs.fat and mtools: long and non-ASCII names, nested
# folders, deleted files and folders, a root file with no attribute bits, a
# volume with one FAT, a 720K floppy (media byte F9), and pictures deleted
# for the carving comparison with photorec.
export MTOOLS_SKIP_CHECK=1

# fat_tree IMAGE TAG: the same tree on every volume.
fat_tree() {
  local img=$1 tag=$2 d
  d=$(mktemp -d)
  printf 'plain text\n' > "$d/readme.txt"
  pattern_file "$d/medium.bin" 70000 "$tag-medium"
  pattern_file "$d/odd.bin" 4097 "$tag-odd"
  pattern_file "$d/deep.bin" 3000 "$tag-deep"
  pattern_file "$d/gone.bin" 9000 "$tag-gone"
  pattern_file "$d/gone2.bin" 5000 "$tag-gone2"
  printf 'no attribute bits\n' > "$d/noattr.txt"
  printf 'accented name\n' > "$d/accent.txt"
  fat_put "$img" "$d/readme.txt" "readme.txt"
  fat_put "$img" "$d/noattr.txt" "NOATTR.TXT"
  mattrib -i "$img" -a "::NOATTR.TXT"
  fat_mkdir "$img" "Documents and Settings"
  fat_mkdir "$img" "Documents and Settings/Nested Folder"
  fat_mkdir "$img" "Documents and Settings/Nested Folder/Third Level"
  fat_put "$img" "$d/medium.bin" "Documents and Settings/A rather long file name.bin"
  fat_put "$img" "$d/odd.bin" "Documents and Settings/Nested Folder/odd.bin"
  fat_put "$img" "$d/deep.bin" "Documents and Settings/Nested Folder/Third Level/deep.bin"
  fat_put "$img" "$d/accent.txt" "Documents and Settings/Résumé été.txt"
  fat_mkdir "$img" "Trash"
  fat_put "$img" "$d/gone.bin" "Trash/Deleted long name file.bin"
  fat_put "$img" "$d/gone2.bin" "gone root file.bin"
  fat_mkdir "$img" "Old Folder"
  fat_put "$img" "$d/deep.bin" "Old Folder/inside.bin"
  mdel -i "$img" "::Trash/Deleted long name file.bin" "::gone root file.bin"
  mdeltree -i "$img" "::Old Folder"
  rm -rf "$d"
}

rm -f fat-scan12.img
truncate -s 1440K fat-scan12.img
mkfs.fat -F 12 -n SCAN12 -i 12345678 fat-scan12.img >/dev/null
fat_tree fat-scan12.img f12
mk_fat fat-scan16.img 32 16 SCAN16
fat_tree fat-scan16.img f16
mk_fat fat-scan32.img 256 32 SCAN32
fat_tree fat-scan32.img f32
# One FAT copy.
mk_fat fat-onefat.img 64 32 ONEFAT -f 1
fat_tree fat-onefat.img one
# A 720K floppy: media byte F9.
rm -f fat-720k.img
truncate -s 720K fat-720k.img
mkfs.fat -F 12 -M 0xF9 -n FLOPPY -i 12345678 fat-720k.img >/dev/null
fat_tree fat-720k.img flp

# Pictures for carving: written, then deleted, on a FAT32 volume.
mk_fat fat-carve.img 64 32 CARVE
_d=$(mktemp -d)
for i in 1 2 3 4 5; do
  convert -size $((120 + i * 37))x$((90 + i * 11)) "plasma:fractal" -seed $i "$_d/pic$i.jpg" 2>/dev/null \
    || convert -size 160x120 xc:"rgb($((i*40)),80,120)" "$_d/pic$i.jpg"
  fat_put fat-carve.img "$_d/pic$i.jpg" "pic$i.jpg"
done
convert -size 200x150 gradient:red-blue "$_d/grad.png"
fat_put fat-carve.img "$_d/grad.png" "grad.png"
pattern_file "$_d/keep.bin" 50000 carve-keep
fat_put fat-carve.img "$_d/keep.bin" "keep.bin"
mdel -i fat-carve.img "::pic2.jpg" "::pic4.jpg" "::grad.png"
rm -rf "$_d"

# A FAT12 volume formatted over an earlier NTFS (4 KiB clusters): mkfs.fat
# writes only its own metadata, so the FILE records of the files copied to
# the NTFS root and their clusters survive in the FAT's free data area. The
# originals stay next to the image for the comparison.
rm -rf fat-over-ntfs.img fat-over-ntfs.d
mkdir -p fat-over-ntfs.d
truncate -s 16M fat-over-ntfs.img
mkntfs -F -Q -q -c 4096 -L OLDNTFS fat-over-ntfs.img >/dev/null 2>&1
pattern_file "fat-over-ntfs.d/big old file.bin" 150000 ntfs-old-big
pattern_file "fat-over-ntfs.d/middle.bin" 20000 ntfs-old-middle
printf 'a small resident file\n' > "fat-over-ntfs.d/small.txt"
for _f in "big old file.bin" middle.bin small.txt; do
  ntfscp -f fat-over-ntfs.img "fat-over-ntfs.d/$_f" "$_f" >/dev/null
done
mkfs.fat -F 12 -s 16 -n NEWFAT -i 12345678 fat-over-ntfs.img >/dev/null

# An 8 MiB FAT12 volume as mkfs.fat lays it out (4 reserved sectors,
# 12-sector FATs, 32 root sectors, 4 sectors per cluster), with the common
# tree and live files fragmented around a deleted one.
mk_fat fat-12x8m.img 8 12 F12X8M
fat_tree fat-12x8m.img f12x8
_d=$(mktemp -d)
pattern_file "$_d/a.bin" 6000 frag-a
pattern_file "$_d/b.bin" 10000 frag-b
pattern_file "$_d/c.bin" 3000 frag-c
pattern_file "$_d/frag.bin" 30000 frag-long
pattern_file "$_d/frag2.bin" 9000 frag-two
fat_mkdir fat-12x8m.img "Fragments"
fat_put fat-12x8m.img "$_d/a.bin" "Fragments/a.bin"
fat_put fat-12x8m.img "$_d/b.bin" "Fragments/b.bin"
fat_put fat-12x8m.img "$_d/c.bin" "Fragments/c.bin"
mdel -i fat-12x8m.img "::Fragments/b.bin"
# frag.bin fills b.bin's five clusters and goes on after c.bin.
fat_put fat-12x8m.img "$_d/frag.bin" "Fragments/split over a gap.bin"
mdel -i fat-12x8m.img "::Fragments/a.bin"
fat_put fat-12x8m.img "$_d/frag2.bin" "Fragments/frag2.bin"
rm -rf "$_d"

# FAT32 with 512-byte clusters: a folder whose entries spill into a second
# cluster, removed with mdeltree. Each name takes four long-name entries
# and a short one, so the second cluster holds the third file's short entry
# (its long name lies at the end of the first cluster), then the fourth
# file's entries, then the end mark. The files stay next to the image for
# the comparison.
rm -rf fat-spill.d
mkdir -p fat-spill.d
mk_fat fat-spill.img 40 32 SPILL -s 1
fat_mkdir fat-spill.img "Holiday Pictures"
for _i in 01 02 03 04; do
  pattern_file "fat-spill.d/Picture taken on the beach number $_i.bin" $((1500 + 10#$_i * 97)) "spill-$_i"
  fat_put fat-spill.img "fat-spill.d/Picture taken on the beach number $_i.bin" \
    "Holiday Pictures/Picture taken on the beach number $_i.bin"
done
mdeltree -i fat-spill.img "::Holiday Pictures"

# FAT16 with 4 KiB clusters: two folders of 200 files each, written in turn
# with other files, so their clusters lie apart on the volume, removed with
# mdeltree: their later clusters are neither next to their first one nor
# reachable by a chain. In "Quarterly Reports" each name takes one
# long-name entry and a short one, so every later cluster begins with a
# file's long-name entry; in "Meeting Minutes" each takes four and a short
# one, so a name runs over every cluster end. The files stay next to the
# image for the comparison.
rm -rf fat-orphans.d
mkdir -p "fat-orphans.d/Quarterly Reports" "fat-orphans.d/Meeting Minutes"
mk_fat fat-orphans.img 32 16 ORPHANS -s 8
for _f in "Quarterly Reports" "Meeting Minutes"; do
  fat_mkdir fat-orphans.img "$_f"
  for _i in $(seq -w 1 200); do
    if [ "$_f" = "Quarterly Reports" ]; then _n="Memo $_i.txt"; else _n="Minutes of meeting number $_i with a long name.txt"; fi
    printf '%s %s, kept in the removed folder\n' "$_f" "$_i" > "fat-orphans.d/$_f/$_n"
    fat_put fat-orphans.img "fat-orphans.d/$_f/$_n" "$_f/$_n"
    if [ $((10#$_i % 20)) -eq 0 ]; then
      pattern_file "$_i.other" 9000 "orphans-other-$_f-$_i"
      fat_put fat-orphans.img "$_i.other" "other-${_f%% *}-$_i.bin"
      rm -f "$_i.other"
    fi
  done
done
mdeltree -i fat-orphans.img "::Quarterly Reports" "::Meeting Minutes"

# FAT16 whose every file begins with zeros, as disc images (32 KiB of zeros
# before their volume descriptor), preallocated camera files and files of
# nothing but zeros hold them: what tells this volume from a fresh card
# lies further into its files.
rm -rf fat-zero-heads.d
mkdir -p fat-zero-heads.d
mk_fat fat-zero-heads.img 32 16 ZEROHEADS
fat_mkdir fat-zero-heads.img Discs
for _i in 1 2; do
  mkdir -p "fat-zero-heads.d/disc$_i"
  pattern_file "fat-zero-heads.d/disc$_i/data.bin" 30000 "zero-heads-disc-$_i"
  xorriso -as mkisofs -quiet -no-pad -V "DISC$_i" -o "fat-zero-heads.d/disc$_i.iso" "fat-zero-heads.d/disc$_i" 2>/dev/null
  fat_put fat-zero-heads.img "fat-zero-heads.d/disc$_i.iso" "Discs/disc$_i.iso"
done
fat_mkdir fat-zero-heads.img DCIM
fat_mkdir fat-zero-heads.img DCIM/100MEDIA
for _i in 1 2 3; do
  pattern_file fat-zero-heads.d/tail 20000 "zero-heads-movie-$_i"
  { head -c $((_i * 65536)) /dev/zero; cat fat-zero-heads.d/tail; } > "fat-zero-heads.d/MOV0000$_i.MOV"
  fat_put fat-zero-heads.img "fat-zero-heads.d/MOV0000$_i.MOV" "DCIM/100MEDIA/MOV0000$_i.MOV"
done
fat_mkdir fat-zero-heads.img Spare
head -c 6000 /dev/zero > fat-zero-heads.d/EMPTY.DAT
fat_put fat-zero-heads.img fat-zero-heads.d/EMPTY.DAT Spare/EMPTY.DAT
rm -rf fat-zero-heads.d

# FAT16 of 100 files of 64 KiB in DCIM/100MEDIA, all zeros but the 50th (a
# card of preallocated files with one clip written): the clip lies past
# the first and the last few files, and past as many places as a save
# reads when it looks at each file's places before the next file's.
rm -rf fat-zero-files.d
mkdir -p fat-zero-files.d
mk_fat fat-zero-files.img 16 16 ZEROFILES
fat_mkdir fat-zero-files.img DCIM
fat_mkdir fat-zero-files.img DCIM/100MEDIA
fat_mkdir fat-zero-files.img MISC
fat_mkdir fat-zero-files.img MISC/TEMP
head -c 65536 /dev/zero > fat-zero-files.d/zero
pattern_file fat-zero-files.d/clip 65536 zero-files-clip
for _i in $(seq -w 1 100); do
  if [ "$_i" = 050 ]; then cp fat-zero-files.d/clip "fat-zero-files.d/MOV00$_i.MOV"; else cp fat-zero-files.d/zero "fat-zero-files.d/MOV00$_i.MOV"; fi
done
MTOOLS_SKIP_CHECK=1 mcopy -o -i fat-zero-files.img fat-zero-files.d/MOV00*.MOV ::DCIM/100MEDIA/
rm -rf fat-zero-files.d
