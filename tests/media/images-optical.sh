# Disc images for the optical drive and disc description (sourced by
# make-images.sh). Small trees of a few files; xorriso, genisoimage and
# mkudffs write the images without mounting anything.

rm -rf optical-tree
mkdir -p optical-tree/docs
echo "optical test tree" > optical-tree/readme.txt
pattern_file optical-tree/docs/data.bin 20000 optical-tree
head -c 2048 /dev/zero > optical-tree/boot.img

# ISO 9660 with Joliet, Rock Ridge and a no-emulation El Torito boot image.
xorriso -as mkisofs -quiet -J -R -V JOLIETVOL -b boot.img -no-emul-boot -boot-load-size 4 \
  -o opt-joliet-boot.iso optical-tree >/dev/null 2>&1
# Plain ISO 9660, and ISO 9660:1999 (its supplementary descriptor shares the root).
genisoimage -quiet -V PLAINVOL -o opt-plain.iso optical-tree
genisoimage -quiet -iso-level 4 -V ISO1999 -o opt-iso1999.iso optical-tree
# The ISO 9660/UDF bridge.
genisoimage -quiet -udf -V UDFBRIDGE -o opt-udf-bridge.iso optical-tree
# ISO 9660 and HFS hybrids: without and with an Apple partition map.
genisoimage -quiet -hfs -V HFSVOL -o opt-hfs.iso optical-tree 2>/dev/null
genisoimage -quiet -hfs -part -V HFSPART -o opt-hfs-map.iso optical-tree 2>/dev/null
# UDF alone, 2048-byte blocks.
mk_blank opt-udf.img 2
mkudffs --blocksize=2048 --media-type=hd --label=UDFONLY opt-udf.img >/dev/null
# Raw 2352-byte images of the Joliet disc: Mode 1 and Mode 2 Form 1 sectors.
python3 "$here/make-rawcd.py" opt-joliet-boot.iso opt-mode1.bin 1
python3 "$here/make-rawcd.py" opt-joliet-boot.iso opt-mode2.bin 2
rm -rf optical-tree
