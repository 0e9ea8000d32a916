// The file-type icons and size texts of the signature tables.
#include <QCoreApplication>
#include <array>

#include "devices/GlobalApp.h"
#include "preferences/widgets/FileListSettings.h"

namespace {

// Maps a run of type ids to one picture file. Both ends are inclusive: {50, 58} covers nine ids,
// {14, 14} just one.
struct IconRange {
    int first, last;
    const char* file;
};

// Every built-in type id 0..235 has exactly one entry.
constexpr IconRange kIcons[] = {
    {0, 1, "nikon_logo.png"}, {2, 3, "Canon_logo.png"}, {4, 4, "Olympus_logo.png"}, {5, 6, "sony_logo.png"},
    {7, 9, "Kodak-Logo.png"}, {10, 10, "fuji_logo.png"}, {11, 11, "Minolta_Logo.png"}, {12, 12, "pentax_logo.png"},
    {13, 13, "Sigma.png"}, {14, 14, "Jpg.png"}, {15, 16, "Tif.png"}, {17, 17, "Bmp.png"}, {18, 18, "Gif.png"},
    {19, 19, "Png_Logo.png"}, {20, 20, "XCF.png"}, {21, 21, "PAT.png"}, {22, 22, "Kodak-Logo.png"},
    {23, 23, "ARW.png"}, {24, 24, "DNG.png"}, {25, 25, "PSP.png"}, {26, 26, "PCT.png"}, {27, 27, "RAW.png"},
    {28, 28, "MOS.png"}, {29, 29, "WAV.png"}, {30, 30, "AIFF.png"}, {31, 31, "RPS.png"}, {32, 32, "MIDI.png"},
    {33, 33, "MP4.png"}, {34, 34, "AU.png"}, {35, 35, "OGG.png"}, {36, 36, "WMV.png"}, {37, 38, "AAC.png"},
    {39, 39, "RFL.png"}, {40, 40, "RNS.png"}, {41, 41, "RA.png"}, {42, 42, "RealMedia.png"}, {43, 46, "MP3.png"},
    {47, 47, "AVI.png"}, {48, 48, "WMV.png"}, {49, 49, "MP4.png"},
    {50, 58, "MOV.png"}, {59, 60, "MP4.png"}, {61, 61, "img_MXF.png"}, {62, 62, "MKV.png"}, {63, 63, "MTS.png"},
    {64, 64, "DIVX.png"}, {65, 65, "OGM.png"}, {66, 66, "MOI.png"}, {67, 67, "VOB.png"}, {68, 69, "MPEG.png"},
    {70, 70, "img_rtf.png"}, {71, 72, "img_doc.png"}, {73, 73, "img_cwk.png"}, {74, 74, "img_pdf.png"},
    {75, 75, "img_fla.png"}, {76, 76, "img_psd.png"}, {77, 77, "img_ai.png"}, {78, 79, "img_eps.png"},
    {80, 80, "img_ai.png"}, {81, 81, "img_indd.png"}, {82, 83, "img_swf.png"}, {84, 84, "img_flv.png"},
    {85, 85, "img_c.png"}, {86, 86, "img_ics.png"}, {87, 88, "img_iphoto.png"}, {89, 89, "img_scpt.png"},
    {90, 91, "img_mail.png"}, {92, 92, "img_zip.png"}, {93, 94, "img_sit.png"}, {95, 95, "img_sitx.png"},
    {96, 96, "img_bz2.png"}, {97, 97, "img_rar.png"}, {98, 98, "img_hqx.png"}, {99, 99, "img_qbb.png"},
    {100, 100, "img_nbp.png"}, {101, 101, "img_tax.png"}, {102, 102, "ERF.png"}, {103, 106, "img_html.png"},
    {107, 123, "img_qxp.png"}, {124, 125, "img_qbb.png"}, {126, 126, "MOV.png"}, {127, 129, "img_FileMaker.png"},
    {130, 149, "img_AppleMail.png"},
    {150, 150, "DNG.png"}, {151, 156, "img_Freehand.png"}, {157, 158, "img_PostScript.png"},
    {159, 159, "img_CoralPresentation.png"}, {160, 160, "img_Encore.png"}, {161, 161, "img_iTunes.png"},
    {162, 162, "MCD.png"}, {163, 163, "img_VectorWorks.png"}, {164, 164, "img_MUS.png"},
    {165, 165, "img_LotusNotes.png"}, {166, 166, "img_PMD.png"}, {167, 167, "img_Ptf.png"},
    {168, 168, "img_qxp.png"}, {169, 169, "MOS.png"}, {170, 170, "AIFF.png"}, {171, 173, "MP3.png"},
    {174, 174, "MOS.png"}, {175, 175, "img_MDB.png"}, {176, 176, "img_ACCDB.png"}, {177, 177, "img_WPD.png"},
    {178, 178, "img_SDW.png"}, {179, 179, "img_WK1.png"}, {180, 180, "img_WK3.png"}, {181, 181, "img_WK4.png"},
    {182, 182, "img_FM3.png"}, {183, 183, "img_FMT.png"}, {184, 184, "img_INDT.png"}, {185, 185, "img_WP.png"},
    {186, 186, "img_CDR.png"}, {187, 187, "img_CPT.png"}, {188, 188, "img_VD.png"}, {189, 189, "img_DWG.png"},
    {190, 190, "img_DS4.png"}, {191, 191, "img_DRW.png"}, {192, 192, "img_PGM.png"}, {193, 193, "img_PPM.png"},
    {194, 194, "img_PCX.png"}, {195, 195, "img_MNG.png"}, {196, 196, "img_MSP.png"}, {197, 197, "img_WMF.png"},
    {198, 198, "img_WPG.png"}, {199, 199, "img_EMF.png"},
    {200, 200, "img_ANI.png"}, {201, 201, "img_AVS.png"}, {202, 202, "img_DVM.png"}, {203, 203, "img_QT.png"},
    {204, 204, "img_ANM.png"}, {205, 205, "img_SMJPEG.png"}, {206, 206, "img_SCR.png"}, {207, 207, "img_FLC.png"},
    {208, 208, "img_CLK.png"}, {209, 209, "img_M3D.png"}, {210, 210, "img_CDA.png"}, {211, 211, "img_PST.png"},
    {212, 212, "img_DBX.png"}, {213, 213, "img_NTF.png"}, {214, 214, "img_EML.png"}, {215, 215, "img_DCI.png"},
    {216, 216, "img_ARJ.png"}, {217, 217, "img_CAB.png"}, {218, 218, "img_7z.png"}, {219, 219, "img_LZA.png"},
    {220, 220, "img_RPM.png"}, {221, 221, "img_TAR.png"}, {222, 222, "img_MHT.png"}, {223, 223, "img_MHTML.png"},
    {224, 224, "img_ASPX.png"}, {225, 225, "img_JSP.png"}, {226, 226, "img_PHP.png"}, {227, 227, "img_DBF.png"},
    {228, 228, "img_QDF.png"}, {229, 229, "img_QSD.png"}, {230, 230, "img_ABD.png"}, {231, 231, "img_CBK.png"},
    {232, 232, "img_CAS.png"}, {233, 233, "img_CHM.png"}, {234, 234, "img_HLP.png"}, {235, 235, "img_ANI.png"},
};

// Decides whether the size column shows a number or the "Exact Size" text. Neighbouring ids can
// differ even when they share a picture: 38 shows its size, 37 does not.
bool showsSize(int id)
{
    if (id >= 175) return true;  // 175..235 and every user type
    switch (id) {
    // The only ids below 175 that show a number. A new built-in type that should show its size has
    // to be added here unless its id is 175 or above.
    case 20: case 21: case 38: case 39: case 40: case 70: case 83: case 85: case 95: case 96: case 101:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Turns a type id into a full resource path by searching the ranges from the front. Id 55, for
// example, falls in 50..58 and gives ":/images/Format/MOV.png".
QString FileListSettings::IconPathForFileType(std::uint8_t typeId)
{
    // Ids 236 to 255 have no entry in the table and share one general picture, which lies in a
    // different resource folder. Raising the number of built-in types means changing this limit
    // together with kIcons and the ranges in showsSize.
    if (typeId > 235) return QStringLiteral(":/images/Resources/96-DPI/img_FileInfo.png");
    for (const IconRange& r : kIcons)
        if (typeId >= r.first && typeId <= r.last)
            return QStringLiteral(":/images/Format/") + QLatin1String(r.file);
    // Reached only if kIcons has a gap. The ranges now run from 0 to 235 without one, and an edit
    // must keep it so or the type ends up with an empty path.
    return {};
}

// Builds the icon afresh on every call; nothing is cached, so a table fill calls this once for
// each row.
QIcon FileListSettings::IconForFileType(std::uint8_t typeId)
{
    // The requested size follows the UI scale and is cut to whole pixels: 48 * 1.5 gives 72. The
    // File List tables draw the icon smaller, at the icon size of 16 units they set for
    // themselves.
    const int side = int(48 * App().UiScale);
    QIcon icon;
    icon.addFile(IconPathForFileType(typeId), QSize(side, side), QIcon::Normal, QIcon::Off);
    return icon;
}

// Gives the size as a plain number without a unit, because the column heading already says KB. For
// id 175 and 1024 the text is "1024"; for id 14 the size is ignored and the translated "Exact
// Size" is returned.
QString FileListSettings::SizeTextForFileType(std::uint8_t typeId, std::uint32_t sizeKb)
{
    if (showsSize(typeId)) return QString::number(sizeKb);
    // The context is spelled out as the class name, the same one tr() uses in this class, so
    // translations must list the text under FileListSettings.
    return QCoreApplication::translate("FileListSettings", "Exact Size");
}

// Collects the file names in table order without the folder prefix. The general picture for ids
// above 235 is not among them, as it is not part of kIcons.
QStringList FileListSettings::FormatIconFiles()
{
    QStringList files;
    // Several ranges share a picture, such as MP4.png for 33, 49 and 59..60, so a name already in
    // the list is skipped.
    for (const IconRange& r : kIcons)
        if (!files.contains(QLatin1String(r.file))) files << QLatin1String(r.file);
    return files;
}
