# Images for the drive list and the partitions inside image files (sourced
# by make-images.sh).

# mk_ext FILE MIB LABEL [mke2fs options...]: an ext2/3/4 volume image.
mk_ext() {
  local file=$1 mib=$2 label=$3
  shift 3
  mk_blank "$file" "$mib"
  mke2fs -q -F -L "$label" -E root_owner=0:0 "$@" "$file" >/dev/null
}

# 128 MiB MBR disk: FAT32, NTFS, then an extended partition holding ext4
# and FAT16.
mk_fat dl-p1.vol 40 32 DLFAT32 -s 1
mk_ntfs dl-p2.vol 24 -L DLNTFS
mk_ext dl-p5.vol 24 LINUXROOT -t ext4
mk_fat dl-p6.vol 30 16 DLFAT16
mk_partitioned dl-mbr.img 128 'label: dos
start=2048, size=81920, type=c
start=83968, size=49152, type=7
start=133120, size=129024, type=5
start=135168, size=49152, type=83
start=186368, size=61440, type=6'
put_volume dl-mbr.img 2048 dl-p1.vol
put_volume dl-mbr.img 83968 dl-p2.vol
put_volume dl-mbr.img 135168 dl-p5.vol
put_volume dl-mbr.img 186368 dl-p6.vol

# 32 MiB stick: FAT16 and an ext2 volume last mounted at /media/stick.
mk_fat dl-s1.vol 16 16 STICK
mk_ext dl-s2.vol 15 STICKLNX -t ext2 -M /media/stick
mk_partitioned dl-stick.img 32 'label: dos
start=2048, size=32768, type=e
start=34816, size=30720, type=83'
put_volume dl-stick.img 2048 dl-s1.vol
put_volume dl-stick.img 34816 dl-s2.vol

# 64 MiB GPT disk: ext4, NTFS and FAT16 in entries 1 to 3, entry 4 unused,
# a Linux partition without a file system in entry 5.
mk_ext dl-g1.vol 8 GPTLINUX -t ext4
mk_ntfs dl-g2.vol 8 -L GPTNTFS
mk_fat dl-g3.vol 8 16 GPTFAT -s 2
mk_partitioned dl-gpt.img 64 'label: gpt
start=2048, size=16384, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4
start=18432, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
start=34816, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
dl-gpt.img5 : start=53248, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4'
put_volume dl-gpt.img 2048 dl-g1.vol
put_volume dl-gpt.img 18432 dl-g2.vol
put_volume dl-gpt.img 34816 dl-g3.vol

# GPT whose entry array has 256 entries: entry 1 and entry 250 (in entry
# sector 64) are used, everything between is empty.
mk_partitioned dl-gpt-long.img 64 'label: gpt
table-length: 256
start=2048, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4
dl-gpt-long.img250 : start=20480, size=4096, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7'

# A disk formatted without a partition table.
mk_fat dl-whole.img 16 16 WHOLEFAT

rm -f dl-p1.vol dl-p2.vol dl-p5.vol dl-p6.vol dl-s1.vol dl-s2.vol dl-g1.vol dl-g2.vol dl-g3.vol
