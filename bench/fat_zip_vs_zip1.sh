#!/usr/bin/env bash
# fat_zip_vs_zip1.sh BUILD_DIR [WORKDIR]: `bkprobe save --zip single` of a
# 3 GiB FAT32 volume beside `zip -1 -r` of the same files, from the page
# cache, into the same file system (WORKDIR, default /dev/shm/bench-zip).
#
# When WORKDIR/fat32-zip.img does not exist it is made: mkfs.fat -F 32 with
# 4 KiB clusters, 49 folders of 80 files (3,920 files, about 1.94 GB):
# about 1.2 GB of random bytes (as pictures, movies and archives are:
# nothing to gain by deflating them) and the rest text that compresses,
# 16 to 815 KiB a file, 40 of them 6 to 8 MiB. The files are the
# folder save of the image (bkprobe save, kept as WORKDIR/files): zip reads
# those. Remove WORKDIR when done.
#
# Prints, for three interleaved runs of each, the wall times (/usr/bin/time)
# and the ratio of the median save to the median zip; the sizes of the two
# archives; what `unzip -t` and `7z t` say of ours; whether its entries
# hold the bytes of the folder save; the load of the machine before and
# after.
set -euo pipefail
build=$1
work=${2:-/dev/shm/bench-zip}
bkprobe=$build/tools/bkprobe/bkprobe
img=$work/fat32-zip.img
files=$work/files
mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

if [ ! -e "$img.done" ]; then
  tmp=$(mktemp -d "$work/gen.XXXXXX")
  # An image left half made is made again next time.
  trap 'rm -rf "$tmp"; [ -e "$img.done" ] || rm -f "$img"' EXIT
  truncate -s 3G "$img"
  mkfs.fat -F 32 -s 8 -n BENCHZIP "$img" > /dev/null
  # 16 MiB of text that deflates about as prose does; files are slices of it.
  python3 - "$tmp/text" <<'PY'
import random, sys
rng = random.Random(2024)
words = [''.join(rng.choice('etaoinshrdlucmfwypvbgkjqxz') for _ in range(rng.randint(2, 9))) for _ in range(3000)]
out, size = [], 0
while size < 16 << 20:
    line = ' '.join(rng.choice(words) for _ in range(rng.randint(6, 14))) + '\n'
    out.append(line)
    size += len(line)
open(sys.argv[1], 'w').write(''.join(out))
PY
  for d in $(seq -w 1 49); do
    mkdir -p "$tmp/dir$d"
    for f in $(seq -w 1 80); do
      n=$((10#$d * 80 + 10#$f))
      kb=$(( (n * 7919) % 800 + 16 ))
      [ $((n % 97)) -eq 0 ] && kb=$(( 6144 + (n * 31) % 2048 ))
      if [ $((n % 8)) -lt 5 ]; then
        head -c "${kb}K" /dev/urandom > "$tmp/dir$d/f$f.jpg"
      else
        dd if="$tmp/text" of="$tmp/dir$d/f$f.txt" iflag=skip_bytes,count_bytes status=none \
          skip=$(( (n * 104729) % (6 << 20) )) count=$(( kb * 1024 ))
      fi
    done
    mcopy -s -i "$img" "$tmp/dir$d" ::/
    rm -rf "$tmp/dir$d"
  done
  touch "$img.done"
fi
if [ ! -d "$files" ]; then
  mkdir -p "$work/plain"
  "$bkprobe" save "$img" "$work/plain" > /dev/null
  mv "$work/plain/#Root" "$files"
  rmdir "$work/plain"
fi
echo "image: $img, $(find "$files" -type f | wc -l) files, $(du -sb "$files" | cut -f1) bytes"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$img" > /dev/null
find "$files" -type f -exec cat {} + > /dev/null

ours=$work/ours
theirs=$work/zip1.zip
save_times=() zip_times=()
for run in 1 2 3; do
  rm -rf "$ours" "$theirs"
  mkdir -p "$ours"
  t=$( { /usr/bin/time -f '%e' "$bkprobe" save "$img" "$ours" --zip single > /dev/null; } 2>&1 | tail -1)
  save_times+=("$t")
  ours_size=$(stat -c %s "$ours/Recovered Data.zip")
  [ "$run" -lt 3 ] && rm -rf "$ours"
  t=$( { /usr/bin/time -f '%e' sh -c 'cd "$1" && exec zip -q -1 -r "$2" .' sh "$files" "$theirs"; } 2>&1 | tail -1)
  zip_times+=("$t")
  theirs_size=$(stat -c %s "$theirs")
  [ "$run" -lt 3 ] && rm -f "$theirs"
  echo "run $run: save --zip single ${save_times[-1]} s, zip -1 -r ${zip_times[-1]} s"
done
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
ms=$(median "${save_times[@]}") mz=$(median "${zip_times[@]}")
echo "median: save --zip single $ms s, zip -1 -r $mz s: $(awk "BEGIN{printf \"%.3f\", $ms/$mz}") x zip -1"
echo "archive: ours $ours_size bytes, zip -1 $theirs_size bytes: $(awk "BEGIN{printf \"%.4f\", $ours_size/$theirs_size}") x"
archive="$ours/Recovered Data.zip"
unzip -tq "$archive" > /dev/null && echo "unzip -t: clean" || echo "unzip -t: FAILED"
out=$(7z t "$archive" 2>&1 || true)
if grep -q '^Everything is Ok' <<< "$out" && ! grep -qiE 'warning|error' <<< "$out"; then echo "7z t: clean"; else
  echo "7z t: $(grep -iE 'warning|error' <<< "$out" | head -3 | tr '\n' ' ')"
fi
# The entries' bytes against the folder save, without extracting.
python3 - "$archive" "$files" <<'PY'
import hashlib, os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = [i.filename for i in z.infolist() if not i.is_dir()]
bad = 0
for name in names:
    with z.open(name) as a, open(os.path.join(sys.argv[2], name), 'rb') as b:
        if hashlib.sha256(a.read()).digest() != hashlib.sha256(b.read()).digest():
            bad += 1
on_disk = sum(len(f) for _, _, f in os.walk(sys.argv[2]))
print("entries equal to the folder save: %d of %d (%d files there)%s" % (len(names) - bad, len(names), on_disk,
      "" if bad == 0 and len(names) == on_disk else "  DIFFER"))
stored = sum(1 for i in z.infolist() if not i.is_dir() and i.compress_type == zipfile.ZIP_STORED)
print("stored entries: %d, deflated: %d" % (stored, len(names) - stored))
PY
rm -rf "$ours" "$theirs"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
