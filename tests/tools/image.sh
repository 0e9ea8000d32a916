#!/usr/bin/env bash
# bkprobe image and image-info on a disk mapped as disk0: the image's data
# equals the source, its record and footer as an independent parser reads
# them, unreadable sectors and their map as ddrescuelog reads it, and the
# destinations that are refused or reported.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA
disk=$m/im-disk.img
footer() { python3 "$BK_TEST_SOURCE_DIR/tools/lib/image_footer.py" "$1"; }
key() { awk -F'\t' -v k="$2" '$1 == k { print $2 }' "$1"; }
sha_head() { head -c "$2" "$1" | sha256sum | cut -d' ' -f1; }
sectors=$(( $(stat -c %s "$disk") / 512 ))
export BK_DEVICE_MAP="disk0=$disk:model=IMGTESTMODEL:serial=SN0042"

# ---- The whole disk
"$BKPROBE" image 0x80 "$work/disk.img" > "$work/disk.out" || fail "image of disk0"
check_eq "$(cat "$work/disk.out")" "$(printf 'completed\t%s\t0\t' "$sectors")" "summary of disk0"
check_eq "$(stat -c %s "$work/disk.img")" 67109761 "image size: 64 MiB + 385 + 512"
check_eq "$(sha_head "$work/disk.img" $((sectors * 512)))" "$(sha256sum < "$disk" | cut -d' ' -f1)" "image data = source"
footer "$work/disk.img" > "$work/disk.f"
check_eq "$(key "$work/disk.f" count)" "$sectors" "footer count"
check_eq "$(key "$work/disk.f" kind)" 6 "footer kind"
check_eq "$(key "$work/disk.f" name)" "IMGTESTMODEL (SN0042)" "footer name"
check_eq "$(key "$work/disk.f" signature)" ok "footer signature"
check_eq "$(key "$work/disk.f" bytes_per_sector)" 512 "footer bytes per sector"
check_eq "$(key "$work/disk.f" date_form)" ok "footer date $(key "$work/disk.f" date)"
check_eq "$(key "$work/disk.f" last_byte)" 1 "footer last byte"
check_eq "$(key "$work/disk.f" record_bytes_per_sector)" 512 "record bytes per sector"
check_eq "$(key "$work/disk.f" model)" IMGTESTMODEL "record model"
[ -e "$work/disk.img.map" ] && fail "a map beside a complete, clean image"

# image-info reads the same, and lists the two volumes inside.
"$BKPROBE" image-info "$work/disk.img" > "$work/disk.info" || fail "image-info"
check_eq "$(key "$work/disk.info" data_bytes)" $((sectors * 512)) "image-info data length"
check_eq "$(key "$work/disk.info" name)" "IMGTESTMODEL (SN0042)" "image-info name"
check_eq "$(awk -F'\t' '$2 == 10 { print $3, $4, $6, $10 }' "$work/disk.info")" \
  "$(printf '2048 81920 2 FAT32\n83968 45056 4 NTFS')" "image-info volumes"

# The image's NTFS volume scans as the source's does (image mode ends at
# the data part), and a found file reads back as the Sleuth Kit reads it.
"$BKPROBE" scan quick "$work/disk.img" --offset 83968 --fs ntfs --extract "$work/x" > "$work/scan" ||
  fail "scan of the NTFS volume in the image"
check_eq "$(awk -F'\t' '$1 == "f" && $5 !~ /^\$/ { print $3, $5 }' "$work/scan")" "$(printf '700000 c.bin\n5000 notes.txt')" \
  "files of the NTFS volume in the image"
id=$(awk -F'\t' '$5 == "c.bin" { print $4 }' "$work/scan")
inode=$(fls -o 83968 "$disk" | awk '$NF == "c.bin" { sub(/:$/, "", $2); print $2 }')
cmp -s "$work/x/$id" <(icat -o 83968 "$disk" "$inode") || fail "c.bin read from the image differs from icat's"

