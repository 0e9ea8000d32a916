#!/usr/bin/env bash
# bkprobe raid-search on RAID 5 member sets that tests/media/make-raid.py
# splits from the partitioned fixture disk as Linux md lays them out (data
# 2048 sectors in): each of md's four layouts is parity order 1 to 4 with the
# members in md's role order, for 3, 4 and 5 members and 64 and 512 KiB
# chunks. With block size, start sector and parity order all unknown the
# true parameters rank first and alone; with a member missing too.
source "$(dirname "$0")/lib/common.sh"

m=$BK_TEST_MEDIA
split=$BK_TEST_SOURCE_DIR/media/make-raid.py

# check_first NAME WANT_ORDER WANT_BLOCK WANT_PARITY: the first row of $work/out.
check_first() {
  local name=$1 order=$2 block=$3 parity=$4
  local first second
  first=$(head -n 1 "$work/out")
  second=$(sed -n 2p "$work/out")
  check_eq "$(cut -f 1,4,5,6,7 <<< "$first")" "100	$order	$block	2048	$parity" "$name: first row"
  [ -z "$second" ] || [ "$(cut -f 9 <<< "$second")" == 0 ] || fail "$name: the second row ties with the first"
}

# md layout: left-symmetric, left-asymmetric, right-symmetric, right-asymmetric
# = make-raid.py orders 0 1 2 3 = parity orders 1 2 3 4.
for chunk in 64 512; do
  for n in 3 4 5; do
    sets=()
    for layout in 0 1 2 3; do sets+=(--set "md$n-$layout-$chunk,5,$n,$layout,1"); done
    python3 "$split" "$m/raid-disk.img" "$work/sets" "$chunk" --offset 2048 "${sets[@]}" ||
      fail "$n members, $chunk KiB: splitting failed"
    # Five members: 120 member orders; the block sizes around the true one.
    blocks=all
    [ "$n" == 5 ] && blocks=32,64,128,256,512,1024
    for layout in 0 1 2 3; do
      name=md$n-$layout-$chunk
      members=()
      for ((k = 0; k < n; k++)); do members+=("$work/sets/$name-m$k.img"); done
      want=$(seq -s - 0 $((n - 1)))
      "$BKPROBE" raid-search --block-kib "$blocks" "${members[@]}" > "$work/out" || fail "$name: search failed"
      check_first "$name" "$want" "$chunk" $((layout + 1))
      # One member gone (a different one from set to set): rebuilt by parity.
      gone=$(( (layout + n) % n ))
      some=("${members[@]}")
      some[gone]=missing
      wantm=$(for ((k = 0; k < n; k++)); do
                if [ "$k" == "$gone" ]; then echo M1; else echo $((k < gone ? k : k - 1)); fi
              done | paste -sd-)
      "$BKPROBE" raid-search --block-kib "$chunk,$((chunk * 2))" "${some[@]}" > "$work/out" ||
        fail "$name without member $gone: search failed"
      check_first "$name without member $gone" "$wantm" "$chunk" $((layout + 1))
      rm -f "${members[@]}"
    done
  done
done
finish
