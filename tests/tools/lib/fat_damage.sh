#!/usr/bin/env bash
# fat_damage.sh [OPTION...] BKPROBE [BKPROBE_OLD]: FAT volumes with one
# field of the boot sector damaged, each read by bkprobe's quick scan, deep
# scan and save; with two builds, the first set beside the second.
#
# Options:
#   --rows ERE    only the rows whose name ("BASE DAMAGE") matches ERE
#   --modes LIST  the modes run, of "quick deep save" (default: all three)
#   --jobs N      rows run at once (default 4)
#   --work DIR    the folder for images and records, kept (default: a
#                 temporary one, removed at the end); with --keep the
#                 listings and the files written are kept too
#   --list        print the rows' names and their damage, run nothing
#   --said        after each line, the first thing each build said on
#                 standard error (other than of single items)
#
# The base volumes (BASES below) are sparse images made by mkfs.fat, their
# tree copied in by mcopy: "t12" is 12 files of 3-30 KB at the root and in
# two folders, one of them written into the gap a removed file left and on
# past the next file (its chain is fragmented; the removed file's entry is
# taken by it, so nothing removed is left on the volume); "t40" is the same
# with 40 files; "tv" is t12 with a 513-byte file among those of a folder.
# The bytes of every file depend only on its path (seeded_files.py).
#
# A row is a base with one damage (fat_damage.py rows): one field of the
# boot sector set to one value ("spc=16": byte 13, sectors per cluster, is
# 16), on FAT32 in sector 0 only (the backup at sector 6 intact) and for a
# few in both ("+6"). The fields, by their bytes: jump 0, bps 11-12 (bytes
# per sector), spc 13, res 14-15 (reserved sectors), fats 16, ent 17-18
# (root entries), tot16 19-20, media 21, fsz16 22-23 (sectors per FAT),
# tot32 32-35, fsz32 36-39, rootcl 44-47, fsinfo 48-49, bkboot 50-51.
# "total=N" is a total written as mkfs.fat writes it (the 16-bit field
# where N fits, the other zero); "boot=zero" is sector 0 zeroed (read with
# --fs fat); "intact" is the volume as made. A row may join damages with
# "," ("rootcl=268435440,spc=64"); "fs=fat" among them reads the volume
# with --fs fat, "fat2=zero" zeroes the first sector of the second FAT
# copy. The modes:
#   quick, deep  bkprobe scan quick|deep IMAGE --extract DIR
#   save         bkprobe save IMAGE DIR
# Each run is counted against the files copied in, by SHA-256 wherever the
# file was written (a file written whole with the bytes of one copied in is
# right even where a damaged boot sector put it at another path): "right"
# files are those copied in that were written whole (not said to be in
# part) with their bytes; "wrong" ones are written whole, not said to be in
# part, with bytes of no file copied in; "part" ones are said in part or
# not at all (bkprobe scan: "item N extracted in part|not extracted";
# save: listed under "files saved in part|not saved|skipped"); "missing"
# are the files copied in that are not right.
#
# Prints one line a row and mode:
#   row  mode  new  old  mark
# a cell being "EXIT right/files" followed by " pN" (part), " wN" (wrong),
# " mN" (missing) and " eN" (right, but not at their own path) where N is
# not 0; EXIT "T/O" when the run was cut off after BK_DAMAGE_TIMEOUT
# seconds (default 600). The marks:
#   WORSE(...)    the first build is worse than the second: "right" fewer
#                 files right, "wrong" files written with bytes the second
#                 did not write, "rc" a crash or a run cut off where the
#                 second ended
#   exit E was F  the exit statuses differ, and nothing is worse
#   WRONG@0       the first build wrote wrong files with exit status 0
#   old:WRONG@0   the second build did
#   WRONG@E       the first build wrote wrong files with exit status E (not
#                 counted in the exit status: a wrong file is not named)
#   MISSING@0     the first build ended with exit status 0, files missing
#                 and none wrong (not counted in the exit status)
# Last, the counts and the longest runs. Exit status 0 when no row is
# worse and the first build wrote no wrong file with exit status 0 (and
# every run gave a result), else 1; 2 for a usage error.
set -euo pipefail
# Every run makes the same images: mtools dates what it writes by
# SOURCE_DATE_EPOCH, mkfs.fat is given the serial number.
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=1600000000
here=$(cd "$(dirname "$0")" && pwd)
# The interpreter itself: a launcher in front of it (pyenv) costs more than
# the work of a row.
py=$(python3 -c 'import sys; print(sys.executable)')
timeout=${BK_DAMAGE_TIMEOUT:-600}

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
rows_ere='' modes='quick deep save' jobs=4 work='' keep='' list='' said=''
while [ $# -gt 0 ]; do
  case $1 in
    --rows) rows_ere=${2?}; shift 2 ;;
    --modes) modes=${2?}; shift 2 ;;
    --jobs) jobs=${2?}; shift 2 ;;
    --work) work=${2?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --list) list=1; shift ;;
    --said) said=--said; shift ;;
    -*) usage ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
