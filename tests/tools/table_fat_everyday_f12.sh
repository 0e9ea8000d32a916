#!/usr/bin/env bash
# The table of everyday FAT damage (FAT sectors zeroed, chains freed, cut or crossed, files deleted, the volume formatted again), its FAT12 volumes.
# (lib/tables.sh: a cell worse than its record in records/fat_everyday.tsv fails,
# as does one better, new or not run: record it.)
exec bash "$(dirname "$0")/lib/tables.sh" suite fat_everyday '^(fd1440|f12)-' '^f12-2M-tree$'
