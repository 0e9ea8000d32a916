/*
 * Checks the five extension tables and the code that works on them: building the selected list
 * from the category flags, comparing two names by extension, and matching a name against a list.
 * The expected tables are space-separated strings that Words turns into lists. Build and the
 * BuildSelected test work on the one shared application object from App(), so they clear its flags
 * and its list when done. The SameExtension and ExtensionInList tests call static functions and
 * touch no shared state.
 */
#include <gtest/gtest.h>

#include "devices/ExtensionLists.h"
#include "devices/GlobalApp.h"

namespace {

// The category tables as the product documents them.
const char* const kOffice =
    "WK4 WK3 WK1 FMT FM3 CWK PS PDF ACCDB MDB QXP QXD SDW PPTX PPT XLSX XLS DOCX DOC XLT DOCB "
    "DOTM DOTX DOCM WBK DOT WPD QBW QBB POT XLW XLL XLAM XLA XLSB XLTM XLTX XLSM XLM ADE SLDM "
    "SLDX PPSM PPSX PPAM POTM POTX PPTM PPS ACCDA ACCDT ACCDR AND LDB MDE MDF MDT MDN MDA ADP "
    "ODB OTP ODP OTS ODS ODM OTT ODT XPS LLACCDB ACCDE MDW";
const char* const kEmail = "VCF DCI DBX EML GWI NSF MBOX EDB MSG PST EMLX";
const char* const kPhoto =
    "PEF MRW RAF DCR KDC K25 SRF SR2 ORF CR2 CRW NEF DNG ARW PAT XCF PNG GIF BMP TIF TIFF JPG "
    "JPEG X3F FH8 FH7 FH5 FH3 ERF INDD EPS PSD MOS RAW PCT PSP PPM PGM DWG VSD CPT CDR WP MEF "
    "VWX MCD FH11 FH9 IFF DJVU JP2 TGA NRW ANI EMF WPG WMF MSP MNG PCX";
const char* const kAudio =
    "RFL AAC WMA OGG AU M4A MID MIDI RPS AIFF WAV M4R DSS CAF AMR AT3 ACD SND NRA AIF CDA M3D "
    "MP3 RM RA RNS";
const char* const kVideo =
    "OGM DIVX MTS MKV MXF 3GP M4V MOV MP4 ASF WMV AVI CLK FLC SCR SMJPEG ANM QT DVM AVS MPG MPEG "
    "VOB MOI HDMOV MQV F4V TOD VID AJP DV 3G2 SVI M4B M4P FLV";

// split keeps empty parts, so a doubled or trailing space would become an empty entry and fail the
// comparison. The pieces of a table are joined by the compiler, so each line of it but the last
// has to end in one space.
QStringList Words(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '));
}

// Flag bytes: all data, office, folders, (unused), e-mails, photos, videos, audio.
enum { AllData = 0, Office = 1, Folders = 2, Unused = 3, Email = 4, Photo = 5, Video = 6, Audio = 7 };

// Sets just the given flags to 1, runs the real build on the shared object and hands back a copy
// of its result. The order of the values in set has no effect, since they only pick array slots.
QStringList Build(std::initializer_list<int> set)
{
    GlobalApp& g = App();
    g.RecoveryCategoryFlags.fill(0);
    for (int flag : set) g.RecoveryCategoryFlags[std::size_t(flag)] = 1;
    // An old entry is planted first: if the build appended to the list instead of replacing it,
    // STALE would turn up in the result.
    g.SelectedExtensionList = QStringList{QStringLiteral("STALE")};
    EXPECT_EQ(g.BuildSelectedExtensionList(), 0);
    // The copy has to be taken before the shared list is cleared two lines down.
    QStringList result = g.SelectedExtensionList;
    g.RecoveryCategoryFlags.fill(0);
    g.SelectedExtensionList.clear();
    return result;
}

}  // namespace

TEST(ExtensionLists, TablesInDocumentedOrder)
{
    const struct {
        const QStringList& table;
        const char* expected;
        // The size is given apart from the text, so a word missing from both the table and its
        // expected string still shows.
        int count;
    } tables[] = {
        {OfficeExtensions(), kOffice, 72}, {EmailExtensions(), kEmail, 11},
        {PhotoExtensions(), kPhoto, 60},   {AudioExtensions(), kAudio, 26},
        {VideoExtensions(), kVideo, 36},
    };
    for (const auto& t : tables) {
        EXPECT_EQ(t.table.size(), t.count);
        EXPECT_EQ(t.table, Words(t.expected));
        for (const QString& e : t.table) {
            EXPECT_LE(e.size(), 31);
            // Entries are bare upper-case extensions without a dot, the form in which the selected
            // list holds them too.
            EXPECT_EQ(e, e.toUpper());
            EXPECT_FALSE(e.contains(QLatin1Char('.')));
        }
    }
}

