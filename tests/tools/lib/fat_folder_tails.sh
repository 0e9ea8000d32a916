#!/usr/bin/env bash
# fat_folder_tails.sh [OPTION...] BKPROBE [BKPROBE_OTHER...]: FAT volumes
# whose folders' chains lost their links, so that the clusters of a
# folder's later entries are not reached through the FAT, each read by
# bkprobe's quick scan, deep scan, save and a quick scan saved to a
# scan-state file and loaded again; with more builds than one, the first
# set beside the others. The counter-cases of the rule that a folder goes
# on in the free clusters right after it: a run there that two folders
# could own, a folder whose rest lies elsewhere, the FAT32 root, and
# folders that grew between their files' data.
#
# Options: those of fat_everyday.sh (--rows, --bases, --modes, --jobs,
# --work, --keep, --list, --said, --outcomes FILE); the modes are "quick
# deep save load" (default: all four).
#
# The base volumes (BASES below) are sparse images made by mkfs.fat, their
# tree written in by mcopy in the order given, a folder made where its
# first file is written:
#   two   folders Y and X made one after the other (clusters c and c+1),
#         each filled to the end of its first cluster with empty files,
#         then F.TXT (empty) and B00-B19 (3-37 KB) written into Y: its
#         second cluster is c+2, right after X's
#   one   the same without X: Y's second cluster right after its first
#   nest  "two" inside a folder P
#   root  40 files at the root, three clusters of it on a FAT32 of
#         512-byte clusters (its later clusters after files' data)
#   zx    folders Z and X made one after the other (clusters c and c+1),
#         each filled to the end of its first cluster with empty files;
#         then Z grows (c+2), X grows (c+3) and X's five files G1-G5 and
#         Z's two D1, D2 are written: the run right after X is Z's
#   docs  a folder DOCS of 38 files with long names (four entries each),
#         written in turn with 38 files at the root: its chain jumps over
#         the files' data (about ten clusters of 512 bytes)
#   rootbig  91 files at the root in one call, on a FAT32 of 512-byte
#         clusters: the root's six clusters lie among the files' data
#   frag  six folders of 20 files each, the files written one at a time
#         round the folders: each folder's second cluster lies between
#         files' data; every third file removed
# Empty files are not counted; every other file copied in is, the removed
# ones among them.
#
# A row is a base with one damage (fat_corrupt.py cases):
#   folders-freed    every folder's chain but the root's freed (the files'
#                    chains intact): on "two" the FAT entries of c, c+1 and
#                    c+2 free; X or Y could own c+2, one adjacent tail is
#                    Y's alone on "one"
#   tail-moved:Y     Y's second cluster moved past every cluster in use
#                    (a healthy volume still), then Y's two entries freed
#   Z-removed+folders-freed  Z removed with what it holds (mdeltree: its
#                    entry and its files' marked deleted, its chain
#                    freed), then X's chain freed: the free run right
#                    after X is the removed Z's, X's own rest lies after
#                    it; Z-removed: the same without X's chain freed (a
#                    healthy volume)
#   jump-freed:DOCS  the FAT entry of the cluster of DOCS before its
#                    chain's first jump freed (in both copies): the rest
#                    of its chain is one no entry leads to; intact: the
#                    volume as written
#   root-end         the FAT32 root's first FAT entry an end mark: the
#                    rest of its chain is one no entry leads to
#   rootcl-file:R05.BIN  the root cluster of sector 0 (not of its backup)
#                    set to the first cluster of the root's file R05.BIN
#   fat-freed+root-end  every FAT entry zeroed but 0, 1 and the root's
#                    first, an end mark
#
# The runs, their counts and the table are those of fat_damage.sh.
set -euo pipefail
args=()
modes_given=''
for a in "$@"; do
  [ "$a" != --modes ] || modes_given=1
  args+=("$a")
done
# shellcheck source=tests/tools/lib/fat_runs.sh
source "$(dirname "$0")/fat_runs.sh"
[ -n "$modes_given" ] || args=(--modes "quick deep save load" "${args[@]}")
parse_options "${args[@]}"

