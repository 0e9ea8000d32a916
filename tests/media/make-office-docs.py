#!/usr/bin/env python3
"""make-office-docs.py DIR: writes letter.docx (two paragraphs),
sheet.xlsx (one sheet, three rows) and slides.pptx (two slides), the
smallest Office Open XML packages that office programs open."""
import sys
import zipfile

d = sys.argv[1]
STAMP = (2024, 1, 1, 0, 0, 0)


def package(path, parts):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(zipfile.ZipInfo(name, STAMP), text)


HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
PKG = 'http://schemas.openxmlformats.org/package/2006'
DOC = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'

package(d + '/letter.docx', {
    '[Content_Types].xml': HEAD + f'<Types xmlns="{PKG}/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    '_rels/.rels': HEAD + f'<Relationships xmlns="{PKG}/relationships">'
    f'<Relationship Id="rId1" Type="{DOC}/officeDocument" Target="word/document.xml"/></Relationships>',
    'word/document.xml': HEAD + '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
    '<w:body><w:p><w:r><w:t>A letter found on the disk.</w:t></w:r></w:p>'
    '<w:p><w:r><w:t>Second paragraph.</w:t></w:r></w:p></w:body></w:document>',
})

package(d + '/sheet.xlsx', {
    '[Content_Types].xml': HEAD + f'<Types xmlns="{PKG}/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>',
    '_rels/.rels': HEAD + f'<Relationships xmlns="{PKG}/relationships">'
    f'<Relationship Id="rId1" Type="{DOC}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
    'xl/workbook.xml': HEAD + '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    f'xmlns:r="{DOC}"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>',
    'xl/_rels/workbook.xml.rels': HEAD + f'<Relationships xmlns="{PKG}/relationships">'
    f'<Relationship Id="rId1" Type="{DOC}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
    'xl/worksheets/sheet1.xml': HEAD + '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
    '<sheetData>' + ''.join(f'<row r="{i}"><c r="A{i}"><v>{i * 7}</v></c></row>' for i in range(1, 4)) +
    '</sheetData></worksheet>',
})

PML = 'http://schemas.openxmlformats.org/presentationml/2006/main'
DML = 'http://schemas.openxmlformats.org/drawingml/2006/main'
CT = 'application/vnd.openxmlformats-officedocument.presentationml'
NS = f'xmlns:a="{DML}" xmlns:r="{DOC}" xmlns:p="{PML}"'
TREE = ('<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
        '<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>'
        '<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>')


def rels(*targets):
    return HEAD + f'<Relationships xmlns="{PKG}/relationships">' + ''.join(
        f'<Relationship Id="rId{i}" Type="{DOC}/{kind}" Target="{target}"/>'
        for i, (kind, target) in enumerate(targets, 1)) + '</Relationships>'


def slide(text):
    return HEAD + f'<p:sld {NS}><p:cSld><p:spTree>{TREE}<p:sp><p:nvSpPr><p:cNvPr id="2" name="Text"/>' \
        '<p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="914400" y="914400"/>' \
        '<a:ext cx="7315200" cy="1371600"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr>' \
        f'<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US" sz="3200"/><a:t>{text}</a:t></a:r>' \
        '</a:p></p:txBody></p:sp></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>'


COLOURS = ''.join(f'<a:{n}><a:srgbClr val="{v}"/></a:{n}>' for n, v in (
    ('dk1', '000000'), ('lt1', 'FFFFFF'), ('dk2', '1F497D'), ('lt2', 'EEECE1'), ('accent1', '4F81BD'),
    ('accent2', 'C0504D'), ('accent3', '9BBB59'), ('accent4', '8064A2'), ('accent5', '4BACC6'),
    ('accent6', 'F79646'), ('hlink', '0000FF'), ('folHlink', '800080')))
FILL = '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>'
LINE = f'<a:ln w="9525">{FILL}</a:ln>'
THEME = HEAD + f'<a:theme xmlns:a="{DML}" name="Plain"><a:themeElements><a:clrScheme name="Plain">{COLOURS}' \
    '</a:clrScheme><a:fontScheme name="Plain"><a:majorFont><a:latin typeface="Liberation Sans"/><a:ea typeface=""/>' \
    '<a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Liberation Sans"/><a:ea typeface=""/>' \
    '<a:cs typeface=""/></a:minorFont></a:fontScheme><a:fmtScheme name="Plain">' \
    f'<a:fillStyleLst>{FILL * 3}</a:fillStyleLst><a:lnStyleLst>{LINE * 3}</a:lnStyleLst>' \
    '<a:effectStyleLst>' + '<a:effectStyle><a:effectLst/></a:effectStyle>' * 3 + '</a:effectStyleLst>' \
    f'<a:bgFillStyleLst>{FILL * 3}</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>'
MAP = ('bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" '
       'accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"')

package(d + '/slides.pptx', {
    '[Content_Types].xml': HEAD + f'<Types xmlns="{PKG}/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    f'<Override PartName="/ppt/presentation.xml" ContentType="{CT}.presentation.main+xml"/>'
    f'<Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="{CT}.slideMaster+xml"/>'
    f'<Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="{CT}.slideLayout+xml"/>'
    f'<Override PartName="/ppt/slides/slide1.xml" ContentType="{CT}.slide+xml"/>'
    f'<Override PartName="/ppt/slides/slide2.xml" ContentType="{CT}.slide+xml"/>'
    '<Override PartName="/ppt/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>'
    '</Types>',
    '_rels/.rels': rels(('officeDocument', 'ppt/presentation.xml')),
    'ppt/presentation.xml': HEAD + f'<p:presentation {NS}><p:sldMasterIdLst><p:sldMasterId id="2147483648" '
    'r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst><p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rId3"/>'
    '</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>',
    'ppt/_rels/presentation.xml.rels': rels(('slideMaster', 'slideMasters/slideMaster1.xml'),
                                            ('slide', 'slides/slide1.xml'), ('slide', 'slides/slide2.xml'),
                                            ('theme', 'theme/theme1.xml')),
    'ppt/slideMasters/slideMaster1.xml': HEAD + f'<p:sldMaster {NS}><p:cSld><p:spTree>{TREE}</p:spTree></p:cSld>'
    f'<p:clrMap {MAP}/><p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>'
    '</p:sldMaster>',
    'ppt/slideMasters/_rels/slideMaster1.xml.rels': rels(('slideLayout', '../slideLayouts/slideLayout1.xml'),
                                                         ('theme', '../theme/theme1.xml')),
    'ppt/slideLayouts/slideLayout1.xml': HEAD + f'<p:sldLayout {NS} type="blank"><p:cSld name="Blank"><p:spTree>'
    f'{TREE}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>',
    'ppt/slideLayouts/_rels/slideLayout1.xml.rels': rels(('slideMaster', '../slideMasters/slideMaster1.xml')),
    'ppt/slides/slide1.xml': slide('Holiday pictures'),
    'ppt/slides/_rels/slide1.xml.rels': rels(('slideLayout', '../slideLayouts/slideLayout1.xml')),
    'ppt/slides/slide2.xml': slide('Second slide'),
    'ppt/slides/_rels/slide2.xml.rels': rels(('slideLayout', '../slideLayouts/slideLayout1.xml')),
    'ppt/theme/theme1.xml': THEME,
})