TEST(ExtensionLists, BuildSelected)
{
    EXPECT_TRUE(Build({}).isEmpty());
    // AllData wins over the other flags and leaves the list empty. An empty list lets any name
    // through in ExtensionInList, so "all data" means no filter rather than a join of the tables.
    EXPECT_TRUE(Build({AllData, Office, Folders, Unused, Email, Photo, Video, Audio}).isEmpty());
    EXPECT_TRUE(Build({Folders, Unused}).isEmpty());
    EXPECT_EQ(Build({Photo, Audio}), Words(kPhoto) + Words(kAudio));
    // The result follows a fixed table order, not the flag order: audio comes before video
    // although Video is flag 6 and Audio flag 7.
    EXPECT_EQ(Build({Video, Audio, Photo, Email, Office, Folders}),
              Words(kOffice) + Words(kEmail) + Words(kPhoto) + Words(kAudio) + Words(kVideo));
    EXPECT_EQ(Build({Video}), Words(kVideo));

    // Only a flag of exactly 1 counts.
    GlobalApp& g = App();
    g.RecoveryCategoryFlags.fill(0);
    // If 2 counted as set, AllData would empty the list and Photo would add its 60 entries; just
    // the 11 e-mail entries are expected.
    g.RecoveryCategoryFlags[AllData] = 2;
    g.RecoveryCategoryFlags[Email] = 1;
    g.RecoveryCategoryFlags[Photo] = 2;
    g.BuildSelectedExtensionList();
    EXPECT_EQ(g.SelectedExtensionList, Words(kEmail));
    g.RecoveryCategoryFlags.fill(0);
    g.SelectedExtensionList.clear();
}

TEST(ExtensionLists, SameExtension)
{
    // The extension is what follows the last dot, or the whole text when there is no dot, and case
    // is ignored. So "archive.tar.gz" gives "gz", "README" equals "readme", and "name." has an
    // empty extension that equals "".
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"a.b.JPG", "jpg", true},  {"README", "readme", true}, {"x.jp", "x.jpg", false},
        {"photo.jpeg", "JPG", false}, {"archive.tar.gz", "x.GZ", true}, {"name.", "", true},
        {"name.", "x", false},     {".profile", "PROFILE", true}, {"", "", true},
        {"doc", "letter.doc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(GlobalApp::SameExtension(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same);
        // Swapping the arguments must not change the answer, so either side may be a full name or
        // a bare extension.
        EXPECT_EQ(GlobalApp::SameExtension(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), c.same);
    }
    // Case is folded beyond ASCII as well: the umlauts match in either case.
    EXPECT_TRUE(GlobalApp::SameExtension(QStringLiteral("Ärger.ÄÖÜ"), QStringLiteral("äöü")));
}

TEST(ExtensionLists, ExtensionInList)
{
    const QStringList none;
    // An empty list passes names in both modes, even an empty name, so the exclude flag matters
    // only once the list has entries.
    for (bool exclude : {false, true}) {
        EXPECT_TRUE(GlobalApp::ExtensionInList(QStringLiteral("letter.doc"), none, exclude));
        EXPECT_TRUE(GlobalApp::ExtensionInList(QString(), none, exclude));
    }

    const QStringList doc{QStringLiteral("DOC")};
    // With exclude set, a match rejects the name; without it, a match is what lets the name pass.
    EXPECT_FALSE(GlobalApp::ExtensionInList(QStringLiteral("letter.doc"), doc, true));
    EXPECT_TRUE(GlobalApp::ExtensionInList(QStringLiteral("image.png"), doc, true));
    EXPECT_TRUE(GlobalApp::ExtensionInList(QStringLiteral("letter.doc"), doc, false));
    EXPECT_FALSE(GlobalApp::ExtensionInList(QStringLiteral("image.png"), doc, false));

    const QStringList several{QStringLiteral("PNG"), QStringLiteral("JPG"), QStringLiteral("DOC")};
    EXPECT_TRUE(GlobalApp::ExtensionInList(QStringLiteral("x.Jpg"), several, false));
    // The whole extension is compared, so "jpeg" does not match the entry "JPG".
    EXPECT_FALSE(GlobalApp::ExtensionInList(QStringLiteral("x.jpeg"), several, false));

    // The name is looked at up to 255 units: an extension beyond is not seen.
    const QString stem(251, QLatin1Char('a'));
    EXPECT_TRUE(GlobalApp::ExtensionInList(stem + QStringLiteral(".doc"), doc, false));      // 255
    EXPECT_FALSE(GlobalApp::ExtensionInList(stem + QStringLiteral("a.doc"), doc, false));    // 256: ".do"
    // and up to the first zero unit
    const QString withZero = QStringLiteral("a.doc") + QChar(0) + QStringLiteral(".png");
    EXPECT_TRUE(GlobalApp::ExtensionInList(withZero, doc, false));
}
