#!/usr/bin/env bash
# fat_guesses.sh [OPTION...] BKPROBE [BKPROBE_OTHER...]: FAT volumes where a
# file's chain lost or crossed its links and the rest of the file must be
# found or guessed: fragments interleaved with live and deleted files'
# clusters and with clusters never written, one link lost (the rest still a
# chain in the FAT that no entry leads to), whole chains freed, a chain run
# into another file's first cluster, three chains into one cluster. Each
# is read by bkprobe's quick scan, deep scan, save and a saved scan loaded
# again (scanstate save, then load --extract); with more builds than one,
# the first set beside the others.
#
# Options: those of fat_everyday.sh (--rows, --bases, --modes, --jobs,
# --work, --keep, --list, --said, --outcomes FILE); the modes here are
# "quick deep save load".
#
# The base volumes (BASES below) are made by mkfs.fat, their tree written by
# mtools through fat_guesses.py (which says what each tree holds and how it
# is written, and what each damage does). A tree's file sizes are counted
# in clusters of the volumes it is written into ("lost-512": 512-byte
# clusters). Every row is counted against the files still on the volume
# when it was written: live ones, and deleted ones whose clusters nothing
# took since.
#
# A row is a base with one damage (fat_guesses.py damage CASE):
#   intact          the volume as written
#   link-lost       A's chain freed at its second cluster, the link to the
#                   rest of its chain (after B) lost: the rest is a chain no
#                   entry leads to, right behind it the deleted D's data
#   chain-zeroed    A's (frag.bin's) chain freed whole: read on past it, the
#                   bytes are a guess (a deleted file's, a live file's gap
#                   or clusters never written)
#   frag-link-lost  frag.bin's link from b's gap to its rest lost
#   chains-freed    every file's chain freed (fat_corrupt.py)
#   frag-zeroed     the chains of every fragmented file freed (-half: every
#                   second one)
#   three-*         three chains into one cluster X: the intact file C's
#                   cluster (middle, first, last) moved to X (-inplace: X
#                   is C's own), A's and B's middle entries lead to X, their
#                   tails freed; -inorder: A runs into X in order; -c1, -c12,
#                   -cG2: C the first, the last of the twelve, the last file
#                   written; -twin: B's chain through X matches its size as
#                   well as C's (then both are read on through X, said).
#                   Where a row's sizes make another chain match too (the
#                   -short rows, -c12, -inorder), the same.
#   into-first      A's middle entry leads into another file's first
#                   cluster, A's tail freed
#   orphan          crashed writes (entries wiped, their chains left)
#                   beside files whose links past their first clusters
#                   were freed: the chains no entry leads to are no proof
#                   of whose rest they are
#   cross           a chain runs into another's middle, whose own chain
#                   ends short: the crossing one's size fits through it
#   zero            X = A's last cluster, A's link into it lost, B's and
#                   C's chains lead into X, their tails freed: at twice the
#                   cluster size B's and C's chains fit their sizes (the
#                   FAT's size fits one sector a cluster only); K1 and K2
#                   intact
#
# The runs, their counts, the table, its marks and the exit status are
# those of fat_damage.sh (run it with no argument to read them).
set -euo pipefail
# shellcheck source=tests/tools/lib/fat_runs.sh
source "$(dirname "$0")/fat_runs.sh"
args=("$@")
has_modes=''
for a in "${args[@]}"; do [ "$a" != --modes ] || has_modes=1; done
[ -n "$has_modes" ] || args=(--modes "quick deep save load" "${args[@]}")
parse_options "${args[@]}"

# name  size  mkfs.fat options  tree
BASES=(
  "f12-1440K-s1|1440K|-F 12 -s 1|lost-512"
  "f16-12M-s1|12M|-F 16 -s 1|lost-512"
  "f32-34M-s1|34000K|-F 32 -s 1|lost-512"
  "f12-4M-s4-il|4M|-F 12 -s 4|interleave-2048"
  "f16-32M-s4-il|32M|-F 16 -s 4|interleave-2048"
  "f32-34M-s1-il|34000K|-F 32 -s 1|interleave-512"
  "f12-4M-s8-12|4M|-F 12 -s 8|twelve-4096"
  "f16-32M-s8-12|32M|-F 16 -s 8|twelve-4096"
  "f32-270M-s8-12|270000K|-F 32 -s 8|twelve-4096"
  "f16-16M-s8-short|16M|-F 16 -s 8|short-4096"
  "f12-4M-s4-stick|4M|-F 12 -s 4|stick-2048"
  "f16-24M-s4-stick|24M|-F 16 -s 4|stick-2048"
  "f12-1440K-orphan|1440K|-F 12 -s 1|orphan-512"
  "f16-24M-s4-orphan|24M|-F 16 -s 4|orphan-2048"
  "f32-34M-s1-orphan|34000K|-F 32 -s 1|orphan-512"
  "f16-24M-s4-orphanb|24M|-F 16 -s 4|orphan-before-2048"
  "f32-34M-s1-orphanb|34000K|-F 32 -s 1|orphan-before-512"
  "f16-24M-s4-orphan2|24M|-F 16 -s 4|orphan2-2048"
  "f32-34M-s1-orphan2|34000K|-F 32 -s 1|orphan2-512"
  "f16-32M-s8-pair|32M|-F 16 -s 8|pair-4096"
  "f32-300M-s8-pair|300M|-F 32 -s 8|pair-4096"
  "f12-1440K-zero|1440K|-F 12 -s 1|zero-512"
  "f16-12M-s1-zero|12M|-F 16 -s 1|zero-512"
  "f32-34M-s1-zero|34000K|-F 32 -s 1|zero-512"
)

