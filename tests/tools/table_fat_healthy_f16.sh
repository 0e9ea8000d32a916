#!/usr/bin/env bash
# Healthy FAT16 volumes of every layout, every file right at exit 0 in every cell.
# (lib/tables.sh check: a cell worse than its record in
# records/fat_healthy.tsv fails, as does one better, new or not run: record it.)
source "$(dirname "$0")/lib/common.sh"
# The sanitizer build runs one base of the kind: the same code on every
# damage, at a fraction of the time.
bases='^f16-'
[ "${BK_SANITIZED:-0}" != 1 ] || bases='^f16-(4M-s1-a|16M-s1-R255)$'
bash "$(dirname "$0")/lib/tables.sh" check "$BKPROBE" fat_healthy "$bases" > "$work/check" 2>&1 ||
  fail "the table is not as recorded: $(cat "$work/check")"
finish
