# Disc images for the optical scanner (sourced by make-images.sh): one tree
# written by genisoimage and by xorriso with Rock Ridge, Joliet and a
# no-emulation boot image; raw Mode 1 and Mode 2 Form 1 copies; a
# three-session image with its table of contents as xorriso reads it; a
# mixed data and audio CD with its cue sheet; and damaged copies (primary
# descriptor zeroed, root directory and path tables zeroed).

rm -rf scan-tree
mkdir -p "scan-tree/docs/Sub Dir" scan-tree/deep/l2/l3/l4/l5/l6/l7/l8/l9
echo "disc scan test tree" > scan-tree/readme.txt
pattern_file scan-tree/docs/data.bin 20000 scan-data
pattern_file "scan-tree/docs/Sub Dir/Mixed Case Name.txt" 5000 scan-mixed
pattern_file scan-tree/long_file_name_with_many_characters.data 70000 scan-long
pattern_file "scan-tree/ünïcode.txt" 100 scan-unicode
pattern_file scan-tree/deep/l2/l3/l4/l5/l6/l7/l8/l9/deep.txt 300 scan-deep
: > scan-tree/empty.txt
pattern_file scan-tree/boot.img 4096 scan-boot

genisoimage -quiet -R -J -V GENVOL -b boot.img -no-emul-boot -boot-load-size 4 -o opt-scan-gen.iso scan-tree 2>/dev/null
xorriso -as mkisofs -quiet -R -J -V XORVOL -b boot.img -no-emul-boot -boot-load-size 4 \
  -o opt-scan-xor.iso scan-tree >/dev/null 2>&1
python3 "$here/make-rawcd.py" opt-scan-xor.iso opt-scan-mode1.bin 1
python3 "$here/make-rawcd.py" opt-scan-xor.iso opt-scan-mode2.bin 2

# Three sessions, each adding a folder; Joliet written every time.
rm -f opt-ms3.iso
for s in 1 2 3; do
  mkdir -p "ms-tree/s$s"
  pattern_file "ms-tree/s$s/file$s.bin" $((3000 * s)) "ms$s"
  xorriso -dev opt-ms3.iso -joliet on -map "ms-tree/s$s" "/s$s" -commit >/dev/null 2>&1
done
rm -rf ms-tree
xorriso -indev opt-ms3.iso -toc 2>/dev/null | grep '^ISO session' > opt-ms3.toc

# Mixed mode: a Mode 1 data track and two audio tracks.
genisoimage -quiet -V MIXED -o mixed-data.iso scan-tree/docs
python3 "$here/make-mixedcd.py" mixed-data.iso opt-mixed.bin opt-mixed.cue 150 226
rm -f mixed-data.iso

# Damage: the primary descriptor at sector 16 zeroed (Joliet intact), and
# a plain image whose root directory and both path tables are zeroed.
cp opt-scan-gen.iso opt-zero-pvd.iso
dd if=/dev/zero of=opt-zero-pvd.iso bs=2048 seek=16 count=1 conv=notrunc status=none
genisoimage -quiet -V ZEROROOT -o opt-zero-root.iso scan-tree 2>/dev/null
python3 - opt-zero-root.iso <<'PY'
import sys
path = sys.argv[1]
with open(path, 'r+b') as f:
    f.seek(16 * 2048)
    pvd = f.read(2048)
    le = lambda o: int.from_bytes(pvd[o:o + 4], 'little')
    table_size, type_l, type_m = le(132), le(140), int.from_bytes(pvd[148:152], 'big')
    root, root_len = le(156 + 2), le(156 + 10)
    table_sectors = (table_size + 2047) // 2048
    for start, count in ((root, (root_len + 2047) // 2048), (type_l, table_sectors), (type_m, table_sectors)):
        f.seek(start * 2048)
        f.write(b'\0' * 2048 * count)
PY
rm -rf scan-tree
