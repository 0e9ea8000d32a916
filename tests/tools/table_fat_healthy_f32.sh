#!/usr/bin/env bash
# Healthy FAT32 volumes of every layout, every file right at exit 0 in every cell.
# (lib/tables.sh check: a cell worse than its record in
# records/fat_healthy.tsv fails, as does one better, new or not run: record it.)
source "$(dirname "$0")/lib/common.sh"
# The sanitizer build runs one base of the kind: the same code on every
# damage, at a fraction of the time.
bases='^f32-'
[ "${BK_SANITIZED:-0}" != 1 ] || bases='^f32-(40M-s1|40M-s1-R255-a)$'
bash "$(dirname "$0")/lib/tables.sh" check "$BKPROBE" fat_healthy "$bases" > "$work/check" 2>&1 ||
  fail "the table is not as recorded: $(cat "$work/check")"
finish
