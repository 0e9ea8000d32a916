#!/usr/bin/env bash
# The volumes of the random-damage table (lib/fat_random.py) as laid out,
# before their damage: fsck.fat finds nothing wrong in them but the crashed
# writes' chains (and, on FAT32, the free count left unknown), mtools reads
# every live file of the truth with its bytes at its path and no other
# file, and bkprobe's quick scan, deep scan and save give every live file
# right at its place, none said. Over the seeds the layouts hold what the
# table's damage works on: fragmented files, jumping folders, crashed
# writes, deleted files, folders three deep.
# shellcheck source=tests/tools/lib/common.sh
source "$(dirname "$0")/lib/common.sh"
lib=$(cd "$(dirname "$0")/lib" && pwd)
export MTOOLS_SKIP_CHECK=1
seeds=$(seq 1 9)
[ "${BK_SANITIZED:-0}" != 1 ] || seeds=$(seq 1 3)
declare -A seen=()
for s in $seeds; do
  img=$work/v$s.img
  python3 "$lib/fat_random.py" make --intact "$s" "$img" "$work/truth$s" > "$work/make$s" ||
    { fail "seed $s: the volume could not be made"; continue; }
  for k in fragmented jumping crashed deleted; do
    n=$(sed -n "s/^$k: //p" "$work/make$s")
    [ "$n" = 0 ] || seen[$k]=1
  done
  ! grep -qE '/[^/]+/[^/]+/' "$work/truth$s" || seen[deep]=1
  # fsck.fat: only the crashed writes' clusters (and the FAT32 free count).
  # (It exits 1 where it found something to mend.)
  rc=0
  fsck.fat -n "$img" > "$work/fsck$s" 2>&1 || rc=$?
  [ "$rc" -le 1 ] || fail "seed $s: fsck.fat exits $rc: $(head -5 "$work/fsck$s")"
  other=$(grep -vE '^(fsck\.fat |Reclaimed [0-9]+ unused clusters?|Leaving filesystem unchanged|Free cluster summary uninitialized|[^ ]+: [0-9]+ files, |$)' \
    "$work/fsck$s" || true)
  [ -z "$other" ] || fail "seed $s: fsck.fat finds $other"
  crashed=$(sed -n 's/^crashed: //p' "$work/make$s")
  if [ "$crashed" != 0 ]; then
    grep -q '^Reclaimed' "$work/fsck$s" || fail "seed $s: fsck.fat finds no chain of the $crashed crashed writes"
  fi
  # mtools: every live file, with its bytes, at its path; nothing else.
  mkdir "$work/m$s"
  mcopy -s -n -i "$img" '::*' "$work/m$s/" 2> "$work/mcopy$s" || fail "seed $s: mcopy: $(head -3 "$work/mcopy$s")"
  (cd "$work/m$s" && find . -type f -printf '%P\0' | xargs -0 -r sha256sum | sort) > "$work/got$s"
  sort "$work/truth$s" > "$work/want$s"
  diff "$work/want$s" "$work/got$s" > /dev/null || fail "seed $s: mtools reads otherwise: $(diff "$work/want$s" "$work/got$s" | head -4)"
done
for k in fragmented jumping crashed deleted deep; do
  [ -n "${seen[$k]:-}" ] || fail "no volume of seeds $(echo "$seeds" | tr '\n' ' ')has $k files or folders"
done
# bkprobe: every live file right at its place, none said.
python3 "$lib/fat_random.py" run --intact --seeds "$(echo "$seeds" | paste -sd,)" --jobs 2 --outcomes "$work/outcomes" \
  "$BKPROBE" > "$work/run" || fail "bkprobe on the volumes as laid out: $(grep '^FAIL' "$work/run" | head -3)"
check_eq "$(wc -l < "$work/outcomes")" "$(($(echo "$seeds" | wc -l) * 3))" "cells read"
while IFS=$'\t' read -r row mode _ right total part wrong elsewhere said; do
  [ "$right/$total $part $wrong $elsewhere $said" = "$total/$total 0 0 0 0" ] ||
    fail "$row $mode: right $right/$total, part $part, wrong $wrong, elsewhere $elsewhere, said $said"
done < "$work/outcomes"
finish