# name  size  mkfs.fat options  tree
BASES=(
  "f12-2M-s1-two|2M|-F 12 -s 1|two16"
  "f12-2M-s1-frag|2M|-F 12 -s 1|frag"
  "f16-24M-s4-two|24M|-F 16 -s 4|two64"
  "f16-24M-s4-one|24M|-F 16 -s 4|one64"
  "f16-24M-s4-nest|24M|-F 16 -s 4|nest64"
  "f16-16M-s1-frag|16M|-F 16 -s 1|frag"
  "f32-40M-s1-two|40M|-F 32 -s 1|two16"
  "f32-150M-s4-two|150M|-F 32 -s 4|two64"
  "f12-2M-s1-zx|2M|-F 12 -s 1|zx16"
  "f16-24M-s4-zx|24M|-F 16 -s 4|zx64"
  "f32-40M-s1-zx|40M|-F 32 -s 1|zx16"
  "f12-2M-s1-docs|2M|-F 12 -s 1|docs"
  "f16-16M-s1-docs|16M|-F 16 -s 1|docs"
  "f32-40M-s1-docs|40M|-F 32 -s 1|docs"
  "f32-40M-s1-root|40M|-F 32 -s 1|root"
  "f32-40M-s1-rootbig|40M|-F 32 -s 1|rootbig"
  "f32-40M-s1-frag|40M|-F 32 -s 1|frag"
)

