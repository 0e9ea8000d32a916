# FAT volumes for the saving tests (sourced by make-images.sh), made by
# mkfs.fat and mtools without mounting, files copied with their times
# (mcopy -m): nested folders, long and non-ASCII names, empty files, a
# fragmented file, and files and a folder removed with mdel and mdeltree.
# save-hostile.img is patched afterwards by make-hostile-fat.py: names a
# Linux folder must never take as they are.
export MTOOLS_SKIP_CHECK=1

# save_tree IMAGE TAG: the same tree on every volume; the originals stay
# in IMAGE.d (deleted files under IMAGE.d/.deleted).
save_tree() {
  local img=$1 tag=$2 d=$1.d
  rm -rf "$d"
  mkdir -p "$d/Documents/Reports 2024/Quarter One" "$d/Photos/Été" "$d/.deleted"
  pattern_file "$d/Documents/Reports 2024/annual summary of the year.bin" 150000 "$tag-annual"
  pattern_file "$d/Documents/Reports 2024/Quarter One/january.bin" 5000 "$tag-jan"
  printf 'plain text\n' > "$d/Documents/readme.txt"
  : > "$d/Documents/empty.txt"
  pattern_file "$d/Photos/Été/plage à Nice.jpg" 33000 "$tag-plage"
  pattern_file "$d/Photos/日本の写真.png" 12345 "$tag-jp"
  pattern_file "$d/exactly one cluster.bin" 2048 "$tag-cluster"
  : > "$d/Photos/Été/empty too.dat"
  # Times: a plain date, one across a daylight-saving change, one in 1999.
  touch -d '2021-03-14 01:59:58' "$d/Documents/readme.txt"
  touch -d '2019-11-29 12:00:00' "$d/Photos/Été/plage à Nice.jpg"
  touch -d '1999-12-31 23:59:58' "$d/exactly one cluster.bin"
  local f
  (cd "$d" && find . -mindepth 1 -path ./.deleted -prune -o -type d -print | sort) | while read -r f; do
    mmd -i "$img" "::${f#./}"
  done
  (cd "$d" && find . -path ./.deleted -prune -o -type f -print | sort) | while read -r f; do
    mcopy -m -i "$img" "$d/${f#./}" "::${f#./}"
  done
  # A fragmented file: written around a gap that is freed afterwards.
  pattern_file "$d/.deleted/spacer.bin" 6000 "$tag-spacer"
  mcopy -i "$img" "$d/.deleted/spacer.bin" "::spacer.bin"
  pattern_file "$d/Documents/grown.bin" 3000 "$tag-grown-a"
  mcopy -m -i "$img" "$d/Documents/grown.bin" "::Documents/grown.bin"
  mdel -i "$img" "::spacer.bin"
  pattern_file "$d/Documents/grown.bin" 30000 "$tag-grown"
  mcopy -o -m -i "$img" "$d/Documents/grown.bin" "::Documents/grown.bin"
  # Deleted: a root file, a file in a folder, a folder with its files.
  pattern_file "$d/.deleted/removed root file.bin" 9000 "$tag-gone"
  pattern_file "$d/.deleted/removed report.bin" 20000 "$tag-gone2"
  pattern_file "$d/.deleted/inside.bin" 4000 "$tag-inside"
  mcopy -i "$img" "$d/.deleted/removed root file.bin" "::removed root file.bin"
  mcopy -i "$img" "$d/.deleted/removed report.bin" "::Documents/removed report.bin"
  mmd -i "$img" "::Old Folder"
  mcopy -i "$img" "$d/.deleted/inside.bin" "::Old Folder/inside.bin"
  mdel -i "$img" "::removed root file.bin" "::Documents/removed report.bin"
  mdeltree -i "$img" "::Old Folder"
}

rm -f save-fat12.img
truncate -s 4M save-fat12.img
mkfs.fat -F 12 -n SAVE12 -i 12345678 save-fat12.img >/dev/null
save_tree save-fat12.img s12
mk_fat save-fat16.img 32 16 SAVE16
save_tree save-fat16.img s16
mk_fat save-fat32.img 64 32 SAVE32
save_tree save-fat32.img s32

# Names from a damaged or hostile medium.
mk_fat save-hostile.img 16 16 HOSTILE
_h=$(mktemp -d)
printf 'one\n' > "$_h/one"
# Placeholders the patch replaces: ";" by ".", "+" by "/", "=" by U+0001
# and "q" by U+4E2D (a name of 255 such units, and one of 600 UTF-8 bytes);
# the characters Windows name rules refuse ("{" ":", "[" "<", "]" ">",
# "}" '"', "!" "\\", "^" "|", "#" "?", "$" "*", "`" a trailing space) and
# "%" an "e": a file "same name" beside a folder "same name". Each name
# must need a long-name entry (a space, a second dot, a character a short
# name cannot hold), or there is nothing to patch.
mmd -i save-hostile.img "::;;" "::;" "::a+b" "::same name" "::dir{colon"
for _n in ";;/inside dotdot.txt" ";/inside dot.txt" "a+b/deep.txt" "slash+name.txt" "++;+etc+passwd" \
          "ctl=name.txt" "$(printf 'q%.0s' $(seq 255))" "$(printf 'q%.0s' $(seq 200)).txt" \
          "colon{name.txt" "less[more].txt" "double}d name.txt" "back!slash.txt" "pipe^line.txt" "what# is.txt" \
          "star\$ name.txt" "trailing dot;" "trailing space\`" "dots;;;" "x;" "x" "nul.txt" "Com1.log" "aux.tar.gz" \
          "same nam%" "same name/inside.txt" "dir{colon/in.txt"; do
  mcopy -i save-hostile.img "$_h/one" "::$_n"
done
rm -rf "$_h"
python3 "$here/make-hostile-fat.py" save-hostile.img
