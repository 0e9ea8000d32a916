#!/usr/bin/env bash
# Healthy FAT16 volumes of every layout, every file right at exit 0 in every cell.
# (lib/tables.sh: a cell worse than its record in records/fat_healthy.tsv fails,
# as does one better, new or not run: record it.)
exec bash "$(dirname "$0")/lib/tables.sh" suite fat_healthy '^f16-' '^f16-(4M-s1-a|16M-s1-R255)$'