tree_files() { "$py" "$here/fat_guesses.py" files "$1"; }

# fill IMAGE TREE: the tree written as fat_guesses.py says.
# shellcheck disable=SC2317 # run by make_bases
fill() { "$py" "$here/fat_guesses.py" fill "$1" "$2" "$work/src-$2"; }

trees=()
for base in "${BASES[@]}"; do
  IFS='|' read -r _ _ _ t <<< "$base"
  [[ " ${trees[*]} " == *" $t "* ]] || trees+=("$t")
done
make_trees "${trees[@]}"
# Only the files still on the volume are counted.
for t in "${trees[@]}"; do
  "$py" "$here/fat_guesses.py" kept "$t" |
    awk 'NR == FNR { keep[$0] = 1; next } { p = $0; sub(/^[^ ]*  /, "", p) } p in keep' - "$work/truth-$t" \
      > "$work/truth-$t.kept"
  mv "$work/truth-$t.kept" "$work/truth-$t"
done
make_bases

# The rows: NAME TAB CASE TAB - TAB BASE TAB TREE.
for base in "${BASES[@]}"; do
  IFS='|' read -r name _ _ tree <<< "$base"
  row() { printf '%s %s\t%s\t-\t%s\t%s\n' "$name" "$1" "$2" "$name" "$tree"; }
  case $tree in
    lost-*)
      row intact -
      row link-lost link-lost:A.BIN:2
      row chain-zeroed chain-zeroed:A.BIN
      ;;
    interleave-*)
      row intact -
      row chain-zeroed chain-zeroed:frag.bin
      row frag-link-lost link-lost:frag.bin:4
      row chains-freed chains-freed
      ;;
    twelve-*)
      row three three:F06.BIN:F12.BIN:F02.BIN:middle:1
      row into-first into-first:F03.BIN:F09.BIN
      if [[ $name == f16-* ]]; then
        row intact -
        row three-first three:F06.BIN:F12.BIN:F03.BIN:first:1
        row three-last three:F06.BIN:F12.BIN:F03.BIN:last:1
        row three-inplace three:F06.BIN:F12.BIN:F03.BIN:middle:0
        row three-inorder three-inorder:F06.BIN:F12.BIN:F03.BIN
        row three-c1 three:F01.BIN:F12.BIN:F05.BIN:middle:1
        row three-c12 three:F12.BIN:F02.BIN:F09.BIN:middle:1
        row three-cG2 three:G02.BIN:F12.BIN:F03.BIN:middle:1
        row three-twin three:F06.BIN:F12.BIN:F03.BIN:middle:1
      fi
      ;;
    short-*)
      row three three:F06.BIN:F12.BIN:F03.BIN:middle:1
      row three-first three:F06.BIN:F12.BIN:F03.BIN:first:1
      row three-last three:F06.BIN:F12.BIN:F03.BIN:last:1
      row into-first into-first:F03.BIN:F09.BIN
      ;;
    orphan-* | orphan-before-*)
      # A crashed write's chain beside a file whose links were freed.
      row orphan orphan:O.BIN:A.BIN/2
      ;;
    orphan2-*)
      row orphan orphan:O.BIN,P.BIN:A.BIN/2,B.BIN/2
      ;;
    pair-*)
      row intact -
      row cross cross:a.bin:6:b.bin:4:7
      ;;
    zero-*)
      row intact -
      row zero zero:A.BIN:B.BIN:C.BIN
      ;;
    stick-*)
      row frag-zeroed frag-zeroed:all
      row frag-zeroed-half frag-zeroed:half
      ;;
  esac
done > "$work/rows.all"
select_rows

# make_row_image N IMAGE: the base volume with the row's damage.
# shellcheck disable=SC2317 # run by xargs
make_row_image() {
  local c base
  IFS=$'\t' read -r _ c _ base _ < <(sed -n "${1}p" "$work/rows")
  cp --sparse=always "$work/base/$base.img" "$2"
  case $c in
    -) ;;
    chains-freed) "$py" "$here/fat_corrupt.py" chains-freed "$2" "$2" ;;
    *) "$py" "$here/fat_guesses.py" damage "$c" "$2" ;;
  esac
}

status=0
run_rows make_row_image tree_files || status=$?
exit "$status"
