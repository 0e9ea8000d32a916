/*
 * Turns the chosen recovery categories into a list of file extensions and tests file names against
 * such a list. Each category's words are split once into a static list that lives until the
 * program ends. BuildSelectedExtensionList joins the lists of the switched-on categories into
 * SelectedExtensionList. ExtensionInList then runs SameExtension against each entry until one
 * matches. The category flags must be set before the list is built, as it doesn't follow later
 * changes.
 */
#include "devices/ExtensionLists.h"

#include "devices/GlobalApp.h"
#include "devices/TimeConvert.h"

namespace {

QStringList splitTable(const char* words)
{
    // Skipping empty parts matters: an empty entry would match every name that ends in a dot,
    // whose extension is empty too.
    return QString::fromLatin1(words).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The extension of a name: the text after its last dot, or all of it.
QStringView extensionPart(const QString& name)
{
    // "a.tar.gz" gives "gz", "name." gives an empty view, and "doc" gives "doc". The result points
    // into name's own text, so name must outlive it.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QStringView(name) : QStringView(name).mid(dot + 1);
}

// Indices into GlobalApp::RecoveryCategoryFlags.
enum CategoryFlag : int {
    FlagAllData = 0,
    FlagOffice = 1,
    FlagEmail = 4,
    FlagPhoto = 5,
    FlagVideo = 6,
    FlagAudio = 7,
};

}  // namespace

const QStringList& OfficeExtensions()
{
    // Adjacent literals are joined without a separator, so every line but the last ends in a
    // space; without it "XLT" and "DOCB" would merge into one word.
    static const QStringList list = splitTable(
        "WK4 WK3 WK1 FMT FM3 CWK PS PDF ACCDB MDB QXP QXD SDW PPTX PPT XLSX XLS DOCX DOC XLT "
        "DOCB DOTM DOTX DOCM WBK DOT WPD QBW QBB POT XLW XLL XLAM XLA XLSB XLTM XLTX XLSM XLM "
        "ADE SLDM SLDX PPSM PPSX PPAM POTM POTX PPTM PPS ACCDA ACCDT ACCDR AND LDB MDE MDF MDT "
        "MDN MDA ADP ODB OTP ODP OTS ODS ODM OTT ODT XPS LLACCDB ACCDE MDW");
    return list;
}

const QStringList& EmailExtensions()
{
    static const QStringList list = splitTable("VCF DCI DBX EML GWI NSF MBOX EDB MSG PST EMLX");
    return list;
}

const QStringList& PhotoExtensions()
{
    static const QStringList list = splitTable(
        "PEF MRW RAF DCR KDC K25 SRF SR2 ORF CR2 CRW NEF DNG ARW PAT XCF PNG GIF BMP TIF TIFF "
        "JPG JPEG X3F FH8 FH7 FH5 FH3 ERF INDD EPS PSD MOS RAW PCT PSP PPM PGM DWG VSD CPT CDR "
        "WP MEF VWX MCD FH11 FH9 IFF DJVU JP2 TGA NRW ANI EMF WPG WMF MSP MNG PCX");
    return list;
}

const QStringList& AudioExtensions()
{
    static const QStringList list = splitTable(
        "RFL AAC WMA OGG AU M4A MID MIDI RPS AIFF WAV M4R DSS CAF AMR AT3 ACD SND NRA AIF CDA "
        "M3D MP3 RM RA RNS");
    return list;
}

const QStringList& VideoExtensions()
{
    static const QStringList list = splitTable(
        "OGM DIVX MTS MKV MXF 3GP M4V MOV MP4 ASF WMV AVI CLK FLC SCR SMJPEG ANM QT DVM AVS MPG "
        "MPEG VOB MOI HDMOV MQV F4V TOD VID AJP DV 3G2 SVI M4B M4P FLV");
    return list;
}

int GlobalApp::BuildSelectedExtensionList()
{
    SelectedExtensionList.clear();
    const auto& flags = RecoveryCategoryFlags;
    // The list was cleared first, so it stays empty here, and ExtensionInList lets every name
    // through.
    if (flags[FlagAllData] == 1) return 0;  // everything wanted: no filter

    const std::pair<int, const QStringList*> order[] = {
        {FlagOffice, &OfficeExtensions()}, {FlagEmail, &EmailExtensions()},
        {FlagPhoto, &PhotoExtensions()},   {FlagAudio, &AudioExtensions()},
        {FlagVideo, &VideoExtensions()},
    };
    for (const auto& [flag, list] : order)
        if (flags[flag] == 1) SelectedExtensionList += *list;
    return 0;
}

bool GlobalApp::SameExtension(const QString& a, const QString& b)
{
    return extensionPart(a).compare(extensionPart(b), Qt::CaseInsensitive) == 0;
}

bool GlobalApp::ExtensionInList(const QString& fileName, const QStringList& extensions, bool exclude)
{
    // This comes before exclude is looked at, so an empty list accepts every name in both modes.
    if (extensions.isEmpty()) return true;
    // Names are looked at up to the longest a file system allows.
    const auto length = WideNameLength(reinterpret_cast<const char16_t*>(fileName.utf16()));
    const QString name = fileName.left(qsizetype(length));
    // With "JPG" in the list, "a.jpg" gives true when including and false when excluding; "a.txt"
    // gives the opposite.
    for (const QString& extension : extensions)
        if (SameExtension(name, extension)) return !exclude;
    return exclude;
}
