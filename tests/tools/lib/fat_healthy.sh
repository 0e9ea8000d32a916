#!/usr/bin/env bash
# fat_healthy.sh [OPTION...] BKPROBE [BKPROBE_OTHER...]: healthy FAT volumes
# of every layout mkfs.fat makes that a card, stick or floppy carries
# (FAT12, FAT16, FAT32; cluster sizes of 1 to 64 sectors; reserved areas up
# to 255 sectors; small and large root folders; unaligned; one FAT copy;
# the floppy sizes), with folders and fragmented files, each read by
# bkprobe's quick scan, deep scan and save. Every file must come back right
# at its path under exit status 0 in every cell: a rule for damage that
# fires on a healthy volume shows as a cell short of that.
#
# Options: those of fat_damage.sh (--rows, --bases, --modes, --jobs, --work, --keep,
# --list, --said, --outcomes FILE), and
#   --check       exit status 1 when a cell of the first build is short of
#                 every file right at its path under exit status 0 (and
#                 print those cells)
#
# Each volume is made by mkfs.fat and filled by mtools: files written, some
# of them removed, more written into their gaps and on past the next file
# (their chains run in pieces; each removed file's folder entry is taken by
# a file written later, so nothing removed is left on the volume), and last
# one file moved by fat_wrap.py: its chain runs high and then back to the
# volume's lowest clusters, the FAT sectors after its high end free. Every
# volume is checked by fsck.fat and mtools (every file read back with its
# bytes) before it is read: one they find fault with is not a row but a
# failure of the run.
#
# The table, its cells and marks are those of fat_damage.sh; with
# --outcomes the cells are written as tests/tools/lib/records.py reads
# them (tests/tools/records/fat_healthy.tsv holds them, every one whole).
set -euo pipefail
check=''
args=()
for a in "$@"; do
  if [ "$a" = --check ]; then check=1; else args+=("$a"); fi
done
# shellcheck source=tests/tools/lib/fat_runs.sh
source "$(dirname "$0")/fat_runs.sh"
parse_options "${args[@]}"

# name  size  mkfs.fat options  tree
BASES=(
  "fd360|360K||small"
  "fd720|720K||small"
  "fd1200|1200K||mid"
  "fd1440|1440K||mid"
  "fd1440-s1-R255|1440K|-s 1 -R 255|mid"
  "fd1440-r16-f1|1440K|-r 16 -f 1|mid"
  "fd2880|2880K||mid"
  "f12-2M-s1|2M|-F 12 -s 1|mid"
  "f12-4M-s4-R64|4M|-F 12 -s 4 -R 64|mid"
  "f12-3M-s2-a|3M|-F 12 -s 2 -a|big"
  "f12-16M-s8-r1024|16M|-F 12 -s 8 -r 1024|big"
  "f12-60M-s32-f1|60M|-F 12 -s 32 -f 1|big"
  "f12-120M-s64|120M|-F 12 -s 64|big"
  "f16-4M-s1-a|4M|-F 16 -s 1 -a|mid"
  "f16-16M-s1-R255|16M|-F 16 -s 1 -R 255|big"
  "f16-32M-s2-f1|32M|-F 16 -s 2 -f 1|big"
  "f16-64M-s4-r112|64M|-F 16 -s 4 -r 112|big"
  "f16-128M-s8-a|128M|-F 16 -s 8 -a|big"
  "f16-256M-s16-R8|256M|-F 16 -s 16 -R 8|big"
  "f16-512M-s32-r1024|512M|-F 16 -s 32 -r 1024|big"
  "f16-1G-s64|1G|-F 16 -s 64|big"
  "f32-40M-s1|40M|-F 32 -s 1|big"
  "f32-40M-s1-R255-a|40M|-F 32 -s 1 -R 255 -a|big"
  "f32-80M-s2-f1|80M|-F 32 -s 2 -f 1|big"
  "f32-300M-s8|300M|-F 32 -s 8|big"
  "f32-600M-s16-a|600M|-F 32 -s 16 -a|big"
  "f32-1100M-s32-R64|1100M|-F 32 -s 32 -R 64|big"
  "f32-2100M-s64|2100M|-F 32 -s 64|big"
  "f16-24M-s4-full|24M|-F 16 -s 4|full64"
  "f32-40M-s1-full|40M|-F 32 -s 1|full16"
)

# The trees: "path:size" in the order written. Files named "gone*" are
# removed before the next file named "frag*" is written (which takes their
# gaps), those written after the last of them and "late*" at the end
# (before the files "last.txt" are written, which take their folder
# entries); "WRAP.JPG" is moved by fat_wrap.py last (its chain runs on
# into the low gap late0.tmp left). "small" fits a 360 KiB floppy,
# "mid" a 1.2 MB one. "full" followed by the entries of a cluster is "mid"
# with folders Y and X made side by side, each filled to the end of its
# first cluster with empty files, then grown by files written into them:
# their later clusters lie after those files' data, their chains whole.
tree_files() {
  local k=1 i n=''
  case $1 in
    small) k=1 ;;
    mid) k=3 ;;
    big) k=8 ;;
    full*) k=3 n=${1#full} ;;
  esac
  echo "notes.txt:3000 late0.tmp:$((4000 * k)) gone1.tmp:$((9000 * k)) a01.bin:$((7000 * k)) gone2.tmp:$((5000 * k)) a02.bin:$((12000 * k))"
  echo "Docs/d01.doc:$((4000 * k)) Docs/gone3.tmp:$((6000 * k)) Docs/d02.doc:$((3000 * k)) Docs/Old/o01.txt:$((2500 * k))"
  echo "frag1.bin:$((22000 * k)) a03.bin:$((6000 * k)) Docs/frag2.doc:$((9000 * k))"
  echo "Pics/p01.jpg:$((8000 * k)) Pics/gone4.tmp:$((15000 * k)) Pics/p02.jpg:$((5000 * k)) Pics/WRAP.JPG:$((14000 * k))"
  if [ -n "$n" ]; then
    for i in $(seq -w 1 $((n - 2))); do echo "Y/E$i.TXT:0"; done
    for i in $(seq -w 1 $((n - 2))); do echo "X/E$i.TXT:0"; done
    for i in 1 2 3 4 5; do echo "Y/Y0$i.BIN:$((700 * i))"; done
    for i in 1 2 3; do echo "X/X0$i.BIN:$((900 * i))"; done
  fi
  echo "last.txt:700 Pics/last.txt:700"
}

