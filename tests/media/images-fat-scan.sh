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
