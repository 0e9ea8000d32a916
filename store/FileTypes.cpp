/*
 * Sorts file names by extension into a category and a numeric type id, and turns ids back into
 * names. Two static tables, one for types and one for categories, are merged on first use into a
 * single lookup that is constant afterwards and read without a lock. An extension without a cell
 * in the type table gets an id from the registry, which counts downwards and remembers each
 * extension under a mutex. Classify joins the two sources, and the id it returns can be passed to
 * FileTypeIdName for display.
 */
#include "store/FileTypes.h"

#include <QCoreApplication>
#include <array>
#include <vector>

#include "devices/GlobalApp.h"
#include "devices/TimeConvert.h"
#include "store/FoundItemStore.h"

namespace {

// Cell n of the known-type table holds the extensions of id 2147481000 + n,
// separated by ","; an empty cell is an id that no extension receives.
constexpr std::array<const char*, kKnownTypeCount> kKnownTypes = {
    "NEF", "CRW", "CR2", "ORF", "SR2", "K25", "KDC", "DCR", "RAF", "MRW",                 // 0
    "PEF", "X3F", "JPEG,JPG", "TIFF,TIF", "BMP", "GIF", "PNG", "XCF", "PAT", "PSD",       // 10
    "EPS", "INDD", "ARW", "DNG", "ERF", "FH3", "FH5", "FH7", "FH8", "FH9",                // 20
    "FH11", "MCD", "VWX", "WAV", "MP3", "AIFF,AIF", "RPS", "MIDI,MID", "M4A", "AU",       // 30
    "OGG", "WMA", "RFL", "RNS", "", "3GP", "", "ACC", "AVI", "",                          // 40
    "MP4", "MOV", "MXF", "DOC", "PPT", "XLS", "CWK", "PDF", "QBB", "QXD",                 // 50
    "QXP", "QBW", "PS", "", "RTF,TXT", "ZIP", "SIT", "SITX", "BZ2", "RAR",                // 60
    "HQX", "FLA", "AI", "SWF", "C", "ICS", "IPHOTO", "SCPT", "MAIL", "HTML",              // 70
    "FP3", "FP5", "FP7", "EMLX", "SHW", "ENC", "PLIST", "MUS", "NSF", "PMD",              // 80
    "PTF", "SIB", "NBP", "TAX", "", "PSP", "PCT", "RAW", "MOS", "SRF",                    // 90 (94: no extension)
    "RA", "RM", "WMV", "M4V", "MKV", "MTS", "DIVX", "OGM", "MOI", "VOB",                  // 100
    "", "MPEG,MPG", "TGA", "MEF", "JP2", "PGM", "DJVU", "NRA", "SND", "ACD",              // 110
    "AT3", "AMR", "CAF", "DSS", "M4B", "SVI", "3G2", "DV", "AJP", "VID",                  // 120
    "TOD", "F4V", "MQV", "NRW", "WMF", "MSP", "MNG", "PCX", "PPM", "DWG",                 // 130
    "VSD", "CPT", "CDR", "WP", "M3D", "CDA", "ASF", "AVS", "DVM", "QT",                   // 140
    "ANM", "SMJPEG", "SCR", "FLC", "CLK", "ANI", "FLV", "M4P", "MDB", "ACCDB",            // 150
    "FM3", "FMT", "WK1", "WK3", "WK4", "SDW", "WPD", "DOT", "WBK", "DOCM",                // 160
    "DOTX", "DOTM", "DOCB", "XLT", "XLM", "XLSM", "XLTX", "XLTM", "XLSB", "XLA",          // 170
    "XLAM", "XLL", "XLW", "POT", "PPS", "PPTM", "POTX", "POTM", "PPAM", "PPSX",           // 180
    "PPSM", "SLDX", "SLDM", "ADE", "ADP", "MDA", "MDN", "MDT", "MDF", "MDE",              // 190
    "LDB", "AND", "ACCDR", "ACCDE", "LLACCDB", "XPS", "ODT", "OTT", "ODM", "ODS",         // 200
    "OTS", "ODP", "OTP", "ODB", "7Z", "ARJ", "LZA", "CAB", "RPM", "TAR",                  // 210
    "DCI", "INDT", "EML", "NTF", "PST", "DBX", "MSG", "EDB", "MBOX", "GWI",               // 220
    "VCF", "MHT", "MHTML", "CHM", "DBF", "CAS", "CBK", "JSP", "ASPX", "PHP",              // 230
    "ABD", "QDF", "QSD", "HLP", "DOCX", "PPTX", "XLSX",                                   // 240
};

struct CategoryList {
    FileCategoryId id;
    const char* caption;
    std::vector<const char*> extensions;
};

// The order of the lists matters: an extension named in two of them belongs to the earlier one,
// because the merge keeps the first category it meets.
const std::array<CategoryList, 8>& categoryTable()
{
    static const std::array<CategoryList, 8> table = {{
        {kCategoryPhotos, "Photos",
         {"NEF", "NRW", "CRW", "CR2", "ORF", "SR2", "SRF", "K25", "KDC", "DCR", "RAF", "MRW",
          "PEF", "X3F", "JPEG", "JPG", "TIFF", "TIF", "BMP", "GIF", "PNG", "XCF", "PAT", "PSD",
          "PSP", "EPS", "INDD", "ARW", "DNG", "ERF", "FH3", "FH5", "FH7", "FH8", "FH9", "FH11",
          "MCD", "VWX", "RAW", "TGA", "MEF", "JP2", "MOS", "PGM", "DJVU", "PCT", "IFF", "ANI",
          "EMF", "WPG", "WMF", "MSP", "MNG", "PCX", "PPM", "DWG", "VSD", "CPT", "CDR", "WP"}},
        {kCategoryAudio, "Audio",
         {"WAV", "MP3", "AIFF", "AIF", "RPS", "MIDI", "MID", "AU", "OGG", "WMA", "RA", "RFL", "RNS",
          "M4A", "RM", "AAC", "NRA", "SND", "ACD", "AT3", "AMR", "CAF", "DSS", "M4R", "M3D", "CDA"}},
        {kCategoryVideo, "Video",
         {"AVI", "WMV", "MP4", "MOV", "M4V", "3GP", "MKV", "MTS", "DIVX", "OGM", "MOI", "VOB",
          "MPG", "MPEG", "MXF", "M4B", "SVI", "3G2", "DV", "AJP", "VID", "TOD", "F4V", "MQV",
          "HDMOV", "ASF", "AVS", "DVM", "QT", "ANM", "SMJPEG", "SCR", "FLC", "CLK", "FLV", "M4P"}},
        {kCategoryDocument, "Document",
         {"DOC", "DOCX", "PPT", "PPTX", "XLS", "XLSX", "CWK", "PDF", "QBB", "QXD", "QXP", "QBW",
          "PS", "MDB", "ACCDB", "FM3", "FMT", "WK1", "WK3", "WK4", "SDW", "WPD", "DOT", "WBK",
          "DOCM", "DOTX", "DOTM", "DOCB", "XLT", "XLM", "XLSM", "XLTX", "XLTM", "XLSB", "XLA",
          "XLAM", "XLL", "XLW", "POT", "PPS", "PPTM", "POTX", "POTM", "PPAM", "PPSX", "PPSM",
          "SLDX", "SLDM", "ADE", "ADP", "MDA", "MDN", "MDT", "MDF", "MDE", "LDB", "AND", "ACCDR",
          "ACCDT", "ACCDA", "MDW", "ACCDE", "LLACCDB", "XPS", "ODT", "OTT", "ODM", "ODS", "OTS",
          "ODP", "OTP", "ODB"}},
        {kCategoryText, "Text", {"RTF", "TXT"}},
        {kCategoryArchive, "Archive",
         {"ZIP", "SIT", "SITX", "BZ2", "RAR", "HQX", "7Z", "ARJ", "LZA", "CAB", "RPM", "TAR"}},
        {kCategoryApplications, "Applications",
         {"FLA", "AI", "SWF", "C", "ICS", "IPHOTO", "SCPT", "MAIL", "HTML", "FP3", "FP5", "FP7",
          "EMLX", "SHW", "ENC", "PLIST", "MUS", "NSF", "PMD", "PTF", "SIB", "DCI", "INDT", "EML",
          "NTF", "PST", "DBX", "MSG", "EDB", "MBOX", "GWI", "VCF"}},
        {kCategoryMiscellaneous, "Miscellaneous",
         {"NBP", "TAX", "MHT", "MHTML", "CHM", "DBF", "CAS", "CBK", "JSP", "ASPX", "PHP", "ABD",
          "QDF", "QSD", "HLP"}},
    }};
    return table;
}

// What the tables say about one extension.
struct ExtensionInfo {
    // The two fields are independent. "IFF" is in the Photos list but has no known-type cell, so
    // it keeps -1 here with a category set, and its id comes from the registry.
    std::int16_t typeIndex = -1;  // n of the known-type cell, -1 when none
    FileCategoryId category = 0;  // 0 when no list holds it (Miscellaneous)
};

// Extensions of at most this many ASCII characters are looked up through a
// packed 64-bit key, without building a string.
constexpr qsizetype kPackedMax = 8;

// Builds a key that ignores ASCII case and differs for different extensions. Returns false,
// leaving key untouched, for text that is too long or not ASCII. An empty extension succeeds with
// key 0.
bool packAscii(QStringView ext, std::uint64_t& key)
{
    if (ext.size() > kPackedMax) return false;
    // The length goes above bit 55, and eight characters of 7 bits fill bits 0 to 55, so nothing
    // overlaps. "jpg" gives 3 << 56 | 0x4A | 0x50 << 7 | 0x47 << 14, which is 0x030000000011E84A.
    std::uint64_t k = std::uint64_t(ext.size()) << 56;
    for (qsizetype i = 0; i < ext.size(); ++i) {
        char16_t c = ext[i].unicode();
        if (c >= 0x80) return false;
        if (c >= 'a' && c <= 'z') c = char16_t(c - 'a' + 'A');
        k |= std::uint64_t(c) << (7 * i);
    }
    key = k;
    return true;
}

// Both tables merged, by packed key (ASCII) and by case-folded text (the
// rest: a non-ASCII extension may still fold onto a listed one).
class ExtensionTable {
public:
    // Fills the folded map first, so that type and category meet in one entry, then copies the
    // finished entries to the packed map. Copying earlier would miss the categories.
    ExtensionTable()
    {
        for (int n = 0; n < kKnownTypeCount; ++n)
            for (const QString& e : KnownTypeExtensions(n)) entry(e).typeIndex = std::int16_t(n);
        for (const CategoryList& c : categoryTable())
            for (const char* e : c.extensions) {
                ExtensionInfo& info = entry(QString::fromLatin1(e));
                // Only a category still at 0 is set, which is what makes the first list win.
                if (info.category == 0) info.category = c.id;
            }
        for (auto it = folded_.cbegin(); it != folded_.cend(); ++it) {
            std::uint64_t key = 0;
            // The result is not checked, so each listed extension must be ASCII and at most
            // kPackedMax long. Another one would be stored under key 0, the key of an empty
            // extension. The folded key is lower case, but packing raises it to upper case again.
            packAscii(it.key(), key);
            packed_.insert(key, it.value());
        }
    }

