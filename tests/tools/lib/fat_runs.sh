# shellcheck shell=bash
# The shared part of the FAT table runners (fat_damage.sh, fat_everyday.sh):
# their options, the builds and the records kept of them, the base volumes
# and their files, and the run of every row, mode and build. Source it after
# setting the script's BASES and defining tree_files TREE ("path:size" of
# the tree's files, in the order copied in) and make_row_image N IMAGE (row
# N of work/rows made into IMAGE).
#
# A row of work/rows is tab-separated; its first field is its name, its
# last three the options given to bkprobe ("-" for none), its base volume
# and its tree. A row's id is the hash of its line, its base's entry and
# its tree's files: a record is kept under work/cache/KEY/ID.MODE, KEY the
# hash of the build's path and time of change, and is not run again while
# it is there, so that a table run with one new build beside the others
# runs the new build only.
set -euo pipefail
# Every run makes the same images: mtools dates what it writes by
# SOURCE_DATE_EPOCH, mkfs.fat is given the serial number.
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=1600000000
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The interpreter itself: a launcher in front of it (pyenv) costs more than
# the work of a row.
py=$(python3 -c 'import sys; print(sys.executable)')
timeout=${BK_DAMAGE_TIMEOUT:-600}

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

# parse_options ARG...: the options shared by the runners; the builds named
# after them go into builds (absolute paths), their record keys into keys.
parse_options() {
  rows_ere='' bases_ere='' modes='quick deep save' jobs=3 work='' keep='' list='' said='' outcomes=''
  while [ $# -gt 0 ]; do
    case $1 in
      --rows) rows_ere=${2?}; shift 2 ;;
      --bases) bases_ere=${2?}; shift 2 ;;
      --modes) modes=${2?}; shift 2 ;;
      --jobs) jobs=${2?}; shift 2 ;;
      --work) work=${2?}; shift 2 ;;
      --keep) keep=1; shift ;;
      --list) list=1; shift ;;
      --said) said=--said; shift ;;
      --outcomes) outcomes=${2?}; shift 2 ;;
      -*) usage ;;
      *) break ;;
    esac
  done
  [ $# -ge 1 ] || [ -n "$list" ] || usage
  local m b path
  for m in $modes; do [[ $m =~ ^(quick|deep|save|load)$ ]] || usage; done
  builds=() keys=()
  for b in "$@"; do
    [ -x "$b" ] || { echo "$(basename "$0"): not an executable: $b" >&2; exit 2; }
    path=$(cd "$(dirname "$b")" && pwd)/$(basename "$b")
    builds+=("$path")
    keys+=("$(printf '%s %s' "$path" "$(stat -c %Y "$path")" | sha1sum | cut -c1-12)")
  done
  if [ -n "$work" ]; then
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
  else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
  fi
  for b in "${!builds[@]}"; do
    mkdir -p "$work/cache/${keys[$b]}"
    printf '%s %s\n' "${builds[$b]}" "$(stat -c %y "${builds[$b]}")" > "$work/cache/${keys[$b]}/build"
  done
}

# make_trees TREE...: the files of each tree in work/src-TREE, their
# "sha256  path" in work/truth-TREE. A file named "gap" is kept aside in
# work/gap-TREE (fill copies it in and removes it again).
make_trees() {
  local t src
  for t in "$@"; do
    src=$work/src-$t
    rm -rf "$src" "$work/gap-$t"
    mkdir -p "$src" "$work/gap-$t"
    # shellcheck disable=SC2046
    "$py" "$here/seeded_files.py" "$src" $(tree_files "$t")
    [ ! -e "$src/gap" ] || mv "$src/gap" "$work/gap-$t/gap"
    (cd "$src" && find . -type f -printf '%P\0' | sort -z | xargs -0 sha256sum) > "$work/truth-$t"
  done
}

# poke IMAGE SECTOR OFFSET:WIDTH:VALUE: writes VALUE little-endian.
poke() {
  local img=$1 sector=$2 off width value i bytes=
  IFS=: read -r off width value <<< "$3"
  if [ "$value" = 0 ]; then
    dd if=/dev/zero of="$img" bs=1 seek=$((sector * 512 + off)) count="$width" conv=notrunc status=none
    return
  fi
  for ((i = 0; i < width; i++)); do bytes+=$(printf '\\%03o' $(((value >> (8 * i)) & 255))); done
  # shellcheck disable=SC2059
  printf "$bytes" | dd of="$img" bs=1 seek=$((sector * 512 + off)) conv=notrunc status=none
}

