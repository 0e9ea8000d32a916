# UDF and HFS disc images for the optical scanner (sourced by
# make-images.sh), written without mounting anything:
#   opt-udf-gen.iso     genisoimage ISO 9660 / UDF bridge with a tree
#   opt-udf-noanchor.iso  the same with its anchor at sector 256 zeroed
#   opt-udf-loop.iso    the same with docs/inner pointing at the root's entry
#   opt-udf-rNNNN.img   mkudffs volumes (hard-disk layout, 2048-byte
#                       blocks) at revisions 1.02, 1.50, 2.00 and 2.01,
#                       filled by udfclient
#   opt-udf-cdrw.img    the same on a sparable partition (CD-RW layout)
#   opt-udf-bNNNN.img   the same tree in mkudffs volumes of 512-, 1024- and
#                       4096-byte blocks (how UDF is put on disks and sticks)
#   opt-hfs-vol.img     hformat/hmkdir/hcopy/hdel volume behind an Apple
#                       partition map (opt-hfs-vol.raw: the bare volume,
#                       for hls)
#   opt-hfs-lost.img    the same volume with its catalog header and the
#                       leaf holding the root's records zeroed
#   opt-hfsplus.iso     xorriso ISO 9660 / HFS+ hybrid
#   opt-hfsplus-part.img  its HFS+ volume, cut out by its partition map
#                       entry (-pad.img: followed by 600 KiB of zeros)
#   opt-hfs-vol-pad.raw the bare HFS volume followed by zeros that end
#                       inside a 2048-byte sector

# UDF volumes written by genisoimage (ISO 9660 / UDF 1.02 bridge) with a
# tree of folders and files; the same with the anchor at sector 256
# zeroed; a mkudffs volume at each revision and one with a sparable
# partition (CD-RW layout), each filled by udfclient.
rm -rf udf-src
mkdir -p "udf-src/docs/inner" "udf-src/Space Dir" udf-src/deep/a/b/c
pattern_file udf-src/small.txt 37 udf-small
pattern_file udf-src/docs/medium.bin 20000 udf-medium
pattern_file udf-src/docs/inner/large.bin 300001 udf-large
pattern_file "udf-src/Space Dir/note one.txt" 4096 udf-note
pattern_file udf-src/deep/a/b/c/leaf.dat 2049 udf-leaf
: > udf-src/empty.dat
genisoimage -quiet -udf -R -V UDFGEN -o opt-udf-gen.iso udf-src 2>/dev/null
cp opt-udf-gen.iso opt-udf-noanchor.iso
dd if=/dev/zero of=opt-udf-noanchor.iso bs=2048 seek=256 count=1 conv=notrunc status=none
python3 "$here/fixtures/make-opt-udf-fixtures.py" loop opt-udf-gen.iso opt-udf-loop.iso
rm -rf udf-src

# udf_fill IMAGE [BLOCKSIZE]: writes the same small tree into a mkudffs
# volume with udfclient (its own writer, no mount): files of 37 bytes,
# 1.3 MB, none and 5000 bytes (named in Latin-1: the 8-bit name form holds
# it as "größe.txt"), two levels of folders, and gone.txt deleted at the
# end. udfclient shows one volume folder at "/"; everything goes inside it.
udf_fill() {
  local img=$PWD/$1 bs=${2:-2048} vol log
  vol=$(printf 'ls\nquit\n' | udfclient -b "$bs" "$img" 2>/dev/null |
    awk '!done && /^Directory listing of \/$/ { getline; print $NF; done = 1 }')
  [ -n "$vol" ] || { echo "udfclient shows no volume in $1" >&2; return 1; }
  log=$(cd udf-fill && printf '%s\n' "cd /$vol" "mkdir sub" "put small.txt" "put big.bin" "put empty.dat" \
      "put $(printf 'gr\366\337e.txt')" "put gone.txt" "cd sub" "lcd sub" "put mid.bin" "mkdir deeper" \
      "cd deeper" "lcd deeper" "put leaf.txt" "cd /$vol" "rm gone.txt" "quit" |
    udfclient -W -b "$bs" "$img" 2>&1) || true
  if grep -aqiE "can't|full|error" <<< "$log"; then
    echo "udfclient could not fill $1:" >&2
    grep -aiE "can't|full|error" <<< "$log" >&2
    return 1
  fi
}
rm -rf udf-fill
mkdir -p udf-fill/sub/deeper
pattern_file udf-fill/small.txt 37 udfw-small
pattern_file udf-fill/big.bin 1300000 udfw-big
: > udf-fill/empty.dat
pattern_file "udf-fill/$(printf 'gr\366\337e.txt')" 5000 udfw-latin
pattern_file udf-fill/gone.txt 3000 udfw-gone
pattern_file udf-fill/sub/mid.bin 70000 udfw-mid
pattern_file udf-fill/sub/deeper/leaf.txt 2049 udfw-leaf
for rev in 0102 0150 0200 0201; do
  mk_blank "opt-udf-r$rev.img" 32
  mkudffs --media-type=hd --blocksize=2048 --udfrev=0x$rev --label="UDF$rev" --uuid=0123456789abcdef \
    "opt-udf-r$rev.img" >/dev/null
  udf_fill "opt-udf-r$rev.img"
