#!/usr/bin/env bash
# The table of everyday FAT damage (FAT sectors zeroed, chains freed, cut or crossed, files deleted, the volume formatted again), its FAT16 volumes.
# (lib/tables.sh check: a cell worse than its record in
# records/fat_everyday.tsv fails, as does one better, new or not run: record it.)
source "$(dirname "$0")/lib/common.sh"
# The sanitizer build runs one base of the kind: the same code on every
# damage, at a fraction of the time.
bases='^f16-'
[ "${BK_SANITIZED:-0}" != 1 ] || bases='^f16-24M-flat$'
bash "$(dirname "$0")/lib/tables.sh" check "$BKPROBE" fat_everyday "$bases" > "$work/check" 2>&1 ||
  fail "the table is not as recorded: $(cat "$work/check")"
finish
