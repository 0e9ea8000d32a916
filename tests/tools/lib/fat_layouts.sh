#!/usr/bin/env bash
# fat_layouts.sh BKPROBE [LAYOUT...]: FAT volumes as mkfs.fat lays them
# out, each read by bkprobe's quick and deep scans beside fsck.fat.
#
# A LAYOUT is one argument, "MIB mkfs.fat-options" (e.g. "1024 -F 16" or
# "12 -F 12 -s 8 -R 4 -f 1"); without any, the whole table below is run.
# Each volume is a sparse image of MIB mebibytes made by mkfs.fat, with the
# same small tree copied in by mcopy (three folders, 12 files from 1 byte
# to 150 KB; one file written into the gap a removed one left and on past
# the next file, so that its chain is fragmented). fsck.fat -n -v says
# whether it accepts the volume and gives its FAT width and data clusters.
# Then `bkprobe fatboot` (the FAT type taken from the boot sector), and
# `bkprobe scan quick` and `scan deep` with --extract: every file copied in
# is looked for among the live files listed under its path, and counted
# right (the bytes copied in), in part (said to be extracted in part or not
# at all), wrong (other bytes, not said) or missing.
#
# Last, the deep scan once more with the boot sector (on FAT32 its backup
# too) zeroed: the geometry found from the folders alone ("no boot"; left
# out, as "-", with BK_LAYOUT_NO_BOOT=0).
#
# Prints one tab-separated row per layout:
#   layout  mkfs  fsck  bits  clusters  reserved  fat  fatboot  quick  deep  no boot
# where mkfs and fsck are "ok" or what refused, bits, clusters, reserved
# and fat what fsck.fat names (FAT width, data clusters, reserved sectors,
# sectors of one FAT), fatboot "ok" when bkprobe's FAT type is that width, and quick and
# deep (and no boot) "EXIT right/files" followed by " part N", " wrong N", " missing N"
# where there are any, then " said: " and the first thing the run said of
# an item that is not a removed file (the removed gap.bin has lost its
# clusters: its extraction fails, and the exit status is 1 for that). The
# exit status is 0 when every layout mkfs.fat made and fsck.fat accepts is
# read right by both scans (every file right, nothing said of any but
# removed files, the FAT type that of fsck.fat; the scan without the boot
# sector is not counted), else 1. BK_LAYOUT_WORK names a folder for the
# images (default: a temporary one, removed at the end); each image is
# removed once read, and with BK_LAYOUT_KEEP set the listings, extracted
# files and tool outputs are kept beside them (vN/ for the Nth layout).
set -euo pipefail
bkprobe=$1
shift
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

