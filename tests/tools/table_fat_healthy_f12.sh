#!/usr/bin/env bash
# Healthy FAT12 volumes of every layout (floppies too), every file right at exit 0 in every cell.
# (lib/tables.sh: a cell worse than its record in records/fat_healthy.tsv fails,
# as does one better, new or not run: record it.)
exec bash "$(dirname "$0")/lib/tables.sh" suite fat_healthy '^(fd|f12-)' '^(fd1440|f12-2M-s1|f12-4M-s4-R64)$'
