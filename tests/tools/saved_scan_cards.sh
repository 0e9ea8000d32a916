#!/usr/bin/env bash
# The saved-scan card table (lib/saved_scan_cards.py): memory cards without
# their boot sector (many zero files, files that begin with zeros, a clip
# first, last or among them, camera clips that begin with a MiB of zeros,
# 100 to 2,000 files), each saved by a deep scan, then loaded with a blank
# card of its size as disk0 (refused), with the card behind the blank card
# (every file read from it), with another card of its layout and with the
# card formatted again (both refused); and cards with their twins (made the
# same way, the same names, sizes and times, other bytes in the first files
# or the last; a dashcam's one recording among its loop files; clips that
# begin with the same container header; files of one byte over and over;
# NTFS), the twin as disk0 alone (refused) and with the card behind it
# (every file read from the card). Every cell is checked against its
# record (records/saved_scan_cards.tsv): none may be worse.
source "$(dirname "$0")/lib/common.sh"
lib=$(dirname "$0")/lib
records=$(dirname "$0")/records/saved_scan_cards.tsv
rows=()
if [ "${BK_SANITIZED:-0}" = 1 ]; then
  # The sanitizer build reads a card of each kind (the same code on each):
  # files read by their listing, a clip among zero files, twins, exFAT.
  only=files-100,camera99-100,twin-camset-5,twin-header4k-10,exfat-clip50-100
  rows=(--rows "$only")
  grep -E "^(#|(${only//,/|})"$'	'")" "$records" > "$work/records.tsv"
  records=$work/records.tsv
fi
python3 "$lib/saved_scan_cards.py" "$work/cards" "${rows[@]}" > "$work/outcomes.tsv" || fail "the table did not run to its end"
python3 "$lib/records.py" check "$records" "$work/outcomes.tsv" || fail "cells not as recorded"
finish