for m in $modes; do [[ $m =~ ^(quick|deep|save)$ ]] || usage; done
builds=()
for b in "$@"; do
  [ -x "$b" ] || { echo "fat_damage.sh: not an executable: $b" >&2; exit 2; }
  builds+=("$(cd "$(dirname "$b")" && pwd)/$(basename "$b")")
done

if [ -n "$work" ]; then
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# name  size  mkfs.fat options  tree  damage (empty: the whole set for its
# FAT type; "+NAME" adds to it). The volumes of 40 files have the cluster
# sizes changed that once lost most of their files; the last one has 4087
# clusters, at the FAT12/FAT16 boundary, with a file of 513 bytes in a
# folder (its cluster and one byte of the next).
BASES=(
  "f12-2M-s1|2M|-F 12 -s 1|t12|+total=200000"
  "f12-16M|16M|-F 12|t12|"
  "f16-64M-s4|64M|-F 16 -s 4 -R 8|t12|"
  "f16-1G|1G|-F 16|t12|+ent=0,fat2=zero"
  "f32-300M-s8|300M|-F 32 -s 8|t12|"
  "f32-40M-s1|40M|-F 32 -s 1|t12|"
  "f16-64M-s4-40f|64M|-F 16 -s 4 -R 8|t40|spc=2 spc=16"
  "f16-4M-s1-40f|4M|-F 16 -s 1|t40|spc=2"
  "f16-1G-s64-40f|1G|-F 16 -s 64|t40|spc=32"
  "f16-4087c|$((4152 * 512))|-F 16 -s 1 -a|tv|boot=zero"
)

# The trees: "path:size" in the order copied in. "gap" is removed before
# "frag.bin" is copied in: it takes the gap and goes on past the next file.
tree_files() {
  local i d
  echo "notes.txt:3000 a.bin:20000 gap:8000 c.bin:9000 frag.bin:30000"
  case $1 in
    t12|tv)
      echo "Docs/report.doc:25000 Docs/sheet.xls:12345 $([ "$1" = t12 ] || echo Docs/odd.bin:513)"
      echo "Docs/memo.txt:4097 Docs/b.pdf:17000"
      echo "Pictures/p1.jpg:28000 Pictures/p2.jpg:3500 Pictures/p3.jpg:15000 Pictures/p4.png:22222"
      ;;
    t40)
      for i in $(seq 1 36); do
        if [ "$i" -le 9 ]; then d=''; elif [ "$i" -le 22 ]; then d=Docs/; else d=Pictures/; fi
        printf '%sf%02d.bin:%d\n' "$d" "$i" $((3000 + i * 7919 % 27000))
      done
      ;;
  esac
}

for t in t12 t40 tv; do
  src=$work/src-$t
  rm -rf "$src" "$work/gap-$t"
  mkdir -p "$src" "$work/gap-$t"
  # shellcheck disable=SC2046
  "$py" "$here/seeded_files.py" "$src" $(tree_files "$t")
  mv "$src/gap" "$work/gap-$t/gap"
  (cd "$src" && find . -type f -printf '%P\0' | sort -z | xargs -0 sha256sum) > "$work/truth-$t"
done

# poke IMAGE SECTOR OFFSET:WIDTH:VALUE: writes VALUE little-endian.
poke() {
  local img=$1 sector=$2 off width value i bytes=
  IFS=: read -r off width value <<< "$3"
  if [ "$value" = 0 ]; then
    dd if=/dev/zero of="$img" bs=1 seek=$((sector * 512 + off)) count="$width" conv=notrunc status=none
    return
  fi
  for ((i = 0; i < width; i++)); do bytes+=$(printf '\\%03o' $(((value >> (8 * i)) & 255))); done
  # shellcheck disable=SC2059
  printf "$bytes" | dd of="$img" bs=1 seek=$((sector * 512 + off)) conv=notrunc status=none
}

