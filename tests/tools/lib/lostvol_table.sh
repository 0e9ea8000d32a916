#!/usr/bin/env bash
# lostvol_table.sh [OPTION...] BKPROBE [BKPROBE_OTHER...]: the lost-partition
# table (cards and disks with and without tables, sector 0 zeroed, old
# volumes behind partitions made over them, disk images kept in volumes),
# each row searched by bkprobe lostvol --quick and --deep; with more builds
# than one, the first beside the others. The options and the counts are
# lostvol_table.py's (run it with --help).
#
# lostvol_table.sh --check MODE: the rows searched in MODE by $BKPROBE, the
# outcomes checked against tests/tools/records/lostvol_MODE.tsv
# (records.py): exit 1 when a cell is worse than its record, or better or
# new and not recorded. To record a run that is as it should be:
#   lostvol_table.sh --record MODE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=${PYTHON:-python3}
case ${1:-} in
  --check|--record)
    : "${BKPROBE:?BKPROBE must point to the bkprobe binary}"
    [ $# -eq 2 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
    how=${1#--} mode=$2
    records=$here/../records/lostvol_$mode.tsv
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    "$py" "$here/lostvol_table.py" --modes "$mode" --jobs 2 --work "$work/table" --out "$work/outcomes" "$BKPROBE"
    if [ "$how" = record ]; then
      "$py" "$here/records.py" write "$records" "$work/outcomes"
    else
      "$py" "$here/records.py" check "$records" "$work/outcomes"
    fi
    ;;
  *) exec "$py" "$here/lostvol_table.py" "$@" ;;
esac
