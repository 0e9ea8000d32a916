# NTFS images made without mounting (sourced by make-images.sh): mkntfs and
# ntfscp into the root folder, ntfstruncate for a sparse file. The images
# that need a mount come from fixtures/make-ntfs-fixtures.sh.

ntfs_files() {  # IMAGE: the same set of files in every layout
  local img=$1 d
  d=$(mktemp -d)
  printf 'small resident file\n' > "$d/small.txt"
  printf 'z' > "$d/one.txt"
  pattern_file "$d/medium.bin" 100000 ntfs-medium
  pattern_file "$d/large.bin" 1500000 ntfs-large
  pattern_file "$d/odd.bin" 65537 ntfs-odd
  for f in small.txt one.txt medium.bin large.bin odd.bin; do ntfs_put "$img" "$d/$f" "$f"; done
  rm -rf "$d"
}

# 4 KiB clusters, 512-byte sectors.
mk_ntfs ntfs-plain.img 32 -L PLAIN 2>/dev/null
ntfs_files ntfs-plain.img
# 64 KiB clusters.
mk_ntfs ntfs-64k.img 64 -L BIG64K -c 65536 2>/dev/null
ntfs_files ntfs-64k.img
# 4096-byte sectors (and with them 4096-byte FILE records).
mk_ntfs ntfs-4kn.img 32 -L SECT4K -s 4096 2>/dev/null
ntfs_files ntfs-4kn.img

# A 5 GiB sparse file (100,000 written bytes, the rest a hole) on a 6 GiB
# volume; the image itself stays sparse.
rm -f ntfs-sparse5g.img
truncate -s 6G ntfs-sparse5g.img
mkntfs -F -Q -q -L SPARSE ntfs-sparse5g.img >/dev/null 2>&1
_d=$(mktemp -d)
pattern_file "$_d/head.bin" 100000 ntfs-sparse-head
ntfs_put ntfs-sparse5g.img "$_d/head.bin" huge-sparse.bin
rm -rf "$_d"
ntfstruncate ntfs-sparse5g.img "$(ntfsls -l -i ntfs-sparse5g.img 2>/dev/null | awk '/huge-sparse.bin/ {print $1}')" \
  0x80 $((5 * 1024 * 1024 * 1024)) >/dev/null 2>&1

# From the mounted-volume fixture: the volume with its first sector zeroed
# (its backup boot sector at the end stays), and inside an MBR disk.
xz -dc "$here/fixtures/ntfs-mixed.img.xz" > ntfs-noboot.img
_sectors=$(( $(stat -c %s ntfs-noboot.img) / 512 ))
mk_partitioned ntfs-mbr.img $(( (_sectors + 2048) / 2048 + 1 )) "label: dos
start=2048, size=$_sectors, type=7"
put_volume ntfs-mbr.img 2048 ntfs-noboot.img
dd if=/dev/zero of=ntfs-noboot.img bs=512 count=1 conv=notrunc status=none
