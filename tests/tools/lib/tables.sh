#!/usr/bin/env bash
# tables.sh: the recovery tables the suite holds, their recorded outcomes
# (tests/tools/records/TABLE.tsv, read by records.py), and the run of one
# table, or every one, with any bkprobe.
#
#   tables.sh record BKPROBE [TABLE...]
#       runs the tables (default: all) with BKPROBE and records their
#       outcomes: after a change that makes cells better, with the build
#       of the change, e.g.
#         bash tests/tools/lib/tables.sh record build/tools/bkprobe/bkprobe
#   tables.sh check BKPROBE TABLE [BASES]
#       runs TABLE with BKPROBE (only the base volumes whose name matches
#       the ERE BASES) and checks the outcomes against the records of those
#       rows: exit 1 when a cell is worse than recorded, better (record
#       it), new or not run. The suite's tests/tools/table_*.sh run this.
#   tables.sh suite TABLE BASES [SANITIZER_BASES]
#       check with the suite's bkprobe ($BKPROBE); in the sanitizer build
#       ($BK_SANITIZED=1) only the bases SANITIZER_BASES, when given: the
#       same code on every damage, at a fraction of the time.
#   tables.sh outcomes BKPROBE TABLE OUT [BASES]
#       runs TABLE with BKPROBE, its outcomes written to OUT.
#   tables.sh summary OUT BKPROBE...
#       runs every table with each BKPROBE and writes to OUT, per table and
#       build, the cells with every file right under exit 0, and those
#       with files of other bytes under exit 0; each build's cells in
#       OUT.TABLE.NAME (NAME the folder the BKPROBE is in). The cells of a
#       build worse than another's: records.py check OLD_CELLS NEW_CELLS
#       (its WORSE lines), e.g. for the old builds:
#         TABLES_WORK=/tmp/tables-work bash tests/tools/lib/tables.sh summary \
#           /work/tables/summary-old.txt /work/old/{1069303,ab14c23,d4719f1,04f33f5}/bkprobe
#
# The tables: fat_everyday (lib/fat_everyday.sh), fat_damage (lib/
# fat_damage.sh), fat_healthy (lib/fat_healthy.sh: there every cell must be
# whole as well), fat_folder_tails (lib/fat_folder_tails.sh), fat_guesses
# (lib/fat_guesses.sh: chains that lost or crossed links, also read from a
# saved scan loaded again), nested_images (lib/nested_images.sh, the cases
# below; the exFAT volumes are written through exfat-fuse, left out where it
# cannot mount), fat_random (lib/fat_random.py: the seeded random-damage
# volumes 1-200 and seeds of the bench's (FAT_RANDOM_SEEDS), a row a
# seed, "r0042 GEOMETRY DAMAGE..."; its bases are
# matched against the row's first word; every silent wrong file and every
# file missing under exit 0 is printed with its seed). TABLES_WORK names a
# folder where the runners keep their images and each build's results
# (default: a temporary one): run again with one build changed, only its
# cells are run (fat_random keeps nothing: its volumes are made again).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
records=$(cd "$here/.." && pwd)/records
py=$(python3 -c 'import sys; print(sys.executable)')
TABLES=(fat_everyday fat_damage fat_healthy fat_folder_tails fat_guesses nested_images fat_random)
# The random-damage volumes read: 1-200, and the seeds of the bench runs
# (bench/fat_random.sh, seeds 201-3200) that failed on a build, or where a
# build lost files without a word (under exit 1 for other damage), as rows
# of their own.
FAT_RANDOM_SEEDS=1-200,202,267,305,339,345,358,365,373,416,465,482,485,486,577,589,594,660,667,717,789,828,939,949,1030,1034,1044,1047,1078,1087,1128,1186,2248,2628,2794,2977
# Outer volume, image kept in it, and where (lib/nested_images.sh).
NESTED_CASES=(
  "exfat:128:4K:1 exfat:64:4K:8 end" "exfat:128:4K:1 exfat:64:4K:8 end1" "exfat:128:4K:4 exfat:16:4K:10 first"
  "exfat:128:4K:4 exfat:16:4K:10 middle" "exfat:128:4K:4 fat16:32:4K:10 first" "exfat:128:4K:4 fat32:64:512:8 end"
  "fat32:512:4K:4 fat16:32:4K:10 first" "fat32:512:4K:1 fat16:64:4K:8 end" "fat32:512:4K:20 fat16:32:2K:10 middle"
  "fat32:512:4K:4 fat32:64:512:8 end"
)

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

# exfat_mounts: whether an exFAT volume can be mounted here (loop device, FUSE).
exfat_mounts() {
  local d loop='' ok=1
  d=$(mktemp -d)
  truncate -s 16M "$d/probe.img"
  mkdir "$d/mnt"
  if mkfs.exfat "$d/probe.img" > /dev/null 2>&1 && loop=$(losetup -f --show "$d/probe.img" 2> /dev/null) &&
    mount.exfat-fuse "$loop" "$d/mnt" > /dev/null 2>&1; then
    umount "$d/mnt"
    ok=0
  fi
  [ -z "$loop" ] || losetup -d "$loop"
  rm -rf "$d"
  return "$ok"
}

