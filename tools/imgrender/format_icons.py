#!/usr/bin/env python3
"""Writes the SVG masters of the file-type icons (resources/images/fmt_*.svg)
and prints their manifest lines. Each icon is a plain file glyph with the
type's letters; no maker's logo is drawn, a camera maker's file shows the
letters of its raw format.

    python3 tools/imgrender/format_icons.py resources/images > lines.txt
"""
import os
import re
import sys

# Picture file -> letters shown, for the files whose name is not the type.
LETTERS = {
    "nikon_logo.png": "NEF", "Canon_logo.png": "CR2", "Olympus_logo.png": "ORF", "sony_logo.png": "ARW",
    "Kodak-Logo.png": "DCR", "fuji_logo.png": "RAF", "Minolta_Logo.png": "MRW", "pentax_logo.png": "PEF",
    "Sigma.png": "X3F", "Png_Logo.png": "PNG", "RealMedia.png": "RM", "img_iphoto.png": "IPH",
    "img_FileMaker.png": "FMP", "img_AppleMail.png": "EMLX", "img_Freehand.png": "FH",
    "img_PostScript.png": "PS", "img_CoralPresentation.png": "SHW", "img_Encore.png": "ENC",
    "img_iTunes.png": "ITL", "img_VectorWorks.png": "VWX", "img_LotusNotes.png": "NSF",
    "img_SMJPEG.png": "SMJ", "img_MHTML.png": "MHTM", "img_mail.png": "MBOX",
}

# Colour of the band by kind of file.
KINDS = [
    ("#2E8B57", "NEF CR2 ORF ARW DCR RAF MRW PEF X3F JPG TIF BMP GIF PNG XCF PAT DNG PSP PCT RAW MOS ERF IPH "
                "PGM PPM PCX MNG MSP WMF WPG EMF ANI CDR CPT PSD AI EPS INDD FH SHW VWX DWG DRW DS4 VD CLK M3D"),
    ("#8A4FC7", "MP4 WMV AVI MOV MXF MKV MTS DIVX OGM MOI VOB MPEG FLV SWF FLA AVS DVM QT ANM SMJ SCR FLC RM"),
    ("#C2612C", "WAV AIFF RPS MIDI AU OGG AAC RFL RNS RA MP3 MUS CDA ITL ENC MCD"),
    ("#7A5C3E", "ZIP SIT SITX BZ2 RAR HQX ARJ CAB 7Z LZA RPM TAR"),
]


def letters_for(name):
    if name in LETTERS:
        return LETTERS[name]
    base = re.sub(r"\.png$", "", name)
    base = re.sub(r"^img_", "", base)
    return base.upper()[:4]


def colour_for(text):
    for colour, names in KINDS:
        if text in names.split():
            return colour
    return "#1E5AA8"


def svg(text, colour):
    size = {1: 22, 2: 20, 3: 16, 4: 12}.get(len(text), 12)
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <path d="M10.5 3.5 H30.5 L39.5 12.5 V44.5 H10.5 Z" fill="#FFFFFF" stroke="#8A96A6" stroke-linejoin="round"/>
  <path d="M30.5 3.5 V12.5 H39.5" fill="#EEF1F5" stroke="#8A96A6" stroke-linejoin="round"/>
  <rect x="6" y="22" width="36" height="16" rx="2" fill="{colour}"/>
  <text x="24" y="{30 + size * 0.36:.1f}" font-family="DejaVu Sans" font-weight="bold" font-size="{size}"
        text-anchor="middle" fill="#FFFFFF">{text}</text>
</svg>
"""


def main():
    out = sys.argv[1]
    source = open(os.path.join(os.path.dirname(__file__), "../../preferences/widgets/FileTypeIcons.cpp")).read()
    files = []
    for f in re.findall(r'\{\d+, \d+, "([^"]+\.png)"\}', source):
        if f not in files:
            files.append(f)
    for f in files:
        text = letters_for(f)
        master = "fmt_" + re.sub(r"[^A-Za-z0-9]", "_", f[:-4]) + ".svg"
        with open(os.path.join(out, master), "w") as fh:
            fh.write(svg(text, colour_for(text)))
        print(f"Format/{f:<38} 48  48  {master}")


if __name__ == "__main__":
    main()
