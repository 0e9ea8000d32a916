#include "store/ResultsSink.h"

namespace {

// The image set for a display scale, as the interface kit picks it: the
// smallest set drawn at or above the scale (the views draw an icon down to
// their icon size). The scale is compared as the program prints it, with
// six significant digits, so 1.2500001 counts as 1.25.
QString imageSet(float uiScale)
{
    const double scale = QString::number(double(uiScale), 'g', 6).toDouble();
    if (!(scale > 0.0)) return {};
    if (scale <= 1.0) return QStringLiteral("96-DPI");
    if (scale <= 1.25) return QStringLiteral("120-DPI");
    return QStringLiteral("144-DPI");
}

}  // namespace

QString TreeIconPath(TreeIcon icon, float uiScale)
{
    const char* file = nullptr;
    bool disc = true;
    switch (icon) {
    case TreeIcon::None: return {};
    case TreeIcon::Folder: file = "img_Folder.png"; disc = false; break;
    case TreeIcon::FolderDeleted: file = "img_FolderDeleted.png"; disc = false; break;
    case TreeIcon::Session: file = "session.png"; break;
    case TreeIcon::Track: file = "track.png"; break;
    case TreeIcon::BootImage: file = "boot.png"; break;
    case TreeIcon::Iso9660: file = "iso.png"; break;
    case TreeIcon::Joliet: file = "jol.png"; break;
    case TreeIcon::Udf: file = "udf.png"; break;
    case TreeIcon::Hfs: file = "hfs.png"; break;
    case TreeIcon::AudioTrack: file = "audiotrack.png"; break;
    }
    const QString set = imageSet(uiScale);
    if (set.isEmpty() || !file) return {};
    return (disc ? QStringLiteral(":/images/CDDVD/") : QStringLiteral(":/images/Resources/")) + set +
           u'/' + QLatin1String(file);
}
