#!/usr/bin/env bash
# bkprobe scan-disc on UDF, HFS and HFS+ images, compared with what 7z,
# udfclient, hls/hcopy and fls/icat read of the same images.
source "$(dirname "$0")/lib/common.sh"
m=$BK_TEST_MEDIA

# root_entries LISTING NAME [N]: the entries under the N-th root item
# called NAME, as "kind<TAB>size<TAB>path" relative to that root, sorted.
root_entries() {
  awk -F'\t' -v name="$2" -v want="${3:-1}" '
    $1 == "d" && $4 >= 200 && $4 < 500 { inroot = 0; if (substr($5, length($5) - length(name)) == "/" name) { n++; if (n == want) { inroot = 1; prefix = $5 "/" } } next }
    inroot && index($5, prefix) == 1 { print $1 "\t" ($1 == "d" ? "" : $3) "\t" substr($5, length(prefix) + 1) }' "$1" | LC_ALL=C sort
}
# The UDF listing of 7z in the same form.
udf_7z() {
  7z l -slt -tudf "$1" 2>/dev/null | awk '
    /^Path = / { path = substr($0, 8) } /^Folder = / { folder = substr($0, 10) }
    /^Size = / { size = substr($0, 8) }
    /^$/ && path != "" && folder != "" { print (folder == "+" ? "d" : "f") "\t" (folder == "+" ? "" : size) "\t" path; path = ""; folder = "" }' |
    LC_ALL=C sort
}

# UDF: the listing of the bridge disc's UDF volume (its third root, after
# ISO 9660 and Rock Ridge, all three of one volume name: the later ones
# carry their name space) equals 7z's, and the files equal 7z's.
"$BKPROBE" scan-disc "$m/opt-udf-gen.iso" --extract "$work/x-udf" > "$work/udf.txt" || fail "scan of opt-udf-gen.iso"
check_eq "$(awk -F'\t' '$4 >= 200 && $4 < 500 { printf "%s;", $5 }' "$work/udf.txt")" \
  "Session 1/Track 1/UDFGEN;Session 1/Track 1/UDFGEN (Rock Ridge);Session 1/Track 1/UDFGEN (UDF);" "roots of the bridge disc"
