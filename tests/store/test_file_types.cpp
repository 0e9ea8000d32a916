/*
 * Pins down how a file name becomes a numeric type id, a display name and a category. Type ids
 * come from a FileTypeRegistry in two ranges: a fixed table, where the position of a cell gives
 * the id, and dynamic ids handed out downwards to extensions the table lacks. Most type tests
 * build their own registry, because dynamic ids depend on the order of the lookups made before.
 * The category tests use free functions and a separate set of extension lists; the selection test
 * also changes the list in the global App() and clears it again.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "devices/GlobalApp.h"
#include "store/FileTypes.h"

namespace {

// The known-type table, ten cells a row: "-" an id no extension receives,
// "*" the no-extension id, "A/B" a cell of two extensions.
const char* const kTypeRows[] = {
    "NEF CRW CR2 ORF SR2 K25 KDC DCR RAF MRW",
    "PEF X3F JPEG/JPG TIFF/TIF BMP GIF PNG XCF PAT PSD",
    "EPS INDD ARW DNG ERF FH3 FH5 FH7 FH8 FH9",
    "FH11 MCD VWX WAV MP3 AIFF/AIF RPS MIDI/MID M4A AU",
    "OGG WMA RFL RNS - 3GP - ACC AVI -",
    "MP4 MOV MXF DOC PPT XLS CWK PDF QBB QXD",
    "QXP QBW PS - RTF/TXT ZIP SIT SITX BZ2 RAR",
    "HQX FLA AI SWF C ICS IPHOTO SCPT MAIL HTML",
    "FP3 FP5 FP7 EMLX SHW ENC PLIST MUS NSF PMD",
    "PTF SIB NBP TAX * PSP PCT RAW MOS SRF",
    "RA RM WMV M4V MKV MTS DIVX OGM MOI VOB",
    "- MPEG/MPG TGA MEF JP2 PGM DJVU NRA SND ACD",
    "AT3 AMR CAF DSS M4B SVI 3G2 DV AJP VID",
    "TOD F4V MQV NRW WMF MSP MNG PCX PPM DWG",
    "VSD CPT CDR WP M3D CDA ASF AVS DVM QT",
    "ANM SMJPEG SCR FLC CLK ANI FLV M4P MDB ACCDB",
    "FM3 FMT WK1 WK3 WK4 SDW WPD DOT WBK DOCM",
    "DOTX DOTM DOCB XLT XLM XLSM XLTX XLTM XLSB XLA",
    "XLAM XLL XLW POT PPS PPTM POTX POTM PPAM PPSX",
    "PPSM SLDX SLDM ADE ADP MDA MDN MDT MDF MDE",
    "LDB AND ACCDR ACCDE LLACCDB XPS ODT OTT ODM ODS",
    "OTS ODP OTP ODB 7Z ARJ LZA CAB RPM TAR",
    "DCI INDT EML NTF PST DBX MSG EDB MBOX GWI",
    "VCF MHT MHTML CHM DBF CAS CBK JSP ASPX PHP",
    "ABD QDF QSD HLP DOCX PPTX XLSX",
};

}  // namespace

// Walks the table in id order and checks both directions, from extension to id in upper and lower
// case, and from id back to name.
TEST(FileTypes, EveryCellOfTheKnownTable)
{
    FileTypeRegistry reg;
    int n = 0;
    int extensions = 0;
    for (const char* row : kTypeRows) {
        for (const QString& cell : QString::fromLatin1(row).split(u' ')) {
            SCOPED_TRACE(cell.toStdString());
            // The counter moves on for unused cells too, so the position alone gives the id:
            // JPEG/JPG is the thirteenth cell, n is 12, and the id is 2147481012. Adding or
            // dropping a cell in the middle would shift the ids of all the cells after it.
            const FileTypeId id = kFirstKnownTypeId + n++;
            if (cell == u"-") {
                EXPECT_EQ(reg.FileTypeIdName(id), QStringLiteral("OTHER FILES"));
                continue;
            }
            if (cell == u"*") {
                EXPECT_EQ(id, kNoExtensionTypeId);
                continue;
            }
            const QStringList exts = cell.split(u'/');
            for (const QString& e : exts) {
                ++extensions;
                EXPECT_EQ(reg.FileTypeIdOf(QStringLiteral("file.") + e), id);
                EXPECT_EQ(reg.FileTypeIdOf(QStringLiteral("file.") + e.toLower()), id);
            }
            // Extensions that share a cell share its first name, so a TXT file is shown as RTF.
            EXPECT_EQ(reg.FileTypeIdName(id), exts.first());
        }
    }
    // 24 rows of ten cells and a last row of seven make 247 ids, with the five unused cells and
    // the no-extension cell among them. That the extensions below also come to 247 is chance.
    EXPECT_EQ(n, kKnownTypeCount);
    EXPECT_EQ(extensions, 247);  // 241 filled cells, six of them with two extensions
    // An extension missing from the table would have been given a dynamic id, so an empty map
    // shows that each lookup hit the table.
    EXPECT_TRUE(reg.DynamicTypeIds().isEmpty());
}

// The ids are written out as numbers, so a shift of the whole range shows here, while the table
// test, which counts from kFirstKnownTypeId, would still pass. Spaces and tabs around a name do
// not count, and a name without a dot has a fixed id of its own.
TEST(FileTypes, NamesToIdsAndDisplayNames)
{
    struct Case {
        const char16_t* name;
        FileTypeId id;
        const char* display;
    };
    const Case cases[] = {
        {u"IMG_0001.JPG", 2147481012, "JPEG"},
        {u"img_0001.jpg", 2147481012, "JPEG"},
        {u"scan.tif", 2147481013, "TIFF"},
        {u"clip.mpg", 2147481111, "MPEG"},
        {u"notes.txt", 2147481064, "RTF"},
        {u"report.docx", 2147481244, "DOCX"},
        {u"report.doc", 2147481053, "DOC"},
        {u"  photo.png \t", 2147481016, "PNG"},
        {u"README", 2147481094, "NO EXTENSION FILES"},
        {u"  README  ", 2147481094, "NO EXTENSION FILES"},
        {u"tune.acc", 2147481047, "ACC"},
        {u"camera.\u212A25", 2147481005, "K25"},  // Kelvin sign: K without regard to case
    };
    FileTypeRegistry reg;
    for (const Case& c : cases) {
        const QString name = QString::fromStdU16String(c.name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(reg.FileTypeIdOf(name), c.id);
        EXPECT_EQ(reg.FileTypeIdName(c.id), QString::fromLatin1(c.display));
    }
    EXPECT_TRUE(reg.DynamicTypeIds().isEmpty());
}

TEST(FileTypes, DynamicIdsCountDownAndKeepTheirExtension)
{
    struct Case {
        const char16_t* name;
        FileTypeId id;
        const char16_t* display;
    };
    // The order of these rows matters, as each new extension takes the next lower id. A repeated
    // one, in whatever case, gets the id it had: b.XYZ stays at 2147470999 and c.abc takes
    // 2147470998.
    const Case cases[] = {
        {u"a.xyz", 2147470999, u"XYZ"},
        {u"b.XYZ", 2147470999, u"XYZ"},
        {u"c.abc", 2147470998, u"ABC"},
        {u"a. jpg", 2147470997, u" JPG"},  // the space is part of the extension
        {u"archive.", 2147470996, u"OTHER FILES"},
        {u"x.tar.gz", 2147470995, u"GZ"},
        {u"tune.aac", 2147470994, u"AAC"},
        {u"road.stra\u00dfe", 2147470993, u"STRASSE"},  // full upper-casing
        {u"\u0444\u0430\u0439\u043b.\u0434\u043e\u043a", 2147470992, u"\u0414\u041e\u041a"},
        {u"Archive.", 2147470996, u"OTHER FILES"},
    };
    FileTypeRegistry reg;
    for (const Case& c : cases) {
        const QString name = QString::fromStdU16String(c.name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(reg.FileTypeIdOf(name), c.id);
        EXPECT_EQ(reg.FileTypeIdName(c.id), QString::fromStdU16String(c.display));
    }
    EXPECT_EQ(reg.LastDynamicTypeId(), 2147470992);
    // Ten names but eight extensions, since XYZ and the empty extension each come twice; the ids
    // therefore run from 2147470999 down to 2147470992.
    EXPECT_EQ(reg.DynamicTypeIds().size(), 8);
    // A name that ends in a dot has an empty extension, which is stored like any other and is not
    // the same as having no extension.
    EXPECT_EQ(reg.DynamicTypeIds().value(QString()), 2147470996);
    // Ids that stand for no extension: an unused cell of the table (position 44), zero, one past
    // the end of the table, and a dynamic id not yet handed out.
    for (FileTypeId id : {2147481044, 0, 2147481801, 2147470900})
        EXPECT_EQ(reg.FileTypeIdName(id), QStringLiteral("OTHER FILES")) << id;
}

// ResetForNewScan keeps both the extensions and the countdown, so an id means the same extension
// in every scan until Clear forgets them.
TEST(FileTypes, DynamicIdsNeverCollideAcrossScansOfOneSession)
{
    FileTypeRegistry reg;
    EXPECT_EQ(reg.FileTypeIdOf(u"a.xyz"), 2147470999);
    reg.ResetForNewScan();  // the next scan of the same session
    // Not 2147470999 again: that id still belongs to XYZ, as the next line shows.
    EXPECT_EQ(reg.FileTypeIdOf(u"b.qqq"), 2147470998);
    EXPECT_EQ(reg.FileTypeIdOf(u"c.xyz"), 2147470999);
    EXPECT_EQ(reg.FileTypeIdName(2147470999), QStringLiteral("XYZ"));
    EXPECT_EQ(reg.FileTypeIdName(2147470998), QStringLiteral("QQQ"));

    reg.Clear();  // a new session starts from the top again
    EXPECT_TRUE(reg.DynamicTypeIds().isEmpty());
    EXPECT_EQ(reg.FileTypeIdName(2147470999), QStringLiteral("OTHER FILES"));
    reg.ResetForNewScan();
    EXPECT_EQ(reg.LastDynamicTypeId(), kDynamicTypeIdBase);
    EXPECT_EQ(reg.FileTypeIdOf(u"d.qqq"), 2147470999);
}

// Both ids lie in the fixed table, so they have names without any lookup made first.
TEST(FileTypes, FreeNameFunctionUsesTheApplicationStore)
{
    EXPECT_EQ(FileTypeIdName(2147481012), QStringLiteral("JPEG"));
    EXPECT_EQ(FileTypeIdName(kNoExtensionTypeId), QStringLiteral("NO EXTENSION FILES"));
}

TEST(FileCategories, TableListsAndCaptions)
{
    struct Case {
        FileCategoryId id;
        const char* caption;
        int count;
    };
    const Case cases[] = {
        {kCategoryPhotos, "Photos", 60},       {kCategoryAudio, "Audio", 26},
        {kCategoryVideo, "Video", 36},         {kCategoryDocument, "Document", 72},
        {kCategoryText, "Text", 2},            {kCategoryArchive, "Archive", 12},
        {kCategoryApplications, "Applications", 32}, {kCategoryMiscellaneous, "Miscellaneous", 15},
    };
    // Shared by all the categories, so an extension listed twice fails, be it in one list or in
    // two.
    QSet<QString> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(FileCategoryCaption(c.id), QString::fromLatin1(c.caption));
        const QStringList exts = CategoryExtensions(c.id);
        EXPECT_EQ(exts.size(), c.count);
        for (const QString& e : exts) {
            EXPECT_FALSE(seen.contains(e)) << e.toStdString() << " is in two lists";
            seen.insert(e);
            // The way back: each listed extension, in lower case, must lead to the category whose
            // list holds it.
            EXPECT_EQ(ExtensionCategoryId(QStringLiteral("f.") + e.toLower()), c.id) << e.toStdString();
        }
    }
    // Zero is the answer for a name without an extension, and it has no caption.
    EXPECT_TRUE(FileCategoryCaption(0).isEmpty());
}

// The last extension decides, without regard to case or to spaces around the name. One that is in
// no list, or is empty after a final dot, counts as Miscellaneous; only a name without a dot gives
// 0.
TEST(FileCategories, NamesToCategories)
{
    struct Case {
        const char16_t* name;
        FileCategoryId id;
    };
    // Categories do not follow the type table: ACC has a fixed type id yet is Miscellaneous here,
    // while AAC is Audio though its type id is a dynamic one.
    const Case cases[] = {
        {u"holiday.JPG", kCategoryPhotos},      {u"song.aac", kCategoryAudio},
        {u"song.acc", kCategoryMiscellaneous},  {u"cursor.ani", kCategoryPhotos},
        {u"letter.txt", kCategoryText},         {u"letter.rtf", kCategoryText},
        {u"mail.eml", kCategoryApplications},   {u"page.html", kCategoryApplications},
        {u"help.chm", kCategoryMiscellaneous},  {u"data.xyz", kCategoryMiscellaneous},
        {u"README", 0},                         {u"archive.", kCategoryMiscellaneous},
        {u" song.mp3 ", kCategoryAudio},        {u"film.HDMOV", kCategoryVideo},
        {u"db.accdt", kCategoryDocument},       {u"main.c", kCategoryApplications},
        {u"a.b.m4r", kCategoryAudio},           {u"x.verylongextension", kCategoryMiscellaneous},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtensionCategoryId(QString::fromStdU16String(c.name)), c.id)
            << QString::fromStdU16String(c.name).toStdString();
}

// The name is matched untrimmed, so "a.jpg " has the extension "JPG " and is not selected. The
// extension itself must be in the list: JPEG does not match JPG, although both have one type id. A
// null name and an empty list select nothing.
TEST(FileCategories, SelectedFileTypeLooksAtTheFirst255Units)
{
    const QStringList jpg{QStringLiteral("JPG")};
    const std::u16string at255 = std::u16string(251, u'a') + u".jpg";  // 255 units
    const std::u16string at256 = std::u16string(252, u'a') + u".jpg";  // the g is unit 256
    const std::u16string noDot = std::u16string(300, u'a') + u".jpg";
    // The final .jpg starts at unit 305, out of reach. Within the first 255 units the last dot is
    // that of .png, followed by PNG and 151 letters b, which is not in the list.
    const std::u16string farDot = std::u16string(100, u'a') + u".png" + std::u16string(200, u'b') + u".jpg";
    struct Case {
        const char16_t* name;
        const QStringList* list;
        bool selected;
    };
    const QStringList empty;
    const QStringList strasse{QStringLiteral("STRASSE")};
    // The rows hold bare pointers into the strings and lists above, which must therefore stay
    // alive and unchanged until the loop is done.
    const Case cases[] = {
        {u"a.jpg", &jpg, true},
        {u"A.JPG", &jpg, true},
        {u" a.jpg", &jpg, true},  // not trimmed, but the extension is still JPG
        {u"a.jpg ", &jpg, false},
        {u"README", &jpg, false},
        {u"a.jpeg", &jpg, false},
        {u"a.jpg", &empty, false},
        {nullptr, &jpg, false},
        {u"road.stra\u00dfe", &strasse, true},
        {at255.c_str(), &jpg, true},
        {at256.c_str(), &jpg, false},
        {noDot.c_str(), &jpg, false},
        {farDot.c_str(), &jpg, false},
    };
    int i = 0;
    for (const Case& c : cases) EXPECT_EQ(IsSelectedFileType(c.name, *c.list), c.selected) << "case " << i++;

    // Without a list argument the function reads the one in App(). It is cleared again because it
    // is global and would otherwise carry over into later tests.
    App().SelectedExtensionList = jpg;
    EXPECT_TRUE(IsSelectedFileType(u"x.Jpg"));
    App().SelectedExtensionList.clear();
    EXPECT_FALSE(IsSelectedFileType(u"x.Jpg"));
}

// The result is a category id and not a bool: kCategoryPhotos for an image, otherwise 0. Only the
// last extension counts, so a.png.zip is no image, and neither is a bare "png" without a dot.
TEST(FileCategories, ImageFileNames)
{
    for (const char16_t* name : {u"a.JpG", u"a.jpeg", u"b.tif", u"c.TIFF", u"d.bmp", u"e.png", u"f.gif"})
        EXPECT_EQ(IsImageFileName(QStringView(name)), kCategoryPhotos);
    for (const char16_t* name : {u"a.webp", u"README", u"png", u"a.png.zip"})
        EXPECT_EQ(IsImageFileName(QStringView(name)), 0);
}
