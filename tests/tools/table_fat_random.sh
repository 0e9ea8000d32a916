#!/usr/bin/env bash
# The table of seeded random damage on FAT12/16/32 volumes laid out cluster by cluster (lib/fat_random.py: files, fragmented and interleaved files, deletions, nested, full and jumping folders, crashed writes; then links lost, tails freed, FAT sectors zeroed, cross-links, entries wiped, folder chains freed, a boot field wrong), read by the quick scan, deep scan and save: a file written unsaid with other bytes, or missing under exit 0, is printed with its seed.
# (lib/tables.sh: seeds 1-200 and the bench's failing ones; a cell worse than
# its record in records/fat_random.tsv fails,
# as does one better, new or not run: record it. The sanitizer build reads
# the first 30 seeds.)
exec bash "$(dirname "$0")/lib/tables.sh" suite fat_random '^r' '^r00[0-2][0-9]$|^r0030$'
