# Shared helpers of the shell tests. Source this file.
set -euo pipefail
: "${BKPROBE:?BKPROBE must point to the bkprobe binary}"
: "${BK_TEST_MEDIA:?BK_TEST_MEDIA must point to the test media folder}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check_eq() { [ "$1" == "$2" ] || fail "$3: expected '$2', got '$1'"; }
finish() {
  if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed" >&2; exit 1; fi
  echo "all checks passed"
}

# skip_without_strace [WHAT]: where strace cannot trace, ends the test here as
# skipped (with the checks made so far); WHAT says what is skipped.
skip_without_strace() {
  strace -qq -o /dev/null true 2> /dev/null && return 0
  echo "skipped: strace cannot trace here${1:+ ($1)}"
  finish
  exit 0
}

# twelve_files_fat IMAGE LABEL FOLDER: a FAT16 volume of 16 MiB (mk_fat of
# media/lib.sh) holding Docs, 12 random files of 200 KiB, which are kept in
# FOLDER/Docs too.
twelve_files_fat() {
  local i
  mk_fat "$1" 16 16 "$2"
  mkdir -p "$3/Docs"
  for i in $(seq -w 1 12); do head -c 204800 /dev/urandom > "$3/Docs/file$i.bin"; done
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$1" "$3/Docs" ::
}

# slowed_start MICROSECONDS OUT CMD...: CMD in the background under strace,
# every write (and kernel copy) of it held for MICROSECONDS, its output into
# OUT. Sets tracer (strace) and pid (the bkprobe it runs; empty when none
# has started within 10 s).
slowed_start() {
  local delay=$1 out=$2
  shift 2
  strace -f -qq -o /dev/null -e trace=pwrite64,write,copy_file_range \
    -e inject=pwrite64,write,copy_file_range:delay_enter="$delay" "$@" > "$out" 2>&1 &
  tracer=$!
  pid=
  for _ in $(seq 200); do
    pid=$(pgrep -P "$tracer" -x bkprobe || true)
    [ -n "$pid" ] && break
    sleep 0.05
  done
}

# extracted_but WHAT RC ERR LIST [NAME...]: checks a run of --extract that
# ended with status RC, its standard error in ERR and its listing in LIST:
# without NAMEs every file came out whole (status 0); with them, the files
# whose listed path is NAME or ends in /NAME are said to be extracted in
# part or not at all, nothing else is said, and the status is 1.
extracted_but() {
  local what=$1 rc=$2 err=$3 list=$4 name id said
  shift 4
  said=$(grep -vE '^bkprobe: [0-9]+ of [0-9]+ files (not extracted|extracted in part|extracted with guessed bytes)$' "$err" || true)
  for name in "$@"; do
    id=$(awk -F'\t' -v n="$name" '$1 == "f" && ($5 == n || substr($5, length($5) - length(n)) == "/" n) { print $4 }' \
      "$list")
    [ -n "$id" ] || { fail "$what: $name is not listed"; continue; }
    for id in $id; do
      grep -qE "^bkprobe: item $id (not extracted|extracted in part|extracted with guessed bytes): " <<< "$said" ||
        fail "$what: $name (item $id) not said to be extracted in part: $(cat "$err")"
      said=$(grep -vE "^bkprobe: item $id (not extracted|extracted in part|extracted with guessed bytes): " <<< "$said" || true)
    done
  done
  [ -z "$said" ] || fail "$what: $said"
  check_eq "$rc" "$(($# > 0))" "$what: exit status"
}
