#!/usr/bin/env bash
# deep_vs_cat.sh BUILD_DIR KIND [IMAGE]: the deep scan of a 3 GiB volume
# beside `cat` of the same image, both from the page cache.
#
# KIND (the image, made when IMAGE does not exist; default
# ${BK_BENCH_DIR:-/tmp}/bench-KIND-3g.img):
#   fat32         mkfs.fat -F 32 with 4 KiB clusters over zeros, 48 folders
#                 of 12 random files (0.5 to 7 MiB, about 2 GiB in all,
#                 mcopy), every third file removed with mdel
#   fat32-random  the same over an image first filled with pseudo-random
#                 bytes, with 8 folders: most of the free space is noise
#   exfat         mkfs.exfat with 4 KiB clusters over pseudo-random bytes:
#                 every cluster of the heap is free and offered to carving;
#                 120 JPEG pictures (noise, 1 to 3 MB) lie in it every 16 MiB
#                 from 1 GiB on, each at the start of a cluster
#   ntfs          mkntfs -Q over pseudo-random bytes, then 240 random files
#                 (0.5 to 7 MiB, about 900 MB) copied in with ntfscp and the
#                 same 120 pictures written from 1 GiB on (over files or free space)
# The pseudo-random bytes come from AES-CTR with a fixed key, so an image
# is the same on every machine. Images are not kept by the test suite;
# remove them when done.
#
# Prints the machine's load, then BK_PAIRS (default 5) interleaved pairs of
# `cat IMAGE > /dev/null` and one deep scan by the benchmark program
# (bench_fat, bench_exfat_deep or bench_ntfs_deep --image: time, bytes
# read, phase times), each pair's ratio, the median ratio and the load
# again. BK_SCAN_THREADS (the scanners' worker count, 0 for none) is passed
# through when set.
set -euo pipefail
build=$1
kind=$2
img=${3:-${BK_BENCH_DIR:-/tmp}/bench-$kind-3g.img}

noise() {  # noise FILE BYTES: pseudo-random bytes, the same on every run
  # openssl ends on the broken pipe once head has what it needs.
  { openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 0 -in /dev/zero 2>/dev/null || true; } |
    head -c "$2" > "$1"
}

# fat_folders IMG COUNT: COUNT folders of 12 random files, every third removed.
fat_folders() {
  local img=$1 count=$2 tmp d f kb
  tmp=$(mktemp -d)
  export MTOOLS_SKIP_CHECK=1
  for d in $(seq -w 1 "$count"); do
    mmd -i "$img" "::/dir$d"
    for f in $(seq -w 1 12); do
      # 0.5 to 7 MiB of random bytes per file.
      kb=$(( (10#$d * 37 + 10#$f * 101) % 6656 + 512 ))
      head -c "${kb}K" /dev/urandom > "$tmp/f$f.bin"
    done
    mcopy -i "$img" "$tmp"/f*.bin "::/dir$d/"
    for f in $(seq -w 1 3 12); do mdel -i "$img" "::/dir$d/f$f.bin"; done
  done
  rm -rf "$tmp"
}

# plant IMG FIRST_BYTE: 120 JPEG pictures (eight made by ImageMagick, in
# turn) written every 16 MiB from FIRST_BYTE, as deleted files would lie.
plant() {
  local img=$1 first=$2 tmp i
  tmp=$(mktemp -d)
  for i in 1 2 3 4 5 6 7 8; do
    convert -size $((800 + i * 100))x$((600 + i * 75)) xc:gray -seed "$i" +noise Random -quality 90 "$tmp/p$i.jpg"
  done
  for i in $(seq 0 119); do
    dd if="$tmp/p$((i % 8 + 1)).jpg" of="$img" bs=1M seek=$((first / 1048576 + i * 16)) conv=notrunc status=none
  done
  rm -rf "$tmp"
}

make_image() {
  case $kind in
  fat32)
    truncate -s 3G "$img"
    mkfs.fat -F 32 -s 8 -n BENCHFAT "$img" >/dev/null
    fat_folders "$img" 48
    ;;
  fat32-random)
    noise "$img" $((3 << 30))
    mkfs.fat -F 32 -s 8 -n BENCHRND "$img" >/dev/null
    fat_folders "$img" 8
    ;;
  exfat)
    noise "$img" $((3 << 30))
    mkfs.exfat -c 4K -L BENCHEX "$img" >/dev/null
    # The heap starts at a sector of its own: the pictures go to cluster
    # starts from 1 GiB on.
    local heap
    heap=$(python3 -c 'import struct,sys; b=open(sys.argv[1],"rb").read(512); print(struct.unpack_from("<I",b,88)[0]*512)' "$img")
    [ $((heap % 1048576)) -eq 0 ] || { echo "the heap of $img does not start on a MiB" >&2; exit 1; }
    plant "$img" $((1 << 30))
    ;;
  ntfs)
    noise "$img" $((3 << 30))
    mkntfs -F -Q -q -L BENCHNT "$img" 2>/dev/null
    local tmp f kb
    tmp=$(mktemp -d)
    for f in $(seq -w 1 240); do
      kb=$(( (10#$f * 997) % 6656 + 512 ))
      head -c "${kb}K" /dev/urandom > "$tmp/f.bin"
      ntfscp -f -q "$img" "$tmp/f.bin" "file$f.bin"
    done
    rm -rf "$tmp"
    plant "$img" $((1 << 30))
    ;;
  *)
    echo "unknown kind $kind (fat32, fat32-random, exfat, ntfs)" >&2
    exit 2
    ;;
  esac
}

case $kind in
fat32 | fat32-random) bench=("$build/bench/bench_fat" "$img" 1) ;;
exfat) bench=("$build/bench/bench_exfat_deep" "$img" 1) ;;
ntfs) bench=("$build/bench/bench_ntfs_deep" --image "$img" 1) ;;
*) echo "unknown kind $kind (fat32, fat32-random, exfat, ntfs)" >&2; exit 2 ;;
esac

if [ ! -e "$img" ]; then
  echo "making $img ..."
  make_image
fi

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
size=$(stat -c %s "$img")
cat "$img" > /dev/null
ratios=()
for pair in $(seq 1 "${BK_PAIRS:-5}"); do
  t_cat=$( { TIMEFORMAT=%3R; time cat "$img" > /dev/null; } 2>&1 )
  out=$("${bench[@]}")
  # The benchmark prints "deep scan run 1: SECONDS s ..." for its run.
  t_scan=$(echo "$out" | awk '/^deep scan run/ {print $5; exit}')
  ratio=$(awk "BEGIN{printf \"%.2f\", $t_scan/$t_cat}")
  ratios+=("$ratio")
  echo "pair $pair: cat $t_cat s, deep scan $t_scan s = $ratio x cat (load $(cut -d' ' -f1 /proc/loadavg))"
  echo "$out" | grep -A1 '^deep scan run' | sed 's/^/    /'
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END{print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}')
echo "image: $img, $size bytes; median of ${#ratios[@]} pairs: deep scan = $median x cat"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
