# Images for disk imaging (sourced by make-images.sh).

# 64 MiB MBR disk: FAT32 (mkfs.fat) at 2048 and NTFS (mkntfs) at 83968,
# each with a few files; sectors 900 to 1099 of the gap in front of the
# first partition hold data too (the tests make 1000-1015 unreadable).
if [ ! -e im-disk.img ]; then
  mk_fat im-p1.vol 40 32 IMFAT32 -s 1
  pattern_file im-a.bin 300000 imaging-a
  pattern_file im-b.bin 1200000 imaging-b
  fat_mkdir im-p1.vol DOCS
  fat_put im-p1.vol im-a.bin DOCS/a.bin
  fat_put im-p1.vol im-b.bin b.bin
  mk_ntfs im-p2.vol 22 -L IMNTFS
  pattern_file im-c.bin 700000 imaging-c
  pattern_file im-d.txt 5000 imaging-d
  ntfscp im-p2.vol im-c.bin c.bin >/dev/null
  ntfscp im-p2.vol im-d.txt notes.txt >/dev/null
  mk_partitioned im-disk.img 64 'label: dos
start=2048, size=81920, type=c
start=83968, size=45056, type=7'
  put_volume im-disk.img 2048 im-p1.vol
  put_volume im-disk.img 83968 im-p2.vol
  pattern_file im-gap.bin $((200 * 512)) imaging-gap
  put_volume im-disk.img 900 im-gap.bin
  rm -f im-p1.vol im-p2.vol im-a.bin im-b.bin im-c.bin im-d.txt im-gap.bin
fi