done
mk_blank opt-udf-cdrw.img 32
mkudffs --media-type=cdrw --blocksize=2048 --label=UDFCDRW --uuid=0123456789abcdef opt-udf-cdrw.img >/dev/null
udf_fill opt-udf-cdrw.img
# (udfclient finds a volume of 4096-byte blocks full at 32 MiB.)
for bs in 512 1024 4096; do
  mk_blank "opt-udf-b$bs.img" $((bs == 4096 ? 64 : 32))
  mkudffs --media-type=hd --blocksize=$bs --label="UDFB$bs" --uuid=0123456789abcdef "opt-udf-b$bs.img" >/dev/null
  udf_fill "opt-udf-b$bs.img" $bs
done
rm -rf udf-fill

# HFS: a volume whose files begin inside 2048-byte sectors, a deleted
# file, nested folders; placed behind an Apple partition map.
(
export HOME="$PWD/hfs-home"
rm -rf "$HOME" hfs-src
mkdir -p "$HOME" hfs-src
pattern_file hfs-src/alpha.txt 1000 hfs-alpha
pattern_file hfs-src/beta.bin 70000 hfs-beta
pattern_file hfs-src/gamma.bin 3000 hfs-gamma
pattern_file hfs-src/delta.bin 12345 hfs-delta
mk_blank opt-hfs-vol.raw 4
hformat -l "HFS Test" opt-hfs-vol.raw >/dev/null
hmount opt-hfs-vol.raw >/dev/null
hmkdir :Docs
hmkdir :Docs:Inner
hcopy -r hfs-src/alpha.txt :alpha.txt
hcopy -r hfs-src/gamma.bin :gamma.bin
hcopy -r hfs-src/beta.bin :Docs:beta.bin
hcopy -r hfs-src/delta.bin :Docs:Inner:delta.bin
hdel :gamma.bin
hcopy -r hfs-src/gamma.bin :Docs:gamma2.bin
# Many small files spread the catalog over several leaf nodes.
for i in $(seq 1 40); do
  printf 'file %d\n' "$i" > hfs-src/f.txt
  hcopy -r hfs-src/f.txt ":Docs:Inner:file$i.txt"
done
humount >/dev/null
python3 "$here/fixtures/make-opt-udf-fixtures.py" apm opt-hfs-vol.raw opt-hfs-vol.img
python3 "$here/fixtures/make-opt-udf-fixtures.py" hfslost opt-hfs-vol.img opt-hfs-lost.img
python3 "$here/fixtures/make-opt-udf-fixtures.py" hfspart opt-hfs-vol.img opt-hfs-vol-pad.raw $((600 * 1024 + 512))
rm -rf "$HOME" hfs-src
)

# HFS+ hybrid.
rm -rf hfsp-src
mkdir -p hfsp-src/Folder/Sub
pattern_file hfsp-src/one.bin 4097 hfsp-one
pattern_file hfsp-src/Folder/two.txt 100 hfsp-two
pattern_file hfsp-src/Folder/Sub/three.bin 250000 hfsp-three
xorriso -as mkisofs -quiet -hfsplus -V HFSPLUS -o opt-hfsplus.iso hfsp-src >/dev/null 2>&1
# The same with its Apple partition map in 2048-byte blocks.
xorriso -as mkisofs -quiet -hfsplus -apm-block-size 2048 -V HFSPLUS -o opt-hfsplus-2k.iso hfsp-src >/dev/null 2>&1
# Its HFS+ volume on its own (as a disk or stick holds it), the image as
# long as the volume and longer.
python3 "$here/fixtures/make-opt-udf-fixtures.py" hfspart opt-hfsplus.iso opt-hfsplus-part.img
python3 "$here/fixtures/make-opt-udf-fixtures.py" hfspart opt-hfsplus.iso opt-hfsplus-part-pad.img $((600 * 1024))
rm -rf hfsp-src
