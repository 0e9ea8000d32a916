#!/usr/bin/env bash
# Saved scans: bkprobe scanstate save writes a scan to a .DAT file, load
# finds its source again and shows the same found items.
#   - FAT12, FAT16, FAT32, one FAT copy, exFAT quick and deep, NTFS quick
#     (the $MFT runs) and deep (the found-record rows): the listing after
#     load equals the scan's line for line; the files extracted after load
#     equal what mcopy, the Sleuth Kit (tsk_recover/icat) or the fixture's
#     manifest give for the same entries; save, load, save gives the same
#     bytes (the date fixed).
#   - Every file is walked by an independent parser (lib/scanstate_parse.py)
#     whose fields and sections agree with bkprobe scanstate dump and add up
#     to the file size.
#   - A disk found under another number is read under it; an unmapped disk
#     gives the hint "Model (Serial)", a moved image its path. Disks without
#     identification are told apart by their size and volume (swapped
#     images are read from where the scanned one is, or not at all); where
#     a disk of the scanned one's size is there but holds another volume,
#     the refusal says a drive of its size was found that does not hold
#     the scanned volume; where two hold it, that more than one could.
#   - A memory card or stick without partitions (a volume read through its
#     own id, saved with the no-disk byte) is read from that stick, under
#     whatever number it has now, never from another; the no-disk byte of
#     a fixed disk's scan stops no search.
#   - A card without its boot sector whose files all begin with zeros, or
#     whose files are all zeros but one among a hundred, is not taken for a
#     fresh card of its size.
#   - A header whose kind disagrees with its tables is refused.
#   - A save that cannot be written says so, exits 1 and leaves an older
#     file of that name as it was: unwritable folder, missing folder, a full
#     disk (ulimit -f), a RAID volume.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1
# A save records "ScanPath" in the user's settings: keep them in the test's folder.
export XDG_CONFIG_HOME=$work/config
parse=$(dirname "$0")/lib/scanstate_parse.py
ntfs_compare=$(dirname "$0")/lib/ntfs_compare.py
exfat_compare=$(dirname "$0")/lib/exfat_compare.py
fixtures=$(dirname "$0")/../media/fixtures
m=$BK_TEST_MEDIA
date=2026-01-02T03:04:05

# roundtrip NAME IMAGE [--deep]: save, load with extraction, save again.
roundtrip() {
  local name=$1 img=$2 deep=${3:-}
  "$BKPROBE" scanstate save $deep "$img" "$work/$name.DAT" --date "$date" > "$work/$name.scan" 2> "$work/$name.err" ||
    { fail "$name: save failed: $(cat "$work/$name.err")"; return 1; }
  local rc=0
  "$BKPROBE" scanstate load "$work/$name.DAT" --extract "$work/$name.x" --save "$work/$name.again.DAT" --date "$date" \
    > "$work/$name.load" 2> "$work/$name.err" || rc=$?
  # A file read in part is said so, with status 1 (the exFAT fixtures'
  # deleted fragmented file, whose chain was cleared at its deletion);
  # anything else said fails.
  if [ "$rc" -ne 0 ] && { [ "$rc" -ne 1 ] || grep -qvE "extracted (in part|with guessed bytes)" "$work/$name.err"; }; then
    fail "$name: load failed: $(cat "$work/$name.err")"
    return 1
  fi
  [ -s "$work/$name.scan" ] || fail "$name: the scan found nothing"
  cmp -s "$work/$name.scan" "$work/$name.load" || fail "$name: listing after load differs: $(diff "$work/$name.scan" "$work/$name.load" | head -5)"
  cmp -s "$work/$name.DAT" "$work/$name.again.DAT" || fail "$name: save, load, save changed the file"
  # The independent parser and bkprobe agree on every field and section.
  python3 "$parse" "$work/$name.DAT" > "$work/$name.py" || { fail "$name: independent parser refused the file"; return 1; }
  "$BKPROBE" scanstate dump "$work/$name.DAT" > "$work/$name.dump" || fail "$name: dump failed"
  local missing
  missing=$(grep -vxFf "$work/$name.py" "$work/$name.dump" | grep -v '^\(date\|description\)' || true)
  [ -z "$missing" ] || fail "$name: dump and independent parser differ: $(echo "$missing" | head -3)"
  return 0
}

field() { awk -F'\t' -v k="$2" '$1 == k { print $2; exit }' "$work/$1.py"; }