diff <(root_entries "$work/udf.txt" "UDFGEN (UDF)") <(udf_7z "$m/opt-udf-gen.iso") > "$work/d" || fail "UDF listing differs from 7z: $(cat "$work/d")"
check_eq "$(root_entries "$work/udf.txt" "UDFGEN (UDF)" | grep -c .)" "13" "UDF entries"
7z x -tudf -o"$work/7z" "$m/opt-udf-gen.iso" >/dev/null 2>&1 || fail "7z x"
compared=0
while IFS=$'\t' read -r kind del size id path; do
  [ "$kind" == f ] || continue
  rel=${path#*UDFGEN (UDF)/}
  cmp -s "$work/x-udf/$id" "$work/7z/$rel" || fail "extracted $rel differs from 7z's"
  compared=$((compared + 1))
done < <(awk -F'\t' -v OFS='\t' '$1 == "d" && $4 >= 200 && $4 < 500 { n++ } n == 3' "$work/udf.txt")
check_eq "$compared" "6" "UDF files compared with 7z"

# The anchor at sector 256 zeroed: found near the end, same listing.
"$BKPROBE" scan-disc "$m/opt-udf-noanchor.iso" > "$work/noanchor.txt" || fail "scan without the anchor"
diff <(root_entries "$work/noanchor.txt" "UDFGEN (UDF)") <(root_entries "$work/udf.txt" "UDFGEN (UDF)") > "$work/d" ||
  fail "listing without the anchor at 256 differs: $(cat "$work/d")"

# A folder pointing back at the root: listed once, not walked again.
timeout 60 "$BKPROBE" scan-disc "$m/opt-udf-loop.iso" > "$work/loop.txt" || fail "scan of the looping image"
check_eq "$(root_entries "$work/loop.txt" "UDFGEN (UDF)" | grep -c 'docs/inner')" "1" "looping folder listed once"

# mkudffs volumes of every revision, the sparable partition and the
# block sizes of disks (512, 1024, 4096), filled by udfclient
# (tests/media/images-optical-udf-hfs.sh): one root named after the
# volume; its live listing equals udfclient's ls (walked folder by folder)
# and, where 7z opens the image, 7z's; every file extracts as udfclient's
# mget and 7z's x write it. gone.txt was deleted: its file identifier is
# still on the disc, and no reader lists it.
# udfclient reads in the volume's block size ($block) and shows the one
# volume folder at "/" by a name of its own.
block=2048
udfclient_volume() {
  printf 'ls\nquit\n' | udfclient -b "$block" "$1" 2>/dev/null | awk '!done && /^Directory listing of \/$/ { getline; print $NF; done = 1 }'
}
# udfclient_ls IMAGE FOLDER PREFIX: "kind<TAB>size<TAB>path" of everything
# under FOLDER, paths relative to the volume.
udfclient_ls() {
  local img=$1 dir=$2 prefix=$3 kind size name
  printf '%s\n' "cd \"$dir\"" ls quit | udfclient -b "$block" "$img" 2>/dev/null |
    awk '/^UDF> Directory listing of/ { on = 1; next } on && /^UDF> / { exit }
         on && NF >= 5 { name = $0; for (i = 1; i <= 4; i++) sub(/^[ \t]*[^ \t]+/, "", name); sub(/^[ \t]+/, "", name)
                         if (name != "." && name != "..") print substr($1, 1, 1) "\t" $4 "\t" name }' |
    while IFS=$'\t' read -r kind size name; do
      if [ "$kind" == d ]; then
        printf 'd\t\t%s\n' "$prefix$name"
        udfclient_ls "$img" "$dir/$name" "$prefix$name/"
      else
        printf 'f\t%s\t%s\n' "$size" "$prefix$name"
      fi
    done
}
# The names of a listing as udfclient shows them (lib/udfclient_names.py).
as_udfclient_shows() { python3 "$(dirname "$0")/lib/udfclient_names.py" | LC_ALL=C sort; }
while read -r img label readers block; do
  "$BKPROBE" scan-disc "$m/$img.img" --extract "$work/x-$img" > "$work/$img.txt" || { fail "scan of $img"; continue; }
  check_eq "$(awk -F'\t' '$4 >= 200 && $4 < 500 { sub(/.*\//, "", $5); print $5 }' "$work/$img.txt")" "$label" "root of $img"
  root_entries "$work/$img.txt" "$label" > "$work/$img.bk"
  check_eq "$(cut -f1,3 "$work/$img.bk" | LC_ALL=C sort | tr '\t\n' ' |')" \
    "d sub|d sub/deeper|f big.bin|f empty.dat|f größe.txt|f small.txt|f sub/deeper/leaf.txt|f sub/mid.bin|" "tree of $img"
  [ "$(grep -ac gone.txt "$m/$img.img")" -ge 1 ] || fail "$img holds no deleted gone.txt"
  vol=$(udfclient_volume "$m/$img.img")
  [ -n "$vol" ] || { fail "udfclient shows no volume in $img"; continue; }
  udfclient_ls "$m/$img.img" "/$vol" "" | LC_ALL=C sort > "$work/$img.uc"
  diff <(as_udfclient_shows < "$work/$img.bk") "$work/$img.uc" > "$work/d" || fail "$img listing differs from udfclient's: $(cat "$work/d")"
  mkdir -p "$work/uc-$img"
  printf '%s\n' "lcd $work/uc-$img" "cd /$vol" "mget ." quit | udfclient -b "$block" "$m/$img.img" >/dev/null 2>&1 || fail "udfclient mget of $img"
  if [[ $readers == *7z* ]]; then
    diff "$work/$img.bk" <(udf_7z "$m/$img.img") > "$work/d" || fail "$img listing differs from 7z: $(cat "$work/d")"
    7z x -tudf -o"$work/7z-$img" "$m/$img.img" >/dev/null 2>&1 || fail "7z x of $img"
  fi
  compared=0
  while IFS=$'\t' read -r kind del size id path; do
    rel=${path#*"/$label/"}
    cmp -s "$work/x-$img/$id" "$work/uc-$img/$(printf 'f\t\t%s\n' "$rel" | as_udfclient_shows | cut -f3)" ||
      fail "extracted $img $rel differs from udfclient's"
    if [[ $readers == *7z* ]]; then cmp -s "$work/x-$img/$id" "$work/7z-$img/$rel" || fail "extracted $img $rel differs from 7z's"; fi
    compared=$((compared + 1))
  done < <(awk -F'\t' '$1 == "f" && $4 >= 500' "$work/$img.txt")
  check_eq "$compared" "6" "$img files compared"
done <<'EOF'
opt-udf-r0102 UDF0102 7z,udfclient 2048
opt-udf-r0150 UDF0150 7z,udfclient 2048
opt-udf-r0200 UDF0200 7z,udfclient 2048
opt-udf-r0201 UDF0201 7z,udfclient 2048
opt-udf-cdrw  UDFCDRW udfclient 2048
opt-udf-b512  UDFB512  7z,udfclient 512
opt-udf-b1024 UDFB1024 udfclient 1024
opt-udf-b4096 UDFB4096 udfclient 4096
EOF

# HFS: the listing equals hls -R of the bare volume; every file extracts
# byte for byte as hcopy -r copies it (hformat puts files at 512-byte
# allocation blocks, most of them inside a 2048-byte sector). The volume is
# scanned behind an Apple partition map and bare, as hformat wrote it (no
# map, no boot signature); gamma.bin, removed with hdel, is in neither.
export HOME="$work/home"
mkdir -p "$HOME"
hmount "$m/opt-hfs-vol.raw" >/dev/null || fail "hmount"
hfs_list() {
  local dir=$1 prefix=$2 name
  hls -a -1 -F "$dir" | while IFS= read -r name; do
    case $name in
      *:) echo "d		$prefix${name%:}"; hfs_list "$dir${name%:}:" "$prefix${name%:}/" ;;
      *) hcopy -r "$dir${name%\*}" "$work/size" && echo "f	$(wc -c < "$work/size")	$prefix${name%\*}" ;;
    esac
  done
}
hfs_list ":" "" | LC_ALL=C sort > "$work/hls.txt"
check_eq "$(grep -c . "$work/hls.txt")" "46" "hls entries"
for img in opt-hfs-vol.img opt-hfs-vol.raw; do
  check_eq "$("$BKPROBE" disc "$m/$img" | awk -F'\t' '$1 == "volume" { print $5 }' | grep -o 'hfs=[0-9]*')" "hfs=1" "$img detected as HFS"
  "$BKPROBE" scan-disc "$m/$img" --extract "$work/x-$img" > "$work/$img.txt" || fail "scan of $img"
  diff <(root_entries "$work/$img.txt" "HFS Test") "$work/hls.txt" > "$work/d" || fail "$img: listing differs from hls: $(cat "$work/d")"
  compared=0
  while IFS=$'\t' read -r kind del size id path; do
    [ "$kind" == f ] || continue
    rel=${path#*HFS Test/}
    hcopy -r ":${rel//\//:}" "$work/ref" || fail "hcopy $rel"
    cmp -s "$work/x-$img/$id" "$work/ref" || fail "$img: extracted $rel differs from hcopy's"
    compared=$((compared + 1))
  done < "$work/$img.txt"
  check_eq "$compared" "44" "$img: HFS files compared with hcopy"
done
humount >/dev/null 2>&1 || true

# Catalog header and first leaf zeroed: the files of the other leaves are
# found and shown under "Lost HFS Disc", with their contents intact.
"$BKPROBE" scan-disc "$m/opt-hfs-lost.img" --extract "$work/x-lost" > "$work/lost.txt" || fail "scan of the damaged HFS volume"
check_eq "$(awk -F'\t' '$4 >= 200 && $4 < 500 { sub(/.*\//, "", $5); print $5 }' "$work/lost.txt")" "Lost HFS Disc" "lost root"
found=$(awk -F'\t' '$1 == "f" && $5 ~ /Lost HFS Disc\/.*file[0-9]+\.txt$/' "$work/lost.txt" | grep -c .)
[ "$found" -ge 20 ] || fail "only $found files found on the damaged catalog"
while IFS=$'\t' read -r kind del size id path; do
  n=${path##*file}; n=${n%.txt}
  check_eq "$(cat "$work/x-lost/$id")" "file $n" "content of recovered file$n.txt"
done < <(awk -F'\t' '$1 == "f" && $5 ~ /file[0-9]+\.txt$/' "$work/lost.txt")
check_eq "$(awk -F'\t' '$5 ~ /^\?/' "$work/lost.txt" | grep -c .)" "0" "entries without a folder"

# HFS+ hybrids, their Apple partition map in 512-byte blocks (xorriso's
# default) and in 2048-byte blocks (-apm-block-size 2048, which the driver
# descriptor names): detected, and their catalog walked; names equal fls,
# contents equal icat.
for img in opt-hfsplus.iso opt-hfsplus-2k.iso; do
  vol=$("$BKPROBE" disc "$m/$img" | awk -F'\t' '$1 == "volume" { print $5 }')
  check_eq "$(grep -o 'hfs=[0-9]*' <<< "$vol")" "hfs=1" "$img detected as HFS"
  check_eq "$(grep -o 'hfsstart=[0-9]*' <<< "$vol")" "hfsstart=128" "$img: HFS+ partition start in 512-byte blocks"
  "$BKPROBE" scan-disc "$m/$img" --extract "$work/x-hp" > "$work/hp.txt" || fail "scan of the HFS+ hybrid $img"
  fls -r -p -o 128 -f hfs "$m/$img" | awk -F'\t' '$2 !~ /^\$/ { split($1, a, " "); sub(/:$/, "", a[2]); print substr($1, 1, 1) " " a[2] " " $2 }' > "$work/fls.txt"
  diff <(root_entries "$work/hp.txt" "HFSPLUS (HFS+)" | awk -F'\t' '{ print $1 " " $3 }' | LC_ALL=C sort) \
    <(awk '{ k = $1 == "d" ? "d" : "f"; $1 = ""; $2 = ""; sub(/^  /, ""); print k " " $0 }' "$work/fls.txt" | LC_ALL=C sort) > "$work/d" ||
    fail "$img: HFS+ listing differs from fls: $(cat "$work/d")"
  compared=0
  while read -r kind inode path; do
    [ "$kind" == r ] || continue
    id=$(awk -F'\t' -v p="$path" '$1 == "f" && $4 > 500 && substr($5, length($5) - length(p)) == "/" p { print $4 }' "$work/hp.txt" | tail -1)
    icat -o 128 -f hfs "$m/$img" "$inode" > "$work/ref"
    cmp -s "$work/x-hp/$id" "$work/ref" || fail "$img: HFS+ $path differs from icat's"
    compared=$((compared + 1))
  done < "$work/fls.txt"
  check_eq "$compared" "3" "$img: HFS+ files compared with icat"
  rm -rf "$work/x-hp"
done
finish
