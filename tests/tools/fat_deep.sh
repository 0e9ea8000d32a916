#!/usr/bin/env bash
# bkprobe scan deep on damaged FAT volumes:
# - boot sector (and the FAT32 backup) wiped: the geometry is found from the
#   directory clusters; the live files equal `mcopy -s` of the intact image;
#   so do they where the reserved area is larger than usual (mkfs.fat -s 16
#   aligns the data area), a fragmented file included: its FAT is found;
#   with the FAT copies zeroed too, a file read as one run never takes the
#   first cluster of another live file: it is saved in part;
# - FAT32 with both boot sectors zeroed, FATs of fewer than 1024 sectors:
#   the FAT copies are found, every file is saved; with the FATs zeroed too
#   the save says that the layout could not be worked out;
# - both FAT copies wiped: the boot sector's geometry finds every file;
#   so it does where all the files are in the root folder;
# - FAT16 roots of other sizes than 512 entries whose boot sector has the
#   root entries, FAT size, FAT count or reserved sectors wrong: the
#   folders place the data area, the FATs' marks the copies, and the root
#   between them is read;
# - a live file's chain that runs on past its size into a removed folder's
#   first cluster: the folder is a lost folder with its files;
# - a folder's first cluster wiped: its subfolders are rebuilt inside
#   "Lost Folder(s)" with their files;
# - the first volume of a removable disk lists what a fixed one does;
# - FAT and root wiped: the pictures are carved; every file photorec
#   recovers from the same image, we recover with the same bytes.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1
m=$BK_TEST_MEDIA
corrupt=$(dirname "$0")/lib/fat_corrupt.py

for img in fat-scan16 fat-scan32; do
  out=$work/$img
  mkdir -p "$out/ref"
  python3 "$corrupt" no-boot "$m/$img.img" "$out/v.img"
  "$BKPROBE" scan deep "$out/v.img" --fs fat --extract "$out/x" > "$out/list.txt" || { fail "$img: deep scan failed"; continue; }
  mcopy -s -n -i "$m/$img.img" "::/*" "$out/ref/" 2>/dev/null
  awk -F'\t' '$2 == 0 { print $1 "\t" $5 }' "$out/list.txt" | sort > "$out/ours.txt"
  (cd "$out/ref" && find . -mindepth 1 \( -type d -printf 'd\t%P\n' \) -o \( -type f -printf 'f\t%P\n' \)) | sort > "$out/theirs.txt"
  diff "$out/ours.txt" "$out/theirs.txt" > "$out/diff.txt" || fail "$img: live entries differ from mcopy: $(head -5 "$out/diff.txt")"
  while IFS=$'\t' read -r kind deleted size id path; do
    [ "$kind" = f ] && [ "$deleted" = 0 ] || continue
    cmp -s "$out/x/$id" "$out/ref/$path" || fail "$img: bytes of $path differ"
  done < "$out/list.txt"
  grep -qP '^f\t1\t9000\t\d+\tTrash/Deleted long name file.bin$' "$out/list.txt" || fail "$img: deleted file missing"
  rm -f "$out/v.img"
done

