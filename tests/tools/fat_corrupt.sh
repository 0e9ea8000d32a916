#!/usr/bin/env bash
# Damaged FAT volumes: folder cycles, a long name without terminator, huge
# FAT sizes, chains past the volume, a root chain looping on itself,
# carving headers of size 0 and fake folder clusters. Quick and deep scans
# (with extraction) end within a minute with a listing or a clear error, and
# never with a crash or a sanitizer report.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA
corrupt=$(dirname "$0")/lib/fat_corrupt.py
export ASAN_OPTIONS=${ASAN_OPTIONS:-exitcode=86} UBSAN_OPTIONS=${UBSAN_OPTIONS:-exitcode=87}

run() {  # run NAME MODE IMAGE: the scan must finish with status 0 or 1
  local name=$1 mode=$2 img=$3 rc=0
  timeout 60 "$BKPROBE" scan "$mode" "$img" --extract "$work/x-$name-$mode" > "$work/$name-$mode.txt" \
    2> "$work/$name-$mode.err" || rc=$?
  if [ "$rc" -gt 1 ]; then fail "$name $mode: status $rc $(grep -m3 -E 'ERROR|runtime error|SUMMARY' "$work/$name-$mode.err")"; fi
  if grep -qE 'AddressSanitizer|runtime error|LeakSanitizer' "$work/$name-$mode.err"; then fail "$name $mode: sanitizer report"; fi
  if [ "$rc" -eq 1 ] && ! [ -s "$work/$name-$mode.err" ]; then fail "$name $mode: failed without a message"; fi
  return 0
}

for c in folder-cycle endless-long-name huge-fat chain-past-end root-loop zero-size-carves dot-everywhere; do
  for img in fat-scan12 fat-scan16 fat-onefat; do
    # The long-name case writes over the FAT12/16 fixed root only.
    [ "$c" = endless-long-name ] && [ "$img" = fat-onefat ] && continue
    python3 "$corrupt" "$c" "$m/$img.img" "$work/$c-$img.img" || { fail "$c $img: not made"; continue; }
    run "$c-$img" quick "$work/$c-$img.img"
    run "$c-$img" deep "$work/$c-$img.img"
    rm -f "$work/$c-$img.img"
  done
done

# What the damaged volumes still give.
for img in fat-scan12 fat-scan16; do
  # The long name is cut to its first 255 units; the entry is still the
  # root's 11-byte file.
  long=$(awk -F'\t' '$1 == "f" && $3 == 11 && length($5) == 255 && $5 ~ /^A+$/ { n++ } END { print n + 0 }' \
    "$work/endless-long-name-$img-quick.txt")
  check_eq "$long" 1 "$img: file with the endless long name"
  # The folder cycle ends; the files on the way are still listed once.
  n=$(grep -c $'\tDocuments and Settings/A rather long file name.bin$' "$work/folder-cycle-$img-quick.txt" || true)
  check_eq "$n" 1 "$img: file in the folder of the cycle"
done
for img in fat-scan12 fat-scan16 fat-onefat; do
  # A chain running past the volume still gives the file's clusters up to there.
  grep -q $'\treadme.txt$' "$work/chain-past-end-$img-quick.txt" || fail "$img: readme.txt lost by a chain past the end"
  # A FAT of absurd size: the quick scan says it cannot read the volume.
  [ -s "$work/huge-fat-$img-quick.txt" ] || [ -s "$work/huge-fat-$img-quick.err" ] || fail "$img: huge FAT: no result, no message"
done

# A FAT broken under a right boot sector, on volumes whose files are all in
# the root (nothing but the chains to hold the boot sector against): sectors
# 1-8 of both FAT copies zeroed, every chain freed, the chains of the last
# third of a copy never written, the longest chain run into the second
# longest; FAT12, FAT16 and FAT32; and a 1.44 MB
# floppy with sectors 1-2 of its first FAT zeroed, the second intact. The
# boot sector's layout is kept by the quick scan, the deep scan and save:
# every file is listed, those whose chain is whole in a FAT copy come out
# right, the others are said (in part, or read on past their lost links:
# their bytes may be right then), none has other bytes.
source "$(dirname "$0")/lib/fat_corrupt_runs.sh"

