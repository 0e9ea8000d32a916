# Pictures for the file preview (sourced by make-images.sh), on FAT volumes
# made by mkfs.fat and mtools; the originals stay beside the images for the
# comparison.
#   preview-fat.img      JPEG, PNG, GIF, BMP, TIFF pictures of several sizes,
#                        a folder, names without a picture extension, and a
#                        camera-RAW-like file stored in two fragments with a
#                        JPEG inside it (preview-fat.d/raw.offset holds where)
#   preview-damaged.img  an empty and a truncated JPEG, a PNG whose header
#                        claims 60000 x 60000 pixels, and names holding "/"
#                        and control characters (patched in by
#                        make-hostile-preview.py)
export MTOOLS_SKIP_CHECK=1
{
  rm -rf preview-fat.d preview-fat.img preview-damaged.img
  mkdir -p preview-fat.d
  _p=preview-fat.d
  convert -size 2000x1500 gradient:navy-orange -swirl 120 -quality 90 "$_p/big.jpg"
  convert -size 200x100 plasma:fractal -seed 7 "$_p/small.png"
  convert -size 330x100 gradient:green-yellow "$_p/wide.gif"
  convert -size 400x300 plasma:fractal -seed 9 "$_p/photo.bmp"
  convert -size 500x400 gradient:red-blue -swirl 60 "$_p/scan.tif"
  convert -size 640x480 plasma:fractal -seed 11 -quality 92 "$_p/inner.jpg"
  convert -size 320x240 plasma:fractal -seed 13 -quality 90 "$_p/embedded.jpg"
  printf 'plain text\n' > "$_p/README"
  printf '{\\rtf1 text}\n' > "$_p/notes.rtf"
  mk_fat preview-fat.img 32 16 PREVIEW
  fat_put preview-fat.img "$_p/big.jpg" "big.jpg"
  fat_put preview-fat.img "$_p/small.png" "small.png"
  fat_put preview-fat.img "$_p/wide.gif" "WIDE.GIF"
  fat_put preview-fat.img "$_p/photo.bmp" "photo.bmp"
  fat_put preview-fat.img "$_p/scan.tif" "scan.TIFF"
  fat_put preview-fat.img "$_p/README" "README"
  fat_put preview-fat.img "$_p/notes.rtf" "notes.rtf"
  fat_mkdir preview-fat.img "Photos"
  fat_put preview-fat.img "$_p/inner.jpg" "Photos/inner.jpeg"
  pattern_file "$_p/gap.bin" 12288 preview-gap
  pattern_file "$_p/after.bin" 8192 preview-after
  python3 - "$_p" <<'PY'
import sys, hashlib
d = sys.argv[1]
jpeg = open(d + '/embedded.jpg', 'rb').read()
head = bytearray()
i = 0
while len(head) < 10000:
    head += hashlib.sha256(b'raw-head' + i.to_bytes(8, 'little')).digest()
    i += 1
head = bytes(head[:10000])
# ERF files store the JPEG's first byte as 0xEE, MRW files any byte there.
for ext, first in (('nef', b''), ('dcr', b''), ('erf', b'\xEE'), ('mrw', b'\x00')):
    body = first + jpeg[1:] if first else jpeg
    open(d + '/camera.' + ext, 'wb').write(head + body + bytes(3000))
open(d + '/raw.offset', 'w').write('%d %d\n' % (len(head), len(jpeg)))
PY
  # Each RAW-like file in two fragments: the gap a deleted file left is
  # filled first, the rest lands after the file that follows it.
  for ext in nef erf mrw dcr; do
    fat_put preview-fat.img "$_p/gap.bin" "gap.bin"
    fat_put preview-fat.img "$_p/after.bin" "after-$ext.bin"
    mdel -i preview-fat.img "::gap.bin"
    fat_put preview-fat.img "$_p/camera.$ext" "camera.$ext"
  done

  mk_fat preview-damaged.img 16 16 DAMAGED -s 4
  : > "$_p/empty.jpg"
  head -c 6000 "$_p/inner.jpg" > "$_p/cut.jpg"
  convert -size 64x64 xc:white "$_p/claim.png"
  fat_put preview-damaged.img "$_p/empty.jpg" "EMPTY.JPG"
  fat_put preview-damaged.img "$_p/cut.jpg" "CUT.JPG"
  fat_put preview-damaged.img "$_p/claim.png" "CLAIM.PNG"
  fat_put preview-damaged.img "$_p/small.png" "SLASHX.PNG"
  fat_put preview-damaged.img "$_p/small.png" "CTRLX.PNG"
  python3 "$here/make-hostile-preview.py" preview-damaged.img
}
