#!/usr/bin/env bash
# fat_everyday.sh [OPTION...] BKPROBE [BKPROBE_OTHER...]: FAT volumes whose
# boot sector is intact, damaged the everyday ways (FAT sectors zeroed,
# chains freed, cut or crossed, files and folders deleted, the volume
# formatted again), each read by bkprobe's quick scan, deep scan and save;
# with more builds than one, the first set beside the others.
#
# Options:
#   --rows ERE    only the rows whose name ("BASE DAMAGE") matches ERE
#   --bases ERE   only the base volumes whose name matches ERE (and
#                 their rows): the others are not made
#   --modes LIST  the modes run, of "quick deep save" (default: all three)
#   --jobs N      rows run at once (default 3)
#   --work DIR    the folder for images and records, kept (default: a
#                 temporary one, removed at the end); with --keep the
#                 listings and the files written are kept too. A build's
#                 records are kept there by its path and time of change
#                 (fat_runs.sh): run again with one build changed, only
#                 that build's runs are made
#   --list        print the rows' names and their damage, run nothing
#   --said        after each line, the first thing each build said on
#                 standard error (other than of single items)
#   --outcomes FILE  the first build's cells written to FILE as
#                 tests/tools/lib/records.py reads them (the suite's
#                 tests/tools/table_*.sh check them against the records
#                 in tests/tools/records/; tests/tools/lib/tables.sh
#                 records every table with one command)
#
# The base volumes (BASES below) are sparse images made by mkfs.fat, a
# floppy of 1440 KiB and a 2 MiB volume of FAT12, FAT16 of 24 and 64 MiB,
# FAT32 of 300 MiB; their tree copied in by mcopy: "flat" 30 files of 2 to
# 300 KB at the root ("flatfd" 24 files up to 90 KB, for the floppy), "tree"
# files at the root, in two folders and in a folder of one of them ("tree2"
# smaller files, for 2 MiB). One file of each is written into the gap a
# removed file left and on past the next file (its chain is fragmented).
# The file names fit 8.3; the bytes of every file depend only on its path
# (seeded_files.py).
#
# A row is a base with one damage (fat_corrupt.py cases, mtools, mkfs.fat):
#   intact           the volume as made
#   fat1-sec1        the first sector of FAT copy 1 zeroed
#   fat1-sec1-2      sectors 1-2 of FAT copy 1 zeroed, copy 2 intact
#   fat1-sec2-3      sectors 2-3 of FAT copy 1 zeroed (FAT12 entries
#                    across their edges), copy 2 intact
#   fats-sec1-8      sectors 1-8 zeroed in both copies
#   fats-zero        both FAT copies zeroed whole
#   chains-freed     every file's FAT entries 0 (its entry live)
#   interrupted      the three files written last: entries and data on the
#                    volume, their chains not in the FAT
#   chain-short      the three longest chains end a cluster early
#   chain-long       the three longest chains go on one free cluster
#   cross-linked     the longest chain runs into the second longest
#   mdel             every fourth file deleted (mdel), in folders too
#   mdeltree         the folder Docs and all in it deleted (mdeltree)
#   reformat         mkfs.fat again over the volume, the same options
#   reformat-other   mkfs.fat again, another FAT type or cluster size
# The sectors of a FAT are counted from 1 at its first. Every row is
# counted against every file copied in (the deleted ones among them).
#
# The runs, their counts, the table, its marks and the exit status are
# those of fat_damage.sh (run it with no argument to read them): a cell per
# build "EXIT right/files (pN wN mN eN)", the marks of the first build
# (WORSE, WRONG@0, EMPTY@0, ROOTMISS@0, ...), then the counts per build.
set -euo pipefail
# shellcheck source=tests/tools/lib/fat_runs.sh
source "$(dirname "$0")/fat_runs.sh"
parse_options "$@"

# name  size  mkfs.fat options  tree  mkfs.fat options of reformat-other
BASES=(
  "fd1440-flat|1440K||flatfd|-s 2 -r 112"
  "f12-2M-tree|2M|-F 12 -s 1|tree2|-F 12 -s 4"
  "f16-24M-flat|24M|-F 16 -s 2|flat|-F 16 -s 8"
  "f16-64M-tree|64M|-F 16 -s 4|tree|-F 32 -s 1"
  "f32-300M-tree|300M|-F 32 -s 8|tree|-F 16 -s 16"
)

