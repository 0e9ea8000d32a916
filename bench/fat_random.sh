#!/usr/bin/env bash
# fat_random.sh [--seeds A-B] [--jobs N] [--keep DIR] BKPROBE [BKPROBE...]:
# the seeded random-damage volumes of the suite's table fat_random
# (tests/tools/lib/fat_random.py: FAT12/16/32 volumes laid out cluster by
# cluster, then links lost, tails freed, FAT sectors zeroed, cross-links,
# entries wiped, folder chains freed, a boot field wrong), by the thousand:
# seeds 1-3000 by default (the suite reads 1-200), each read by every
# BKPROBE with the quick scan, the deep scan and the save.
#
# Prints every failing run (its seed, its damage, the files silent wrong or
# missing under exit 0), then per build and FAT type the volumes, their
# live files, the files silent wrong, missing under exit 0, right at their
# place, and the failing seeds. A failing seed becomes a row of the table:
# rerun it alone with
#   python3 tests/tools/lib/fat_random.py run --seed N --keep DIR BKPROBE
# and record it (tests/tools/lib/tables.sh) once it is in the table's range.
# Time: about a second a volume on one core (three runs of bkprobe).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seeds=1-3000 jobs=3 keep=()
while [ $# -gt 0 ]; do
  case $1 in
    --seeds) seeds=${2?}; shift 2 ;;
    --jobs) jobs=${2?}; shift 2 ;;
    --keep) keep=(--keep "${2?}"); shift 2 ;;
    -*) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$SECONDS
status=0
python3 "$here/../tests/tools/lib/fat_random.py" run --seeds "$seeds" --jobs "$jobs" "${keep[@]}" "$@" || status=$?
echo "seeds $seeds in $((SECONDS - start)) s, $jobs at once; load: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
