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