make_trees small mid big full64 full16
# The removed files are not in the truth, nor are empty files (no scan
# lists a file without a cluster).
for t in small mid big full64 full16; do
  grep -vE '  (.*/)?(gone|late)[^/]*$|^e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 ' \
    "$work/truth-$t" > "$work/truth-$t.kept" && mv "$work/truth-$t.kept" "$work/truth-$t"
done

# fill IMAGE TREE: the tree written in, the removed files removed, WRAP.JPG
# moved; then checked by fsck.fat and mdir.
# shellcheck disable=SC2317 # run by make_bases
fill() {
  local img=$1 t=$2 src=$work/src-$2 spec f at=/ batch=() gone=() late=() all
  all=$(tree_files "$t")
  for spec in $all -; do
    f=${spec%:*} d=/
    [[ $f != */* ]] || d=/${f%/*}
    # A batch is written in one call: the files of one folder in a row.
    if [ "$f" = - ] || [[ ${f##*/} == frag* || ${f##*/} == last.txt ]] || [ "$d" != "$at" ]; then
      [ ${#batch[@]} = 0 ] || mcopy -i "$img" "${batch[@]}" "::$at" || return 1
      batch=()
    fi
    [ "$f" != - ] || break
    [[ ${f##*/} != last.txt ]] || { gone+=("${late[@]}"); late=(); }
    if [[ ${f##*/} == frag* || ${f##*/} == last.txt ]]; then
      [ ${#gone[@]} = 0 ] || mdel -i "$img" "${gone[@]}" || return 1
      gone=()
      # FAT32 keeps in its FS info sector where to look for a free
      # cluster next: forgotten, mtools takes the first free one, a gap.
      [ "$(od -An -tu2 -j22 -N2 "$img")" -ne 0 ] || poke "$img" "$(od -An -tu2 -j48 -N2 "$img")" 492:4:4294967295
    fi
    [ "$d" = "$at" ] || [ "$d" = / ] || mmd -D s -i "$img" "::$d" 2> /dev/null || true
    at=$d
    batch+=("$src/$f")
    [[ ${f##*/} != gone* ]] || gone+=("::$f")
    [[ ${f##*/} != late* ]] || late+=("::$f")
  done
  "$py" "$here/fat_wrap.py" "$img" Pics/WRAP.JPG > "$img.wrap" || return 1
  fsck.fat -n "$img" > "$img.fsck" 2>&1 || { echo "fsck.fat finds fault with the volume: $(tail -3 "$img.fsck")" >&2; return 1; }
  # mtools reads every file of the truth, and no other.
  rm -rf "$img.read"
  mkdir "$img.read"
  mcopy -s -n -i "$img" '::*' "$img.read" > "$img.mdir" 2>&1 || { echo "mcopy cannot read the volume: $(tail -1 "$img.mdir")" >&2; return 1; }
  (cd "$img.read" && find . -type f -size +0 -printf '%P\0' | sort -z | xargs -0 sha256sum) | diff -q - "$work/truth-$t" > /dev/null ||
    { echo "mtools reads other files than were written" >&2; return 1; }
  rm -rf "$img.read"
}

make_bases

for base in "${BASES[@]}"; do
  IFS='|' read -r name _ _ tree <<< "$base"
  printf '%s\t-\t-\t%s\t%s\n' "$name" "$name" "$tree"
done > "$work/rows.all"
select_rows

# make_row_image N IMAGE: the base volume as made.
# shellcheck disable=SC2317 # run by xargs
make_row_image() {
  local base
  IFS=$'\t' read -r _ _ _ base _ < <(sed -n "${1}p" "$work/rows")
  cp --sparse=always "$work/base/$base.img" "$2"
}

status=0
run_rows make_row_image tree_files || status=$?
if [ -n "$check" ]; then
  # Every cell of the first build whole: exit 0, every file right at its path.
  short=$("$py" "$here/fat_damage.py" outcomes "$work" |
    awk -F'\t' '!($3 == 0 && $4 == $5 && $6 == 0 && $7 == 0 && $8 == 0) { print "SHORT " $0 }')
  cells=$("$py" "$here/fat_damage.py" outcomes "$work" | wc -l)
  [ "$cells" -eq $(($(wc -l < "$work/rows") * $(wc -w <<< "$modes"))) ] || short+=$'\n'"cells without a result"
  if [ -n "$short" ]; then
    printf '%s\n' "$short"
    status=1
  fi
fi
exit "$status"