    ExtensionInfo find(QStringView ext) const
    {
        std::uint64_t key = 0;
        // For short ASCII text this answer is final: a missing key yields a default ExtensionInfo,
        // with type -1 and category 0.
        if (packAscii(ext, key)) return packed_.value(key);
        bool ascii = true;
        for (QChar c : ext) ascii = ascii && c.unicode() < 0x80;
        if (ascii) return {};  // longer than anything listed
        // Upper-casing before folding catches letters that folding alone leaves as they are: a
        // dotless i becomes "I" and then "i", so "gıf" finds the entry of "GIF".
        return folded_.value(ext.toString().toUpper().toCaseFolded());
    }

private:
    ExtensionInfo& entry(const QString& ext) { return folded_[ext.toCaseFolded()]; }

    QHash<QString, ExtensionInfo> folded_;
    QHash<std::uint64_t, ExtensionInfo> packed_;
};

const ExtensionTable& extensionTable()
{
    static const ExtensionTable table;
    return table;
}

// The extension of a trimmed name; false when it has no ".".
bool extensionOf(QStringView name, QStringView& ext)
{
    // The last dot decides: "a.tar.gz" gives "gz" and ".jpg" gives "jpg". A trailing dot gives an
    // empty extension and still returns true, so "a." is not treated as a name without one.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return false;
    ext = name.mid(dot + 1);
    return true;
}

QString upperCased(QStringView ext)
{
    std::uint64_t key = 0;
    // Packing serves here only as the test for short ASCII text; the key is dropped. Both paths
    // give the same result for ASCII, so an extension has one spelling as a registry key.
    if (packAscii(ext, key)) {
        QString s(ext.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < ext.size(); ++i) {
            const char16_t c = ext[i].unicode();
            s[i] = QChar(c >= 'a' && c <= 'z' ? char16_t(c - 'a' + 'A') : c);
        }
        return s;
    }
    return ext.toString().toUpper();
}

QString trScanResults(const char* text)
{
    return QCoreApplication::translate("ScanResults", text);
}

}  // namespace

