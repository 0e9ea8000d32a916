#!/usr/bin/env bash
# Volumes that keep a volume image as one of their files, read whole and
# without their boot regions: the exFAT volumes (left out where exFAT cannot
# be mounted here).
# (lib/tables.sh: a cell worse than its record in records/nested_images.tsv fails,
# as does one better, new or not run: record it.)
exec bash "$(dirname "$0")/lib/tables.sh" suite nested_images '^exfat:'
