#!/usr/bin/env bash
# File systems written over a whole RAID disk, without a partition table (as
# md arrays are usually formatted): FAT16, FAT32, NTFS and exFAT volumes
# split by tests/media/make-raid.py into md's member layout (64 KiB chunks,
# data 2048 sectors in): RAID 5 in md's four layouts (left-symmetric,
# left-asymmetric, right-symmetric, right-asymmetric = parity orders 1 to 4)
# and RAID 0 of 2 and 3 members, the members given in every order.
#   - With every parameter unknown, the true reconstruction (member order,
#     block size, start, parity order) ranks first and alone. A line per run
#     is printed: file system, level, layout, order given, rank, tied.
#   - The applied reconstruction's one volume has the file system's size;
#     scanning and saving it, also with a RAID 5 member missing, gives every
#     live file at its path with the bytes of an independent reader (mtools,
#     the Sleuth Kit's tsk_recover, the exFAT image's manifest).
#   - Twin layouts of a volume split with data from member sector 0, which
#     differ only in blocks of file data, are told apart by what the files
#     hold: the truth ranks first and alone, and a save from it is exact.
source "$(dirname "$0")/lib/common.sh"

m=$BK_TEST_MEDIA
split=$BK_TEST_SOURCE_DIR/media/make-raid.py
manifest=$BK_TEST_SOURCE_DIR/media/fixtures/exfat-8m.manifest
volumes=(fat16:raid-whole-fat16.img fat32:raid-whole-fat32.img ntfs:raid-whole-ntfs.img exfat:exfat-8m.img)

# Every order of the members 0 .. $1 - 1, one a line.
orders() { python3 -c "import itertools; [print(*p) for p in itertools.permutations(range($1))]"; }

# given_members K...: sets members to the split's member files ($work/s) in
# the order given, and want to the true order: for each member place of md,
# where on the command line that member was given.
given_members() {
  local k
  members=()
  for k in "$@"; do members+=("$work/s/s-m$k.img"); done
  want=$(printf '%s\n' "$@" |
           awk '{at[$1] = NR - 1} END {for (i = 0; i < NR; i++) printf "%s%s", i ? "-" : "", at[i]; print ""}')
}

