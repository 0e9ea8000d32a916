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
#   case  reading  tail  BKPROBE1  BKPROBE2 ...
# where tail is the number of clusters of the volume after the image's last
# one, and each result is "EXIT right/files[ wrong N][ image N[ other bytes
# M]] ok|BAD": the volume's files saved with their bytes at their paths, its
# files saved with other bytes, and the image's files saved as the volume's.
# BAD: an image's file saved under exit status 0, an image's file saved with
# other bytes, or a volume's file with other bytes. A case whose volume
# could not be made as asked (the Sleuth Kit does not list every file of
# it) has one row, "not made" and why. The exit status is 1 when the last
# BKPROBE has a BAD row (or a case could not be made), else 0.
# BK_NESTED_WORK names a folder for the images (default: a temporary one,
# removed at the end); each case's images are removed once read unless
# BK_NESTED_KEEP is set.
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
mnt=$work/mnt
loop=
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -z "$loop" ] || losetup -d "$loop" 2> /dev/null || true
  [ -n "${BK_NESTED_WORK:-}" ] || rm -rf "$work"
}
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
bad = (inner and status == 0) or other or wrong
text = '%d %d/%d' % (status, right, len(truth))
if wrong: text += ' wrong %d' % wrong
if inner: text += ' image %d' % inner + (' other bytes %d' % other if other else '')
print(text + (' BAD' if bad else ' ok'))
PY
}

status=0
printf 'case\treading\ttail'
for b in "${probes[@]}"; do printf '\t%s' "$b"; done
printf '\n'
n=0
for spec in "$@"; do
  n=$((n + 1))
  read -r outer image place <<< "$spec"
  IFS=: read -r ofs omib ocl ofold <<< "$outer"
  IFS=: read -r ifs imib icl ifold <<< "$image"
  dir=$work/c$n
  rm -rf "$dir"
  mkdir -p "$dir"
  # (errexit does not reach into the functions here: what was made is
  # checked against the Sleuth Kit's listing.)
  { make_image "$dir" "$ifs" "$imib" "$icl" "$ifold" && make_outer "$dir" "$ofs" "$omib" "$ocl" "$ofold" "$place"; } \
    > "$dir/make" 2>&1 || true
  missing=$( (cd "$dir/truth" 2> /dev/null && find . -type f | sed 's|^\./||' | sort) |
    comm -23 - <(fls -r -p "$dir/outer.img" 2> /dev/null | sed -n 's/^r\/r [0-9]*:\t//p' | sort) | head -1)
  if [ ! -s "$dir/outer.img" ] || [ ! -d "$dir/truth" ] || [ -n "$missing" ]; then
    printf '%s\tnot made: %s\n' "$spec" "${missing:+$missing not in the volume; }$(grep -v '^$' "$dir/make" | tail -1)"
    status=1
    continue
  fi
  tail=$(tail_clusters "$dir/outer.img" "$ocl")
  fsopt=$([ "$ofs" = exfat ] && echo exfat || echo fat)
  readings="whole noboot"
  [ "$ofs" != exfat ] || readings="$readings nobitmap"
  for reading in $readings; do
    src=$dir/$reading.img
    cp --sparse=always "$dir/outer.img" "$src"
    opts=(--deep)
    if [ "$reading" != whole ]; then
      opts=()
      [ "$reading" = nobitmap ] && zero_bitmap "$src"
      if [ "$ofs" = exfat ]; then dd if=/dev/zero of="$src" bs=512 count=24 conv=notrunc status=none
      else for s in 0 6; do dd if=/dev/zero of="$src" bs=512 seek=$s count=1 conv=notrunc status=none; done; fi
    fi
    printf '%s\t%s\t%s' "$spec" "$(case $reading in whole) echo whole ;; noboot) echo "no boot" ;; *) echo "no bitmap" ;; esac)" "$tail"
    last=
    for b in "${probes[@]}"; do
      rm -rf "$dir/saved"
      mkdir -p "$dir/saved"
      rc=0
      timeout 1800 "$b" save "$src" "$dir/saved" --fs "$fsopt" "${opts[@]}" > "$dir/out" 2> "$dir/err" || rc=$?
      last=$(judge "$dir" "$dir/saved" "$rc")
      printf '\t%s' "$last"
    done
    printf '\n'
    [[ $last != *BAD ]] || status=1
    rm -f "$src"
  done
  [ -n "${BK_NESTED_KEEP:-}" ] || rm -rf "$dir"
done
exit "$status"
