#!/usr/bin/env bash
# bkprobe lostvol finds the volumes of a disk whose partition table is
# gone, as the intact disk's table (mmls) and file systems (fsstat) and
# TestDisk's quick search have them; damaged volumes as the damage allows;
# failing sectors give no phantom volume and are counted; the lost-volume
# file holds what an independent reader expects and loads back.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA
lib=$(dirname "$0")/lib
ntfs=2048 f32=102400 ex=186368 f16=229376

# lostvol ARGS...: bkprobe lostvol, the finds sorted by start, the summary in $work/summary.
lostvol() {
  "$BKPROBE" lostvol "$@" 2> "$work/summary" | sort -t$'\t' -k5,5n
}
# field LINES START N: field N of the find at START.
field() { awk -F'\t' -v s="$2" -v n="$3" '$5 == s { print $n }' <<< "$1"; }
unreadable() { sed -n 's/.*sectors, \([0-9]*\) unreadable.*/\1/p' "$work/summary"; }
# size_text SECTORS: the size the search page shows for that many sectors.
size_text() {
  awk -v s="$1" 'BEGIN { if (s >= 2097152) printf "%.2f GB", s / 2097152; else if (s >= 2048) printf "%.2f MB", s / 2048; else printf "%.2f KB", s / 2 }'
}

# ---- The truth: the intact disk's table and file systems.
declare -A type_of total_of
while read -r start type; do type_of[$start]=$type; done < <(mmls -a "$m/lostvol-mbr.img" | awk '$2 ~ /^[0-9]+:[0-9]+$/ { print $3 + 0, $NF }')
for s in $ntfs $f32 $ex $f16; do
  fs=$(fsstat -o $s "$m/lostvol-mbr.img")
  case $(sed -n 's/^File System Type: //p' <<< "$fs") in
    NTFS) total_of[$s]=$(( $(sed -n 's/^Total Sector Range: 0 - //p' <<< "$fs") + 1 )) ;;
    *) total_of[$s]=$(( $(grep -m1 -oP '^(Total )?Range: 0 - \K[0-9]+' <<< "$fs") + 1 )) ;;
  esac
