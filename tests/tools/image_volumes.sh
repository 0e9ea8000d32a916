#!/usr/bin/env bash
# bkprobe image-volumes: the partition nodes a disk image adds to the drive
# list, checked against sfdisk's and blkid's reading of the same images.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA

# "start size type" of every partition sfdisk lists.
sfdisk_parts() {
  sfdisk -d "$1" | sed -n 's/^.*: start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9A-Fa-f-]*\).*/\1 \2 \3/p'
}
# The node line whose start sector is $2.
node_at() { awk -F'\t' -v s="$2" '$3 == s' "$1"; }
field() { printf '%s\n' "$1" | cut -f"$2"; }
blkid_at() { blkid -p -O $(($2 * 512)) -o value -s "$3" "$1" || true; }
# The 64-bit little-endian value at byte $3 of sector $2.
le64_at() { od -An -t u8 -j $(($2 * 512 + $3)) -N 8 "$1" | tr -d ' '; }

# Node lines as "id kind start count end code subtype name fsname".
short() { cut -f1-8,10 "$1"; }

# ---- MBR: FAT32, NTFS, extended (ext4, FAT16)
img=$m/dl-mbr.img
"$BKPROBE" image-volumes "$img" > "$work/mbr" || fail "image-volumes dl-mbr.img"
check_eq "$(wc -l < "$work/mbr")" 4 "dl-mbr.img node count"
while read -r start size type; do
  [ "$type" = 5 ] && continue   # the extended container itself is no volume
  line=$(node_at "$work/mbr" "$start")
  if [ -z "$line" ]; then fail "dl-mbr.img: partition at $start missing"; continue; fi
  check_eq "$(field "$line" 4)" "$size" "dl-mbr.img count at $start"
done < <(sfdisk_parts "$img")
ntfs_end=$((83968 + $(le64_at "$img" 83968 40)))
expected=$(printf '%s\n' \
  "257	10	2048	81920	83968	2	2	IMG_Volume 1	FAT32" \
  "258	10	83968	49152	$ntfs_end	4	7	IMG_Volume 2	NTFS" \
  "259	10	135168	49152	184320	0	131	LINUXROOT	EXTx" \
  "260	10	186368	61440	247808	2	1	IMG_Volume 3	FAT")
check_eq "$(short "$work/mbr")" "$expected" "dl-mbr.img nodes"
check_eq "$(field "$(node_at "$work/mbr" 135168)" 8)" "$(blkid_at "$img" 135168 LABEL)" "ext4 name = its label"
check_eq "$(blkid_at "$img" 186368 VERSION)" FAT16 "blkid sees FAT16 where subtype 1 is listed"
check_eq "$(blkid_at "$img" 2048 VERSION)" FAT32 "blkid sees FAT32 where subtype 2 is listed"
grep -q $'\tLocal DiskImage\t' "$work/mbr" || fail "label Local DiskImage missing"

# ---- GPT: entries 1-3 and 5, entry 4 unused
img=$m/dl-gpt.img
"$BKPROBE" image-volumes "$img" > "$work/gpt" || fail "image-volumes dl-gpt.img"
check_eq "$(wc -l < "$work/gpt")" 4 "dl-gpt.img node count"
while read -r start size type; do
  line=$(node_at "$work/gpt" "$start")
  if [ -z "$line" ]; then fail "dl-gpt.img: partition at $start missing"; continue; fi
  check_eq "$(field "$line" 4)" "$size" "dl-gpt.img count at $start"
  check_eq "$(field "$line" 5)" "$((start + size - 1))" "dl-gpt.img end (last sector) at $start"
done < <(sfdisk_parts "$img")
expected=$(printf '%s\n' \
  "257	10	2048	16384	18431	0	131	Volume 1	EXTx" \
  "258	10	18432	16384	34815	4	7	IMG_Volume 1	NTFS" \
  "259	10	34816	16384	51199	2	1	IMG_Volume 2	FAT" \
  "260	10	53248	8192	61439	0	131	Volume 2	EXTx")
check_eq "$(short "$work/gpt")" "$expected" "dl-gpt.img nodes"

# ---- GPT with 256 entries: entry 250 lies in entry sector 64, after 61
# sectors of unused entries.
"$BKPROBE" image-volumes "$m/dl-gpt-long.img" > "$work/long" || fail "image-volumes dl-gpt-long.img"
check_eq "$(cut -f3,4,5 "$work/long")" "$(printf '2048\t8192\t10239\n20480\t4096\t24575')" "dl-gpt-long.img extents"

# ---- A stick: FAT16 (type 0x0E) and ext2 named by its last-mounted path
"$BKPROBE" image-volumes "$m/dl-stick.img" > "$work/stick" || fail "image-volumes dl-stick.img"
expected=$(printf '%s\n' \
  "257	10	2048	32768	34816	2	1	IMG_Volume 1	FAT" \
  "258	10	34816	30720	65536	0	131	/media/stick	EXTx")
check_eq "$(short "$work/stick")" "$expected" "dl-stick.img nodes"

# ---- No partition table (a FAT volume from sector 0): that volume, from 0,
# as large as its boot sector says (fsstat's sector count)
"$BKPROBE" image-volumes "$m/dl-whole.img" > "$work/whole" || fail "image-volumes dl-whole.img"
fat_sectors=$(fsstat "$m/dl-whole.img" | awk '/^Total Range: / { print $5 + 1 }')
check_eq "$(short "$work/whole")" "$(printf '257\t10\t0\t%s\t%s\t2\t1\tIMG_Volume 1\tFAT' "$fat_sectors" "$fat_sectors")" \
  "dl-whole.img node"

# ---- Not a file
if "$BKPROBE" image-volumes "$work/missing.img" 2>/dev/null; then fail "missing image accepted"; fi
finish
