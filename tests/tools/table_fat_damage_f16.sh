#!/usr/bin/env bash
# The table of FAT boot sectors with one field damaged (or two), its FAT16 volumes of 12 files.
# (lib/tables.sh: a cell worse than its record in records/fat_damage.tsv fails,
# as does one better, new or not run: record it.)
exec bash "$(dirname "$0")/lib/tables.sh" suite fat_damage '^f16-(64M-s4|1G|4087c)$' '^f16-64M-s4$'