# The trees: "path:size" in the order copied in. "gap" is removed before
# "frag.bin" is copied in: it takes the gap and goes on past the next file.
tree_files() {
  local i
  echo "notes.txt:3000 a.bin:20000 gap:8000 c.bin:9000 frag.bin:30000"
  case $1 in
    flatfd) for i in $(seq 1 19); do printf 'f%02d.bin:%d\n' "$i" $((2048 + i * 37871 % 88000)); done ;;
    flat) for i in $(seq 1 25); do printf 'f%02d.dat:%d\n' "$i" $((2048 + i * 104729 % 298000)); done ;;
    tree2)
      for i in 1 2 3 4 5 6; do printf 'Docs/d%02d.doc:%d\n' "$i" $((2048 + i * 17389 % 58000)); done
      for i in 1 2 3; do printf 'Docs/Old/o%02d.txt:%d\n' "$i" $((2048 + i * 23459 % 58000)); done
      for i in 1 2 3 4 5 6; do printf 'Pics/p%02d.jpg:%d\n' "$i" $((2048 + i * 31337 % 58000)); done
      ;;
    tree)
      for i in 1 2 3 4; do printf 'r%02d.bin:%d\n' "$i" $((2048 + i * 76543 % 298000)); done
      for i in $(seq 1 8); do printf 'Docs/d%02d.doc:%d\n' "$i" $((2048 + i * 104729 % 298000)); done
      for i in $(seq 1 5); do printf 'Docs/Archive/a%02d.zip:%d\n' "$i" $((2048 + i * 65537 % 298000)); done
      for i in $(seq 1 8); do printf 'Pictures/p%02d.jpg:%d\n' "$i" $((2048 + i * 131071 % 298000)); done
      ;;
  esac
}

make_trees flatfd flat tree2 tree
make_bases

# The rows: NAME TAB KIND TAB ARGUMENT TAB OPTIONS TAB BASE TAB TREE, KIND
# "corrupt" (ARGUMENT the fat_corrupt.py case), "mdel" (the paths),
# "mdeltree" (the folder), "mkfs" (the options) or "intact".
for base in "${BASES[@]}"; do
  IFS='|' read -r name _ opts tree other <<< "$base"
  row() { printf '%s %s\t%s\t%s\t-\t%s\t%s\n' "$name" "$1" "$2" "${3:--}" "$name" "$tree"; }
  row intact intact
  row fat1-sec1 corrupt fat-zero:1:1-1
  row fat1-sec1-2 corrupt fat-zero:1:1-2
  row fat1-sec2-3 corrupt fat-zero:1:2-3
  row fats-sec1-8 corrupt fat-zero:12:1-8
  row fats-zero corrupt fat-zero:12:all
  row chains-freed corrupt chains-freed
  row interrupted corrupt interrupted
  row chain-short corrupt chain-short
  row chain-long corrupt chain-long
  row cross-linked corrupt cross-link
  row mdel mdel "$(tree_files "$tree" | tr ' ' '\n' | grep -v '^gap:' | awk -F: 'NR % 4 == 2 { printf "::%s ", $1 }')"
  [[ $tree != tree* ]] || row mdeltree mdeltree ::Docs
  row reformat mkfs "$opts"
  row reformat-other mkfs "$other"
done > "$work/rows.all"
select_rows

# make_row_image N IMAGE: the base volume with the row's damage.
# shellcheck disable=SC2317 # run by xargs
make_row_image() {
  local kind arg base
  IFS=$'\t' read -r _ kind arg _ base _ < <(sed -n "${1}p" "$work/rows")
  [ "$arg" != - ] || arg=
  cp --sparse=always "$work/base/$base.img" "$2"
  # shellcheck disable=SC2086
  case $kind in
    intact) ;;
    corrupt) "$py" "$here/fat_corrupt.py" "$arg" "$2" "$2" ;;
    mdel) mdel -i "$2" $arg ;;
    mdeltree) mdeltree -i "$2" "$arg" ;;
    mkfs) mkfs.fat -i 87654321 $arg "$2" ;;
  esac
}

status=0
run_rows make_row_image tree_files || status=$?
exit "$status"
