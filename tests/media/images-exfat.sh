# exFAT images derived from the committed fixtures (sourced by
# make-images.sh; the fixtures come from fixtures/make-exfat-fixtures.sh,
# which needs a FUSE mount): the 64 MiB volume with its first sector zeroed
# (its backup boot sector at sector 12 stays), and the 8 MiB volume inside
# an MBR disk.
xz -dc "$here/fixtures/exfat-64m.img.xz" > exfat-noboot.img
dd if=/dev/zero of=exfat-noboot.img bs=512 count=1 conv=notrunc status=none
xz -dc "$here/fixtures/exfat-8m.img.xz" > exfat-part.img
mk_partitioned exfat-mbr.img 10 "label: dos
start=2048, size=16384, type=7"
put_volume exfat-mbr.img 2048 exfat-part.img
rm -f exfat-part.img
