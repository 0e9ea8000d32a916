#!/usr/bin/env bash
# The table of FAT boot sectors with one field damaged (or two), its FAT12 volumes.
# (lib/tables.sh check: a cell worse than its record in
# records/fat_damage.tsv fails, as does one better, new or not run: record it.)
source "$(dirname "$0")/lib/common.sh"
# The sanitizer build runs one base of the kind: the same code on every
# damage, at a fraction of the time.
bases='^f12-'
[ "${BK_SANITIZED:-0}" != 1 ] || bases='^f12-2M-s1$'
bash "$(dirname "$0")/lib/tables.sh" check "$BKPROBE" fat_damage "$bases" > "$work/check" 2>&1 ||
  fail "the table is not as recorded: $(cat "$work/check")"
finish