# fat_check NAME IMAGE: live files after load equal mcopy's copies.
fat_check() {
  local name=$1 img=$2
  rm -rf "$work/$name.ref" && mkdir -p "$work/$name.ref"
  mcopy -s -n -i "$img" "::/*" "$work/$name.ref/" 2>/dev/null
  local n=0
  while IFS=$'\t' read -r kind deleted size id path; do
    [ "$kind" = f ] && [ "$deleted" = 0 ] || continue
    cmp -s "$work/$name.x/$id" "$work/$name.ref/$path" || fail "$name: bytes of $path differ from mcopy"
    n=$((n + 1))
  done < "$work/$name.load"
  [ "$n" -gt 5 ] || fail "$name: only $n live files compared"
}

for img in fat-scan12 fat-scan16 fat-scan32 fat-onefat; do
  roundtrip "$img" "$m/$img.img" && fat_check "$img" "$m/$img.img"
done
check_eq "$(field fat-onefat fat_count)" 1 "one FAT copy stored"
check_eq "$(field fat-scan32 subtype)" 2 "FAT32 subtype"

# exFAT: the FAT copy travels in the file; a deep scan adds its cluster map.
if roundtrip exfat "$m/exfat-64m.img"; then
  python3 "$exfat_compare" extract "$m/exfat-64m.img" "$work/exfat.load" "$work/exfat.x" "$fixtures/exfat-64m.manifest" ||
    fail "exfat: extracted bytes differ"
  grep -q $'^section\tFAT copy' "$work/exfat.py" || fail "exfat: no FAT copy stored"
  [ "$(field exfat heap_start)" -gt 0 ] || fail "exfat: no cluster heap offset stored"