# FAT16 of 8 KiB clusters: mkfs.fat reserves 16 sectors, past where the
# geometry vote looks for the FAT. A file written into a gap left by a
# removed one, and on after it, is fragmented; without its FAT it would be
# read as one run. (Four folders: their "." entries give the geometry.) A
# file removed from Pictures left its first cluster to new.bin.
out=$work/reserved16
mkdir -p "$out/in"
mk_fat "$out/v.img" 64 16 RESERVED -s 16
head -c 100000 /dev/urandom > "$out/in/gap.bin"
head -c 30000 /dev/urandom > "$out/in/after.bin"
head -c 300000 /dev/urandom > "$out/in/fragmented.bin"
head -c 50000 /dev/urandom > "$out/in/old.bin"
head -c 12000 /dev/urandom > "$out/in/new.bin"
for d in /Docs /Docs/Old /Pictures /Pictures/2024; do fat_mkdir "$out/v.img" "$d"; done
fat_put "$out/v.img" "$out/in/gap.bin" /Docs/gap.bin
fat_put "$out/v.img" "$out/in/after.bin" /Docs/after.bin
mdel -i "$out/v.img" ::/Docs/gap.bin
fat_put "$out/v.img" "$out/in/fragmented.bin" /Docs/fragmented.bin
fat_put "$out/v.img" "$out/in/old.bin" /Pictures/old.bin
mdel -i "$out/v.img" ::/Pictures/old.bin
fat_put "$out/v.img" "$out/in/new.bin" /Pictures/2024/new.bin
check_eq "$(fsstat "$out/v.img" | sed -n 's/^\* Reserved: 0 - //p')" 15 "reserved16: reserved sectors"
fats_end=$(fsstat "$out/v.img" | sed -n 's/^\* FAT 1: [0-9]* - //p')
cp --sparse=always "$out/v.img" "$out/intact.img"
dd if=/dev/zero of="$out/v.img" bs=512 count=1 conv=notrunc status=none
# (The removed file's clusters are the fragmented file's now: it is not
# extracted, status 1.)
status=0
"$BKPROBE" scan deep "$out/v.img" --fs fat --extract "$out/x" > "$out/list.txt" 2> "$out/err" || status=$?
[ "$status" -le 1 ] || fail "reserved16: deep scan failed: $(cat "$out/err")"
for f in after.bin fragmented.bin; do
  id=$(awk -F'\t' -v p="Docs/$f" '$1 == "f" && $2 == 0 && $5 == p { print $4 }' "$out/list.txt")
  [ -n "$id" ] && cmp -s "$out/x/$id" "$out/in/$f" || fail "reserved16: Docs/$f not listed with its bytes"
done

# The two FAT copies zeroed as well: every file is read as one run from its
# first cluster. The live files are saved as mcopy of the intact volume
# gives them; the fragmented file only as far as its run goes before it
# reaches after.bin's first cluster (said to have no data from there, its
# saved bytes the start of the real ones); the removed file, whose first
# cluster is new.bin's now, with none of new.bin's bytes. Exit status 1.
dd if=/dev/zero of="$out/v.img" bs=512 count=$((fats_end + 1)) conv=notrunc status=none
mkdir -p "$out/ref" "$out/saved"
mcopy -s -n -i "$out/intact.img" "::/*" "$out/ref/"
status=0
"$BKPROBE" save "$out/v.img" "$out/saved" --fs fat > "$out/summary" 2>&1 || status=$?
check_eq "$status" 1 "reserved16 without FATs: exit status"
# Without a FAT its run past its first cluster is a guess, and said so.
grep -qxF "  #Root/Docs/fragmented.bin: guessed at bytes 8192-106495; no data at bytes 106496-299999" "$out/summary" ||
  fail "reserved16 without FATs: fragmented.bin not said to end where after.bin begins: $(tr '\n' ' ' < "$out/summary")"
python3 - "$out/saved/#Root/Docs/fragmented.bin" "$out/in/fragmented.bin" <<'PY' ||
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
sys.exit(0 if len(a) == 106496 and b.startswith(a) else 1)
PY
  fail "reserved16 without FATs: fragmented.bin holds other bytes"
while IFS= read -r f; do
  [ "$f" = Docs/fragmented.bin ] && continue
  cmp -s "$out/saved/#Root/$f" "$out/ref/$f" || fail "reserved16 without FATs: $f differs from mcopy's"
done < <(cd "$out/ref" && find . -type f -printf '%P\n')
grep -qE '^  #Root/Pictures/[^/]*\.bin: the item has no data$' "$out/summary" ||
  fail "reserved16 without FATs: the removed file not said to have no data: $(tr '\n' ' ' < "$out/summary")"