for vol in "12 8192 20 150" "16 16384 20 150" "32 34000 20 150" "f12 1440 20 60" "32 540000 20 150 16"; do
  read -r fat size n kb spc <<< "$vol"
  src=$work/root-$fat${spc:+-$spc}
  specs=()
  for i in $(seq 1 "$n"); do specs+=("$(printf 'F%02d.BIN' "$i"):$((2000 + (i * 7919 % kb) * 1000 + i))"); done
  python3 "$seeded" "$src" "${specs[@]}"
  (cd "$src" && sha256sum -- *) > "$src.truth"
  mkfs.fat -i 12345678 -C -F "${fat#f}" ${spc:+-s "$spc"} "$src.img" "$size" > /dev/null
  mcopy -i "$src.img" "$src"/* ::
  # fat-zero counts a copy's sectors from 1: 2-9 leaves the media byte.
  if [ "$fat" = f12 ]; then cases=fat-zero:1:2-3
  elif [ -n "$spc" ]; then cases=cross-link
  else cases="fat-zero:12:2-9 chains-freed interrupted:$((n - n * 2 / 3)) cross-link"; fi
  for c in $cases; do
    d=$work/${c//:/-}-$fat${spc:+-$spc}
    mkdir -p "$d"
    python3 "$corrupt" "$c" "$src.img" "$d/img"
    whole=$(python3 "$corrupt" whole "$d/img" | wc -l)
    [ "$fat" != f12 ] || check_eq "$whole" "$n" "floppy: chains whole in the second FAT"
    if [ "$c" = cross-link ]; then
      # The longest chain runs into the second longest after its first
      # cluster; with clusters of 8 KiB the two files take as many, so the
      # crossed chain still looks whole. Its file is said: in part, or right
      # where its rest is guessed in the free clusters after its own end
      # (its own tail, freed); the one whose chain it ran into comes out
      # right, but another chain leads into its clusters: said all the
      # same. Every other file comes out right, unsaid.
      [ -z "$spc" ] || check_eq "$whole" "$n" "$c FAT$fat: chains that look whole"
      whole=$((n - 1))
    fi
    [ "$whole" -lt "$n" ] || [ "$fat" = f12 ] || fail "$c FAT$fat: the damage left every chain whole"
    run_modes "$d"
    # rc right total part wrong: the files copied in that came out right
    # (said or not), those said in part or not at all, and those with
    # other bytes; said: the right ones that were said.
    while IFS=$'\t' read -r _ mode _ rc right total part wrong _ _ _ _ _ _ _ said; do
      what="$c FAT${fat#f} $mode"
      check_eq "$wrong" 0 "$what: files with other bytes"
      [ "$right" -ge "$whole" ] || fail "$what: $right files right, $whole have whole chains ($(head -c 300 "$d/$mode-1.err"))"
      check_eq "$((right + part))" "$total" "$what: files right or said in part"
      check_eq "$rc" "$((part + said > 0))" "$what: exit status"
      if [ "$c" = cross-link ]; then
        check_eq "$((part + said))" 2 "$what: files said (in part or right)"
        [ "$part" -le 1 ] || fail "$what: $part files said in part"
      fi
      # Files whose chains lost their links are read on past them: said.
      [ "$c" != chains-freed ] || [ "$said" -gt 0 ] || fail "$what: no file said to be read past a lost link"
    done < <(python3 "$damage_py" count "$src.truth" "$c" "$d" quick-1 deep-1 save-1)
    rm -rf "$d"
  done
done


# A FAT sector whose clusters are all free is zeros on a healthy volume: a
# FAT12 entry across its edge keeps its value. 1.44 MB floppies, fsck.fat
# clean, whose last file runs clusters 300-341 then 5-9 (entry 341's high
# byte in the free sector), 600-682 then 100-109 (682's high nibble in
# it), 682 then 768-799 (682's low byte in it): every file right, exit 0.
place=$(dirname "$0")/lib/fat_place.py
for layout in "2-4 10-299 300-341,5-9" "2-99 110-599 600-682,100-109" "2-340 682,768-799"; do
  d=$work/free-edge-${layout//[ ,]/_}
  mkdir -p "$d"
  mkfs.fat -i 12345678 -C -F 12 "$d/img" 1440 > /dev/null
  i=0
  specs=()
  for runs in $layout; do
    i=$((i + 1))
    specs+=("F$i.BIN=$runs")
  done
  python3 "$place" "$d/img" "${specs[@]}" > "$d/truth"
  fsck.fat -n "$d/img" > /dev/null || fail "$layout: fsck.fat finds the floppy damaged"
  while IFS=$'\t' read -r _ mode _ rc right total part wrong _; do
    what="healthy floppy $layout $mode"
    check_eq "$right/$total $part $wrong" "$i/$i 0 0" "$what: files right/total, said in part, other bytes"
    check_eq "$rc" 0 "$what: exit status ($(head -c 300 "$d/$mode-1.err"))"
  done < <(runs_counted "$d" "$d/truth" "$layout")
  rm -rf "$d"
done

finish
