#!/usr/bin/env bash
# bkprobe signature: learning a signature from sample files a Debian system
# has, checked against an independent reading of the rule; adding, resizing
# and removing rows of a copy of the built database, checked byte by byte;
# carving with a learned signature.
source "$(dirname "$0")/lib/common.sh"
lib=$(dirname "$0")/lib
db_src="$(dirname "$BKPROBE")/HeaderFile32.cfg"

# Twelve samples of one kind, copied under one extension.
samples() {  # name ext find-args...
  local name=$1 ext=$2; shift 2
  mkdir -p "$work/$name"
  local i=0
  while IFS= read -r f; do
    [ "$(stat -c %s "$f")" -ge 256 ] || continue
    cp "$f" "$work/$name/$i.$ext"; i=$((i + 1))
    [ $i -ge 12 ] && break
  done < <(find "$@" -type f 2>/dev/null | sort)
  [ $i -eq 12 ] || { fail "only $i $name samples on this system"; return 1; }
}
samples png png /usr/share/icons /usr/share/pixmaps /usr/share/doc -name '*.png'
samples man gz /usr/share/man/man1 -name '*.gz'
samples lib so /usr/lib/x86_64-linux-gnu -name 'lib*.so.*'
samples ttf ttf /usr/share/fonts -name '*.ttf'

out=$("$BKPROBE" signature learn "$work"/png/*.png) || fail "learning from PNG icons"
check_eq "$out" "offset 0 bytes 89 50 4E 47 0D 0A 1A 0A" "PNG signature"
for kind in man lib ttf; do
  set +e
  out=$("$BKPROBE" signature learn "$work/$kind"/*)
  set -e
  check_eq "$out" "$(python3 "$lib/signature_learn.py" "$work/$kind"/*)" "$kind signature"
done

# Nine samples; mixed extensions and a 255-byte file raise their flags; a
# sample chosen twice is refused.
set +e
out=$("$BKPROBE" signature learn "$work"/png/{0..8}.png); check_eq $? 1 "nine samples status"
set -e
check_eq "$out" "1 more sample files required." "nine samples"
head -c 255 "$work/png/0.png" > "$work/png/short.png"
cp "$work/man/0.gz" "$work/png/odd.gz"
set +e
out=$("$BKPROBE" signature learn "$work"/png/{0..9}.png "$work/png/odd.gz" "$work/png/short.png" "$work/png/0.png")
set -e
grep -q "because of file extension mismatch" <<< "$out" || fail "no mismatch flag"
grep -q "less than 256 bytes" <<< "$out" || fail "no size flag"
grep -q "already exist in the list" <<< "$out" || fail "no repeat flag"
grep -q "^offset 0 bytes 89 50 4E 47" <<< "$out" || fail "the good samples still teach the signature"

# An unreadable sample is refused (a folder named like a sample is no file).
mkdir "$work/png/dir.png"
set +e
out=$("$BKPROBE" signature learn "$work"/png/{1..9}.png "$work/png/dir.png")
set -e
grep -q "is a bundle" <<< "$out" || fail "a folder taken as a sample"

# ---- Adding a learned signature to a copy of the database.
cp "$db_src" "$work/db.cfg"
n=$(( $(stat -c %s "$work/db.cfg") / 328 ))
head -c 300 /dev/urandom > /dev/null
mkdir "$work/zz"
for i in $(seq 0 9); do
  { printf 'ZQXW\x01\x02\x03\x04'; head -c 3000 /dev/urandom; } > "$work/zz/$i.zqx"
done
"$BKPROBE" signature learn-add --db "$work/db.cfg" --size 16 --group 8 "$work"/zz/*.zqx > "$work/add.out" \
  || fail "learn-add failed"
grep -q "type id 236" "$work/add.out" || fail "first user id is not 236"
check_eq "$(stat -c %s "$work/db.cfg")" "$(( (n + 1) * 328 ))" "database size after add"
rec() { xxd -s $((328 * $2 + $3)) -l "$4" -p "$1"; }
check_eq "$(rec "$work/db.cfg" $n 268 2)" "0009" "description length (BE)"
check_eq "$(rec "$work/db.cfg" $n 288 2)" "0003" "type text length (BE)"
check_eq "$(rec "$work/db.cfg" $n 292 4)" "00000000" "offset (BE)"
check_eq "$(rec "$work/db.cfg" $n 296 9)" "085a51585701020304" "length and bytes"
check_eq "$(rec "$work/db.cfg" $n 312 13)" "0101ec00000010000801000000" "flags, id, size, group, own row"
for i in $(seq 0 $((n - 1))); do
  cmp -s <(rec "$db_src" $i 0 328) <(rec "$work/db.cfg" $i 0 328) || { fail "record $i changed by the add"; break; }
done

# The raw image holds two samples at known offsets; carving finds them under the new type.
dd if=/dev/zero of="$work/raw.img" bs=1M count=2 status=none
dd if="$work/zz/3.zqx" of="$work/raw.img" bs=4096 seek=16 conv=notrunc status=none
dd if="$work/zz/7.zqx" of="$work/raw.img" bs=4096 seek=200 conv=notrunc status=none
"$BKPROBE" carve "$work/raw.img" --db "$work/db.cfg" > "$work/carve.out" 2>/dev/null || fail "carve with the new type"
check_eq "$(grep -c $'\tRaw Data/zqx/' "$work/carve.out")" 2 "carved files of the new type"

# ---- Sizes: id 70 to 3 MB; out-of-range sizes are refused.
cp "$work/db.cfg" "$work/before.cfg"
"$BKPROBE" signature size --db "$work/db.cfg" --id 70 --kb 3072 > /dev/null || fail "size change"
pos=$(python3 - "$work/before.cfg" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
print(next(i for i in range(len(d) // 328) if d[328 * i + 314] == 70))
PY
)
check_eq "$(rec "$work/db.cfg" "$pos" 315 4)" "00000c00" "size of id 70"
cmp -s <(head -c $((328 * pos)) "$work/before.cfg") <(head -c $((328 * pos)) "$work/db.cfg") || fail "rows before id 70 changed"
cmp -s <(tail -c +$((328 * (pos + 1) + 1)) "$work/before.cfg") <(tail -c +$((328 * (pos + 1) + 1)) "$work/db.cfg") \
  || fail "rows after id 70 changed"
cp "$work/db.cfg" "$work/sized.cfg"
for kb in 0 2098176 4294968320; do
  set +e; "$BKPROBE" signature size --db "$work/db.cfg" --id 70 --kb $kb > /dev/null 2>&1; st=$?; set -e
  check_eq $st 1 "size $kb KB refused"
done
cmp -s "$work/db.cfg" "$work/sized.cfg" || fail "a refused size changed the database"

# ---- A write that fails (file-size limit) keeps the old database.
set +e
( ulimit -f 1; "$BKPROBE" signature remove --db "$work/db.cfg" --id 236 ) > /dev/null 2> "$work/ulimit.err"; st=$?
set -e
check_eq $st 1 "write past the file-size limit"
grep -q "left unchanged" "$work/ulimit.err" || fail "no message for the failed write"
cmp -s "$work/db.cfg" "$work/sized.cfg" || fail "a failed write changed the database"

# ---- Removing the only user row gives the built-in rows back.
"$BKPROBE" signature remove --db "$work/db.cfg" --id 236 > /dev/null || fail "remove"
check_eq "$(stat -c %s "$work/db.cfg")" "$((n * 328))" "size after remove"
set +e; "$BKPROBE" signature remove --db "$work/db.cfg" --id 70 > /dev/null 2>&1; check_eq $? 1 "removing a built-in row"; set -e
finish
