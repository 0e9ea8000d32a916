# RAID member sets and dynamic disks (sourced by make-images.sh).
#
# raid-source.img is a 1.5 MiB FAT12 volume holding a file of patterned
# bytes; make-raid.py splits it into the member files of every RAID 0, 5
# and 6 set the tests read back (raid/*-m<k>.img, listed in raid/sets.txt,
# 16 KiB blocks). make-ldm.py writes two groups of dynamic disks whose
# striped and RAID-5 volumes hold ldm-striped-src.img and ldm-raid5-src.img.

# mk_raid_source FILE SEED LABEL
mk_raid_source() {
  rm -f "$1"
  truncate -s 1536K "$1"
  mkfs.fat -F 12 -n "$3" -i 2468ACE0 "$1" >/dev/null 2>&1
  pattern_file "$1.data" 1000000 "$2"
  fat_put "$1" "$1.data" /DATA.BIN
  rm -f "$1.data"
}

mk_raid_source raid-source.img raid-members RAIDSRC
rm -rf raid
python3 "$here/make-raid.py" raid-source.img raid 16

mk_raid_source ldm-striped-src.img ldm-striped STRIPED
mk_raid_source ldm-raid5-src.img ldm-raid5 RAID5VOL
python3 "$here/make-ldm.py" . ldm-striped-src.img ldm-raid5-src.img