done
[ ${#type_of[@]} -eq 4 ] || fail "mmls of the intact disk lists ${#type_of[@]} volumes, not 4"
[ -z "$(mmls "$m/lostvol-mbr-gone.img" 2>/dev/null | awk '$2 ~ /^[0-9]+:[0-9]+$/')" ] || fail "the table of -gone is still there"

# ---- Quick search of the disk without its table: mmls's starts and types,
# the boot sectors' totals, kind 2 on a disk and 13 in an image; the GPT twin the same.
mbr_type() {  # the MBR type byte of a file system
  case $1 in NTFS|exFAT) echo 0x07 ;; FAT32) echo 0x0c ;; FAT) echo 0x0e ;; esac
}
for run in "mbr-gone:disk" "gpt-gone:disk" "mbr-gone:image"; do
  img=lostvol-${run%%:*}.img how=${run##*:}
  if [ "$how" = disk ]; then
    out=$(BK_DEVICE_MAP="disk0=$m/$img" lostvol --quick 0x80) || { fail "$img: search failed"; continue; }
    kind=2
  else
    out=$(lostvol --quick --image "$m/$img") || { fail "$img: image search failed"; continue; }
    kind=13
  fi
  check_eq "$(awk -F'\t' '{ print $5 }' <<< "$out" | tr '\n' ' ')" "$ntfs $f32 $ex $f16 " "$img ($how): starts"
  for s in $ntfs $f32 $ex $f16; do
    check_eq "$(field "$out" $s 2)" "$kind" "$img ($how) at $s: kind"
    check_eq "$(field "$out" $s 6)" "${total_of[$s]}" "$img ($how) at $s: sector count"
    # The volume's own size (the exFAT one's, not its cluster heap's).
    check_eq "$(field "$out" $s 14)" "$(size_text "${total_of[$s]}")" "$img ($how) at $s: size text"
    check_eq "$(mbr_type "$(field "$out" $s 3)")" "$(tr 'A-F' 'a-f' <<< "${type_of[$s]}" | tr -d '()')" "$img ($how) at $s: type"
  done
  check_eq "$(field "$out" $ex 8)" 64 "$img ($how): exFAT sectors per cluster"
  check_eq "$(unreadable)" 0 "$img ($how): unreadable sectors"
done

# TestDisk's Quick Search finds the same starts.
(cd "$work" && testdisk /log /cmd "$m/lostvol-mbr-gone.img" partition_i386,analyze > /dev/null 2>&1) || true
td=$(awk '/^Disk .* CHS /{ for (i = 1; i <= NF; i++) if ($i == "CHS") { H = $(i + 2); S = $(i + 3); sub(",", "", S) } }
          /search_part\(\)/ { on = 1 }
          on { line = $0; sub(/\[.*\]/, "", line); n = split(line, f, " ")
               if (n >= 8) { ok = 1; for (i = n - 6; i <= n; i++) if (f[i] !~ /^[0-9]+$/) ok = 0
                             if (ok) print (f[n - 6] * H + f[n - 5]) * S + f[n - 4] - 1 } }' "$work/testdisk.log" 2>/dev/null | sort -n | tr '\n' ' ')
check_eq "$td" "$ntfs $f32 $ex $f16 " "TestDisk quick search starts"


# ---- Damage recipes: what is found, how, and nothing twice or extra.
fs32=$(fsstat -o $f32 "$m/lostvol-mbr.img")
f32_reserved=$(( $(grep -oP '^\* Reserved: 0 - \K[0-9]+' <<< "$fs32") + 1 ))
f32_fat=$(grep -oP '^\* FAT 0: \K[0-9]+ - [0-9]+' <<< "$fs32" | awk '{ print $3 - $1 + 1 }')
f32_spc=$(( $(sed -n 's/^Cluster Size: //p' <<< "$fs32") / 512 ))
mft_sectors=$(( $(fsstat -o $ntfs "$m/lostvol-mbr.img" | sed -n 's/^First Cluster of MFT: //p') * 8 ))
recipes="
lostvol-ntfs0     quick $ntfs,$f32,$ex,$f16 $ntfs Std_Vol 2 NTFS  8        -             -        $mft_sectors
lostvol-ntfsboth  quick $f32,$ex,$f16       -     -       - -     -        -             -        -
lostvol-ntfsboth  deep  $ntfs,$f32,$ex,$f16 $ntfs Adv_Vol 3 NTFS  8        -             -        $mft_sectors
lostvol-fat32boot quick $ntfs,$ex,$f16      -     -       - -     -        -             -        -
lostvol-fat32boot deep  $ntfs,$f32,$ex,$f16 $f32  Adv_Vol 3 FAT32 $f32_spc $f32_reserved $f32_fat -
lostvol-fat32main quick $ntfs,$f32,$ex,$f16 $f32  Std_Vol 2 FAT32 $f32_spc $f32_reserved $f32_fat -
lostvol-fat32main deep  $ntfs,$f32,$ex,$f16 $f32  Std_Vol 2 FAT32 $f32_spc $f32_reserved $f32_fat -
lostvol-card      quick 0                   0     Std_Vol 2 FAT32 8        32            -        -
lostvol-card      deep  0                   0     Std_Vol 2 FAT32 8        32            -        -
lostvol-exfat0    quick $ntfs,$f32,$ex,$f16 $ex   Std_Vol 2 exFAT 64       -             -        -
lostvol-mbr-gone  deep  $ntfs,$f32,$ex,$f16 -     -       - -     -        -             -        -
"
# image mode starts-found | the find at | name kind fs spc | reserved | FAT size | $MFT
while read -r img mode starts start name kind fsname spc reserved fatsize mft; do
  [ -n "$img" ] || continue
  out=$(BK_DEVICE_MAP="disk0=$m/$img.img" lostvol --$mode 0x80) || { fail "$img: search failed"; continue; }
  check_eq "$(awk -F'\t' '{ print $5 }' <<< "$out" | paste -sd,)" "$starts" "$img --$mode: starts, each once"
  [ "$start" = - ] && continue
  line=$(awk -F'\t' -v s="$start" '$5 == s' <<< "$out")
  got="$(cut -f1 <<< "$line" | sed 's/ [0-9]*$//; s/ /_/g') $(cut -f2,3,8 <<< "$line" | tr '\t' ' ')"
  check_eq "$got" "$name $kind $fsname $spc" "$img --$mode: the find at $start"
  [ "$reserved" = - ] || check_eq "$(cut -f9 <<< "$line")" "$reserved" "$img --$mode: reserved sectors"
  [ "$fatsize" = - ] || check_eq "$(cut -f10 <<< "$line")" "$fatsize" "$img --$mode: FAT size"
  [ "$mft" = - ] || check_eq "$(cut -f11 <<< "$line")" "$mft" "$img --$mode: \$MFT sector"
done <<< "$recipes"
# The card without a table, searched as an image: one find, as large as
# mkfs.fat made the volume (the total its backup boot sector at 3 keeps).
out=$(lostvol --quick --image "$m/lostvol-card.img") || fail "lostvol-card image: search failed"
card_total=$(od -An -tu4 -j $((3 * 512 + 32)) -N4 "$m/lostvol-card.img" | tr -d ' ')
check_eq "$(awk -F'\t' '{ print $5 "/" $2 "/" $6 }' <<< "$out")" "0/13/$card_total" \
  "lostvol-card image: start, kind, sector count"

# A block device searched as an image (a card in a reader): all of its
# sectors, the same finds as its image file. Left out where no read-only
# loop device can be set up.
if loop=$(losetup -r -f --show "$m/lostvol-mbr-gone.img" 2> /dev/null); then
  out=$(lostvol --quick --image "$loop") || fail "loop device as an image: search failed"
  losetup -d "$loop"
  grep -q "^searched $(( $(stat -c %s "$m/lostvol-mbr-gone.img") / 512 )) sectors" "$work/summary" ||
    fail "loop device as an image: $(cat "$work/summary")"
  check_eq "$(awk -F'\t' '{ print $5 "/" $3 "/" $6 }' <<< "$out" | paste -sd,)" \
    "$(lostvol --quick --image "$m/lostvol-mbr-gone.img" | awk -F'\t' '{ print $5 "/" $3 "/" $6 }' | paste -sd,)" \
    "loop device as an image: finds"
else
  echo "loop device as an image: left out (no loop device here)"
fi

# ---- Failing sectors over the NTFS boot sector and inside the FAT16
# volume: the same volumes, nothing else, the bad sectors counted (the
# quick search jumps over the inside of a volume, the deep one reads it).
for mode in quick:1 deep:17; do
  out=$(BK_DEVICE_MAP="disk0=$m/lostvol-mbr-gone.img:bad=$ntfs-$ntfs:bad=300000-300015" lostvol --${mode%%:*} 0x80) \
    || { fail "bad sectors --${mode%%:*}: search failed"; continue; }
  check_eq "$(awk -F'\t' '{ print $5 "/" $3 }' <<< "$out" | paste -sd,)" "$ntfs/NTFS,$f32/FAT32,$ex/exFAT,$f16/FAT" \
    "bad sectors --${mode%%:*}: finds"
  check_eq "$(unreadable)" "${mode##*:}" "bad sectors --${mode%%:*}: unreadable sectors"
done

# ---- The lost-volume file, read by an independent parser.
map="disk0=$m/lostvol-mbr-gone.img:model=LOSTDISK:serial=LV0001"
out=$(BK_DEVICE_MAP=$map lostvol --quick 0x80 --save "$work/quick.lv") || fail "save: search failed"
parsed=$(python3 "$lib/lostvol_file.py" "$work/quick.lv") || fail "quick.lv: $parsed"
check_eq "$(head -1 <<< "$parsed" | cut -f2,4,5,6)" "$(printf '4\tLOSTDISK (LV0001)\t0\t256.00 MB')" \
  "quick.lv: block A count, block B source"
# Each entry, read at its offsets, says what the search printed.
check_eq "$(awk -F'\t' '$1 == "volume" { print $2, $3, $4, $5, $7, $8, $9 }' <<< "$parsed" | sort -k5n)" \
         "$(awk -F'\t' '{ print $1, $2, $3, $4, $5, $6, $7 }' <<< "$out")" "quick.lv: entries against the search"
loaded=$(BK_DEVICE_MAP=$map "$BKPROBE" lostvol --load "$work/quick.lv" | sort -t$'\t' -k5,5n) || fail "load quick.lv failed"
check_eq "$loaded" "$out" "quick.lv: loaded finds"
# The disk under another number is found again by its description.
loaded=$(BK_DEVICE_MAP="disk0=$m/lostvol-gpt.img,disk1=$m/lostvol-mbr-gone.img:model=LOSTDISK:serial=LV0001" \
         "$BKPROBE" lostvol --load "$work/quick.lv" | sort -t$'\t' -k5,5n) || fail "load from disk 1 failed"
check_eq "$loaded" "$out" "quick.lv: loaded with its disk as disk 1"
# Without that disk the file is refused, naming it.
if BK_DEVICE_MAP="disk0=$m/lostvol-gpt.img" "$BKPROBE" lostvol --load "$work/quick.lv" > /dev/null 2> "$work/err"; then
  fail "load without the disk succeeded"
fi
grep -q 'LOSTDISK (LV0001)' "$work/err" || fail "load without the disk: message '$(cat "$work/err")'"

# A deep FAT find keeps its folder clusters; each begins a folder of the intact volume.
BK_DEVICE_MAP="disk0=$m/lostvol-fat32boot.img" "$BKPROBE" lostvol --deep 0x80 --save "$work/deep.lv" > /dev/null 2>&1 \
  || fail "deep save failed"
parsed=$(python3 "$lib/lostvol_file.py" "$work/deep.lv") || fail "deep.lv: $parsed"
folders=$(awk -F'\t' -v s=$f32 '$1 == "volume" && $7 == s { print $16 }' <<< "$parsed")
check_eq "$(tr ',' '\n' <<< "$folders" | grep -c .)" 6 "deep.lv: folder clusters of the FAT32 find"
data=$(( f32 + f32_reserved + 2 * f32_fat ))
for c in ${folders//,/ }; do
  head=$(dd if="$m/lostvol-mbr.img" bs=512 skip=$(( data + (c - 2) * f32_spc )) count=1 status=none | head -c 8)
  [ "$head" = ".       " ] || fail "deep.lv: cluster $c does not begin a folder"
done
reloaded=$(BK_DEVICE_MAP="disk0=$m/lostvol-fat32boot.img" "$BKPROBE" lostvol --load "$work/deep.lv" |
           awk -F'\t' -v s=$f32 '$5 == s { print $13 }')
check_eq "$reloaded" 6 "deep.lv: folder clusters after loading"

# An image find keeps its path; a search with no finds writes the two blocks and a count of 0.
lostvol --quick --image "$m/lostvol-exfat0.img" --save "$work/image.lv" > /dev/null || fail "image save failed"
parsed=$(python3 "$lib/lostvol_file.py" "$work/image.lv") || fail "image.lv: $parsed"
check_eq "$(awk -F'\t' '$1 == "volume" { print $17 }' <<< "$parsed" | sort -u)" "$m/lostvol-exfat0.img" "image.lv: path of each find"
check_eq "$(head -1 <<< "$parsed" | cut -f4)" "$m/lostvol-exfat0.img" "image.lv: source"
truncate -s 32M "$work/empty.img"
lostvol --quick --image "$work/empty.img" --save "$work/empty.lv" > /dev/null || fail "empty save failed"
check_eq "$(stat -c %s "$work/empty.lv")" 2048 "empty.lv: size"
parsed=$(python3 "$lib/lostvol_file.py" "$work/empty.lv") || fail "empty.lv: $parsed"
check_eq "$(head -1 <<< "$parsed" | cut -f2)" 0 "empty.lv: count"

# An unwritable target: a failure with the reason; the finds are still reported.
touch "$work/plainfile"
if out=$(lostvol --quick --image "$m/lostvol-mbr-gone.img" --save "$work/plainfile/x.lv"); then
  fail "save into a file's path succeeded"
fi
grep -q 'cannot save' "$work/summary" || fail "unwritable target: no message"
check_eq "$(wc -l <<< "$out")" 4 "unwritable target: finds reported"
finish