fi
if roundtrip exfat-deep "$m/exfat-8m.img" --deep; then
  [ "$(field exfat-deep cluster_map_bytes)" -gt 0 ] || fail "exfat deep: no cluster map stored"
  rc=0
  "$BKPROBE" scan deep "$m/exfat-8m.img" --extract "$work/exdeep.ref" > "$work/exdeep.list" 2> "$work/exdeep.err" || rc=$?
  extracted_but "exfat deep: the scan" "$rc" "$work/exdeep.err" "$work/exdeep.list" frag-deleted.bin
  for f in "$work/exdeep.ref"/*; do
    cmp -s "$f" "$work/exfat-deep.x/$(basename "$f")" || fail "exfat deep: item $(basename "$f") differs after load"
  done
fi

# NTFS quick (the $MFT runs) and deep (the found-record rows); 4096-byte sectors.
for img in ntfs-mixed ntfs-4kn; do
  if roundtrip "$img" "$m/$img.img"; then
    python3 "$ntfs_compare" extract "$m/$img.img" "$work/$img.load" "$work/$img.x" || fail "$img: extracted bytes differ"
    check_eq "$(field "$img" has_mft_runs)" 1 "$img: runs held"
    check_eq "$(field "$img" rows)" 0 "$img: no rows"
  fi
done
id=$(awk -F'\t' '$5 == "tiny.txt" { print $4 }' "$work/ntfs-mixed.load")
icat "$m/ntfs-mixed.img" "$id" | cmp -s - "$work/ntfs-mixed.x/$id" || fail "tiny.txt differs from icat"
if roundtrip ntfs-deep "$m/ntfs-mixed.img" --deep; then
  [ "$(field ntfs-deep rows)" -gt 0 ] || fail "ntfs deep: no rows stored"
  rc=0
  "$BKPROBE" scan deep "$m/ntfs-mixed.img" --extract "$work/deep.ref" > "$work/deep.list" 2> "$work/deep.err" || rc=$?
  extracted_but "ntfs deep: the scan" "$rc" "$work/deep.err" "$work/deep.list"
  for f in "$work/deep.ref"/*; do
    cmp -s "$f" "$work/ntfs-deep.x/$(basename "$f")" || fail "ntfs deep: item $(basename "$f") differs after load"
  done
fi

# A disk that moved: saved as disk0, found again as disk1 by its model and
# serial number, and read from there.
map0="disk0=$m/ntfs-mbr.img:model=Test Disk:serial=SN-0042"
BK_DEVICE_MAP="$map0" "$BKPROBE" scanstate save 0 "$work/disk.DAT" > "$work/disk.scan" 2> "$work/disk.err" ||
  fail "disk: save failed: $(cat "$work/disk.err")"
python3 "$parse" "$work/disk.DAT" > "$work/disk.py"
check_eq "$(field disk model)" "Test Disk" "disk: model stored"
check_eq "$(field disk serial)" "SN-0042" "disk: serial stored"
check_eq "$(field disk drive)" 128 "disk: drive byte"
BK_DEVICE_MAP="disk0=$m/fat-scan12.img,disk1=$m/ntfs-mbr.img:model=Test Disk:serial=SN-0042" \
  "$BKPROBE" scanstate load "$work/disk.DAT" --extract "$work/disk.x" --save "$work/disk2.DAT" > "$work/disk.load" 2> "$work/disk.err" ||
  fail "disk: load from disk1 failed: $(cat "$work/disk.err")"
cmp -s "$work/disk.scan" "$work/disk.load" || fail "disk: listing after the move differs"
python3 "$ntfs_compare" extract "$m/ntfs-mixed.img" "$work/disk.load" "$work/disk.x" || fail "disk: extracted bytes differ"
python3 "$parse" "$work/disk2.DAT" > "$work/disk2.py"
check_eq "$(awk -F'\t' '$1 == "drive" { print $2 }' "$work/disk2.py")" 129 "disk: read under its new number"
# Unmapped: the hint names the disk.
if BK_DEVICE_MAP="disk0=$m/fat-scan12.img" "$BKPROBE" scanstate load "$work/disk.DAT" > /dev/null 2> "$work/disk.err"; then
  fail "disk: load without the disk succeeded"
fi
grep -qF 'hint: Test Disk (SN-0042)' "$work/disk.err" || fail "disk: hint '$(cat "$work/disk.err")'"
# A moved image: the hint names its path.
cp "$m/fat-scan12.img" "$work/moved.img"
"$BKPROBE" scanstate save "$work/moved.img" "$work/moved.DAT" > /dev/null 2>&1 || fail "moved: save failed"
mv "$work/moved.img" "$work/moved-away.img"
if "$BKPROBE" scanstate load "$work/moved.DAT" > /dev/null 2> "$work/moved.err"; then fail "moved: load succeeded"; fi
grep -qF "hint: $work/moved.img" "$work/moved.err" || fail "moved: hint '$(cat "$work/moved.err")'"

# Disks that say nothing of themselves (images, virtual disks, many USB
# bridges): a saved scan is read from the disk it was made on, known by its
# size and the volume at the scan's start (file system, size, serial
# number), never from another disk without identification; without it the
# drive is asked for. Two copies of one FAT16 image that differ only in
# their volume serial number, then two images of different sizes.
cp "$m/fat-scan16.img" "$work/anon-a.img"
cp "$m/fat-scan16.img" "$work/anon-b.img"
printf '\x5a\x5a\x5a\x5a' | dd of="$work/anon-b.img" bs=1 seek=39 conv=notrunc status=none
# refusal NAME found|two|missing: the load's refusal says a drive of the
# saved size was found that does not hold the scanned volume, that more than
# one drive could hold it, or that it was not found.
refusal() {
  local words='The drive or image file of the saved scan was not found.'
  [ "$2" = found ] && words="A drive of the size of the saved scan's drive, (Untitled Disk), was found, but it does not hold the scanned volume: it is another drive or card, or that one formatted or written since."
  [ "$2" = two ] && words="More than one drive was found that could hold the scanned volume of the saved scan's drive, (Untitled Disk): connect only that drive and resume again."
  grep -qF "$words" "$work/$1.err" || fail "$1: refusal '$(cat "$work/$1.err")'"
}
anon() {  # anon NAME SCANNED OTHER found|missing
  local name=$1 scanned=$2 other=$3
  BK_DEVICE_MAP="disk0=$scanned,disk1=$other" "$BKPROBE" scanstate save 0 "$work/$name.DAT" > "$work/$name.scan" \
    2> "$work/$name.err" || { fail "$name: save failed: $(cat "$work/$name.err")"; return 1; }
  # Swapped: read from disk1, where the scanned image now is.
  BK_DEVICE_MAP="disk0=$other,disk1=$scanned" "$BKPROBE" scanstate load "$work/$name.DAT" --extract "$work/$name.x" \
    --save "$work/$name.again.DAT" > "$work/$name.load" 2> "$work/$name.err" ||
    { fail "$name: load after the swap failed: $(cat "$work/$name.err")"; return 1; }
  cmp -s "$work/$name.scan" "$work/$name.load" || fail "$name: listing after the swap differs"
  fat_check "$name" "$scanned"
  python3 "$parse" "$work/$name.again.DAT" > "$work/$name.again.py"
  check_eq "$(awk -F'\t' '$1 == "drive" { print $2 }' "$work/$name.again.py")" 129 "$name: read under its new number"
  # Only the other disk: nothing is read, the drive is asked for.
  if BK_DEVICE_MAP="disk0=$other" "$BKPROBE" scanstate load "$work/$name.DAT" --extract "$work/$name.y" \
    > "$work/$name.none" 2> "$work/$name.err"; then
    fail "$name: loaded from another disk"
  fi
  grep -qF 'hint: (Untitled Disk)' "$work/$name.err" || fail "$name: hint '$(cat "$work/$name.err")'"
  refusal "$name" "$4"
  [ -e "$work/$name.y" ] && fail "$name: files extracted from another disk"
  return 0
}
anon anon-serial "$work/anon-a.img" "$work/anon-b.img" found
anon anon-size "$m/fat-scan32.img" "$m/fat-scan16.img" missing
# Two drives that both hold the scanned volume (a copy of the image beside
# it): nothing is read, and the refusal says that more than one drive
# could hold it.
cp "$work/anon-a.img" "$work/anon-c.img"
if BK_DEVICE_MAP="disk0=$work/anon-a.img,disk1=$work/anon-c.img" "$BKPROBE" scanstate load "$work/anon-serial.DAT" \
  --extract "$work/anon-two.x" > "$work/anon-two.load" 2> "$work/anon-two.err"; then
  fail "anon-two: loaded although two drives hold the scanned volume"
fi
refusal anon-two two
[ -e "$work/anon-two.x" ] && fail "anon-two: files extracted"

# Memory cards and sticks without partitions: the scan reads the volume
# through its own id and the file says "no disk"; a load must read the
# scanned stick, under whatever number it has now, or ask for it. Two
# 40 MiB FAT32 sticks with the same twelve names and other bytes, FAT16
# sticks, and a fixed exFAT disk's scan whose no-disk byte was set by hand.
stick() {  # stick IMAGE SERIAL SEED
  local d
  mk_blank "$1" 40
  mkfs.fat -F 32 -i "$2" "$1" > /dev/null
  d=$(mktemp -d)
  for i in $(seq -w 1 12); do pattern_file "$d/file$i.bin" $((2000 + 10#$i * 1500)) "$3-$i"; done
  mcopy -i "$1" "$d"/* ::/
  rm -rf "$d"
}
stick "$work/A.img" 0E0E0E0E stick-a
stick "$work/B.img" 0F0F0F0F stick-b
stick_load() {  # stick_load NAME FILE MAP: load --extract --save under MAP; status in rc
  rm -rf "$work/$1.x" "$work/$1.again.DAT"
  rc=0
  BK_DEVICE_MAP="$3" "$BKPROBE" scanstate load "$2" --extract "$work/$1.x" --save "$work/$1.again.DAT" \
    > "$work/$1.load" 2> "$work/$1.err" || rc=$?
}
stick_refused() {  # stick_refused NAME found|missing: nothing read, the drive asked for
  check_eq "$rc" 1 "$1: status"
  grep -qF 'hint: (Untitled Disk)' "$work/$1.err" || fail "$1: hint '$(cat "$work/$1.err")'"
  refusal "$1" "$2"
  [ -e "$work/$1.x" ] && fail "$1: files extracted from another disk"
  return 0
}
stick_read() {  # stick_read NAME ID: the files are A's, read through volume ID
  check_eq "$rc" 0 "$1: status ($(cat "$work/$1.err"))"
  fat_check "$1" "$work/A.img"
  check_eq "$(grep -c $'^f\t0\t' "$work/$1.load")" 12 "$1: live files"
  python3 "$parse" "$work/$1.again.DAT" > "$work/$1.again.py"
  check_eq "$(awk -F'\t' '$1 == "drive" { print $2 }' "$work/$1.again.py")" "$2" "$1: read through its volume"
}
A="$work/A.img:removable" B="$work/B.img:removable" F16="$m/fat-scan16.img:removable"
BK_DEVICE_MAP="disk0=$A,disk1=$B" "$BKPROBE" scanstate save 0 "$work/stick.DAT" > "$work/stick.scan" \
  2> "$work/stick.err" || fail "stick: save failed: $(cat "$work/stick.err")"
python3 "$parse" "$work/stick.DAT" > "$work/stick.py"
check_eq "$(field stick drive)" 0 "stick: read through volume 0"
check_eq "$(field stick no_disk)" 1 "stick: no-disk byte"
stick_load stick-swapped "$work/stick.DAT" "disk0=$B,disk1=$A" && stick_read stick-swapped 1
stick_load stick-other "$work/stick.DAT" "disk0=$B" && stick_refused stick-other found
stick_load stick-fat16 "$work/stick.DAT" "disk0=$F16,disk1=$F16" && stick_refused stick-fat16 missing
stick_load stick-moved "$work/stick.DAT" "disk0=$F16,disk1=$A" && stick_read stick-moved 1
# A fixed disk's exFAT scan that claims no disk is looked for all the same.
BK_DEVICE_MAP="disk0=$m/exfat-64m.img" "$BKPROBE" scanstate save 0 "$work/claim.DAT" > /dev/null 2> "$work/claim.err" ||
  fail "claim: save failed: $(cat "$work/claim.err")"
printf '\x01' | dd of="$work/claim.DAT" bs=1 seek=959 conv=notrunc status=none
stick_load claim-fat16 "$work/claim.DAT" "disk0=$m/fat-scan16.img" && stick_refused claim-fat16 missing
stick_load claim-moved "$work/claim.DAT" "disk0=$m/fat-scan16.img,disk1=$m/exfat-64m.img"
# (its deleted fragmented file is read in part, and said so)
if [ "$rc" -ne 0 ] && { [ "$rc" -ne 1 ] || grep -qvE "extracted (in part|with guessed bytes)" "$work/claim-moved.err"; }; then
  fail "claim-moved: load failed: $(cat "$work/claim-moved.err")"
fi
python3 "$exfat_compare" extract "$m/exfat-64m.img" "$work/claim-moved.load" "$work/claim-moved.x" \
  "$fixtures/exfat-64m.manifest" || fail "claim-moved: extracted bytes differ"

# A card whose boot sector is gone and whose every file begins with zeros
# (disc images, preallocated camera files): its deep scan is known by bytes
# further into its files, never by zeros that a fresh card of its size
# holds too. The fresh card alone: the drive is asked for; the card behind
# it: its files, as mcopy gives them.
cp "$m/fat-zero-heads.img" "$work/Z.img"
dd if=/dev/zero of="$work/Z.img" bs=512 count=1 conv=notrunc status=none
mk_blank "$work/fresh.img" 32
mkfs.fat -F 16 "$work/fresh.img" > /dev/null
dd if=/dev/zero of="$work/fresh.img" bs=512 count=1 conv=notrunc status=none
BK_DEVICE_MAP="disk0=$work/Z.img:removable" "$BKPROBE" scanstate save --deep 0x80 "$work/zero.DAT" --offset 0 \
  --fs fat > "$work/zero.scan" 2> "$work/zero.err" || fail "zero heads: save failed: $(cat "$work/zero.err")"
stick_load zero-fresh "$work/zero.DAT" "disk0=$work/fresh.img:removable" && stick_refused zero-fresh found
stick_load zero-behind "$work/zero.DAT" "disk0=$work/fresh.img:removable,disk1=$work/Z.img:removable"
check_eq "$rc" 0 "zero-behind: status ($(cat "$work/zero-behind.err"))"
fat_check zero-behind "$m/fat-zero-heads.img"

# Cards of preallocated files with one clip written: 100 files of 64 KiB
# in DCIM, all zeros but the 50th, their first sector zeroed (FAT32,
# exFAT).
# The clip lies past the first and the last files, and past as many places
# as a save reads when it looks at each file's places before the next
# file's: its bytes, not the zeros a fresh card holds too, tell the card.
# The fresh card alone: the drive is asked for; the card behind it: its
# files.
mk_fat "$work/clip32.img" 40 32 CLIPCARD
mk_fat "$work/fresh32.img" 40 32 CLIPCARD
clip=$(mktemp -d -p "$work")
head -c 65536 /dev/zero > "$clip/zero"
pattern_file "$clip/clip" 65536 clip-card
for i in $(seq -w 1 100); do
  if [ "$i" = 050 ]; then cp "$clip/clip" "$clip/MOV00$i.MOV"; else cp "$clip/zero" "$clip/MOV00$i.MOV"; fi
done
mmd -i "$work/clip32.img" ::DCIM
mcopy -i "$work/clip32.img" "$clip"/MOV00*.MOV ::DCIM/
mk_blank "$work/freshex.img" 16
mkfs.exfat -c 4K "$work/freshex.img" > /dev/null
clip_card() {  # clip_card NAME FS CARD FRESH SECTORS: SECTORS zeroed at the start of both
  local name=$1 fs=$2 card=$3 fresh=$4 sectors=$5
  cp "$card" "$work/$name-A.img"
  cp "$fresh" "$work/$name-B.img"
  dd if=/dev/zero of="$work/$name-A.img" bs=512 count="$sectors" conv=notrunc status=none
  dd if=/dev/zero of="$work/$name-B.img" bs=512 count="$sectors" conv=notrunc status=none
  BK_DEVICE_MAP="disk0=$work/$name-A.img:removable" "$BKPROBE" scanstate save --deep 0x80 "$work/$name.DAT" \
    --offset 0 --fs "$fs" > "$work/$name.scan" 2> "$work/$name.err" ||
    { fail "$name: save failed: $(cat "$work/$name.err")"; return 1; }
  stick_load "$name-fresh" "$work/$name.DAT" "disk0=$work/$name-B.img:removable" && stick_refused "$name-fresh" found
  stick_load "$name-behind" "$work/$name.DAT" "disk0=$work/$name-B.img:removable,disk1=$work/$name-A.img:removable"
  check_eq "$rc" 0 "$name-behind: status ($(cat "$work/$name-behind.err"))"
}
clip_card clip32 fat "$work/clip32.img" "$work/fresh32.img" 1 && fat_check clip32-behind "$work/clip32.img"
if clip_card clipex exfat "$m/exfat-zero-files.img" "$work/freshex.img" 1; then
  python3 "$exfat_compare" tree "$m/exfat-zero-files.img" "$work/clipex-behind.load" "$work/clipex-behind.x" \
    "$fixtures/exfat-zero-files.manifest" || fail "clipex-behind: extracted bytes differ"
fi

# A header whose kind disagrees with its tables (a FAT16 scan marked
# exFAT) is refused with the reason, and nothing is saved from it.
cp "$work/fat-scan16.DAT" "$work/kind.DAT"
printf '\x03' | dd of="$work/kind.DAT" bs=1 seek=0 conv=notrunc status=none
if "$BKPROBE" scanstate load "$work/kind.DAT" --save "$work/kind-again.DAT" > /dev/null 2> "$work/kind.err"; then
  fail "kind: a file whose kind disagrees loaded"
fi
grep -qF 'its header names a scan of exFAT, but its tables and scanned volume are those of FAT' "$work/kind.err" ||
  fail "kind: reason '$(cat "$work/kind.err")'"
[ -e "$work/kind-again.DAT" ] && fail "kind: a file was saved from it"

# Saves that cannot be written: exit 1 with the reason, the older file as it was.
printf 'older file\n' > "$work/old.DAT"
cp "$work/old.DAT" "$work/old.ref"
mkdir -p "$work/ro" && cp "$work/old.DAT" "$work/ro/old.DAT" && chmod 555 "$work/ro"
check_failed_save() {  # check_failed_save WHAT TARGET [env/ulimit prefix...]
  local what=$1 target=$2
  shift 2
  if "$@" "$BKPROBE" scanstate save "$m/fat-scan12.img" "$target" > /dev/null 2> "$work/fail.err"; then
    fail "$what: save succeeded"
  fi
  [ -s "$work/fail.err" ] || fail "$what: no reason given"
}
# (root writes anywhere: the save then runs as nobody)
as_user=env
if [ "$(id -u)" = 0 ]; then
  chmod o+rx "$work"
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=$work/ro"
fi
check_failed_save "unwritable folder" "$work/ro/old.DAT" $as_user
cmp -s "$work/ro/old.DAT" "$work/old.ref" || fail "unwritable folder: older file changed"
chmod 755 "$work/ro"
check_failed_save "missing folder" "$work/no/such/folder/x.DAT" env
[ -e "$work/no" ] && fail "missing folder: a folder was made"
# A full disk: the file-size limit stops the writes halfway.
check_failed_save "full disk" "$work/old.DAT" bash -c 'ulimit -f 4; exec "$@"' limit
grep -q 'could not be written' "$work/fail.err" || fail "full disk: reason '$(cat "$work/fail.err")'"
cmp -s "$work/old.DAT" "$work/old.ref" || fail "full disk: older file changed"
ls "$work" | grep -q '^old\.DAT\.' && fail "full disk: a temporary file stayed"
finish