# ---- Ranking: level, members, md layout (make-raid.py's order).
sets=("5 3 0" "5 3 1" "5 3 2" "5 3 3" "0 2 0" "0 3 0")
for volume in "${volumes[@]}"; do
  fs=${volume%%:*}
  img=$m/${volume#*:}
  for set in "${sets[@]}"; do
    read -r level n layout <<< "$set"
    rm -rf "$work/s"
    python3 "$split" "$img" "$work/s" 64 --offset 2048 --set "s,$level,$n,$layout,1" || fail "$fs $set: splitting failed"
    parity=$((level == 0 ? 0 : layout + 1))
    while read -r -a given; do
      given_members "${given[@]}"
      name="$fs RAID $level layout $layout members ${given[*]}"
      "$BKPROBE" raid-search --level "$level" "${members[@]}" > "$work/out" || fail "$name: search failed"
      rank=$(awk -F'\t' -v o="$want" -v p="$parity" '$4 == o && $5 == 64 && $6 == 2048 && $7 == p {print NR; exit}' \
               "$work/out")
      tied=no
      if [ -n "$rank" ]; then
        awk -F'\t' -v r="$rank" '(NR == r || NR == r + 1) && $9 == 1 && NR > 1 {found = 1} END {exit !found}' \
          "$work/out" && tied=yes
      fi
      printf '%s\tRAID %s\tlayout %s\tmembers %s\trank %s\ttied %s\n' "$fs" "$level" "$layout" "${given[*]}" \
        "${rank:-none}" "$tied"
      [ "${rank:-none}" == 1 ] && [ "$tied" == no ] || fail "$name: the truth ranks ${rank:-nowhere}, tied $tied"
    done < <(orders "$n")
  done
done

# ---- Twins that differ only in file data: the typed FAT16, split with data
# from member sector 0 (every structure lies in the first block), RAID 5 in
# md's four layouts, the members in every order. The truth ranks first and
# alone: only what the files hold tells it from the layouts that map the
# first block alike. A save from the first row of one order gives every file
# with mtools' bytes.
typed=$m/raid-typed-fat16.img
for layout in 0 1 2 3; do
  rm -rf "$work/s"
  python3 "$split" "$typed" "$work/s" 64 --set "s,5,3,$layout,1" || fail "typed layout $layout: splitting failed"
  while read -r -a given; do
    given_members "${given[@]}"
    name="typed FAT16 layout $layout members ${given[*]}"
    "$BKPROBE" raid-search --level 5 "${members[@]}" > "$work/out" || fail "$name: search failed"
    first=$(head -n 1 "$work/out" | cut -f 4-7)
    second=$(sed -n 2p "$work/out" | cut -f 9)
    printf 'typed FAT16\tlayout %s\tmembers %s\tfirst %s\tsecond tied %s\n' "$layout" "${given[*]}" "$first" \
      "${second:-none}"
    check_eq "$first" "$want	64	0	$((layout + 1))" "$name: the first row"
    [ "${second:-0}" == 0 ] || fail "$name: the second row ties with the first"
  done < <(orders 3)
done
# The first row of the order 2 0 1 (left-symmetric), saved.
rm -rf "$work/s" "$work/ref" "$work/dest"
python3 "$split" "$typed" "$work/s" 64 --set "s,5,3,0,1" || fail "typed: splitting failed"
mkdir -p "$work/ref" "$work/dest"
MTOOLS_SKIP_CHECK=1 mcopy -s -n -i "$typed" '::*' "$work/ref/"
"$BKPROBE" raid-search --level 5 "$work"/s/s-m{2,0,1}.img > "$work/out" || fail "typed: search failed"
IFS=$'\t' read -r _ _ _ order block start parity _ < "$work/out"
given=(2 0 1)
rows=()
for k in ${order//-/ }; do rows+=("$work/s/s-m${given[k]}.img"); done
"$BKPROBE" save "Raid-Vol 0" "$work/dest" --raid "5,$block,$start,$parity" "${rows[@]}" > "$work/summary" ||
  fail "typed: save failed: $(cat "$work/summary")"
count=0
while read -r path; do
  cmp -s "$work/ref/$path" "$work/dest/#Root/$path" || fail "typed: $path not saved with its bytes"
  count=$((count + 1))
done < <(cd "$work/ref" && find . -type f -printf '%P\n' | sort)
check_eq "$count" 10 "typed: files compared"

# ---- The applied volume, its files and their bytes.
# The live files of a volume image, each at its path under $2.
reference() {
  local fs=$1 img=$2 out=$3
  mkdir -p "$out"
  case $fs in
    fat*) MTOOLS_SKIP_CHECK=1 mcopy -s -n -i "$img" '::*' "$out/" ;;
    ntfs) tsk_recover -a "$img" "$out" > /dev/null ;;
  esac
}
for volume in "${volumes[@]}"; do
  fs=${volume%%:*}
  img=$m/${volume#*:}
  rm -rf "$work/s" "$work/ref"
  python3 "$split" "$img" "$work/s" 64 --offset 2048 --set "s,5,3,0,1" || fail "$fs: splitting failed"
  r5=("$work"/s/s-m{0,1,2}.img)
  sectors=$(( $(stat -c %s "$img") / 512 ))
  "$BKPROBE" raid-search --level 5 --block-kib 64 --apply 0 "${r5[@]}" > "$work/out" || fail "$fs: apply failed"
  check_eq "$(grep '^volume' "$work/out" | cut -f 3,4,5)" "Raid-Vol 0	0	$sectors" "$fs: the applied volume"
  [ "$fs" == exfat ] || reference "$fs" "$img" "$work/ref"
  for gone in none 1; do
    some=("${r5[@]}")
    [ "$gone" == none ] || some[gone]=missing
    name="$fs without member $gone"
    "$BKPROBE" scan quick "Raid-Vol 0" --raid 5,64,2048,1 "${some[@]}" > "$work/list" || fail "$name: scan failed"
    rm -rf "$work/dest"
    mkdir "$work/dest"
    status=0
    "$BKPROBE" save "Raid-Vol 0" "$work/dest" --raid 5,64,2048,1 "${some[@]}" > "$work/summary" || status=$?
    # The exFAT fixture's deleted fragmented file, whose chain was cleared at
    # its deletion, is saved in part and said to be (status 1).
    [ "$status" = 1 ] && grep -q "^  #Root/frag-deleted.bin: no data at bytes " "$work/summary" && status=0
    [ "$status" = 0 ] || fail "$name: save failed: $(cat "$work/summary")"
    saved=$work/dest/#Root
    awk -F'\t' '$1 == "f" && $2 == 0 && $5 !~ /^\$/ {print $5}' "$work/list" | sort > "$work/listed"
    if [ "$fs" == exfat ]; then
      # The manifest's live files; the quick scan lists no empty file below
      # the root.
      awk -F'\t' '$1 == "live" && !($3 == 0 && $5 ~ /\//) {print $5}' "$manifest" | sort > "$work/want"
      while IFS=$'\t' read -r state layout size sum path; do
        [ "$state" == live ] && ! { [ "$size" == 0 ] && [[ "$path" == */* ]]; } || continue
        [ -f "$saved/$path" ] && [ "$(sha256sum < "$saved/$path" | cut -d' ' -f1)" == "$sum" ] ||
          fail "$name: $path not saved with its bytes"
      done < "$manifest"
    else
      (cd "$work/ref" && find . -type f -printf '%P\n' | sort) > "$work/want"
      while read -r path; do
        cmp -s "$work/ref/$path" "$saved/$path" || fail "$name: $path not saved with its bytes"
      done < "$work/want"
    fi
    [ -s "$work/want" ] || fail "$name: no reference files"
    diff "$work/want" "$work/listed" > "$work/diff" || fail "$name: listed files differ: $(head -4 "$work/diff")"
  done
done
finish
