#!/usr/bin/env bash
# fat_damage.sh [OPTION...] BKPROBE [BKPROBE_OTHER...]: FAT volumes with
# one field of the boot sector damaged (or two at once), each read by
# bkprobe's quick scan, deep scan and save; with more builds than one, the
# first set beside the others.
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
# The base volumes (BASES below) are sparse images made by mkfs.fat, their
# tree copied in by mcopy: "t12" is 12 files of 3-30 KB at the root and in
# two folders, one of them written into the gap a removed file left and on
# past the next file (its chain is fragmented; the removed file's entry is
# taken by it, so nothing removed is left on the volume); "t40" is the same
# with 40 files; "tv" is t12 with a 513-byte file among those of a folder;
# "t2" is one file at the root and one in a folder.
# The bytes of every file depend only on its path (seeded_files.py).
#
# A row is a base with one damage (fat_damage.py rows): one field of the
# boot sector set to one value ("spc=16": byte 13, sectors per cluster, is
# 16), on FAT32 in sector 0 only (the backup at sector 6 intact) and for a
# few in both ("+6"); a pair of fields is "spc=16,total=N". The fields, by their bytes: jump 0, bps 11-12 (bytes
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
# not at all (bkprobe scan: "item N extracted in part|extracted with
# guessed bytes|not extracted"; save: listed under "files saved in
# part|written whole, with guessed bytes|not saved|skipped"); "missing"
# are the files copied in that are not right.
#
# Prints one line a row and mode:
#   row  mode  BUILD1  BUILD2 ...  mark
# (a build named by the folder its build folder is in, else by its path), a
# cell being "EXIT right/files" followed by " pN" (part), " wN" (wrong),
# " mN" (missing) and " eN" (right, but not at their own path) where N is
# not 0; EXIT "T/O" when the run was cut off after BK_DAMAGE_TIMEOUT
# seconds (default 600). The marks, of the first build:
#   WORSE(...)    worse than one of the others: "right" fewer files right,
#                 "wrong" files written with bytes no other build wrote,
#                 "rc" a crash or a run cut off where another ended
#   exit E was F  the exit statuses differ (the others' joined by "/"),
#                 and nothing is worse
#   WRONG@0       wrong files written with exit status 0
#   EMPTY@0       exit status 0, nothing listed or saved, while a folder
#                 entry on the volume (live or deleted) names a file
#                 copied in
#   ROOTMISS@0    exit status 0, none of the files at the root right, while
#                 the root folder (where the volume as made has it) names
#                 one of them
#   WRONG@E       wrong files written with exit status E (not counted in
#                 the exit status: a wrong file is not named)
#   MISSING@0     exit status 0, files missing and none wrong, nothing
#                 else marked (not counted in the exit status)
# and "BUILD:MARK" where another build has WRONG@0, EMPTY@0 or ROOTMISS@0.
# Last, the cells where the first build is worse, per build the cells
# with every file right under exit status 0 and the cells of each @0
# mark, and the longest runs. Exit status 0 when no cell is worse and the
# first build has no WRONG@0, EMPTY@0 or ROOTMISS@0 (and every run gave a
# result), else 1; 2 for a usage error.
set -euo pipefail
# shellcheck source=tests/tools/lib/fat_runs.sh
source "$(dirname "$0")/fat_runs.sh"
parse_options "$@"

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
  "f16-1G-s64-40f|1G|-F 16 -s 64|t40|spc=32 fsz16=1792"
  "f12-1440K-R255|1440K|-F 12 -s 1 -R 255|t40|res=+1 fsz16=+1 spc=0,fs=fat"
  "f12-1440K-R254|1440K|-F 12 -s 1 -R 254|t12|spc=0,fs=fat"
  "f12-4M-s4-R64|4M|-F 12 -s 4 -R 64|t40|res=+1 res=+4 fsz16=+1 spc=0,fs=fat"
  "f12-4M-s4-R32|4M|-F 12 -s 4 -R 32|t12|spc=0,fs=fat"
  "f32-64M|64M|-F 32|t2|rootcl=0x0FFFFFF0+6 rootcl=last+1+6 fsz16=1+6 fsz16=265+6"
  "f16-4087c|$((4152 * 512))|-F 16 -s 1 -a|tv|boot=zero"
)

# The trees: "path:size" in the order copied in. "gap" is removed before
# "frag.bin" is copied in: it takes the gap and goes on past the next file.
tree_files() {
  local i d
  if [ "$1" = t2 ]; then
    echo "notes.txt:3000 Docs/report.doc:25000"
    return
  fi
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

make_trees t12 t40 tv t2
make_bases

for base in "${BASES[@]}"; do
  IFS='|' read -r name size opts tree wanted <<< "$base"
  printf '%s\t%s\t%s\t%s\n' "$name" "$work/base/$name.img" "$tree" "$wanted"
done | "$py" "$here/fat_damage.py" rows > "$work/rows.all"
select_rows

# make_row_image N IMAGE: the base volume with the row's bytes written.
# shellcheck disable=SC2317 # run by xargs
make_row_image() {
  local sectors patches base sector p
  IFS=$'\t' read -r _ sectors patches _ base _ < <(sed -n "${1}p" "$work/rows")
  cp --sparse=always "$work/base/$base.img" "$2"
  if [ "$patches" != - ]; then
    for sector in $sectors; do for p in $patches; do poke "$2" "$sector" "$p"; done; done
  fi
}

status=0
run_rows make_row_image tree_files || status=$?
exit "$status"
