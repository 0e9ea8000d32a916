#!/usr/bin/env bash
# Healthy FAT32 volumes of every layout, every file right at exit 0 in every cell.
# (lib/tables.sh: a cell worse than its record in records/fat_healthy.tsv fails,
# as does one better, new or not run: record it.)
exec bash "$(dirname "$0")/lib/tables.sh" suite fat_healthy '^f32-' '^f32-(40M-s1|40M-s1-R255-a)$'
