#!/usr/bin/env bash
# The table of FAT boot sectors with one field damaged (or two), its FAT16 volumes of 40 files.
# (lib/tables.sh: a cell worse than its record in records/fat_damage.tsv fails,
# as does one better, new or not run: record it.)
exec bash "$(dirname "$0")/lib/tables.sh" suite fat_damage '^f16-.*-40f$'
