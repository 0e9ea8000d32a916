# Disks whose partition tables are gone, for the lost-volume search
# (sourced by make-images.sh), made without mounting:
#   lostvol-mbr.img       256 MiB, MBR: NTFS at 2048 (files), FAT32 at 102400
#                         (folders and files), exFAT with 32 KiB clusters at
#                         186368, FAT16 at 229376 (files); the truth for the
#                         lost copies below (mmls, fsstat -o START)
#   lostvol-gpt.img       the same volumes under a GPT
#   lostvol-mbr-gone.img  lostvol-mbr.img after sfdisk --delete
#   lostvol-gpt-gone.img  lostvol-gpt.img after sfdisk --delete
#   lostvol-ntfs0.img     -gone with the NTFS boot sector zeroed
#   lostvol-ntfsboth.img  -gone with the NTFS boot sector and its backup zeroed
#   lostvol-fat32boot.img -gone with FAT32 sectors 0 and 6 zeroed
#   lostvol-fat32main.img -gone with FAT32 sector 0 zeroed (its backup at 6 kept)
#   lostvol-card.img      300 MiB without a table: FAT32 of 8-sector clusters
#                         with its backup boot sector at 3 (not 6), three
#                         folders of files, sector 0 zeroed
#   lostvol-exfat0.img    -gone with the exFAT boot sector zeroed

# _lv_file FILE BYTES TEXT: a file of TEXT lines (no Python: this runs per test run).
_lv_file() {
  yes "$3" | head -c "$2" > "$1" || true
}
# _lv_put DISK START_SECTOR VOLUME: writes a volume image into a disk image, fast.
_lv_put() {
  dd if="$3" of="$1" bs=1M seek=$(($2 * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
}

_lv_make() {
  local t; t=$(mktemp -d)
  local ntfs_start=2048 ntfs_size=100352
  local f32_start=102400 f32_size=83968
  local ex_start=186368 ex_size=43008
  local f16_start=229376 f16_size=290816

  truncate -s $((ntfs_size * 512)) "$t/ntfs.img"
  mkntfs -F -Q -q -p $ntfs_start -L LOSTNTFS "$t/ntfs.img" >/dev/null 2>&1
  for n in 1 2 3; do
    _lv_file "$t/n$n.bin" $((n * 70000)) "lostvol-ntfs-$n"
    ntfscp -q "$t/ntfs.img" "$t/n$n.bin" "report-$n.bin" >/dev/null 2>&1
  done

  truncate -s $((f32_size * 512)) "$t/fat32.img"
  mkfs.fat -F 32 -h $f32_start -n LOSTF32 -i 32323232 "$t/fat32.img" >/dev/null 2>&1
  for d in DOCS PHOTOS MUSIC LETTERS ARCHIVE; do
    fat_mkdir "$t/fat32.img" "/$d"
    _lv_file "$t/$d.bin" 9000 "lostvol-f32-$d"
    fat_put "$t/fat32.img" "$t/$d.bin" "/$d/$d.bin"
  done
  fat_mkdir "$t/fat32.img" /DOCS/OLD
  fat_put "$t/fat32.img" "$t/DOCS.bin" /DOCS/OLD/copy.bin

  truncate -s $((ex_size * 512)) "$t/exfat.img"
  mkfs.exfat -c 32K -L LOSTEX "$t/exfat.img" >/dev/null 2>&1

  truncate -s $((f16_size * 512)) "$t/fat16.img"
  mkfs.fat -F 16 -h $f16_start -n LOSTF16 -i 16161616 "$t/fat16.img" >/dev/null 2>&1
  for d in KEEP SPARE; do
    fat_mkdir "$t/fat16.img" "/$d"
    _lv_file "$t/$d.bin" 5000 "lostvol-f16-$d"
    fat_put "$t/fat16.img" "$t/$d.bin" "/$d/$d.bin"
  done

  local label
  for label in mbr gpt; do
    local disk=lostvol-$label.img
    if [ $label = mbr ]; then
      mk_partitioned "$disk" 256 "label: dos
start=$ntfs_start, size=$ntfs_size, type=7
start=$f32_start, size=$f32_size, type=c
start=$ex_start, size=$ex_size, type=7
start=$f16_start, size=$f16_size, type=e"
    else
      local basic=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
      mk_partitioned "$disk" 256 "label: gpt
start=$ntfs_start, size=$ntfs_size, type=$basic
start=$f32_start, size=$f32_size, type=$basic
start=$ex_start, size=$ex_size, type=$basic
start=$f16_start, size=$f16_size, type=$basic"
    fi
    _lv_put "$disk" $ntfs_start "$t/ntfs.img"
    _lv_put "$disk" $f32_start "$t/fat32.img"
    _lv_put "$disk" $ex_start "$t/exfat.img"
    _lv_put "$disk" $f16_start "$t/fat16.img"
    cp --sparse=always "$disk" "lostvol-$label-gone.img"
    sfdisk -q --delete --no-reread --no-tell-kernel "lostvol-$label-gone.img" >/dev/null 2>&1
  done

  _lv_zero() {  # FILE SECTOR
    dd if=/dev/zero of="$1" bs=512 count=1 seek="$2" conv=notrunc status=none
  }
  cp --sparse=always lostvol-mbr-gone.img lostvol-ntfs0.img
  _lv_zero lostvol-ntfs0.img $ntfs_start
  cp --sparse=always lostvol-ntfs0.img lostvol-ntfsboth.img
  _lv_zero lostvol-ntfsboth.img $((ntfs_start + ntfs_size - 1))
  cp --sparse=always lostvol-mbr-gone.img lostvol-fat32boot.img
  _lv_zero lostvol-fat32boot.img $f32_start
  _lv_zero lostvol-fat32boot.img $((f32_start + 6))
  cp --sparse=always lostvol-mbr-gone.img lostvol-fat32main.img
  _lv_zero lostvol-fat32main.img $f32_start
  cp --sparse=always lostvol-mbr-gone.img lostvol-exfat0.img
  _lv_zero lostvol-exfat0.img $ex_start

  rm -f lostvol-card.img
  truncate -s 300M lostvol-card.img
  mkfs.fat -F 32 -s 8 -b 3 -n LOSTCARD -i 3a3a3a3a lostvol-card.img >/dev/null 2>&1
  for d in DCIM NOTES MUSIC; do
    fat_mkdir lostvol-card.img "/$d"
    _lv_file "$t/$d.bin" 12000 "lostvol-card-$d"
    fat_put lostvol-card.img "$t/$d.bin" "/$d/$d.bin"
  done
  _lv_zero lostvol-card.img 0
  rm -rf "$t"
}
_lv_make
