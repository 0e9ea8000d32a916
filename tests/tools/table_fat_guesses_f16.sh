#!/usr/bin/env bash
# The table of FAT chains that lost or crossed their links (a link lost, whole chains freed, chains run into another file or into one cluster), its FAT16 volumes, read also from a saved scan loaded again.
# (lib/tables.sh: a cell worse than its record in records/fat_guesses.tsv fails,
# as does one better, new or not run: record it.)
exec bash "$(dirname "$0")/lib/tables.sh" suite fat_guesses '^f16-' '^f16-12M-s1$'