for f in "$out/saved/#Root/Pictures"/*.bin; do
  [ -e "$f" ] && fail "reserved16 without FATs: the removed file saved as $f"
done
rm -f "$out/v.img" "$out/intact.img"

# FAT32 volumes whose FATs take fewer than 1024 sectors (64 MiB of 512-byte
# clusters, 300 MiB of 4 KiB ones), both boot sectors (0 and 6) zeroed:
# the folders tell where the data area begins and how large the clusters
# are, the FAT copies found before it the rest; every file is saved as
# mcopy of the intact volume gives it, exit status 0. With the FAT copies
# zeroed as well nothing tells the layout: the save says so, exit status 1.
for layout in "64" "300 -s 8"; do
  read -r mib opts <<< "$layout"
  out=$work/fat32-$mib
  mkdir -p "$out/in" "$out/ref" "$out/saved" "$out/none"
  # shellcheck disable=SC2086
  mk_fat "$out/v.img" "$mib" 32 SMALL32 $opts
  for d in /Docs /Docs/Old /Pics /Pics/2024; do fat_mkdir "$out/v.img" "$d"; done
  n=0
  for d in "" /Docs /Docs/Old /Pics /Pics/2024; do
    for k in 1 2; do
      n=$((n + 1))
      head -c $((9000 * n + 17)) /dev/urandom > "$out/in/f$n.bin"
      fat_put "$out/v.img" "$out/in/f$n.bin" "$d/f$n.bin"
    done
  done
  mcopy -s -n -i "$out/v.img" "::/*" "$out/ref/"
  fats_end=$(fsstat "$out/v.img" | sed -n 's/^\* FAT 1: [0-9]* - //p')
  dd if=/dev/zero of="$out/v.img" bs=512 count=1 conv=notrunc status=none
  dd if=/dev/zero of="$out/v.img" bs=512 count=1 seek=6 conv=notrunc status=none
  status=0
  "$BKPROBE" save "$out/v.img" "$out/saved" --fs fat > "$out/summary" 2>&1 || status=$?
  check_eq "$status" 0 "FAT32 $layout without boot sectors: exit status"
  check_eq "$(head -1 "$out/summary")" "10 files saved" "FAT32 $layout without boot sectors: files saved"
  while IFS= read -r f; do
    cmp -s "$out/saved/#Root/$f" "$out/ref/$f" || fail "FAT32 $layout without boot sectors: $f differs from mcopy's"
  done < <(cd "$out/ref" && find . -type f -printf '%P\n')
  dd if=/dev/zero of="$out/v.img" bs=512 count=$((fats_end + 1)) conv=notrunc status=none
  status=0
  "$BKPROBE" save "$out/v.img" "$out/none" --fs fat > "$out/summary" 2>&1 || status=$?
  check_eq "$status" 1 "FAT32 $layout without boot sectors and FATs: exit status"
  check_eq "$(cat "$out/summary")" "bkprobe: No boot sector of the volume is usable, and the layout of its clusters could not be worked out from its folders" \
    "FAT32 $layout without boot sectors and FATs: what the save says"
  rm -f "$out/v.img"
done

# A wiped folder cluster: the lost subfolder and its files hang inside "Lost Folder(s)".
for img in fat-scan16 fat-scan32; do
  out=$work/lost-$img
  mkdir -p "$out"
  python3 "$corrupt" lost-parent "$m/$img.img" "$out/v.img"
  "$BKPROBE" scan deep "$out/v.img" --extract "$out/x" > "$out/list.txt" || { fail "$img: lost-folder scan failed"; continue; }
  line=$(grep -P '^f\t0\t4097\t\d+\tLost Folder\(s\)/Folder\d+/Folder\d+/odd.bin$' "$out/list.txt" || true)
  [ -n "$line" ] || fail "$img: odd.bin not inside Lost Folder(s): $(grep odd.bin "$out/list.txt")"
  grep -qP '^f\t0\t3000\t\d+\tLost Folder\(s\)/Folder\d+/Folder\d+/Third Level/deep.bin$' "$out/list.txt" \
    || fail "$img: Third Level not rebuilt"
  if [ -n "$line" ]; then
    id=$(cut -f4 <<< "$line")
    mcopy -n -i "$m/$img.img" "::/Documents and Settings/Nested Folder/odd.bin" "$out/odd.bin"
    cmp -s "$out/x/$id" "$out/odd.bin" || fail "$img: bytes of the lost odd.bin differ"
  fi
  rm -f "$out/v.img"
done

# A removed folder (mdeltree) whose entry a new empty file took: only its
# "." entries tell it. As after a crash, the chain of the last file copied
# in then grew by one cluster, into the folder's first one, the file's size
# unchanged. Only the clusters its size needs are the file's bytes: the
# folder is a lost folder, its five files listed with their bytes; the
# file's own bytes come out too (FAT12, FAT16 and FAT32).
for bits in 12 16 32; do
  out=$work/grown-$bits
  mkdir -p "$out/in/X"
  mk_blank "$out/v.img" $((bits == 12 ? 8 : bits == 16 ? 48 : 64))
  mkfs.fat -F "$bits" -i 12345678 "$out/v.img" > /dev/null
  fat_mkdir "$out/v.img" X
  for i in 1 2 3 4 5; do
    pattern_file "$out/in/X/X$i.BIN" $((2000 + 3001 * i)) "grown-x$i"
    fat_put "$out/v.img" "$out/in/X/X$i.BIN" "X/X$i.BIN"
  done
  for i in $(seq 1 10); do
    pattern_file "$out/in/F$i.BIN" $((1500 + 2111 * i)) "grown-f$i"
    fat_put "$out/v.img" "$out/in/F$i.BIN" "F$i.BIN"
  done
  x=$(mshowfat -i "$out/v.img" ::X | sed -n 's/.*<\([0-9]*\).*/\1/p')
  last=$(mshowfat -i "$out/v.img" ::F10.BIN | grep -o '[0-9]*>' | tr -d '>')
  mdeltree -i "$out/v.img" ::X
  : > "$out/in/EMPTY"
  fat_put "$out/v.img" "$out/in/EMPTY" EMPTY
  # F10.BIN's last cluster links to X's first, which ends the chain.
  python3 - "$out/v.img" "$bits" "$last" "$x" <<'PY'