# ---- The NTFS volume (volume id 1: disk0p2)
"$BKPROBE" image 1 "$work/vol" > "$work/vol.out" || fail "image of the NTFS volume"
[ -e "$work/vol.img" ] || fail "\".img\" appended to a name without it"
footer "$work/vol.img" > "$work/vol.f"
check_eq "$(key "$work/vol.f" kind)" 7 "volume image kind"
check_eq "$(key "$work/vol.f" record_bytes)" 427 "volume record"
check_eq "$(key "$work/vol.f" fs_code)" 4 "volume file-system code"
check_eq "$(key "$work/vol.f" record_bytes_per_sector)" 512 "volume record bytes per sector"
check_eq "$(key "$work/vol.f" record_start)" 83968 "volume record start"
check_eq "$(sha_head "$work/vol.img" $((45056 * 512)))" \
  "$(dd if="$disk" bs=512 skip=83968 count=45056 status=none | sha256sum | cut -d' ' -f1)" "volume data"
grep -qx ntfs <<< "$(fsstat -t "$work/vol.img" 2>/dev/null)" || fail "the Sleuth Kit does not see NTFS in the volume image"

# ---- A range: [2048, 83968) starts with source sector 2048
"$BKPROBE" image 0x80 "$work/range.img" --start 2048 --end 83968 > /dev/null || fail "image of a range"
check_eq "$(key <(footer "$work/range.img") count)" 81920 "range count"
check_eq "$(sha_head "$work/range.img" $((81920 * 512)))" \
  "$(dd if="$disk" bs=512 skip=2048 count=81920 status=none | sha256sum | cut -d' ' -f1)" "range data"

# ---- Unreadable sectors 1000-1015
BK_DEVICE_MAP="disk0=$disk:bad=1000-1015" "$BKPROBE" image 0x80 "$work/bad.img" > "$work/bad.out" ||
  fail "image with unreadable sectors"
check_eq "$(cut -f1-4 "$work/bad.out")" "$(printf 'completed\t%s\t16\t%s' "$sectors" "$work/bad.img.map")" "summary with 16 unreadable"
cmp -s -n $((1000 * 512)) "$disk" "$work/bad.img" || fail "sectors before the bad ones differ"
cmp -s -n $((16 * 512)) -i $((1000 * 512)):0 "$work/bad.img" /dev/zero || fail "the bad sectors are not zeros"
cmp -s -n $(((sectors - 1016) * 512)) -i $((1016 * 512)) "$disk" "$work/bad.img" || fail "sectors after the bad ones differ"
if command -v ddrescuelog > /dev/null; then
  check_eq "$(ddrescuelog -l- -b 512 "$work/bad.img.map" | tr '\n' ' ')" "$(seq -s ' ' 1000 1015) " \
    "ddrescuelog lists the unreadable sectors"
  check_eq "$(ddrescuelog -l? -b 512 "$work/bad.img.map" | wc -l)" 0 "nothing left untried"
else
  fail "ddrescuelog (gddrescue) is not installed"
fi

# ---- Refused or reported, never success
printf 'keep' > "$work/exists.img"
if "$BKPROBE" image 0x80 "$work/exists.img" > /dev/null 2>&1; then fail "an existing file was replaced"; fi
check_eq "$(cat "$work/exists.img")" keep "the existing file is untouched"
"$BKPROBE" image 0x80 "$work/exists.img" --replace --start 0 --end 100 > /dev/null || fail "--replace"
check_eq "$(stat -c %s "$work/exists.img")" $((100 * 512 + 897)) "the replaced file has the new image's size"