# The trees: "path:size" in the order written; KIND followed by N fills a
# first cluster of N entries ("two16").
tree_files() {
  local kind=${1%%[0-9]*} n=${1##*[a-z]} i k at=''
  case $kind in
    two | one | nest)
      [ "$kind" != nest ] || { at=P/; echo "P/README.TXT:900"; }
      for i in $(seq -w 1 $((n - 2))); do echo "${at}Y/E$i.TXT:0"; done
      [ "$kind" = one ] || for i in $(seq -w 1 $((n - 2))); do echo "${at}X/E$i.TXT:0"; done
      echo "${at}Y/F.TXT:0"
      for i in $(seq -w 0 19); do echo "${at}Y/B$i.BIN:$((3000 + 10#$i * 1777))"; done
      ;;
    zx)
      # Z and X full in their first clusters (c, c+1); Z grows (c+2), then
      # X (c+3, its five files' entries), then the files' data. Z is
      # removed with all it holds.
      for i in $(seq -w 1 $((n - 2))); do echo "Z/E$i.TXT:0"; done
      for i in $(seq -w 1 $((n - 2))); do echo "X/E$i.TXT:0"; done
      echo "Z/F.TXT:0"
      echo "X/F.TXT:0"
      for i in 1 2 3 4 5; do echo "X/G$i.BIN:$((2500 + i * 1333))"; done
      for i in 1 2; do echo "Z/D$i.BIN:$((1800 + i * 911))"; done
      ;;
    docs)
      # DOCS/ and the root written in turn, a file at a time: each cluster
      # DOCS grows by lies after the data written before it.
      for i in $(seq -w 1 38); do
        echo "DOCS/Quarterly_report_number_$i.txt:$((700 + 10#$i * 613 % 3000))"
        echo "R$i.BIN:$((900 + 10#$i * 457 % 2500))"
      done
      ;;
    rootbig) for i in $(seq -w 1 91); do echo "R$i.BIN:$((700 + 10#$i * 7919 % 40 * 100 + 10#$i))"; done ;;
    root) for i in $(seq -w 1 40); do echo "F$i.BIN:$((1000 + (10#$i * 7919 % 60) * 500 + 10#$i))"; done ;;
    frag)
      for i in $(seq -w 1 120); do
        k=$(((10#$i - 1) % 6 + 1))
        echo "D$k/F$i.BIN:$((1000 + (10#$i * 7919 % 22) * 500 + 10#$i))"
      done
      ;;
  esac
}

# fill IMAGE TREE: the tree written in, the files of one folder in a row
# in one call (mtools gives a folder the clusters it grows by after the
# data the call writes), each folder made before its first file; F.TXT is
# written by a call of its own, so that its folder grows before its
# files' data.
# shellcheck disable=SC2317 # run by make_bases
fill() {
  local img=$1 t=$2 src=$work/src-$2 spec f d at=- batch=() made=' '
  for spec in $(tree_files "$t") -; do
    f=${spec%:*} d=/
    [[ $f != */* ]] || d=/${f%/*}
    if [ "$f" = - ] || [ "$d" != "$at" ] || [ "${f##*/}" = F.TXT ] || [ "${batch[*]##*/}" = F.TXT ]; then
      [ ${#batch[@]} = 0 ] || mcopy -i "$img" "${batch[@]}" "::$at" || return 1
      batch=()
    fi
    [ "$f" != - ] || break
    if [ "$d" != / ] && [[ $made != *" $d "* ]]; then
      mmd -i "$img" "::$d" || return 1
      made+="$d "
    fi
    at=$d
    batch+=("$src/$f")
  done
}

make_trees two16 two64 one64 nest64 root frag zx16 zx64 docs rootbig
# Empty files are not counted (one digest for all of them).
for t in two16 two64 one64 nest64 root frag zx16 zx64 docs rootbig; do
  grep -v '^e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  ' "$work/truth-$t" > "$work/truth-$t.kept" &&
    mv "$work/truth-$t.kept" "$work/truth-$t"
done
make_bases

# The rows: NAME TAB REMOVED TAB DAMAGE TAB OPTIONS TAB BASE TAB TREE,
# REMOVED the files removed by mdel, folders (ending in "/") by mdeltree
# ("-" none), DAMAGE the fat_corrupt.py case ("intact" none).
for base in "${BASES[@]}"; do
  IFS='|' read -r name _ _ tree <<< "$base"
  row() { printf '%s %s\t%s\t%s\t-\t%s\t%s\n' "$name" "$2" "$1" "$2" "$name" "$tree"; }
  case ${tree%%[0-9]*} in
    two) row - folders-freed; row - tail-moved:Y ;;
    one) row - folders-freed ;;
    nest) row - folders-freed; row - tail-moved:P/Y ;;
    root) row - fat-freed+root-end ;;
    rootbig) row - root-end+rootcl-file:R05.BIN; row - root-end; row - rootcl-file:R05.BIN ;;
    docs) row - jump-freed:DOCS; row - intact ;;
    zx)
      # Z removed (its entry and files marked deleted, its chain freed),
      # and its healthy counterpart with Z kept.
      printf '%s %s\t%s\t%s\t-\t%s\t%s\n' "$name" "Z-removed+folders-freed" ::Z/ folders-freed "$name" "$tree"
      row - folders-freed
      printf '%s %s\t%s\t%s\t-\t%s\t%s\n' "$name" "Z-removed" ::Z/ intact "$name" "$tree"
      ;;
    frag) row "$(tree_files frag | awk -F: 'NR % 3 == 0 { printf "::%s ", $1 }')" folders-freed ;;
  esac
done > "$work/rows.all"
select_rows

# make_row_image N IMAGE: the base volume, its files removed, damaged.
# shellcheck disable=SC2317 # run by xargs
make_row_image() {
  local removed damage base
  IFS=$'\t' read -r _ removed damage _ base _ < <(sed -n "${1}p" "$work/rows")
  cp --sparse=always "$work/base/$base.img" "$2"
  local r
  # A path ending in "/" is a folder, removed with all it holds.
  for r in $removed; do
    [ "$r" = - ] || if [[ $r == */ ]]; then mdeltree -i "$2" "${r%/}"; else mdel -i "$2" "$r"; fi
  done
  [ "$damage" = intact ] || "$py" "$here/fat_corrupt.py" "$damage" "$2" "$2"
}

status=0
run_rows make_row_image tree_files fill || status=$?
exit "$status"
