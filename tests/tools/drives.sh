#!/usr/bin/env bash
# bkprobe drives over a machine made of image files (BK_DEVICE_MAP): disks,
# their volumes and the Linux partitions of their tables.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA

sectors() { echo $(($(stat -c %s "$1") / 512)); }
blkid_at() { blkid -p -O $(($2 * 512)) -o value -s "$3" "$1" || true; }

BK_DEVICE_MAP=disk0=$m/dl-mbr.img,disk1=$m/dl-stick.img:removable "$BKPROBE" drives > "$work/list" \
  || fail "drives"
short() { cut -f1-8,10 "$1"; }
expected=$(printf '%s\n' \
  "128	0	0	$(sectors "$m/dl-mbr.img")	$(sectors "$m/dl-mbr.img")	0	0	Drive: disk0p1 disk0p2 disk0p5 disk0p6	" \
  "129	4	0	$(sectors "$m/dl-stick.img")	$(sectors "$m/dl-stick.img")	0	0	Drive: disk1p1 disk1p2	" \
  "257	1	2048	81920	83968	2	2	disk0p1	FAT32" \
  "258	1	83968	49152	133120	4	7	disk0p2	NTFS" \
  "259	1	135168	49152	184320	0	0	disk0p5	ext4" \
  "260	1	186368	61440	247808	2	1	disk0p6	FAT" \
  "261	1	0	32768	32768	2	1	disk1p1	FAT" \
  "262	1	0	30720	30720	0	0	disk1p2	ext2" \
  "263	24	135168	49152	184320	0	131	LINUXROOT	EXTx" \
  "264	24	34816	30720	65536	0	131	/media/stick	EXTx")
check_eq "$(short "$work/list")" "$expected" "drive list"
check_eq "$(awk -F'\t' '$1 == 128 {print $11}' "$work/list")" "128.00 MB" "disk0 size text"

# Volume labels as blkid reads them; a volume without one shows Local Disk.
for spec in 257:dl-mbr.img:2048 258:dl-mbr.img:83968 259:dl-mbr.img:135168 261:dl-stick.img:2048; do
  IFS=: read -r id img start <<< "$spec"
  check_eq "$(awk -F'\t' -v id="$id" '$1 == id {print $9}' "$work/list")" "$(blkid_at "$m/$img" "$start" LABEL)" \
    "label of node $id"
done
check_eq "$(awk -F'\t' '$1 == 263 {print $9}' "$work/list")" "Linux Disk" "Linux volume label"

# A GPT disk: a partition without a file system is RAW (kind 15); its Linux
# entries (1 and 5) become Linux volumes, the unnamed one Volume n, counted
# over all Linux volumes of the build.
BK_DEVICE_MAP=disk0=$m/dl-gpt.img "$BKPROBE" drives > "$work/gpt" || fail "drives (GPT)"
check_eq "$(awk -F'\t' '$1 == 260 {print $2, $7, $9, $10}' "$work/gpt")" "15 4 Local Disk RAW" "RAW volume"
check_eq "$(awk -F'\t' '$2 == 24 {print $3, $4, $5, $8}' "$work/gpt")" \
  "$(printf '2048 16384 18431 GPTLINUX\n53248 8192 61439 Volume 2')" "GPT Linux volumes"

# Disk numbers from 24 up are probed but get no node; a disk without a
# partition table adds no Linux volumes.
BK_DEVICE_MAP=disk0=$m/dl-whole.img,disk24=$m/dl-mbr.img "$BKPROBE" drives > "$work/many" || fail "drives (disk24)"
check_eq "$(awk -F'\t' '$2 == 0 || $2 == 4 {print $1}' "$work/many")" "128" "disk nodes"
check_eq "$(awk -F'\t' '$2 == 24' "$work/many" | wc -l)" 0 "Linux volumes of unlisted disks"
check_eq "$(awk -F'\t' '$1 == 257 {print $3, $4, $8, $10}' "$work/many")" "0 32768 disk0 FAT" "whole-disk volume"

# Ids are unique across the list.
check_eq "$(cut -f1 "$work/list" | sort | uniq -d)" "" "repeated node ids"
finish
