/*
 * Sorts names into preview kinds by fixed extension tables. Each public test hands its own table
 * to ExtensionIn, and ClassifyPreview asks the tests in turn and returns the first match. Nothing
 * looks at a file's content.
 */
#include "preview/PreviewFileKinds.h"

#include <QString>
#include <initializer_list>

namespace {

// Entries must be upper case, since only the name's side is converted. "photo." has an empty
// extension and matches no entry.
bool ExtensionIn(QStringView name, std::initializer_list<const char*> table)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return false;
    const QString ext = name.mid(dot + 1).toString().toUpper();
    for (const char* entry : table)
        if (ext == QLatin1String(entry)) return true;
    return false;
}

}  // namespace

bool IsBasicVideoFile(QStringView name)
{
    return ExtensionIn(name, {"WMV", "AVI", "MPEG", "MPG"});
}

// Holds the whole basic table as well; an extension added there has to be added here too.
bool IsVideoFile(QStringView name)
{
    return ExtensionIn(name, {"WMV", "AVI", "MPEG", "MPG", "ASF", "MOV", "MP4", "3GP", "3G2"});
}

bool IsAudioFile(QStringView name)
{
    return ExtensionIn(name, {"WMA", "WAV", "MP3", "MIDI", "MID"});
}

bool IsDocumentFile(QStringView name)
{
    return ExtensionIn(name, {"TXT", "HTM", "HTML", "C", "CPP", "H", "DOC", "DOCX", "XLS", "XLSX", "PPT", "PPTX",
                              "PDF"});
}

bool IsImageFile(QStringView name)
{
    return ExtensionIn(name, {"JPEG", "JPG", "TIFF", "TIF", "PNG", "BMP", "GIF"});
}

bool IsCameraRawFile(QStringView name)
{
    return ExtensionIn(name, {"NEF", "CRW", "CR2", "ORF", "SR2", "SRF", "K25", "KDC", "DCR", "RAF", "MRW", "PEF",
                              "ARW", "DNG", "ERF", "NRW", "MOS", "RAW", "X3F"});
}

// Lists the same seven extensions as IsImageFile, in another order.
bool IsConvertibleImageFile(QStringView name)
{
    return ExtensionIn(name, {"JPEG", "PNG", "BMP", "JPG", "TIFF", "TIF", "GIF"});
}

// The five tables share no extension, so the order matters only once an entry is added to two of
// them.
PreviewPath ClassifyPreview(QStringView name)
{
    if (IsVideoFile(name)) return PreviewPath::Video;
    if (IsAudioFile(name)) return PreviewPath::Audio;
    if (IsDocumentFile(name)) return PreviewPath::Document;
    if (IsImageFile(name)) return PreviewPath::Picture;
    if (IsCameraRawFile(name)) return PreviewPath::CameraRaw;
    return PreviewPath::None;
}