# fill IMAGE TREE: copies the tree in, a folder's files in one call. A file
# "gap" is copied in and removed before "frag.bin" is: frag.bin takes the
# gap and goes on past the next file (its chain is fragmented).
fill() {
  local img=$1 t=$2 src=$work/src-$2 spec f at=/ batch=()
  for spec in $(tree_files "$t") -; do
    f=${spec%:*}
    if [ "$f" = - ] || [ "$f" = frag.bin ] || { [[ $f == */* ]] && [ "/${f%/*}" != "$at" ]; }; then
      [ ${#batch[@]} = 0 ] || mcopy -i "$img" "${batch[@]}" "::$at"
      batch=()
      if [ "$f" = frag.bin ]; then
        mdel -i "$img" ::gap
        # FAT32 keeps in its FS info sector where to look for a free
        # cluster next: forgotten, mtools takes the first free one, the gap.
        [ "$(od -An -tu2 -j22 -N2 "$img")" -ne 0 ] || poke "$img" "$(od -An -tu2 -j48 -N2 "$img")" 492:4:4294967295
      fi
      if [[ $f == */* ]]; then
        at=/${f%/*}
        mmd -i "$img" "::$at"
      fi
    fi
    case $f in
      -) ;;
      gap) batch+=("$work/gap-$t/gap") ;;
      *) batch+=("$src/$f") ;;
    esac
  done
}

# make_bases: every volume of BASES ("name|size|mkfs.fat options|tree|..."),
# made at once into work/base/NAME.img, its tree copied in. With --bases,
# only those whose name matches (BASES keeps only them).
make_bases() {
  local base name size opts tree failed=0 kept=()
  for base in "${BASES[@]}"; do
    [[ -n $bases_ere && ! ${base%%|*} =~ $bases_ere ]] || kept+=("$base")
  done
  BASES=("${kept[@]}")
  [ ${#BASES[@]} -gt 0 ] || { echo "$(basename "$0"): no base volume matches: $bases_ere" >&2; exit 2; }
  mkdir -p "$work/base"
  for base in "${BASES[@]}"; do
    IFS='|' read -r name size opts tree _ <<< "$base"
    (
      img=$work/base/$name.img
      rm -f "$img"
      truncate -s "$size" "$img"
      # shellcheck disable=SC2086
      mkfs.fat -i 12345678 $opts "$img" > "$work/base/$name.mkfs" 2>&1 || { echo "mkfs.fat $opts failed" >&2; exit 1; }
      fill "$img" "$tree" 2> "$work/base/$name.fill" || { echo "mcopy into $name failed" >&2; exit 1; }
    ) &
  done
  for _ in "${BASES[@]}"; do wait -n || failed=1; done
  [ "$failed" = 0 ] || { echo "$(basename "$0"): a base volume could not be made" >&2; exit 1; }
}

# base_entry NAME: the BASES entry of the base volume NAME.
base_entry() {
  local base
  for base in "${BASES[@]}"; do [ "${base%%|*}" != "$1" ] || { echo "$base"; return; }; done
}

# select_rows: work/rows filtered by --rows; with --list prints them and
# ends. Writes work/ids, "name TAB id" a row.
select_rows() {
  awk -F'\t' -v ere="$rows_ere" 'ere == "" || $1 ~ ere' "$work/rows.all" > "$work/rows"
  if [ -n "$list" ]; then
    cut -f1-4 "$work/rows"
    exit 0
  fi
  [ -s "$work/rows" ] || { echo "$(basename "$0"): no row matches: $rows_ere" >&2; exit 2; }
  local line name base tree
  while IFS= read -r line; do
    IFS=$'\t' read -r name _ <<< "$line"
    tree=${line##*$'\t'}
    base=${line%$'\t'*}
    base=${base##*$'\t'}
    printf '%s\t%s\n' "$name" "$(printf '%s\n' "$line" "$(base_entry "$base")" "$(tree_files "$tree")" | sha1sum | cut -c1-16)"
  done < "$work/rows" > "$work/ids"
}

# run_row N: the Nth row, every mode and build without a record, each run
# counted into its record; the row's image made only when one is to run.
# shellcheck disable=SC2317 # run by xargs
run_row() {
  local n=$1 line row id opts base tree dir img mode i run t0 runs=() rec
  line=$(sed -n "${n}p" "$work/rows")
  IFS=$'\t' read -r row id < <(sed -n "${n}p" "$work/ids")
  tree=${line##*$'\t'}
  opts=${line%$'\t'*}
  base=${opts##*$'\t'}
  opts=${opts%$'\t'*}
  opts=${opts##*$'\t'}
  [ "$opts" != - ] || opts=
  for mode in $modes; do
    for i in "${!builds[@]}"; do
      [ -s "$work/cache/${keys[$i]}/$id.$mode" ] || runs+=("$mode-$i")
    done
  done
  [ ${#runs[@]} -gt 0 ] || [ ! -s "$work/info/$id" ] || return 0
  dir=$work/run/$id
  img=$dir/img
  rm -rf "$dir"
  mkdir -p "$dir" "$work/info"
  make_row_image "$n" "$img" > "$dir/make" 2>&1 || { echo "$row: the image could not be made: $(tail -1 "$dir/make")" >&2; return 1; }
  "$py" "$here/fat_damage.py" named "$work/truth-$tree" "$work/base/$base.img" "$img" > "$work/info/$id"
  for run in "${runs[@]}"; do
    mode=${run%-*} i=${run#*-}
    mkdir -p "$dir/$run.d"
    t0=${EPOCHREALTIME/./}
    # shellcheck disable=SC2086
    if [ "$mode" = save ]; then
      timeout -k 10 "$timeout" "${builds[$i]}" save "$img" "$dir/$run.d" $opts
    elif [ "$mode" = load ]; then
      # The quick scan saved to a scan-state file and loaded from it.
      XDG_CONFIG_HOME=$dir/config timeout -k 10 "$timeout" "${builds[$i]}" scanstate save "$img" "$dir/$run.dat" \
        $opts > /dev/null 2>&1 &&
        XDG_CONFIG_HOME=$dir/config timeout -k 10 "$timeout" "${builds[$i]}" scanstate load "$dir/$run.dat" \
          --extract "$dir/$run.d"
    else
      timeout -k 10 "$timeout" "${builds[$i]}" scan "$mode" "$img" $opts --extract "$dir/$run.d"
    fi > "$dir/$run.out" 2> "$dir/$run.err" && echo 0 > "$dir/$run.rc" || echo $? > "$dir/$run.rc"
    echo $(((${EPOCHREALTIME/./} - t0) / 1000)) > "$dir/$run.ms"
  done
  rm -f "$img"
  "$py" "$here/fat_damage.py" count "$work/truth-$tree" "$row" "$dir" "${runs[@]}" > "$dir/records"
  # Each record into its build's folder, as the record of the row's id.
  while IFS= read -r rec; do
    IFS=$'\t' read -r _ mode i _ <<< "$rec"
    printf '%s\n' "$rec" > "$work/cache/${keys[$i]}/$id.$mode.new"
    mv "$work/cache/${keys[$i]}/$id.$mode.new" "$work/cache/${keys[$i]}/$id.$mode"
  done < "$dir/records"
  [ -n "$keep" ] || rm -rf "$dir"
}

# run_rows FUNCTION...: every selected row run, jobs at once (FUNCTIONs: the
# script's own functions run_row calls), then the table printed; returns
# its status.
run_rows() {
  local start=$SECONDS status=0 n
  n=$(wc -l < "$work/rows")
  export -f run_row poke fill "${@?}"
  export work modes keep here py timeout BUILDS_TEXT
  BUILDS_TEXT=$(declare -p builds keys)
  # shellcheck disable=SC2016 # expanded by the shell xargs starts
  seq 1 "$n" | xargs -P "$jobs" -n 1 bash -c 'eval "$BUILDS_TEXT"; run_row "$1"' _ || true
  printf '%s\n' "$modes" "${keys[*]}" > "$work/jobs"
  printf '%s\n' "${builds[@]}" >> "$work/jobs"
  "$py" "$here/fat_damage.py" table "$work" ${said:+"$said"} || status=$?
  if [ -n "$outcomes" ]; then
    "$py" "$here/fat_damage.py" outcomes "$work" > "$outcomes.new" && mv "$outcomes.new" "$outcomes" ||
      { echo "$(basename "$0"): the outcomes could not be written to $outcomes" >&2; status=1; }
  fi
  echo "$n rows in $((SECONDS - start)) s, $jobs at once"
  return "$status"
}
