#!/usr/bin/env bash
# bkprobe carve: the carving corpus image, carved with the built signature
# database, in the scan form, with its files extracted.
source "$(dirname "$0")/lib/common.sh"

img=$BK_TEST_MEDIA/carve.img
"$BKPROBE" carve "$img" --extract "$work/x" > "$work/out" 2> "$work/err" || fail "carve exited non-zero"
head -1 "$work/out" | grep -q $'^d\t0\t0\t[0-9]*\tRaw Data$' || fail "no Raw Data folder first"
while IFS=$'\t' read -r offset type sample mode; do
  grep -q $'^d\t0\t0\t[0-9]*\tRaw Data/'"$type"'$' "$work/out" || fail "no type folder $type"
  [ -d "$work/x/$type" ] || fail "nothing extracted under $type"
done < "$BK_TEST_MEDIA/carve.manifest"

# Pictures carry their size and start sector in the name; the extracted
# bytes are the sample's bytes.
jpeg_line=$(grep -m1 $'\tRaw Data/JPEG/' "$work/out")
jpeg=${jpeg_line##*/}
cmp -s "$work/x/JPEG/$jpeg" "$BK_TEST_MEDIA/carve-samples/a.jpg" || fail "extracted JPEG differs"
cmp -s "$work/x/ICS/"*.ICS "$BK_TEST_MEDIA/carve-samples/r.ics" || fail "extracted iCalendar file differs"

# Without a database carving is off, with a message.
set +e
"$BKPROBE" carve "$img" --db "$work/none.cfg" > "$work/out2" 2> "$work/err2"
check_eq $? 1 "missing database status"
set -e
grep -q "will not be carved" "$work/err2" || fail "no message for a missing database"
[ -s "$work/out2" ] && fail "carved without a database"

# A database with a partial last record still carves with its good rows and says what it skipped.
cp "$(dirname "$BKPROBE")/HeaderFile32.cfg" "$work/db.cfg"
printf 'partial' >> "$work/db.cfg"
"$BKPROBE" carve "$img" --db "$work/db.cfg" > "$work/out3" 2> "$work/err3" || fail "carve with a damaged database"
grep -q "partial last record" "$work/err3" || fail "partial record not reported"
grep -q $'\tRaw Data/PNG/' "$work/out3" || fail "good rows not used"
finish
