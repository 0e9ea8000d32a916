# Small template volumes for the whole-volume modes of the fuzz targets
# (sourced by make-images.sh after the FAT and NTFS scripts): each run
# patches a copy and scans it, so a volume of 1-2 MiB keeps the runs fast.
#   fuzz-fat.img   FAT12, 1 MiB: folders, long names, deleted files
#   fuzz-ntfs.img  NTFS, 2 MiB: resident, small and multi-cluster files
mk_fat fuzz-fat.img 1 12 FUZZFAT
fat_tree fuzz-fat.img fz
mk_ntfs fuzz-ntfs.img 2 -L FUZZNTFS 2>/dev/null
_d=$(mktemp -d)
printf 'resident\n' > "$_d/tiny.txt"
pattern_file "$_d/small.bin" 3000 fuzz-small
pattern_file "$_d/multi.bin" 40000 fuzz-multi
for _f in tiny.txt small.bin multi.bin; do ntfs_put fuzz-ntfs.img "$_d/$_f" "$_f"; done
rm -rf "$_d"
