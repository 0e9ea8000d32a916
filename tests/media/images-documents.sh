# Documents for the file preview (sourced by make-images.sh), on a FAT16
# volume made by mkfs.fat and mtools; the originals stay beside the image
# in documents-fat.d for the comparison (pdfinfo reads them).
#   tags.txt, report.doc.txt, source.c, big.txt (1.5 MiB)   text
#   page.html  UTF-8 with a quoted charset, an <img> naming /dev/zero and
#              a remote style sheet;  latin.htm  ISO-8859-1
#   one.pdf, three.pdf (ghostscript), locked.pdf (qpdf, user password),
#   damaged.pdf (cut after 400 bytes), huge.pdf (14400 pt square page)
#   letter.docx, sheet.xlsx, slides.pptx  minimal Office Open XML documents
export MTOOLS_SKIP_CHECK=1
{
  rm -rf documents-fat.d documents-fat.img
  mkdir -p documents-fat.d
  _d=documents-fat.d
  printf '<b>x</b>\n' > "$_d/tags.txt"
  printf 'A report, not a Word file.\n' > "$_d/report.doc.txt"
  printf 'int main(void) { return 0; }\n' > "$_d/source.c"
  python3 - "$_d/big.txt" <<'PY'
import sys
with open(sys.argv[1], 'w') as f:
    i = 0
    while f.tell() < 1536 * 1024:
        f.write('line %07d of a long text file\n' % i)
        i += 1
PY
  printf '<html><head><meta charset="utf-8">\n<link rel="stylesheet" href="http://127.0.0.1:9/remote.css">\n</head><body><p>Gr\xc3\xbc\xc3\x9fe \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac</p><img src="/dev/zero" width="10" height="10"></body></html>\n' > "$_d/page.html"
  printf '<html><head><meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1"></head><body><p>caf\xe9</p></body></html>\n' > "$_d/latin.htm"

  cat > "$_d/pages.ps" <<'PS'
%!PS
/Helvetica findfont 72 scalefont setfont
1 1 PAGES { /n exch def 100 500 moveto (Page ) show n 3 string cvs show
  0 0 1 setrgbcolor 100 100 n 100 mul 200 rectfill 0 setgray showpage } for
PS
  for n in 1 3; do
    sed "s/PAGES/$n/" "$_d/pages.ps" > "$_d/pages$n.ps"
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$_d/pdf$n.pdf" "$_d/pages$n.ps"
  done
  mv "$_d/pdf1.pdf" "$_d/one.pdf"
  mv "$_d/pdf3.pdf" "$_d/three.pdf"
  qpdf --encrypt secret owner 256 -- "$_d/three.pdf" "$_d/locked.pdf"
  head -c 400 "$_d/three.pdf" > "$_d/damaged.pdf"
  printf '%%!PS\n<< /PageSize [14400 14400] >> setpagedevice\n/Helvetica findfont 400 scalefont setfont 1000 7000 moveto (Huge) show showpage\n' > "$_d/huge.ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$_d/huge.pdf" "$_d/huge.ps"
  python3 "$here/make-office-docs.py" "$_d"

  mk_fat documents-fat.img 32 16 DOCUMENTS
  for f in tags.txt report.doc.txt source.c big.txt page.html latin.htm one.pdf three.pdf locked.pdf damaged.pdf \
           huge.pdf letter.docx sheet.xlsx slides.pptx; do
    fat_put documents-fat.img "$_d/$f" "$f"
  done
}