QStringList KnownTypeExtensions(int n)
{
    // The range test must come before the cell is read. The test for an empty cell is needed too,
    // since splitting an empty string gives one empty entry, which would list the empty extension
    // as a known type.
    if (n < 0 || n >= kKnownTypeCount || !*kKnownTypes[std::size_t(n)]) return {};
    return QString::fromLatin1(kKnownTypes[std::size_t(n)]).split(u',');
}

QString FileCategoryCaption(FileCategoryId id)
{
    for (const CategoryList& c : categoryTable())
        if (c.id == id) return QString::fromLatin1(c.caption);
    return {};
}

QStringList CategoryExtensions(FileCategoryId id)
{
    QStringList out;
    for (const CategoryList& c : categoryTable())
        if (c.id == id)
            for (const char* e : c.extensions) out << QString::fromLatin1(e);
    return out;
}

// Returns 0 only for a name without a dot; an extension that no list holds counts as
// Miscellaneous.
FileCategoryId ExtensionCategoryId(QStringView name)
{
    QStringView ext;
    if (!extensionOf(name.trimmed(), ext)) return 0;
    const FileCategoryId category = extensionTable().find(ext).category;
    return category ? category : kCategoryMiscellaneous;
}

bool IsSelectedFileType(const char16_t* name, const QStringList& selected)
{
    const QStringView text(name, qsizetype(WideNameLength(name)));
    QStringView ext;
    if (!extensionOf(text, ext)) return false;
    const QString upper = upperCased(ext);
    // The comparison is exact, so the entries of selected must be upper case and without a dot. An
    // empty list selects nothing.
    for (const QString& s : selected)
        if (s == upper) return true;
    return false;
}