if [ $# -eq 0 ]; then
  set -- \
    "2 -F 12" "2 -F 12 -s 1" "2 -F 12 -s 64" "4 -F 12 -s 2 -R 8" "4 -F 12 -R 1 -f 1" "8 -F 12" \
    "8 -F 12 -s 4 -R 32" "12 -F 12 -s 8 -R 4 -f 1" "16 -F 12" "16 -F 12 -s 16 -f 1" "31 -F 12 -s 16 -R 64" \
    "63 -F 12 -s 32" "126 -F 12 -s 64" "8 -F 12 -s 1" \
    "4 -F 16" "16 -F 16" "16 -F 16 -R 32" "32 -F 16 -s 1" "64 -F 16 -s 4 -R 40 -f 1" "64 -F 16 -s 32" \
    "128 -F 16 -s 64" "256 -F 16" "512 -F 16 -R 64" "1024 -F 16" "1024 -F 16 -s 32 -R 1" "2048 -F 16" \
    "2047 -F 16 -s 64 -f 1" \
    "33 -F 32 -s 1" "40 -F 32 -s 1 -R 16 -f 1" "64 -F 32 -s 1 -R 2" "128 -F 32 -s 2" "256 -F 32" "300 -F 32 -R 8" \
    "512 -F 32 -s 8 -R 64" "1024 -F 32 -s 16" "2048 -F 32 -s 32 -f 1" "2048 -F 32"
fi

if [ -n "${BK_LAYOUT_WORK:-}" ]; then
  work=$BK_LAYOUT_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# The tree copied into every volume, made once.
src=$work/src
rm -rf "$src" "$work/gone"
mkdir -p "$src/Docs/Sub" "$src/Pictures" "$work/gone"
python3 "$(dirname "$0")/seeded_files.py" "$src" readme.txt:100 one.bin:1 a.bin:20000 ../gone/gap.bin:30000 \
  c.bin:5000 fragmented.bin:100000 Docs/report.doc:70000 Docs/odd.bin:4097 Docs/Sub/deep.bin:3000 \
  Docs/Sub/big.bin:150000 Pictures/p1.jpg:40000 Pictures/p2.jpg:512 Pictures/p3.jpg:12345

# fill IMAGE: the tree, gap.bin removed before fragmented.bin is written.
fill() {
  local img=$1 f
  for f in readme.txt one.bin a.bin ../gone/gap.bin c.bin; do mcopy -i "$img" "$src/$f" "::${f##*/}"; done
  mdel -i "$img" ::gap.bin
  mcopy -i "$img" "$src/fragmented.bin" ::fragmented.bin
  mmd -i "$img" ::Docs ::Docs/Sub ::Pictures
  for f in Docs/report.doc Docs/odd.bin Docs/Sub/deep.bin Docs/Sub/big.bin Pictures/p1.jpg Pictures/p2.jpg \
    Pictures/p3.jpg; do
    mcopy -i "$img" "$src/$f" "::$f"
  done
}

# read_back MODE IMAGE DIR: "EXIT right/files[ part N][ wrong N][ missing N]".
read_back() {
  local mode=$1 img=$2 dir=$3 rc=0 right=0 part=0 wrong=0 missing=0 total=0 path ids id ok said
  mkdir -p "$dir/x"
  "$bkprobe" scan "$mode" "$img" --fs fat --extract "$dir/x" > "$dir/list" 2> "$dir/err" || rc=$?
  while IFS= read -r path; do
    total=$((total + 1))
    ids=$(awk -F'\t' -v p="$path" '$1 == "f" && $2 == 0 && $5 == p { print $4 }' "$dir/list")
    if [ -z "$ids" ]; then missing=$((missing + 1)); continue; fi
    ok=1 said=0
    for id in $ids; do
      grep -qE "^bkprobe: item $id (not extracted|extracted in part|extracted with guessed bytes)" "$dir/err" && said=1
      cmp -s "$dir/x/$id" "$src/$path" || ok=0
    done
    if [ "$said" = 1 ]; then part=$((part + 1))
    elif [ "$ok" = 1 ]; then right=$((right + 1))
    else wrong=$((wrong + 1)); fi
  done < <(cd "$src" && find . -type f -printf '%P\n' | sort)
  # What the run said of anything but removed files (the removed gap.bin
  # lost its clusters to fragmented.bin: it is not extracted).
  said=$(awk -F'\t' 'NR == FNR { if ($2 == 1) gone[$4] = 1; next }
    /^bkprobe: [0-9]+ of [0-9]+ files (not extracted|extracted in part|extracted with guessed bytes)$/ { next }
    match($0, /^bkprobe: item [0-9]+ /) { split($0, w, " "); if (w[3] in gone) next }
    { print; exit }' "$dir/list" "$dir/err")
  printf '%s %s/%s' "$rc" "$right" "$total"
  [ "$part" = 0 ] || printf ' part %s' "$part"
  [ "$wrong" = 0 ] || printf ' wrong %s' "$wrong"
  [ "$missing" = 0 ] || printf ' missing %s' "$missing"
  [ -z "$said" ] || printf ' said: %s' "${said:0:80}"
}

status=0
printf 'layout\tmkfs\tfsck\tbits\tclusters\treserved\tfat\tfatboot\tquick\tdeep\tno boot\n'
n=0
for layout in "$@"; do
  n=$((n + 1))
  read -r -a words <<< "$layout"
  mib=${words[0]}
  img=$work/v$n.img
  dir=$work/v$n
  rm -rf "$img" "$dir"
  mkdir -p "$dir"
  truncate -s "${mib}M" "$img"
  if ! mkfs.fat -i 12345678 "${words[@]:1}" "$img" > "$dir/mkfs" 2>&1; then
    printf '%s\t%s\n' "$layout" "refused: $(grep -v '^mkfs.fat [0-9]' "$dir/mkfs" | head -n 1)"
    rm -f "$img"
    continue
  fi
  mkfs=ok
  grep -qi warning "$dir/mkfs" && mkfs="warns: $(grep -i -m1 warning "$dir/mkfs" | sed 's/^WARNING: //')"
  if ! fill "$img" 2> "$dir/fill"; then
    printf '%s\t%s\tmcopy failed: %s\n' "$layout" "$mkfs" "$(head -n 1 "$dir/fill")"
    rm -f "$img"
    continue
  fi
  fsck=ok
  fsck.fat -n -v "$img" > "$dir/fsck" 2>&1 || fsck="refuses: $(grep -v -E '^fsck.fat [0-9]|^Checking|^ *[0-9]' "$dir/fsck" | head -n 1)"
  bits=$(sed -n 's/^ *[0-9]* FATs*, \([0-9]*\) bit entries.*/\1/p' "$dir/fsck")
  clusters=$(sed -n 's/^ *\([0-9]*\) data clusters.*/\1/p' "$dir/fsck")
  reserved=$(sed -n 's/^First FAT starts at byte [0-9]* (sector \([0-9]*\)).*/\1/p' "$dir/fsck")
  fat=$(sed -n 's/^ *[0-9]* bytes per FAT (= \([0-9]*\) sectors).*/\1/p' "$dir/fsck")
  want=$(case "$bits" in 12) echo 0 ;; 16) echo 1 ;; 32) echo 2 ;; *) echo - ;; esac)
  got=$("$bkprobe" fatboot "$img" 2> /dev/null | sed -n 's/^FatType //p' || true)
  fatboot=$([ "$got" = "$want" ] && echo ok || echo "type ${got:-none}")
  quick=$(read_back quick "$img" "$dir/quick")
  deep=$(read_back deep "$img" "$dir/deep")
  for sector in 0 $([ "$bits" = 32 ] && echo 6); do
    dd if=/dev/zero of="$img" bs=512 seek="$sector" count=1 conv=notrunc status=none
  done
  noboot=-
  [ "${BK_LAYOUT_NO_BOOT:-1}" = 0 ] || noboot=$(read_back deep "$img" "$dir/noboot")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$layout" "$mkfs" "$fsck" "$bits" "$clusters" "$reserved" \
    "$fat" "$fatboot" "$quick" "$deep" "$noboot"
  files=$(cd "$src" && find . -type f | wc -l)
  if [ "$fsck" = ok ] && { [ "$fatboot" != ok ] || ! [[ "$quick" =~ ^[01]\ $files/$files$ ]] ||
    ! [[ "$deep" =~ ^[01]\ $files/$files$ ]]; }; then
    status=1
  fi
  rm -f "$img"
  [ -n "${BK_LAYOUT_KEEP:-}" ] || rm -rf "$dir"
done
exit "$status"
