#!/usr/bin/env bash
# lostvol_quick_builds.sh DIR RUNS BKPROBE... : the quick lost-volume search
# of each disk image in DIR (those bench_lostvol_backup --keep DIR made),
# by each bkprobe build (builds whose engine the benchmark program cannot
# link), read through a read-only loop device with direct I/O as a card in
# a reader is (root): the median time of RUNS runs, and, from one run under
# strace, the read calls on the device and the MiB they read; the volumes
# found.
set -euo pipefail
dir=$1 runs=$2
shift 2
for img in "$dir"/*.img; do
  loop=$(losetup -r --direct-io=on -f --show "$img")
  trap 'losetup -d "$loop"' EXIT
  for build in "$@"; do
    export BK_DEVICE_MAP="disk0=$loop:removable" QT_QPA_PLATFORM=offscreen
    times=()
    for _ in $(seq "$runs"); do
      t0=$(date +%s.%N)
      "$build" lostvol --quick 0x80 > /dev/null 2>&1
      t1=$(date +%s.%N)
      times+=("$(echo "$t1 - $t0" | bc)")
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
    log=$(mktemp)
    strace -f -y -o "$log" -e trace=read,pread64,readv,preadv,preadv2 "$build" lostvol --quick 0x80 > "$log.out" 2> /dev/null
    read -r calls bytes < <(grep -F "<$loop>" "$log" | sed -n 's/.*= \([0-9][0-9]*\)$/\1/p' |
                             awk '{ n++; s += $1 } END { printf "%d %.0f\n", n, s }')
    finds=$(awk -F'\t' 'NF >= 7 { printf "%s%s %s", sep, $5, $3; sep = ", " }' "$log.out")
    rm -f "$log" "$log.out"
    printf '%-11s %-28s %8.3f s  %7d reads  %9.1f MiB  found %s\n' "$(basename "$img" .img)" \
      "$build" "$median" "$calls" "$(echo "$bytes / 1048576" | bc -l)" "$finds"
  done
  losetup -d "$loop"
  trap - EXIT
done