import sys
path, bits, last, x = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
f = open(path, 'r+b')
b = f.read(512)
reserved, fats = int.from_bytes(b[14:16], 'little'), b[16]
size = int.from_bytes(b[22:24], 'little') or int.from_bytes(b[36:40], 'little')
for copy in range(fats):
    base = (reserved + copy * size) * 512
    for cluster, value in ((last, x), (x, (1 << min(bits, 28)) - 1)):
        if bits == 12:
            f.seek(base + cluster * 3 // 2)
            v = int.from_bytes(f.read(2), 'little')
            v = (v & 0x000F) | value << 4 if cluster & 1 else (v & 0xF000) | value
            f.seek(base + cluster * 3 // 2)
            f.write(v.to_bytes(2, 'little'))
        else:
            f.seek(base + cluster * bits // 8)
            f.write(value.to_bytes(bits // 8, 'little'))
PY
  [ "$(mdir -i "$out/v.img" -b :: | grep -c 'X$')" = 0 ] || fail "FAT$bits grown chain: X still listed"
  status=0
  "$BKPROBE" scan deep "$out/v.img" --extract "$out/x" > "$out/list.txt" 2> "$out/err" || status=$?
  check_eq "$status" 0 "FAT$bits grown chain: exit status ($(head -3 "$out/err"))"
  for f in "$out"/in/X/*.BIN "$out"/in/F*.BIN; do
    name=$(basename "$f")
    found=0
    while IFS=$'\t' read -r kind _ _ id path; do
      [ "$kind" = f ] && [ "${path##*/}" = "$name" ] && cmp -s "$out/x/$id" "$f" && found=1
    done < "$out/list.txt"
    check_eq "$found" 1 "FAT$bits grown chain: $name listed with its bytes"
  done
  grep -qP '^f\t[01]\t5001\t\d+\t(.*/)?(Folder|0000)\d+/X1.BIN$' "$out/list.txt" ||
    fail "FAT$bits grown chain: X1.BIN not in a lost folder: $(grep X1.BIN "$out/list.txt")"
  rm -f "$out/v.img"
done
# A floppy formatted again with another cluster size and root size: its
# new FAT names no file, and the old root's entries left in the new data
# area are not read at the places the new layout gives their clusters (no
# file of other bytes is written; the quick scan finds nothing).
out=$work/reformat
mkdir -p "$out/in"
mkfs.fat -C -F 12 -i 12345678 "$out/v.img" 1440 > /dev/null
for i in $(seq 1 23); do
  pattern_file "$out/in/f$i.bin" $((2000 + 3001 * i)) "reformat-$i"
  fat_put "$out/v.img" "$out/in/f$i.bin" "f$i.bin"
done
mkfs.fat -s 2 -r 112 "$out/v.img" > /dev/null
for mode in quick deep; do
  "$BKPROBE" scan "$mode" "$out/v.img" --extract "$out/$mode" > "$out/$mode.txt" 2> "$out/$mode.err" || true
  check_eq "$(grep -c '^f' "$out/$mode.txt")" 0 "reformatted floppy, $mode: files listed ($(head -3 "$out/$mode.txt"))"
done
rm -f "$out/v.img"

# Both FAT copies wiped, the boot sector intact: the boot sector's geometry
# still places the folders, so every file of the intact volume (live and
# deleted; FAT32's root files under a rebuilt root folder) is listed with
# the bytes the quick scan of the intact volume gives. Without a FAT the
# bytes of a file past its first cluster are a guess: said (exit 1).
for img in fat-scan12 fat-scan32; do
  out=$work/nofat-$img
  mkdir -p "$out"
  python3 "$corrupt" no-fat "$m/$img.img" "$out/v.img"
  status=0
  "$BKPROBE" scan deep "$out/v.img" --fs fat --extract "$out/x" > "$out/list.txt" 2> "$out/list.err" || status=$?
  [ "$status" -le 1 ] || { fail "$img: no-FAT scan failed ($status)"; continue; }
  grep -q 'extracted with guessed bytes' "$out/list.err" || fail "$img without FATs: no file said to be guessed"
  "$BKPROBE" scan quick "$m/$img.img" --fs fat --extract "$out/ref" > "$out/ref.txt" || { fail "$img: quick scan failed"; continue; }
  want=$(grep -c $'^f\t' "$out/ref.txt")
  same=0
  while IFS=$'\t' read -r kind deleted size id path; do
    [ "$kind" = f ] || continue
    ref=$(awk -F'\t' -v p="${path#Root[0-9]*/}" '$1 == "f" && $5 == p { print $4 }' "$out/ref.txt")
    [ -n "$ref" ] && cmp -s "$out/x/$id" "$out/ref/$ref" && same=$((same + 1))
  done < "$out/list.txt"
  [ "$want" -ge 9 ] || fail "$img: the intact volume lists only $want files"
  check_eq "$same" "$want" "$img without FATs: files listed with the intact volume's bytes"
  rm -f "$out/v.img"
done

# FAT16 volumes whose root folder holds files, read by the quick scan, the
# deep scan and save: each run ends with status 0, every file copied in
# with its bytes, those of the root under their own names:
# - both FAT copies zeroed, the boot sector intact, the files all in the
#   root (no folder tells anything): the root's files are read from their
#   first clusters;
# - a root folder of 16 sectors after FATs of 191 sectors, 16 reserved, the
#   boot sector giving one FAT copy or one reserved sector more, or zeroed:
#   the folders place the data area, the FATs' marks the copies and the
#   root between them;
# - a root folder of 1024 entries and clusters of 64 sectors (256 MiB), the
#   boot sector's root entries, FAT size or FAT count wrong: the same.
# A row: name, size in KiB, mkfs.fat options, files (path:size), damage
# ("nofat": both copies zeroed; "zero": sector 0 zeroed, read with --fs
# fat; else byte offset:width:value).
r16_files="A1.TXT:3000 A2.BIN:40000 dir1/B1.TXT:5000 dir1/B2.BIN:70000 dir1/sub/C1.TXT:7000 dir1/sub/C2.BIN:120000"
root_rows=(
  "nofat-48M|49152|-F 16|R01.BIN:2000 R02.BIN:301000 R03.TXT:45000 R04.BIN:120000 R05.BIN:9999|nofat"
  "r16-fats1|24576|-F 16 -s 1 -R 16 -r 256|$r16_files|16:1:1"
  "r16-res17|24576|-F 16 -s 1 -R 16 -r 256|$r16_files|14:2:17"
  "r16-zero|24576|-F 16 -s 1 -R 16 -r 256|$r16_files|zero"
)
r1024_files="R1.TXT:3000 R2.BIN:40000 R3.BIN:200000 fa/F1.BIN:50000 fa/F2.TXT:9000 fb/G1.BIN:300000 fb/G2.TXT:1234"
for damage in 17:2:0 17:2:16 22:2:63 16:1:1; do
  root_rows+=("r1024-$damage|262144|-F 16 -s 64 -r 1024|$r1024_files|$damage")
done
for row in "${root_rows[@]}"; do
  IFS='|' read -r name kib opts files damage <<< "$row"
  out=$work/root-$name
  mkdir -p "$out/in"
  # shellcheck disable=SC2086
  python3 "$(dirname "$0")/lib/seeded_files.py" "$out/in" $files
  truncate -s "${kib}K" "$out/v.img"
  # shellcheck disable=SC2086
  mkfs.fat -i 12345678 $opts "$out/v.img" > /dev/null
  (cd "$out/in" && mcopy -s -i "$out/v.img" ./* ::/)
  fs=()
  case $damage in
    nofat)
      reserved=$(od -An -tu2 -j14 -N2 "$out/v.img")
      fat=$(od -An -tu2 -j22 -N2 "$out/v.img")
      dd if=/dev/zero of="$out/v.img" bs=512 seek=$((reserved)) count=$((2 * fat)) conv=notrunc status=none
      ;;
    zero)
      dd if=/dev/zero of="$out/v.img" bs=512 count=1 conv=notrunc status=none
      fs=(--fs fat)
      ;;
    *)
      IFS=: read -r off width value <<< "$damage"
      python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(int(sys.argv[2])); f.write(int(sys.argv[4]).to_bytes(int(sys.argv[3]), "little"))' \
        "$out/v.img" "$off" "$width" "$value"
      ;;
  esac
  for mode in quick deep save; do
    status=0
    if [ "$mode" = save ]; then
      mkdir -p "$out/$mode"
      "$BKPROBE" save "$out/v.img" "$out/$mode" "${fs[@]}" > "$out/$mode.txt" 2> "$out/$mode.err" || status=$?
    else
      "$BKPROBE" scan "$mode" "$out/v.img" "${fs[@]}" --extract "$out/$mode" > "$out/$mode.txt" 2> "$out/$mode.err" || status=$?
    fi
    # Without a FAT the files' runs past their first clusters are guesses.
    want_status=0
    [ "$damage" != nofat ] || want_status=1
    check_eq "$status" "$want_status" "root $name, $mode: exit status ($(head -2 "$out/$mode.err" | tr '\n' ' '))"
    right=0 total=0
    while IFS= read -r f; do
      total=$((total + 1))
      if [ "$mode" = save ]; then
        got=$out/$mode/#Root/$f
      else
        id=$(awk -F'\t' -v p="$f" '$1 == "f" && $2 == 0 && $5 == p { print $4; exit }' "$out/$mode.txt")
        got=$out/$mode/${id:-none}
      fi
      cmp -s "$got" "$out/in/$f" && right=$((right + 1))
    done < <(cd "$out/in" && find . -type f -printf '%P\n' | sort)
    check_eq "$right" "$total" "root $name, $mode: files listed under their names with their bytes"
  done
  rm -rf "$out"
done

# A deleted folder whose entries spill into a second cluster (FAT32,
# 512-byte clusters, removed with mdeltree): the second cluster no longer
# links to the first and begins with a short entry, then long-name entries.
# Every file the Sleuth Kit finds deleted (fls -r -d) is listed by the deep
# scan with the original's bytes, those of the second cluster included.
out=$work/spill
"$BKPROBE" scan deep "$m/fat-spill.img" --extract "$out" > "$work/spill.txt" || fail "spill: deep scan failed"
theirs=$(fls -r -d "$m/fat-spill.img" | grep -c '^[r-]/r ')
recovered=0
for f in "$m"/fat-spill.d/*; do
  sum=$(sha1sum < "$f" | cut -d' ' -f1)
  while IFS=$'\t' read -r kind deleted size id path; do
    [ "$kind" = f ] && [ "$deleted" = 1 ] || continue
    [ "$(sha1sum < "$out/$id" | cut -d' ' -f1)" = "$sum" ] && { recovered=$((recovered + 1)); break; }
  done < "$work/spill.txt"
done
check_eq "$theirs" 4 "files fls lists deleted"
check_eq "$recovered" "$theirs" "spill: deleted files recovered with their bytes"
grep -qP '^f\t1\t1888\t\d+\t[^/]+/Picture taken on the beach number 04.bin$' "$work/spill.txt" ||
  fail "spill: the long name in the second cluster"
grep -qP '^f\t1\t1791\t\d+\t[^/]+/Picture taken on the beach number 03.bin$' "$work/spill.txt" ||
  fail "spill: the long name begun at the end of the first cluster"

# Removed folders whose later clusters lie apart from their first one
# (FAT16, 4 KiB clusters): every file the Sleuth Kit finds deleted (fls -r
# -d; it names those of the later clusters by their short names, in
# $OrphanFiles) is listed deleted under its long name, in its removed folder
# or in a lost folder, with the original's bytes: names that begin a cluster
# and names that run over a cluster end alike.
out=$work/orphans
"$BKPROBE" scan deep "$m/fat-orphans.img" --extract "$out" > "$work/orphans.txt" || fail "orphans: deep scan failed"
check_eq "$(fls -r -d "$m/fat-orphans.img" | grep -c '^[r-]/r ')" 400 "orphans: files fls lists deleted"
for folder in "Quarterly Reports" "Meeting Minutes"; do
  named=0
  for f in "$m/fat-orphans.d/$folder"/*; do
    name=$(basename "$f")
    id=$(awk -F'\t' -v n="$name" -v d="$folder" '$1 == "f" && $2 == 1 && ($5 == d "/" n || substr($5, index($5, "/") + 1) == n && $5 ~ /^Broken[0-9]+\//) { print $4; exit }' \
      "$work/orphans.txt")
    [ -n "$id" ] && cmp -s "$out/$id" "$f" && named=$((named + 1))
  done
  check_eq "$named" 200 "orphans, $folder: deleted files listed under their names with their bytes"
done

# Carving against photorec.
# The first volume of a removable disk (a memory card) is deep-scanned like
# any other: it is no floppy drive, whatever its number.
for img in fat-scan16 fat-scan32; do
  out=$work/card-$img
  mkdir -p "$out"
  BK_DEVICE_MAP="disk0=$m/$img.img" "$BKPROBE" scan deep 0 > "$out/fixed.txt" || fail "$img: deep scan of the fixed volume failed"
  BK_DEVICE_MAP="disk0=$m/$img.img:removable" "$BKPROBE" scan deep 0 > "$out/card.txt" ||
    fail "$img: deep scan of the card failed"
  [ "$(grep -c . "$out/fixed.txt")" -gt 5 ] || fail "$img: the fixed volume's deep scan lists too little"
  diff "$out/fixed.txt" "$out/card.txt" > /dev/null || fail "$img: the card's deep scan differs: $(diff "$out/fixed.txt" "$out/card.txt" | head -3)"
done

out=$work/carve
mkdir -p "$out"
python3 "$corrupt" wipe-tree "$m/fat-carve.img" "$out/v.img"
"$BKPROBE" scan deep "$out/v.img" --extract "$out/x" > "$out/list.txt" || fail "carving scan failed"
(cd "$out" && photorec /log /d "$out/pr" /cmd v.img partition_none,options,paranoid,fileopt,everything,enable,search > /dev/null 2>&1) \
  || fail "photorec failed"
find "$out/x" -type f -exec sha1sum {} + | cut -d' ' -f1 | sort -u > "$out/ours.sha"
find "$out"/pr.* -type f ! -name report.xml -exec sha1sum {} + | cut -d' ' -f1 | sort > "$out/theirs.sha"
theirs=$(wc -l < "$out/theirs.sha")
carved=$(grep -c $'^f\t[01]\t[0-9]*\t[0-9-]*\tRaw Data/' "$out/list.txt" || true)
matched=$(comm -12 "$out/ours.sha" "$out/theirs.sha" | wc -l)
echo "photorec recovered $theirs files, we carved $carved; $matched of photorec's are byte-identical in ours"
[ "$theirs" -ge 5 ] || fail "photorec recovered only $theirs files"
check_eq "$matched" "$theirs" "photorec's files among ours"
finish
