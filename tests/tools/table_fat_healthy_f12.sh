#!/usr/bin/env bash
# Healthy FAT12 volumes of every layout (floppies too), every file right at exit 0 in every cell.
# (lib/tables.sh check: a cell worse than its record in
# records/fat_healthy.tsv fails, as does one better, new or not run: record it.)
source "$(dirname "$0")/lib/common.sh"
# The sanitizer build runs one base of the kind: the same code on every
# damage, at a fraction of the time.
bases='^(fd|f12-)'
[ "${BK_SANITIZED:-0}" != 1 ] || bases='^(fd1440|f12-2M-s1|f12-4M-s4-R64)$'
bash "$(dirname "$0")/lib/tables.sh" check "$BKPROBE" fat_healthy "$bases" > "$work/check" 2>&1 ||
  fail "the table is not as recorded: $(cat "$work/check")"
finish