# outcomes BKPROBE TABLE OUT [BASES]: the table run, its outcomes in OUT;
# returns 1 where no outcomes were written, or a cell of fat_healthy is
# short of whole (the other runners' own marks are left to the records).
outcomes() {
  local probe=$1 table=$2 out=$3 bases=${4:-} work=${TABLES_WORK:-} cases=() c status=0
  [ -z "$work" ] || work=$work/$table
  case $table in
    fat_everyday | fat_damage | fat_healthy | fat_folder_tails | fat_guesses)
      # On healthy volumes every cell must be whole, whatever was recorded.
      bash "$here/$table.sh" --jobs "${TABLES_JOBS:-2}" ${work:+--work "$work"} ${bases:+--bases "$bases"} \
        ${TABLES_ROWS:+--rows "$TABLES_ROWS"} $([ "$table" != fat_healthy ] || echo --check) \
        --outcomes "$out" "$probe" || status=$?
      ;;
    fat_random)
      # Its exit status (1 where a volume broke the property) is left to
      # the records, as the other runners' marks are.
      "$py" "$here/fat_random.py" run --jobs "${TABLES_JOBS:-2}" --seeds "$FAT_RANDOM_SEEDS" \
        ${bases:+--select "$bases"} --outcomes "$out" "$probe" || status=$?
      ;;
    nested_images)
      local mounts=
      for c in "${NESTED_CASES[@]}"; do
        [[ -z $bases || $c =~ $bases ]] || continue
        if [[ $c == exfat* ]]; then
          [ -n "$mounts" ] || { exfat_mounts && mounts=yes || mounts=no; }
          [ "$mounts" = yes ] || { echo "left out (exFAT cannot be mounted here): $c"; continue; }
        fi
        cases+=("$c")
      done
      if [ ${#cases[@]} -gt 0 ]; then
        BK_NESTED_WORK=$work BK_NESTED_JOBS=${TABLES_JOBS:-2} BK_NESTED_OUTCOMES=$out \
          bash "$here/nested_images.sh" "$probe" -- "${cases[@]}" || status=$?
      else
        : > "$out"
      fi
      ;;
    *) usage ;;
  esac
  [ "$table" = fat_healthy ] || status=0
  [ -f "$out" ] || { echo "tables.sh: $table gave no outcomes" >&2; return 1; }
  return "$status"
}

# rows_of TABLE BASES RECORDS: the records of the rows of the bases BASES
# (the first word of the row; the whole case for nested_images).
rows_of() {
  awk -F'\t' -v table="$1" -v ere="$2" '/^#/ { next }
    { name = $1; if (table != "nested_images") sub(/ .*/, "", name) }
    ere == "" || name ~ ere' "$3"
}

cmd=${1:-}
[ $# -ge 2 ] || usage
shift
case $cmd in
  record)
    probe=$1
    shift
    [ $# -gt 0 ] || set -- "${TABLES[@]}"
    d=$(mktemp -d)
    trap 'rm -rf "$d"' EXIT
    mkdir -p "$records"
    for t in "$@"; do
      outcomes "$probe" "$t" "$d/$t" > "$d/$t.table" || true
      tail -4 "$d/$t.table"
      "$py" "$here/records.py" write "$records/$t.tsv" "$d/$t"
    done
    ;;
  check)
    probe=$1 table=${2:?} bases=${3:-}
    d=$(mktemp -d)
    trap 'rm -rf "$d"' EXIT
    status=0
    outcomes "$probe" "$table" "$d/out" "$bases" > "$d/table" || { status=1; cat "$d/table"; }
    # The random volumes' failures, each with its seed and damage, and
    # their counts: shown whether recorded or not.
    [ "$table" != fat_random ] || [ "$status" != 0 ] || cat "$d/table"
    # The rows of those bases only; nested cases of exFAT left out where
    # they could not be run.
    rows_of "$table" "$bases" "$records/$table.tsv" > "$d/records"
    if grep -q '^left out' "$d/table"; then
      grep '^left out' "$d/table" | sed 's/^[^:]*: //' | awk -F'\t' 'NR == FNR { out[$0] = 1; next } !($1 in out)' - "$d/records" > "$d/kept"
      mv "$d/kept" "$d/records"
    fi
    "$py" "$here/records.py" check "$d/records" "$d/out" || status=1
    exit "$status"
    ;;
  suite)
    table=${1:?} bases=${2:?}
    [ "${BK_SANITIZED:-0}" != 1 ] || [ -z "${3:-}" ] || bases=$3
    exec bash "$0" check "${BKPROBE:?BKPROBE must point to the bkprobe binary}" "$table" "$bases"
    ;;
  outcomes)
    outcomes "$1" "${2:?}" "${3:?}" "${4:-}"
    ;;
  summary)
    out=$1
    shift
    [ $# -gt 0 ] || usage
    d=$(mktemp -d)
    trap 'rm -rf "$d"' EXIT
    {
      printf '# per table and build: cells with every file right under exit 0 (of all), cells with files of other bytes under exit 0\n'
      for t in "${TABLES[@]}"; do
        for p in "$@"; do
          outcomes "$p" "$t" "$d/o" > "$d/table" 2>&1 || true
          awk -F'\t' -v t="$t" -v p="$p" '!/^#/ { n++; if ($3 == 0 && $4 == $5 && !$7 && !$8) whole++; if ($3 == 0 && $7) wrong++ }
            END { printf "%-14s %-40s whole at exit 0 %d of %d, WRONG@0 %d\n", t, p, whole, n, wrong }' "$d/o"
          awk -F'\t' -v p="$p" '!/^#/ && $3 == 0 && $7 { print "  WRONG@0 " $1 " " $2 ": " $4 "/" $5 " wrong " $7 }' "$d/o"
          cp "$d/o" "$out.$t.$(basename "$(dirname "$p")")"
        done
      done
    } > "$out"
    cat "$out"
    ;;
  *) usage ;;
esac
