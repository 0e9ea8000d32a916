# NTFS images for the deep scan (sourced by make-images.sh), made without
# mounting:
#   ntfs-deep-reformat.img  the mounted-volume fixture ntfs-mixed.img with
#                           real sample files copied in, then formatted
#                           again with mkntfs -Q (the earlier FILE records,
#                           folders and data stay in what is now free
#                           space); a JPEG written into the volume's last
#                           megabyte afterwards
#   ntfs-deep-noboot.img    the same with both boot sectors zeroed
#   ntfs-deep-overfat.img   a FAT32 volume with folders, formatted NTFS over it
#   ntfs-extrec.img         files and a folder whose names and runs lie in
#                           extension records, a deleted one among them
#                           (fixtures/make-ntfs-extrec-fixture.sh, unpacked)
# ntfs-deep-reformat.files lists the copied samples (image name, sample).

_deep_samples="a.jpg b.png c.gif d.bmp h.pdf n.doc o.xls k.docx j.zip u.wav v.avi e.psd"
_deep_src=$PWD/carve-samples
if [ -d "$_deep_src" ]; then
  xz -dc "$here/fixtures/ntfs-mixed.img.xz" > ntfs-deep-reformat.img
  : > ntfs-deep-reformat.files
  for s in $_deep_samples; do
    [ -f "$_deep_src/$s" ] || continue
    ntfscp -q ntfs-deep-reformat.img "$_deep_src/$s" "old-$s" >/dev/null 2>&1 &&
      printf 'old-%s\t%s\n' "$s" "$s" >> ntfs-deep-reformat.files
  done
  _deep_bytes=$(stat -c %s ntfs-deep-reformat.img)
  mkntfs -F -Q -q -L REFMT ntfs-deep-reformat.img >/dev/null 2>&1
  # A JPEG in the volume's last megabyte (cluster-aligned, before the
  # backup boot sector): free space of the new volume.
  _deep_tail=$(( (_deep_bytes - 1024 * 1024) / 4096 * 4096 ))
  dd if="$_deep_src/a.jpg" of=ntfs-deep-reformat.img bs=4096 seek=$(( _deep_tail / 4096 )) conv=notrunc status=none
  printf '%s\n' "$_deep_tail" > ntfs-deep-reformat.tail

  cp ntfs-deep-reformat.img ntfs-deep-noboot.img
  dd if=/dev/zero of=ntfs-deep-noboot.img bs=512 count=1 conv=notrunc status=none
  dd if=/dev/zero of=ntfs-deep-noboot.img bs=512 count=1 seek=$(( _deep_bytes / 512 - 1 )) conv=notrunc status=none
fi

# FAT32 folders under a later NTFS: 64 MiB, 512-byte FAT clusters.
mk_fat ntfs-deep-overfat.img 64 32 OLDFAT -s 1
_d=$(mktemp -d)
fat_mkdir ntfs-deep-overfat.img /OLDDOCS
fat_mkdir ntfs-deep-overfat.img /OLDDOCS/LETTERS
fat_mkdir ntfs-deep-overfat.img /PHOTOS
pattern_file "$_d/letter.txt" 5000 fat-letter
pattern_file "$_d/notes.txt" 12000 fat-notes
pattern_file "$_d/pic.bin" 20000 fat-pic
fat_put ntfs-deep-overfat.img "$_d/letter.txt" /OLDDOCS/LETTERS/letter-to-bank.txt
fat_put ntfs-deep-overfat.img "$_d/notes.txt" /OLDDOCS/notes.txt
fat_put ntfs-deep-overfat.img "$_d/pic.bin" /PHOTOS/pic.bin
rm -rf "$_d"
mkntfs -F -Q -q -L OVERFAT ntfs-deep-overfat.img >/dev/null 2>&1

xz -dc "$here/fixtures/ntfs-extrec.img.xz" > ntfs-extrec.img