bool IsSelectedFileType(const char16_t* name)
{
    return IsSelectedFileType(name, App().SelectedExtensionList);
}

// Answers with the Photos id or 0 from its own short list, which is narrower than the Photos
// category: "a.nef" gives 0 here, while ExtensionCategoryId gives Photos.
FileCategoryId IsImageFileName(QStringView name)
{
    QStringView ext;
    if (!extensionOf(name, ext)) return 0;
    for (const char* e : {"BMP", "PNG", "JPEG", "JPG", "TIFF", "TIF", "GIF"})
        if (ext.compare(QLatin1String(e), Qt::CaseInsensitive) == 0) return kCategoryPhotos;
    return 0;
}

void FileTypeRegistry::Classify(QStringView name, FileCategoryId& category, FileTypeId& type)
{
    QStringView ext;
    if (!extensionOf(name.trimmed(), ext)) {
        category = 0;
        type = kNoExtensionTypeId;
        return;
    }
    const ExtensionInfo info = extensionTable().find(ext);
    category = info.category ? info.category : kCategoryMiscellaneous;
    // A known type's id is fixed by its cell, so "a.jpg" and "a.jpeg" both get kFirstKnownTypeId +
    // 12. Other extensions, the empty one included, get an id in the order they are first met.
    type = info.typeIndex >= 0 ? kFirstKnownTypeId + info.typeIndex : dynamicIdOf(ext);
}

