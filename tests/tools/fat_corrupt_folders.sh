#!/usr/bin/env bash
# Damaged FAT volumes, their folders and fragmented files: folders whose
# FAT lost its links while their files stay where they were written,
# folders whose chains lost their links past their first cluster, a
# FAT32 root of three clusters, and fragmented files with a random FAT
# copy or chains run into one cluster; read by the quick scan, deep scan,
# save and a saved scan loaded again, their files counted.
source "$(dirname "$0")/lib/common.sh"
corrupt=$(dirname "$0")/lib/fat_corrupt.py
export ASAN_OPTIONS=${ASAN_OPTIONS:-exitcode=86} UBSAN_OPTIONS=${UBSAN_OPTIONS:-exitcode=87}
source "$(dirname "$0")/lib/fat_corrupt_runs.sh"

# Volumes with folders whose FAT lost its links while the files' data stays
# where mcopy wrote it, each file in one run: FAT32 with both copies zeroed
# but for entries 0, 1 and the root's, FAT16 with sectors 2-9 of both
# copies zeroed, and with sectors 2-3 zeroed (a file runs from its
# zeroed entries into intact ones). A live file whose chain ends at a free
# entry before its size is read on after it, and on along its own chain
# where that goes on: every file comes out right, and those read on past
# a lost link are said (exit 1) on every road. With 20 files a
# folder the FAT32 folders take two clusters apart (512-byte clusters), the
# second one lost with the chains: the quick scan leaves it to the deep
# scan, which finds it by what it holds.
for vol in "32 34000 fat-freed 4" "32 34000 fat-freed 20" "16 16384 fat-zero:12:2-9 4" "16 16384 fat-zero:12:2-3 4"; do
  read -r fat size c per <<< "$vol"
  src=$work/folders-$fat-${c//:/-}-$per
  specs=()
  for i in $(seq 1 12); do specs+=("$(printf 'R%02d.BIN' "$i"):$((2000 + (i * 7919 % 150) * 1000 + i))"); done
  for dir in A B C; do
    for i in $(seq 1 "$per"); do specs+=("$dir/$(printf 'F%02d.BIN' "$i"):$((3000 + (i * 104729 % 90) * 1000 + i))"); done
  done
  python3 "$seeded" "$src" "${specs[@]}"
  (cd "$src" && find . -type f | sed 's|^\./||' | sort | while read -r f; do echo "$(sha256sum < "$f" | cut -d' ' -f1)  $f"; done) > "$src.truth"
  mkfs.fat -i 12345678 -C -F "$fat" "$src.img" "$size" > /dev/null
  mcopy -s -i "$src.img" "$src"/* ::
  d=$src-d
  mkdir -p "$d"
  python3 "$corrupt" "$c" "$src.img" "$d/img"
  [ "$(python3 "$corrupt" whole "$d/img" | wc -l)" -lt 12 ] || fail "$c FAT$fat: the damage left every chain whole"
  while IFS=$'\t' read -r _ mode _ rc right total part wrong _ _ _ _ _ _ _ said; do
    what="$c FAT$fat with folders of $per $mode"
    check_eq "$right/$total $part $wrong" "$((12 + 3 * per))/$((12 + 3 * per)) 0 0" \
      "$what: files right/total, said in part, other bytes"
    [ "$said" -gt 0 ] || fail "$what: no file said to be read past a lost link"
    check_eq "$rc" 1 "$what: exit status"
  done < <(runs_counted "$d" "$src.truth" "$c" quick deep save load)
  rm -rf "$d"
done

# A folder whose two clusters lie side by side (grown by 70 empty files,
# deleted before 70 files took their entries), on FAT16 with the chains
# freed: the walk reads on into the free cluster after the folder's first
# that holds its entries, and every file comes out right; those of more
# than one cluster were read on past their lost links: said, exit 1.
src=$work/tail
mkfs.fat -i 12345678 -C -F 16 "$src.img" 16384 > /dev/null
mmd -i "$src.img" ::D
mkdir -p "$work/empty"
for i in $(seq -w 1 70); do : > "$work/empty/E$i.TXT"; done
mcopy -i "$src.img" "$work/empty"/* ::D/
mdel -i "$src.img" '::D/E*.TXT'
specs=()
for i in $(seq -w 1 70); do specs+=("D/F$i.BIN:$((1000 + 10#$i * 97))"); done
python3 "$seeded" "$src" "${specs[@]}"
mcopy -i "$src.img" "$src"/D/* ::D/
(cd "$src" && find . -type f | sed 's|^\./||' | sort | while read -r f; do echo "$(sha256sum < "$f" | cut -d' ' -f1)  $f"; done) > "$src.truth"
d=$src-d
mkdir -p "$d"
python3 "$corrupt" fat-freed "$src.img" "$d/img"
while IFS=$'\t' read -r _ mode _ rc right total part wrong _ _ _ _ _ _ _ said; do
  check_eq "$right/$total $part $wrong" "70/70 0 0" "fat-freed FAT16 folder of two clusters side by side $mode: files right/total, said in part, other bytes"
  [ "$said" -gt 0 ] || fail "fat-freed FAT16 folder of two clusters side by side $mode: no file said to be read past a lost link"
  check_eq "$rc" 1 "fat-freed FAT16 folder of two clusters side by side $mode: exit status"
done < <(runs_counted "$d" "$src.truth" fat-freed quick deep save load)
rm -rf "$d"

# Folders whose chains lost their links past their first cluster (the
# files' own chains intact), on every road. Y and X made side by side, each
# filled to the end of its first cluster with empty files, then Y grown by
# F.TXT and 12 files: Y's second cluster right after X's first. With the
# three clusters' FAT entries freed, Y or X could own that cluster: it is
# listed as a folder of its own, no file of Y under X, and the quick scan
# says in its own words that it goes on as a deep scan. With Y's second
# cluster moved past every cluster in use and Y's entries freed, Y's files
# are read by their own chains (listed deleted without data before). A
# FAT32 root of three clusters with every FAT entry zeroed but the root's
# first (an end mark): every file right, those read on past their lost
# links said (exit 1); folders grown between their files' data with their
# chains freed: every file right, exit 0.
tails_src() {  # tails_src DIR FAT KIB ENTRIES: DIR.img with Y and X, DIR.truth
  local d=$1 fat=$2 kib=$3 n=$4 i specs=()
  for i in $(seq -w 1 12); do specs+=("Y/B$i.BIN:$((2000 + 10#$i * 311))"); done
  python3 "$seeded" "$d" "${specs[@]}"
  (cd "$d" && find . -type f | sed 's|^\./||' | sort | while read -r f; do echo "$(sha256sum < "$f" | cut -d' ' -f1)  $f"; done) > "$d.truth"
  mkfs.fat -i 12345678 -C -F "$fat" -s "$((n / 16))" "$d.img" "$kib" > /dev/null
  mmd -i "$d.img" ::Y ::X
  mkdir -p "$d-empty"
  for i in $(seq -w 1 $((n - 2))); do : > "$d-empty/E$i.TXT"; done
  mcopy -i "$d.img" "$d-empty"/* ::Y/
  mcopy -i "$d.img" "$d-empty"/* ::X/
  : > "$d-empty/F.TXT"
  mcopy -i "$d.img" "$d-empty/F.TXT" ::Y/
  mcopy -i "$d.img" "$d"/Y/B*.BIN ::Y/
}
for vol in "16 16384 64" "32 34000 16" "12 2048 16"; do
  read -r fat kib n <<< "$vol"
  src=$work/tails-$fat
  tails_src "$src" "$fat" "$kib" "$n"
  for c in folders-freed tail-moved:Y; do
    d=$src-${c%%:*}
    mkdir -p "$d"
    python3 "$corrupt" "$c" "$src.img" "$d/img"
    while IFS=$'\t' read -r _ mode _ rc right total part wrong _; do
      what="$c FAT$fat Y beside X $mode"
      check_eq "$right/$total $part $wrong" "12/12 0 0" "$what: files right/total, said in part, other bytes"
      check_eq "$rc" 0 "$what: exit status ($(head -c 300 "$d/$mode-1.err"))"
      ! grep -q $'\tX/B' "$d/$mode-1.out" 2> /dev/null || fail "$what: Y's files listed in X"
    done < <(runs_counted "$d" "$src.truth" "$c" quick deep save load)
    grep -q 'Some folders go on where the file allocation table no longer leads' "$d/quick-1.err" ||
      fail "$c FAT$fat Y beside X quick: the switch to the deep scan not said in its own words"
    ! grep -q 'No data found' "$d/quick-1.err" || fail "$c FAT$fat Y beside X quick: said it found nothing"
    rm -rf "$d"
  done
done
src=$work/root3
specs=()
for i in $(seq -w 1 40); do specs+=("F$i.BIN:$((1000 + (10#$i * 7919 % 30) * 500))"); done
python3 "$seeded" "$src" "${specs[@]}"
(cd "$src" && sha256sum -- *) > "$src.truth"
mkfs.fat -i 12345678 -C -F 32 "$src.img" 34000 > /dev/null
for f in "$src"/F*.BIN; do mcopy -i "$src.img" "$f" ::; done
d=$src-d
mkdir -p "$d"
python3 "$corrupt" fat-freed+root-end "$src.img" "$d/img"
while IFS=$'\t' read -r _ mode _ rc right total part wrong _ _ _ _ _ _ _ said; do
  check_eq "$right/$total $part $wrong" "40/40 0 0" "FAT32 root of three clusters, FAT freed, $mode: files right/total, said in part, other bytes"
  # The files of more than one cluster were read on past their lost links.
  [ "$said" -gt 0 ] || fail "FAT32 root of three clusters, FAT freed, $mode: no file said to be read past a lost link"
  check_eq "$rc" 1 "FAT32 root of three clusters, FAT freed, $mode: exit status"
done < <(runs_counted "$d" "$src.truth" root3 quick deep save load)
rm -rf "$d"
for vol in "16 16384" "32 34000"; do
  read -r fat kib <<< "$vol"
  src=$work/fragdirs-$fat
  specs=()
  for i in $(seq -w 1 60); do specs+=("D$(((10#$i - 1) % 4 + 1))/F$i.BIN:$((1000 + (10#$i * 7919 % 20) * 400))"); done
  python3 "$seeded" "$src" "${specs[@]}"
  (cd "$src" && find . -type f | sed 's|^\./||' | sort | while read -r f; do echo "$(sha256sum < "$f" | cut -d' ' -f1)  $f"; done) > "$src.truth"
  mkfs.fat -i 12345678 -C -F "$fat" -s 1 "$src.img" "$kib" > /dev/null
  mmd -i "$src.img" ::D1 ::D2 ::D3 ::D4
  for spec in "${specs[@]}"; do f=${spec%:*}; mcopy -i "$src.img" "$src/$f" "::${f%/*}/"; done
  d=$src-d
  mkdir -p "$d"
  python3 "$corrupt" folders-freed "$src.img" "$d/img"
  while IFS=$'\t' read -r _ mode _ rc right total part wrong _; do
    check_eq "$right/$total $part $wrong" "60/60 0 0" "FAT$fat folders grown between their files' data, chains freed, $mode: files right/total, said in part, other bytes"
    check_eq "$rc" 0 "FAT$fat folders grown between their files' data, chains freed, $mode: exit status"
  done < <(runs_counted "$d" "$src.truth" fragdirs quick deep save load)
  rm -rf "$d"
done

# Fragmented files (files written into the gaps that deleted ones left, on
# past the next file), on a FAT12 of 8 MiB whose clusters nearly fill its
# 12-bit entries and on a FAT16 of 48 MiB. With one FAT copy of random bytes
# and the other intact, every file comes out right on every road: the
# intact copy's free sectors keep their zeros, and no random entry crosses
# a chain. With the chains of two files run from their first cluster to
# where an intact fragmented file's chain jumps, that file comes out right
# and the two are said in part.
for vol in "12 8192" "16 49152"; do
  read -r fat size <<< "$vol"
  src=$work/frag-$fat
  specs=()
  for i in $(seq 1 30); do specs+=("$(printf 'A%02d.BIN' "$i"):$((1000 + (i * 7919 % 300) * 1000 + i))"); done
  python3 "$seeded" "$src" "${specs[@]}"
  mkfs.fat -i 12345678 -C -F "$fat" "$src.img" "$size" > /dev/null
  mcopy -i "$src.img" "$src"/A*.BIN ::
  for i in $(seq 3 3 30); do f=$(printf 'A%02d.BIN' "$i"); mdel -i "$src.img" "::$f"; rm "$src/$f"; done
  specs=()
  for i in $(seq 1 18); do specs+=("$(printf 'B%02d.BIN' "$i"):$((1000 + (i * 104729 % 300) * 1000 + i))"); done
  python3 "$seeded" "$src" "${specs[@]}"
  mcopy -i "$src.img" "$src"/B*.BIN ::
  (cd "$src" && sha256sum -- *) > "$src.truth"
  n=$(wc -l < "$src.truth")
  for c in fat-random:1 fat-random:2 three-chains; do
    d=$work/${c//:/-}-frag$fat
    mkdir -p "$d"
    python3 "$corrupt" "$c" "$src.img" "$d/img"
    run_modes "$d" quick deep save load
    said=0
    [ "$c" != three-chains ] || said=2
    while IFS=$'\t' read -r _ mode _ rc right total part wrong _ _ _ _ _ _ _ guessed; do
      what="$c FAT$fat fragmented $mode"
      check_eq "$wrong" 0 "$what: files with other bytes"
      check_eq "$total" "$n" "$what: files"
      check_eq "$right" "$((n - said))" "$what: files right"
      # Of three chains into one cluster, the one that keeps it is read
      # right, but said: two others lead there as well.
      check_eq "$part/$guessed" "$said/$((said > 0))" "$what: files said in part/said right"
      check_eq "$rc" "$((said > 0))" "$what: exit status"
    done < <(python3 "$damage_py" count "$src.truth" "$c" "$d" quick-1 deep-1 save-1 load-1)
    rm -rf "$d"
  done
done

# A folder D of 20 files, its short entry wiped and its chain freed in one
# FAT copy only (a write that reached one copy), on FAT12, FAT16 and FAT32
# (512-byte clusters: D takes two): whichever copy holds it free, every
# road finds D by its "." entry where the other copy still chains it, and
# every file comes out right (the quick scan lists D as the deep scan
# does). Nothing is guessed: exit 0.
for vol in "12 2048" "16 16384" "32 34000"; do
  read -r fat size <<< "$vol"
  src=$work/gone-$fat
  specs=()
  for i in $(seq 1 6); do specs+=("$(printf 'R%02d.BIN' "$i"):$((1000 + i * 3571))"); done
  for i in $(seq 1 20); do specs+=("D/$(printf 'F%02d.BIN' "$i"):$((300 + (i * 7919 % 40) * 100 + i))"); done
  python3 "$seeded" "$src" "${specs[@]}"
  (cd "$src" && find . -type f | sed 's|^\./||' | sort | while read -r f; do echo "$(sha256sum < "$f" | cut -d' ' -f1)  $f"; done) > "$src.truth"
  mkfs.fat -i 12345678 -C -F "$fat" "$src.img" "$size" > /dev/null
  mcopy -s -i "$src.img" "$src"/* ::
  for copies in 1 2; do
    c=folder-gone:D:$copies
    d=$src-$copies
    mkdir -p "$d"
    python3 "$corrupt" "$c" "$src.img" "$d/img"
    while IFS=$'\t' read -r _ mode _ rc right total part wrong _ _ _ _ _ _ _ said; do
      what="$c FAT$fat $mode"
      check_eq "$right/$total $part $wrong" "26/26 0 0" "$what: files right/total, said in part, other bytes"
      check_eq "$rc" 0 "$what: exit status"
    done < <(runs_counted "$d" "$src.truth" "$c" quick deep save load)
    rm -rf "$d"
  done
done
finish
