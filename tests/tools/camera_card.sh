#!/usr/bin/env bash
# bkprobe save --deep of a camera card (tests/media/make-camera-card.py),
# FAT16, exFAT and NTFS:
#   - movies whose media atom lies before their header, on a removable
#     card: each rebuilt file equals header + media (+ the "skip" atom
#     after it), ffprobe gives the original's duration and ffmpeg decodes
#     the same frames as from ffmpeg's own file; media lying five blocks
#     further back than the header says: the header as it lies;
#   - camera raws: the saved pictures equal the originals, their T1-/T2-
#     previews equal what exiftool extracts (the ERF's first byte repaired);
#   - (FAT) --zip single holds the same files;
#   - (FAT) the card as a plain image (not removable): every movie as it lies.
source "$(dirname "$0")/lib/common.sh"
export LC_ALL=C.UTF-8

# "sha256<TAB>path" of every file below a folder.
sums() { (cd "$1" && find . -type f -printf '%P\0' | sort -z | xargs -0 -r sha256sum | sed 's/  /\t/'); }
# The saved file (path below #Root) whose bytes equal a file; empty when none.
saved_as() { awk -F'\t' -v h="$(sha256sum < "$2" | cut -d' ' -f1)" '$1 == h { print $2; exit }' "$1"; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
frames() { ffmpeg -nostdin -v error -i "$1" -map 0 -f framemd5 - | grep -v '^#'; }

card=$work/card
python3 "$BK_TEST_SOURCE_DIR/media/make-camera-card.py" "$card" || { fail "card generator failed"; finish; }
orig_frames=$(frames "$card/movie.orig")
[ -n "$orig_frames" ] || fail "no frames decoded from ffmpeg's movie"
exiftool -b -PreviewImage "$card/picture.cr2" > "$work/cr2-preview.jpg"
exiftool -b -ThumbnailImage "$card/picture.cr2" > "$work/cr2-thumb.jpg"
exiftool -b -PreviewImage "$card/picture.erf" > "$work/erf-preview.jpg" 2> /dev/null
head -c 4 "$work/erf-preview.jpg" | cmp -s - <(printf '\xff\xd8\xff\xdb') || fail "exiftool's ERF preview does not start as a JPEG"
# A rebuild (each saved movie below is compared with these bytes) plays as
# ffmpeg's movie: same duration, same decoded frames.
while IFS=$'\t' read -r name size header rebuilt; do
  [ "$rebuilt" = 1 ] || continue
  check_eq "$(duration "$card/$name.expected")" "$(duration "$card/movie.orig")" "$name: duration"
  [ "$(frames "$card/$name.expected")" = "$orig_frames" ] || fail "$name: decoded frames differ from ffmpeg's movie"
done < "$card/card.txt"

for fs in fat exfat ntfs; do
  map="disk0=$card/card-$fs.img:removable"
  mkdir -p "$work/plain-$fs"
  BK_DEVICE_MAP=$map "$BKPROBE" save 0 "$work/plain-$fs" --deep > "$work/plain-$fs.txt" ||
    fail "$fs: save from the card: $(cat "$work/plain-$fs.txt")"
  root=$work/plain-$fs/#Root
  sums "$root" > "$work/plain-$fs.sums"
  check_eq "$(find "$root" -type f -iname '*.mov' | wc -l)" 3 "$fs: movies saved"
  while IFS=$'\t' read -r name size header rebuilt; do
    f=$(saved_as "$work/plain-$fs.sums" "$card/$name.expected")
    [ -n "$f" ] || { fail "$fs: $name: no saved movie equals the expected $size bytes"; continue; }
    [[ "$f" == *.MOV ]] || fail "$fs: $name: saved as $f"
  done < "$card/card.txt"

  # Camera raws and their previews.
  for want in "picture.cr2 T1=cr2-preview.jpg T2=cr2-thumb.jpg" "picture.erf T1=erf-preview.jpg"; do
    read -r picture previews <<< "$want"
    f=$(saved_as "$work/plain-$fs.sums" "$card/$picture")
    [ -n "$f" ] || { fail "$fs: $picture: not saved with its bytes"; continue; }
    dir=$(dirname "$f") stem=$(basename "${f%.*}")
    for p in $previews; do
      [ -s "$work/${p#*=}" ] || fail "$fs: $picture: exiftool gave no ${p#*=}"
      cmp -s "$root/$dir/${p%%=*}-$stem.jpg" "$work/${p#*=}" || fail "$fs: $picture: ${p%%=*}-$stem.jpg differs from exiftool's"
    done
    check_eq "$(find "$root/$dir" -name "T*-$stem*" | wc -l)" "$(wc -w <<< "$previews")" \
      "$fs $picture: previews written"
  done
done

# One archive holds the same files.
map="disk0=$card/card-fat.img:removable"
mkdir -p "$work/zip"
BK_DEVICE_MAP=$map "$BKPROBE" save 0 "$work/zip" --deep --zip single > "$work/zip.txt" ||
  fail "save to one archive: $(cat "$work/zip.txt")"
unzip -tq "$work/zip/Recovered Data.zip" > /dev/null || fail "unzip -t of the archive"
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && unzip -q "$work/zip/Recovered Data.zip")
diff <(cut -f1 "$work/plain-fat.sums" | sort) <(sums "$work/unzipped" | cut -f1 | sort) > /dev/null ||
  fail "the archive's files differ from the plain save"

# The card as a plain image is no removable source: each movie as it lies.
mkdir -p "$work/fixed"
"$BKPROBE" save "$card/card-fat.img" "$work/fixed" --deep > "$work/fixed.txt" || fail "save from the image: $(cat "$work/fixed.txt")"
sums "$work/fixed/#Root" > "$work/fixed.sums"
while IFS=$'\t' read -r name size header rebuilt; do
  head -c "$header" "$card/$name.expected" > "$work/$name.header"
  [ -n "$(saved_as "$work/fixed.sums" "$work/$name.header")" ] || fail "$name: not saved as it lies from the image"
done < "$card/card.txt"
check_eq "$(find "$work/fixed/#Root" -type f -iname '*.mov' | wc -l)" 3 "movies saved from the image"
finish
