#!/usr/bin/env bash
# nested_images.sh BKPROBE... [-- CASE...]: volumes that keep a volume image
# as one of their files, each read by every BKPROBE given, whole and without
# its boot regions.
#
# A CASE is one argument, "OUTER IMAGE PLACE":
#   OUTER  exfat|fat32:MIB:CLUSTER:FOLDERS  the volume (mkfs.exfat -c CLUSTER,
#          or mkfs.fat -F 32 with that cluster size), FOLDERS folders with a
#          file each, a second file in the first and a file at the root;
#   IMAGE  exfat|fat16|fat32:MIB:CLUSTER:FOLDERS  the image kept as the file
#          volume.img (VOLUME.IMG on FAT), FOLDERS folders with a file each;
#   PLACE  first (copied after the volume's files), middle (after a quarter
#          of the volume), end (in the volume's last clusters: a filler file
#          takes all but its room, and is removed once it is copied) or end1
#          (the same with one free cluster after it).
# Without cases the table below is run. exFAT volumes are written through
# exfat-fuse on a loop device (run as root), FAT volumes with mtools.
#
# Each volume is read by `bkprobe save --deep` whole ("whole"), by `bkprobe
# save` with its boot regions zeroed ("no boot": exFAT sectors 0-23, FAT32
# sectors 0 and 6) and, for exFAT, with its allocation bitmap zeroed as well
# ("no bitmap"). The saved files are compared with what was copied in: the
# volume's files at their paths (volume.img among them), and any file saved
# by the name or with the bytes of one of the image's files (the deleted
# filler is left out).
#
# Prints one tab-separated row per case and reading:
#   case  reading  tail  BKPROBE1  BKPROBE2 ...  [mark]
# where tail is the number of clusters of the volume after the image's last
# one, and each result is "EXIT right/files[ wrong N][ image N[ other bytes
# M]][ EMPTY@0| ROOTMISS@0] ok|BAD": the volume's files saved with their
# bytes at their paths, its files saved with other bytes, and the image's
# files saved as the volume's; EMPTY@0 nothing saved under exit status 0,
# ROOTMISS@0 none of the files at the volume's root saved right under exit
# status 0 (the volume's folders name them in every reading). BAD: an
# image's file saved under exit status 0, an image's file saved with other
# bytes, a volume's file with other bytes, EMPTY@0 or ROOTMISS@0. With more
# BKPROBEs than one, the first is set beside the others: mark is WORSE
# where it has fewer files right than one of them. Last, per BKPROBE, the
# readings with every file right under exit status 0 and those BAD. A case
# whose volume could not be made as asked (the Sleuth Kit does not list
# every file of it) has one row, "not made" and why. The exit status is 1
# when the first BKPROBE has a BAD or WORSE row (or a case could not be
# made), else 0.
# BK_NESTED_WORK names a folder for the images (default: a temporary one,
# removed at the end); each case's images are removed once read unless
# BK_NESTED_KEEP is set. Each result is kept there under cache/KEY, KEY
# the hash of the BKPROBE's path and time of change, and not made again:
# run with one BKPROBE changed, only its readings are made (and a case's
# images only where one of its readings is not kept). BK_NESTED_JOBS cases
# are run at once (default 1). BK_NESTED_OUTCOMES names a file for the
# first BKPROBE's readings as tests/tools/lib/records.py reads them ("case
# reading exit right total part wrong elsewhere"; tests/tools/lib/tables.sh
# records and checks them).
# pattern_file and the other image helpers of the test media.
source "$(dirname "$0")/../../media/lib.sh"
probes=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  probes+=("$1")
  shift
