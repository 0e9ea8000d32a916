#!/usr/bin/env bash
# The table of FAT boot sectors with one field damaged (or two), its FAT12 volumes.
# (lib/tables.sh: a cell worse than its record in records/fat_damage.tsv fails,
# as does one better, new or not run: record it.)
exec bash "$(dirname "$0")/lib/tables.sh" suite fat_damage '^f12-' '^f12-2M-s1$'
