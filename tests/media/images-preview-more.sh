# Pictures for the file preview on NTFS and on a disc (sourced by
# make-images.sh); the originals stay in preview-more.d for the comparison.
#   preview-ntfs.img   mkntfs + ntfscp: JPEG, PNG, GIF, BMP and TIFF
#                      pictures, one small enough to live inside its MFT
#                      record, one with a non-ASCII name
#   preview-disc.iso   xorriso (Joliet and Rock Ridge): pictures in the root
#                      and in a folder
#   preview-raw-ntfs.img, preview-raw-fat.img  mkntfs and mkfs.fat, then the
#                      camera files of the synthetic carving corpus written
#                      into free clusters from 20 MiB on, 64 KiB apart, for
#                      a deep scan to carve
{
  rm -rf preview-more.d preview-ntfs.img preview-disc.iso
  mkdir -p preview-more.d/disc/Photos
  _m=preview-more.d
  convert -size 2000x1500 gradient:navy-orange -swirl 120 -quality 90 "$_m/big.jpg"
  convert -seed 21 -size 200x100 plasma:fractal "$_m/small.png"
  convert -size 10x6 gradient:red-blue "$_m/tiny.gif"
  convert -seed 23 -size 400x300 plasma:fractal "$_m/photo.bmp"
  convert -size 500x400 gradient:red-blue -swirl 60 "$_m/scan.tif"
  convert -size 330x100 gradient:green-yellow "$_m/wide.gif"
  convert -seed 25 -size 640x480 plasma:fractal -quality 92 "$_m/inner.jpg"

  mk_ntfs preview-ntfs.img 24 -L PICTURES 2>/dev/null
  ntfs_put preview-ntfs.img "$_m/big.jpg" "big.jpg"
  ntfs_put preview-ntfs.img "$_m/small.png" "small.png"
  ntfs_put preview-ntfs.img "$_m/tiny.gif" "tiny.GIF"
  ntfs_put preview-ntfs.img "$_m/photo.bmp" "photo.bmp"
  ntfs_put preview-ntfs.img "$_m/scan.tif" "scan.tiff"
  ntfs_put preview-ntfs.img "$_m/inner.jpg" "Ferien Ü.jpeg"

  cp "$_m/big.jpg" "$_m/small.png" "$_m/wide.gif" "$_m/scan.tif" "$_m/disc/"
  cp "$_m/inner.jpg" "$_m/disc/Photos/inner.jpeg"
  xorriso -as mkisofs -quiet -J -R -V PICTURES -o preview-disc.iso "$_m/disc" >/dev/null 2>&1

  rm -f preview-raw-ntfs.img preview-raw-fat.img
  [ -f carve-synthetic.manifest ] || python3 "$here/make-carve-synthetic.py" "$PWD"
  mk_ntfs preview-raw-ntfs.img 32 -L RAWPICS 2>/dev/null
  mk_fat preview-raw-fat.img 32 16 RAWPICS
  python3 - carve-synthetic.manifest preview-raw-ntfs.img preview-raw-fat.img <<'PY'
import struct, sys
manifest = sys.argv[1]
camera = {'NEF', 'DNG', 'ARW', 'CR2', 'PEF', 'X3F', 'MRW', 'RAF', 'MOS', 'CRW', 'ERF', 'DCR'}
files = [l.rstrip('\n').split('\t')[2] for l in open(manifest) if l.split('\t')[1] in camera]
for img in sys.argv[2:]:
    with open(img, 'r+b') as f:
        boot = f.read(512)
        data, cluster = 0, 4096
        if boot[3:7] != b'NTFS':
            # FAT: clusters start after the reserved sectors, the FATs and
            # the root folder.
            bps, spc, reserved, fats, roots = struct.unpack_from('<HBHBH', boot, 11)
            fat_size = struct.unpack_from('<H', boot, 22)[0] or struct.unpack_from('<I', boot, 36)[0]
            data = (reserved + fats * fat_size) * bps + (roots * 32 + bps - 1) // bps * bps
            cluster = bps * spc
        at = data + ((20 << 20) - data + cluster - 1) // cluster * cluster
        for name in files:
            f.seek(at)
            f.write(open(name, 'rb').read())
            at += 64 << 10
PY
}