done
[ $# -gt 0 ] && shift
[ ${#probes[@]} -gt 0 ] || { echo "usage: nested_images.sh BKPROBE... [-- CASE...]" >&2; exit 2; }
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
# python3 (pattern_file, judge) is the interpreter itself: a launcher in
# front of it (pyenv) costs more than the work of a file.
PATH=$(dirname "$(python3 -c 'import sys; print(sys.executable)')"):$PATH

if [ $# -eq 0 ]; then
  set -- \
    "exfat:128:4K:1 exfat:64:4K:8 end" "exfat:128:4K:1 exfat:64:4K:8 end1" "exfat:128:4K:4 exfat:64:4K:8 end" \
    "exfat:128:4K:20 exfat:32:4K:30 end" "exfat:128:4K:2 exfat:64:512:8 end" "exfat:128:4K:2 exfat:64:32K:8 end" \
    "exfat:256:32K:1 exfat:128:4K:20 end" "exfat:256:32K:12 exfat:64:128K:8 end" \
    "exfat:128:4K:4 exfat:16:4K:10 first" "exfat:128:4K:1 exfat:16:4K:10 first" "exfat:128:4K:20 exfat:16:4K:10 first" \
    "exfat:128:4K:4 exfat:16:4K:10 middle" "exfat:128:4K:4 exfat:16:512:10 first" "exfat:128:4K:4 exfat:32:32K:10 middle" \
    "exfat:256:32K:2 exfat:32:4K:30 first" "exfat:1024:128K:3 exfat:64:4K:12 middle" \
    "exfat:128:4K:4 fat16:32:4K:10 first" "exfat:128:4K:1 fat16:64:4K:8 end" "exfat:128:4K:4 fat32:64:512:8 end" \
    "exfat:128:32K:4 fat16:32:2K:10 middle" \
    "fat32:512:4K:4 fat16:32:4K:10 first" "fat32:512:4K:1 fat16:64:4K:8 end" "fat32:512:4K:20 fat16:32:2K:10 middle" \
    "fat32:512:4K:4 fat16:128:16K:10 first" "fat32:512:4K:4 fat32:64:512:8 end" "fat32:512:4K:4 exfat:16:4K:10 first" \
    "fat32:512:4K:1 exfat:64:4K:8 end" "fat32:4096:32K:4 exfat:64:4K:10 end1" "fat32:4096:32K:4 fat16:64:4K:10 end"
fi

if [ -n "${BK_NESTED_WORK:-}" ]; then
  work=$(mkdir -p "$BK_NESTED_WORK" && cd "$BK_NESTED_WORK" && pwd)
else
  work=$(mktemp -d)
fi
# The BKPROBEs by their whole paths, and the keys of their results.
keys=()
for i in "${!probes[@]}"; do
  [ -x "${probes[$i]}" ] || { echo "nested_images.sh: not an executable: ${probes[$i]}" >&2; exit 2; }
  probes[i]=$(cd "$(dirname "${probes[$i]}")" && pwd)/$(basename "${probes[$i]}")
  keys+=("$(printf '%s %s' "${probes[$i]}" "$(stat -c %Y "${probes[$i]}")" | sha1sum | cut -c1-12)")
  mkdir -p "$work/cache/${keys[$i]}"
  printf '%s %s\n' "${probes[$i]}" "$(stat -c %y "${probes[$i]}")" > "$work/cache/${keys[$i]}/build"
done
# shellcheck disable=SC2317 # run on exit
cleanup() { [ -n "${BK_NESTED_WORK:-}" ] || rm -rf "$work"; }
trap cleanup EXIT

# bytes SIZE: 512, 4K, 32K ... in bytes.
bytes() { numfmt --from=iec "$1"; }

# make_image DIR FS MIB CLUSTER FOLDERS: DIR/volume.img and its files in DIR/image.
make_image() {
  local dir=$1 fs=$2 mib=$3 cluster=$4 folders=$5 i d
  truncate -s "${mib}M" "$dir/volume.img"
  mkdir -p "$dir/image"
  for i in $(seq 1 "$folders"); do
    d=$(printf 'INNER%02d' "$i")
    mkdir -p "$dir/image/$d"
    pattern_file "$dir/image/$d/IN$i.BIN" $((3000 + 517 * i)) "inner-$i"
  done
  case $fs in
  exfat)
    mkfs.exfat -L inner -c "$cluster" "$dir/volume.img" > /dev/null
    exfat_mount "$dir/volume.img"
    cp -r "$dir/image/." "$mnt/"
    exfat_unmount
    ;;
  fat*)
    mkfs.fat -F "${fs#fat}" -s $(($(bytes "$cluster") / 512)) -n INNER "$dir/volume.img" > /dev/null
    (cd "$dir/image" && mcopy -s -i "$dir/volume.img" ./* ::)
    ;;
  esac
}

# make_outer DIR FS MIB CLUSTER FOLDERS PLACE: DIR/outer.img holding the
# volume's files (kept in DIR/truth) and DIR/volume.img.
make_outer() {
  local dir=$1 fs=$2 mib=$3 cluster=$4 folders=$5 place=$6 k d free leave
  local img=$dir/outer.img truth=$dir/truth csz
  csz=$(bytes "$cluster")
  mkdir -p "$truth"
  for k in $(seq 1 "$folders"); do
    d=$(printf 'OUTER%02d' "$k")
    mkdir -p "$truth/$d"
    pattern_file "$truth/$d/O$k.BIN" $((5000 + 901 * k)) "outer-$k"
  done
  pattern_file "$truth/OUTER01/SECOND.BIN" 23456 outer-second
  pattern_file "$truth/ROOT.BIN" 34567 outer-root
  truncate -s "${mib}M" "$img"
  # What the filler leaves free for the image: its room (and a cluster).
  leave=0
  case $place in
  end) leave=$(stat -c %s "$dir/volume.img") ;;
  end1) leave=$(($(stat -c %s "$dir/volume.img") + csz)) ;;
  esac
  case $fs in
  exfat)
    mkfs.exfat -L outer -c "$cluster" "$img" > /dev/null
    exfat_mount "$img"
    cp -r "$truth/." "$mnt/"
    free=$(df -B1 --output=avail "$mnt" | tail -1)
    if [ "$place" = middle ]; then head -c $((mib << 18)) /dev/zero > "$mnt/filler"
    elif [ "$leave" -gt 0 ]; then head -c $((free - leave)) /dev/zero > "$mnt/filler"; fi
    cp "$dir/volume.img" "$mnt/volume.img"
    rm -f "$mnt/filler"
    exfat_unmount
    ;;
  fat32)
    mkfs.fat -F 32 -s $((csz / 512)) -n OUTER "$img" > /dev/null
    (cd "$truth" && mcopy -s -i "$img" ./* ::)
    free=$(mdir -i "$img" :: | sed -n 's/ //g; s/^\([0-9]*\)bytesfree$/\1/p')
    if [ "$place" = middle ]; then head -c $((mib << 18)) /dev/zero > "$dir/filler"
    elif [ "$leave" -gt 0 ]; then head -c $((free - leave)) /dev/zero > "$dir/filler"; fi
    [ ! -f "$dir/filler" ] || mcopy -i "$img" "$dir/filler" ::FILLER
    mcopy -i "$img" "$dir/volume.img" ::VOLUME.IMG
    [ ! -f "$dir/filler" ] || mdel -i "$img" ::FILLER
    rm -f "$dir/filler"
    ;;
  esac
  cp "$dir/volume.img" "$truth/$([ "$fs" = fat32 ] && echo VOLUME.IMG || echo volume.img)"
}

# tail_clusters IMG CLUSTER: clusters of the volume's heap (data area) after
# volume.img's last sector, as the Sleuth Kit reads them.
tail_clusters() {
  local inode last end
  inode=$(fls "$1" | awk -F'[ :\t]+' 'tolower($0) ~ /volume\.img/ { print $2; exit }')
  last=$(istat "$1" "$inode" | awk 'found { for (i = 1; i <= NF; i++) if ($i + 0 > m) m = $i + 0 } /^Sectors:/ { found = 1 } END { print m }')
  end=$(fsstat "$1" | sed -n 's/^\*\* Cluster \(Area\|Heap\): [0-9]* - \([0-9]*\)$/\2/p')
  echo $(((end - last) * 512 / $(bytes "$2")))
}

# zero_bitmap IMG: the exFAT allocation bitmap's sectors zeroed.
zero_bitmap() {
  local inode
  inode=$(fls "$1" | awk -F'[ :\t]+' '/\$ALLOC_BITMAP/ { print $2; exit }')
  istat "$1" "$inode" | awk 'found { for (i = 1; i <= NF; i++) print $i } /^Sectors:/ { found = 1 }' |
    while read -r s; do dd if=/dev/zero of="$1" bs=512 seek="$s" count=1 conv=notrunc status=none; done
}

# judge DIR SAVED EXIT: the result column of one reading.
judge() {
  python3 - "$1" "$2" "$3" <<'PY'
import hashlib, os, sys
case, saved, status = sys.argv[1], sys.argv[2], int(sys.argv[3])
def digest(p):
    return hashlib.sha256(open(p, 'rb').read()).hexdigest()
def tree(root):
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            out[os.path.relpath(p, root)] = digest(p)
    return out
truth = tree(os.path.join(case, 'truth'))
image = tree(os.path.join(case, 'image'))
names = {os.path.basename(p).lower() for p in image}
contents = set(image.values())
got = tree(os.path.join(saved, '#Root')) if os.path.isdir(os.path.join(saved, '#Root')) else {}
right = sum(1 for p, h in truth.items() if got.get(p) == h)
wrong = sum(1 for p, h in truth.items() if p in got and got[p] != h)
inner = other = 0
for p, h in got.items():
    if p in truth or os.path.basename(p).lower() == 'filler':
        continue
    if os.path.basename(p).lower() in names or h in contents:
        inner += 1
        other += h not in contents
# Nothing saved, or none of the files at the root right, under exit 0.
saved_any = any(files for _, _, files in os.walk(saved))
at_root = [p for p in truth if '/' not in p]
empty = status == 0 and not saved_any
rootmiss = status == 0 and saved_any and at_root and not any(got.get(p) == truth[p] for p in at_root)
bad = (inner and status == 0) or other or wrong or empty or rootmiss
text = '%d %d/%d' % (status, right, len(truth))
if wrong: text += ' wrong %d' % wrong
if inner: text += ' image %d' % inner + (' other bytes %d' % other if other else '')
if empty: text += ' EMPTY@0'
if rootmiss: text += ' ROOTMISS@0'
print(text + (' BAD' if bad else ' ok'))
PY
}

# run_case N SPEC: the rows of case N (its images in work/cN, its exFAT
# volumes mounted at work/cN/mnt), each reading's results taken from the
# cache where kept, else made and kept.
run_case() {
  local n=$1 spec=$2 outer image place ofs omib ocl ofold ifs imib icl ifold dir id missing tail fsopt
  local readings reading src opts i b rc kept line
  read -r outer image place <<< "$spec"
  IFS=: read -r ofs omib ocl ofold <<< "$outer"
  IFS=: read -r ifs imib icl ifold <<< "$image"
  dir=$work/c$n
  id=$(printf '%s\n' "$spec" | sha1sum | cut -c1-16)
  readings="whole noboot"
  [ "$ofs" != exfat ] || readings="$readings nobitmap"
  kept=1
  for reading in $readings; do
    for b in "${keys[@]}"; do [ -s "$work/cache/$b/$id.$reading" ] || kept=; done
  done
  if [ -z "$kept" ] || [ ! -s "$work/info/$id" ]; then
    rm -rf "$dir"
    mkdir -p "$dir" "$work/info"
    mnt=$dir/mnt loop=
    mkdir -p "$mnt"
    trap 'mountpoint -q "$mnt" && umount "$mnt"; [ -z "$loop" ] || losetup -d "$loop" 2> /dev/null || true' EXIT
    # (errexit does not reach into the functions here: what was made is
    # checked against the Sleuth Kit's listing.)
    { make_image "$dir" "$ifs" "$imib" "$icl" "$ifold" && make_outer "$dir" "$ofs" "$omib" "$ocl" "$ofold" "$place"; } \
      > "$dir/make" 2>&1 || true
    missing=$( (cd "$dir/truth" 2> /dev/null && find . -type f | sed 's|^\./||' | sort) |
      comm -23 - <(fls -r -p "$dir/outer.img" 2> /dev/null | sed -n 's/^r\/r [0-9]*:\t//p' | sort) | head -1)
    if [ ! -s "$dir/outer.img" ] || [ ! -d "$dir/truth" ] || [ -n "$missing" ]; then
      printf '%s\tnot made: %s\n' "$spec" "${missing:+$missing not in the volume; }$(grep -v '^$' "$dir/make" | tail -1)"
      return 1
    fi
    tail_clusters "$dir/outer.img" "$ocl" > "$work/info/$id"
  fi
  tail=$(cat "$work/info/$id")
  fsopt=$([ "$ofs" = exfat ] && echo exfat || echo fat)
  for reading in $readings; do
    src=$dir/$reading.img
    line=$(printf '%s\t%s\t%s' "$spec" "$(case $reading in whole) echo whole ;; noboot) echo "no boot" ;; *) echo "no bitmap" ;; esac)" "$tail")
    for i in "${!probes[@]}"; do
      kept=$work/cache/${keys[$i]}/$id.$reading
      if [ ! -s "$kept" ]; then
        if [ ! -f "$src" ]; then
          cp --sparse=always "$dir/outer.img" "$src"
          if [ "$reading" != whole ]; then
            [ "$reading" = nobitmap ] && zero_bitmap "$src"
            if [ "$ofs" = exfat ]; then dd if=/dev/zero of="$src" bs=512 count=24 conv=notrunc status=none
            else for s in 0 6; do dd if=/dev/zero of="$src" bs=512 seek=$s count=1 conv=notrunc status=none; done; fi
          fi
        fi
        opts=(--deep)
        [ "$reading" = whole ] || opts=()
        rm -rf "$dir/saved"
        mkdir -p "$dir/saved"
        rc=0
        timeout 1800 "${probes[$i]}" save "$src" "$dir/saved" --fs "$fsopt" "${opts[@]}" > "$dir/out" 2> "$dir/err" || rc=$?
        judge "$dir" "$dir/saved" "$rc" > "$kept.new"
        mv "$kept.new" "$kept"
      fi
      line+=$'\t'$(cat "$kept")
    done
    printf '%s\n' "$line"
    rm -f "$src"
  done
  [ -n "${BK_NESTED_KEEP:-}" ] || rm -rf "$dir"
}

status=0
jobs=${BK_NESTED_JOBS:-1}
start=$SECONDS
printf 'case\treading\ttail'
for b in "${probes[@]}"; do printf '\t%s' "$b"; done
[ ${#probes[@]} -lt 2 ] || printf '\tmark'
printf '\n'
mkdir -p "$work/rows"
n=0
for spec in "$@"; do
  n=$((n + 1))
  [ "$(jobs -rp | wc -l)" -lt "$jobs" ] || wait -n || true
  (run_case "$n" "$spec" > "$work/rows/$n.new" || echo "$spec" > "$work/rows/$n.failed"; mv "$work/rows/$n.new" "$work/rows/$n") &
done
wait
# The rows in the cases' order, marked; the counts per BKPROBE.
for i in $(seq 1 "$n"); do
  [ ! -e "$work/rows/$i.failed" ] || status=1
  cat "$work/rows/$i"
  rm -f "$work/rows/$i" "$work/rows/$i.failed"
done | tee "$work/table.rows" | awk -F'\t' -v OFS='\t' -v builds=${#probes[@]} '
  # "EXIT right/files ...": right.
  function right(cell) { split(cell, w, /[ \/]/); return w[2] + 0 }
  NF < 4 { print; next }
  {
    mark = ""
    for (b = 2; b <= builds; b++) if (right($4) < right($(3 + b))) mark = "WORSE"
    if (builds > 1) $(NF + 1) = mark
    print
    for (b = 1; b <= builds; b++) {
      c = $(3 + b)
      split(c, w, /[ \/]/)
      if (w[1] == "0" && w[2] == w[3] && c ~ /^[0-9]+ [0-9]+\/[0-9]+ ok$/) whole[b]++
      if (c ~ / BAD$/) bad[b]++
    }
    if (mark != "" || $4 ~ / BAD$/) failed = 1
    rows++
  }
  END {
    for (b = 1; b <= builds; b++) printf "build %d: every file right at exit 0 in %d of %d readings, BAD %d\n", b, whole[b], rows, bad[b] > "/dev/stderr"
    exit failed
  }' || status=1
if [ -n "${BK_NESTED_OUTCOMES:-}" ]; then
  # The first BKPROBE's readings as records.py reads them: the volume's
  # files right of all; part 0 (not told apart); wrong those of the
  # volume's with other bytes and the image's saved with bytes of no file;
  # elsewhere the image's files saved as the volume's.
  awk -F'\t' -v OFS='\t' 'NF >= 4 {
      c = $4; split(c, w, /[ \/]/)
      wrong = (match(c, / wrong [0-9]+/) ? substr(c, RSTART + 7, RLENGTH - 7) : 0) + 0
      image = (match(c, / image [0-9]+/) ? substr(c, RSTART + 7, RLENGTH - 7) : 0) + 0
      other = (match(c, / other bytes [0-9]+/) ? substr(c, RSTART + 13, RLENGTH - 13) : 0) + 0
      print $1, $2, w[1], w[2], w[3], 0, wrong + other, image
    }' "$work/table.rows" > "$BK_NESTED_OUTCOMES.new" && mv "$BK_NESTED_OUTCOMES.new" "$BK_NESTED_OUTCOMES" || status=1
fi
rm -f "$work/table.rows"
echo "$n cases in $((SECONDS - start)) s, $jobs at once" >&2
exit "$status"