long=$work/$(printf 'n%.0s' $(seq 1 $((129 - ${#work} - 5)))).img
check_eq "${#long}" 129 "long path length"
if "$BKPROBE" image 0x80 "$long" > /dev/null 2> "$work/long.err"; then fail "a 129-character path was accepted"; fi
grep -q "longer than 128" "$work/long.err" || fail "long path: $(cat "$work/long.err")"

mkdir "$work/ro"
chmod 555 "$work/ro"
if [ "$(id -u)" -eq 0 ]; then ro=/proc/1; else ro=$work/ro; fi
if "$BKPROBE" image 0x80 "$ro/x.img" > "$work/ro.out" 2> "$work/ro.err"; then fail "an unwritable folder was accepted"; fi
grep -q '^completed' "$work/ro.out" && fail "unwritable folder reported as completed"
[ -e "$ro/x.img" ] && fail "a file appeared in the unwritable folder"

if (ulimit -f 1024; "$BKPROBE" image 0x80 "$work/full.img" > "$work/full.out" 2> "$work/full.err"); then
  fail "a full destination (ulimit -f) reported success"
fi
grep -q '^completed' "$work/full.out" && fail "full destination reported as completed"
grep -qi "space\|too large" "$work/full.err" || fail "full destination reason: $(cat "$work/full.err")"
[ -e "$work/full.img" ] && fail "an empty image left behind on a full destination"

"$BKPROBE" image 0x80 "$work/x.img.bak" --start 0 --end 8 > /dev/null || fail "image named x.img.bak"
[ -e "$work/x.img.bak.img" ] || fail "x.img.bak did not become x.img.bak.img"

# A file system that does not know the no-replace rename (some FUSE mounts
# answer EOPNOTSUPP): the image still takes its name, and a file that has
# the name is still not replaced.
if strace -f -qq -o /dev/null -e trace=none true 2> /dev/null; then
  # LeakSanitizer cannot work under ptrace (the sanitizer build).
  nr() {
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
      strace -f -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:error=EOPNOTSUPP "$BKPROBE" "$@"
  }
  nr image 0x80 "$work/noflag.img" --start 0 --end 8 > "$work/noflag.out" 2> "$work/noflag.err" ||
    fail "no-replace flag refused: $(cat "$work/noflag.err")"
  check_eq "$(stat -c %s "$work/noflag.img" 2> /dev/null)" $((8 * 512 + 897)) "no-replace flag refused: the image is in place"
  if nr image 0x80 "$work/exists.img" --start 0 --end 8 > /dev/null 2>&1; then
    fail "no-replace flag refused: an existing file was replaced"
  fi
  check_eq "$(stat -c %s "$work/exists.img")" $((100 * 512 + 897)) "no-replace flag refused: the existing file is untouched"
else
  echo "strace cannot trace here: the no-replace fallback is not checked"
fi

# ---- As root: a destination on a file system of the source disk itself
# (a loop device holding ext4, mounted; the disk is mapped as disk0).
if [ "$(id -u)" -eq 0 ] && command -v losetup > /dev/null; then
  loop=
  cleanup_loop() {
    mountpoint -q "$work/mnt" 2> /dev/null && umount "$work/mnt"
    [ -n "$loop" ] && losetup -d "$loop"
    rm -rf "$work"
  }
  trap cleanup_loop EXIT
  truncate -s 16M "$work/ext.img"
  mke2fs -q -F -t ext4 "$work/ext.img"
  if loop=$(losetup -f --show "$work/ext.img" 2> /dev/null); then
    mkdir "$work/mnt"
    if mount -t ext4 "$loop" "$work/mnt" 2> /dev/null; then
      if BK_DEVICE_MAP="disk0=$loop" "$BKPROBE" image 0x80 "$work/mnt/out.img" > /dev/null 2> "$work/loop.err"; then
        fail "imaging a disk onto a file system of that disk was accepted"
      fi
      grep -q "lies on the source" "$work/loop.err" || fail "loop refusal: $(cat "$work/loop.err")"
      [ -e "$work/mnt/out.img" ] && fail "an image was written onto the source disk"
      umount "$work/mnt"
    else
      echo "note: mounting the loop device failed; the device check is covered by the engine tests"
    fi
  else
    loop=
  fi
fi
finish