FileTypeId FileTypeRegistry::FileTypeIdOf(QStringView name)
{
    FileCategoryId category = 0;
    FileTypeId type = 0;
    Classify(name, category, type);
    return type;
}

FileTypeId FileTypeRegistry::dynamicIdOf(QStringView ext)
{
    const QString upper = upperCased(ext);
    // Lookup and insertion share one lock; otherwise two threads meeting the same new extension
    // could each give it an id.
    std::lock_guard lock(mutex_);
    auto it = byExtension_.constFind(upper);
    if (it != byExtension_.cend()) return it.value();
    // The counter drops before use, so the first id is kDynamicTypeIdBase - 1 and the next is one
    // lower.
    const FileTypeId id = --lastDynamicTypeId_;
    byExtension_.insert(upper, id);
    byId_.insert(id, upper);
    return id;
}

QString FileTypeRegistry::FileTypeIdName(FileTypeId id) const
{
    // Widening first keeps the subtraction from overflowing for an id far below the known range; n
    // is then simply negative.
    const qint64 n = qint64(id) - kFirstKnownTypeId;
    if (n >= 0 && n < kKnownTypeCount && *kKnownTypes[std::size_t(n)])
        return KnownTypeExtensions(int(n)).constFirst();
    if (id == kNoExtensionTypeId) return trScanResults("NO EXTENSION FILES");
    QString ext;
    {
        // The lock covers only the lookup, which copies the string out, so the translation below
        // runs without it.
        std::lock_guard lock(mutex_);
        ext = byId_.value(id);
    }
    // An unknown id and the id of an empty extension both end up here with empty text and share
    // the caption.
    return ext.isEmpty() ? trScanResults("OTHER FILES") : ext;
}

void FileTypeRegistry::ResetForNewScan()
{
    std::lock_guard lock(mutex_);
    // The counter always equals the lowest id handed out, so with ids in
    // use it stays where it is.
    if (byExtension_.isEmpty()) lastDynamicTypeId_ = kDynamicTypeIdBase;
}

// Both maps and the counter are reset together, so ids given out earlier lose their names and may
// later stand for other extensions. Callers must not keep them past this call.
void FileTypeRegistry::Clear()
{
    std::lock_guard lock(mutex_);
    byExtension_.clear();
    byId_.clear();
    lastDynamicTypeId_ = kDynamicTypeIdBase;
}

FileTypeId FileTypeRegistry::LastDynamicTypeId() const
{
    std::lock_guard lock(mutex_);
    return lastDynamicTypeId_;
}

QHash<QString, FileTypeId> FileTypeRegistry::DynamicTypeIds() const
{
    std::lock_guard lock(mutex_);
    // The caller gets its own copy and can go through it without the lock while new extensions are
    // being added.
    return byExtension_;
}

QString FileTypeIdName(FileTypeId id)
{
    return App().Store().FileTypes().FileTypeIdName(id);
}