# fill IMAGE TREE: copies the tree in, a folder's files in one call.
fill() {
  local img=$1 t=$2 src=$work/src-$2 spec f at=/ batch=()
  for spec in $(tree_files "$t") -; do
    f=${spec%:*}
    if [ "$f" = - ] || [ "$f" = frag.bin ] || { [[ $f == */* ]] && [ "/${f%/*}" != "$at" ]; }; then
      [ ${#batch[@]} = 0 ] || mcopy -i "$img" "${batch[@]}" "::$at"
      batch=()
      if [ "$f" = frag.bin ]; then
        mdel -i "$img" ::gap
        # FAT32 keeps in its FS info sector where to look for a free
        # cluster next: forgotten, mtools takes the first free one, the gap.
        [ "$(od -An -tu2 -j22 -N2 "$img")" -ne 0 ] || poke "$img" "$(od -An -tu2 -j48 -N2 "$img")" 492:4:4294967295
      fi
      if [[ $f == */* ]]; then
        at=/${f%/*}
        mmd -i "$img" "::$at"
      fi
    fi
    case $f in
      -) ;;
      gap) batch+=("$work/gap-$t/gap") ;;
      *) batch+=("$src/$f") ;;
    esac
  done
}

# The base volumes, made at once; then their rows, filtered by --rows.
mkdir -p "$work/base"
for base in "${BASES[@]}"; do
  IFS='|' read -r name size opts tree _ <<< "$base"
  (
    img=$work/base/$name.img
    rm -f "$img"
    truncate -s "$size" "$img"
    # shellcheck disable=SC2086
    mkfs.fat -i 12345678 $opts "$img" > "$work/base/$name.mkfs" 2>&1 || { echo "mkfs.fat $opts failed" >&2; exit 1; }
    fill "$img" "$tree" 2> "$work/base/$name.fill" || { echo "mcopy into $name failed" >&2; exit 1; }
  ) &
done
wait_all=0
for _ in "${BASES[@]}"; do wait -n || wait_all=1; done
[ "$wait_all" = 0 ] || { echo "fat_damage.sh: a base volume could not be made" >&2; exit 1; }

for base in "${BASES[@]}"; do
  IFS='|' read -r name size opts tree wanted <<< "$base"
  printf '%s\t%s\t%s\t%s\n' "$name" "$work/base/$name.img" "$tree" "$wanted"
done | "$py" "$here/fat_damage.py" rows | awk -F'\t' -v ere="$rows_ere" 'ere == "" || $1 ~ ere' > "$work/rows"
if [ -n "$list" ]; then
  cut -f1-4 "$work/rows"
  exit 0
fi
[ -s "$work/rows" ] || { echo "fat_damage.sh: no row matches: $rows_ere" >&2; exit 2; }

# run_row N: the Nth row, every mode and build, into run/N/records.
# shellcheck disable=SC2317 # run by xargs
run_row() {
  local n=$1 row sectors patches opts base tree dir img mode i sector p run t0 runs=()
  IFS=$'\t' read -r row sectors patches opts base tree < <(sed -n "${n}p" "$work/rows")
  dir=$work/run/$n
  img=$dir/img
  rm -rf "$dir"
  mkdir -p "$dir"
  cp --sparse=always "$work/base/$base.img" "$img"
  if [ "$patches" != - ]; then
    for sector in $sectors; do for p in $patches; do poke "$img" "$sector" "$p"; done; done
  fi
  [ "$opts" != - ] || opts=
  for mode in $modes; do
    for i in "${!builds[@]}"; do
      run=$mode-$((i + 1))
      runs+=("$run")
      mkdir -p "$dir/$run.d"
      t0=${EPOCHREALTIME/./}
      # shellcheck disable=SC2086
      if [ "$mode" = save ]; then
        timeout -k 10 "$timeout" "${builds[$i]}" save "$img" "$dir/$run.d" $opts
      else
        timeout -k 10 "$timeout" "${builds[$i]}" scan "$mode" "$img" $opts --extract "$dir/$run.d"
      fi > "$dir/$run.out" 2> "$dir/$run.err" && echo 0 > "$dir/$run.rc" || echo $? > "$dir/$run.rc"
      echo $(((${EPOCHREALTIME/./} - t0) / 1000)) > "$dir/$run.ms"
    done
  done
  rm -f "$img"
  "$py" "$here/fat_damage.py" count "$work/truth-$tree" "$row" "$dir" "${runs[@]}" > "$dir/records"
  [ -n "$keep" ] || rm -rf "$dir"/*.d
}
export -f run_row poke
export work modes keep here py timeout
export BUILDS_TEXT
BUILDS_TEXT=$(declare -p builds)

start=$SECONDS
rm -rf "$work/run"
# shellcheck disable=SC2016 # expanded by the shell xargs starts
seq 1 "$(wc -l < "$work/rows")" |
  xargs -P "$jobs" -n 1 bash -c 'eval "$BUILDS_TEXT"; run_row "$1"' _ || true
cat "$work"/run/*/records > "$work/results" 2> /dev/null || : > "$work/results"
printf '%s\n%s\n' "$modes" "${#builds[@]}" > "$work/jobs"
status=0
"$py" "$here/fat_damage.py" table "$work/jobs" "$work/results" "$work/rows" $said || status=$?
echo "$(wc -l < "$work/rows") rows in $((SECONDS - start)) s, $jobs at once"
exit "$status"
