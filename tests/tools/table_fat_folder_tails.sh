#!/usr/bin/env bash
# The table of FAT folders whose chains lost their links past their first
# cluster (a run two folders could own, a folder's rest elsewhere, the
# FAT32 root, folders grown between their files' data), FAT12, FAT16 and FAT32.
# (lib/tables.sh: a cell worse than its record in records/fat_folder_tails.tsv
# fails, as does one better, new or not run: record it.)
exec bash "$(dirname "$0")/lib/tables.sh" suite fat_folder_tails '.' '^f16-24M-s4-two$'
