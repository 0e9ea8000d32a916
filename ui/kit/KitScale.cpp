/*
 * Converts sizes and pictures designed at 96 DPI to the interface scale in App().UiScale. The
 * scale selects one of three picture sets; where it falls between or above them, the chosen set's
 * picture is resized to the scaled 96-DPI size, so pictures and widgets follow the same
 * arithmetic. The style sheet builders take their paths from the same choice. Each call reads the
 * scale afresh, so what was built earlier doesn't follow a later change.
 */
#include "ui/kit/KitScale.h"

#include <QImageReader>
#include <QMovie>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "devices/GlobalApp.h"

int Scaled(int value)
{
    // The cast drops the fraction: 15 at 1.25 is 18.75 and gives 18.
    return static_cast<int>(static_cast<float>(value) * App().UiScale);
}

QSize ScaledSize(int width, int height)
{
    return QSize(Scaled(width), Scaled(height));
}

void SetScaledFixedSize(QWidget* widget, int width, int height)
{
    widget->setFixedSize(ScaledSize(width, height));
}

// Position and size are cut to whole pixels separately, so neighbours can part by a pixel: at
// 1.25, x 15 and width 15 end at 36, while a neighbour at x 30 starts at 37.
void SetScaledGeometry(QWidget* widget, int x, int y, int width, int height)
{
    widget->setFixedSize(ScaledSize(width, height));
    widget->move(Scaled(x), Scaled(y));
}

void ScaleFormGeometry(QWidget* widget)
{
    // The current geometry is taken as design units, so call this once per widget: at 1.25 a width
    // of 100 becomes 125, and a second call would make it 156.
    const QRect g = widget->geometry();
    SetScaledGeometry(widget, g.x(), g.y(), g.width(), g.height());
}

namespace {

// The scale printed with six significant digits and read back, which drops
// what single-precision arithmetic adds (1.0000001 is 1).
float RoundedScale(float scale)
{
    return QString::number(scale, 'g', 6).toFloat();
}

// Pictures outside the three sets are drawn once and keep their size.
bool InImageSets(const QString& path96)
{
    return path96.contains(QLatin1String("/96-DPI/"));
}

}  // namespace

ImageSet ImageSetFor(float scale)
{
    // Without the rounding, a scale of 1.2500001 would miss the 1.25 limit and pick the 144 set.
    const float r = RoundedScale(scale);
    if (!std::isfinite(r) || !(r > 0.0f)) return ImageSet::None;
    if (r <= 1.0f) return ImageSet::Dpi96;
    // A scale between two sets takes the larger one, so its pictures are shrunk: 1.1 uses the 120
    // set. Above 1.5 the 144 set is enlarged.
    if (r <= 1.25f) return ImageSet::Dpi120;
    return ImageSet::Dpi144;
}

float ImageSetScale(ImageSet set)
{
    switch (set) {
    case ImageSet::Dpi96: return 1.0f;
    case ImageSet::Dpi120: return 1.25f;
    case ImageSet::Dpi144: return 1.5f;
    case ImageSet::None: break;
    }
    return 0.0f;
}

bool ImageSetFitsScale()
{
    // Exact comparison works here because 1, 1.25 and 1.5 have exact float values and the scale is
    // rounded first.
    return ImageSetScale(CurrentImageSet()) == RoundedScale(App().UiScale);
}

ImageSet CurrentImageSet()
{
    return ImageSetFor(App().UiScale);
}

QString ImageSetFolder(ImageSet set)
{
    switch (set) {
    case ImageSet::Dpi96: return QStringLiteral("96-DPI");
    case ImageSet::Dpi120: return QStringLiteral("120-DPI");
    case ImageSet::Dpi144: return QStringLiteral("144-DPI");
    case ImageSet::None: break;
    }
    return QString();
}

QString SetImage(const QString& path96)
{
    const QString folder = ImageSetFolder(CurrentImageSet());
    if (folder.isEmpty()) return QString();
    QString path = path96;
    // A path without this folder passes through unchanged.
    path.replace(QStringLiteral("/96-DPI/"), QLatin1Char('/') + folder + QLatin1Char('/'));
    return path;
}

QSize ScaledPictureSize(const QString& path96)
{
    // Measured on the 96-DPI picture whichever set is drawn: 20 pixels at 1.75 give 35, not a
    // multiple of the 144 picture's size.
    const QSize size96 = QImageReader(path96).size();
    if (!size96.isValid()) return QSize();
    // A picture is never drawn smaller than one pixel a side.
    return QSize(std::max(1, Scaled(size96.width())), std::max(1, Scaled(size96.height())));
}

QPixmap SetPixmap(const QString& path96)
{
    const QString path = SetImage(path96);
    if (path.isEmpty()) return QPixmap();
    QPixmap picture(path);
    if (picture.isNull() || !InImageSets(path96) || ImageSetFitsScale()) return picture;
    const QSize size = ScaledPictureSize(path96);
    if (!size.isValid() || size == picture.size()) return picture;
    // Both sides were already scaled from the design size, so keeping the ratio again could only
    // lose a pixel to rounding.
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void FitMovieToScale(QMovie* movie, const QString& path96)
{
    // Only the frame size is set here; the movie's file is left as the caller chose it.
    if (!movie || !InImageSets(path96) || ImageSetFitsScale()) return;
    const QSize size = ScaledPictureSize(path96);
    if (size.isValid()) movie->setScaledSize(size);
}

QString ButtonLook(const QString& path96)
{
    return ThreeStateLook(path96, path96, path96);
}

QString ThreeStateLook(const QString& normal96, const QString& hover96, const QString& pressed96)
{
    if (CurrentImageSet() == ImageSet::None) return QString();
    // A pressed button is usually hovered too, and of two equally specific rules the later one
    // wins, so pressed must follow hover. The three paths are filled in by one arg call, so a
    // percent sign in a path isn't taken for a place marker.
    return QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:hover { border-image: url(%2)}"
                          "QPushButton:pressed { border-image: url(%3);}")
        .arg(SetImage(normal96), SetImage(hover96), SetImage(pressed96));
}

QString MenuEntryLook(const QString& normal96, const QString& hover96, const QString& disabled96)
{
    if (CurrentImageSet() == ImageSet::None) return QString();
    // The hover picture also serves as the pressed one.
    return ThreeStateLook(normal96, hover96, hover96) +
           QStringLiteral("QPushButton:disabled { border-image: url(%1);}").arg(SetImage(disabled96));
}

QString CheckBoxLook()
{
    if (CurrentImageSet() == ImageSet::None) return QString();
    // An indicator picture is drawn at its own size unless the indicator is
    // given one; it is then drawn down to fit.
    const QSize size = ScaledPictureSize(QStringLiteral(":/images/Resources/96-DPI/img_UnSelectCheckBox.png"));
    // The arg calls bind to their own literal before the strings are joined, which is why the
    // numbering starts again at %1 in the second part.
    return QStringLiteral("QCheckBox::indicator {width: %1px; height: %2px;}").arg(size.width()).arg(size.height()) +
           QStringLiteral("QCheckBox::indicator:unchecked {image: url(%1);}"
                          "QCheckBox::indicator:checked {image: url(%2);}"
                          "QCheckBox::indicator:indeterminate {image: url(%3);}")
        .arg(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_UnSelectCheckBox.png")),
             SetImage(QStringLiteral(":/images/Resources/96-DPI/img_SelectCheckBox.png")),
             SetImage(QStringLiteral(":/images/Resources/96-DPI/img_PartiallyCheckBox.png")));
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/images/AppIcon/") + QStringLiteral("img_AppIcon%1.png").arg(size),
                     QSize(size, size));
    return icon;
}

// Must run before the QApplication is made, since Qt reads these variables as it starts. Otherwise
// Qt's factor would multiply the interface scale.
void DisableQtDisplayScaling()
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
}

float UiScaleForDpi(double logicalDpiX)
{
    // Written as a negation so that NaN also falls back to 1; 120 DPI gives 1.25.
    if (!(logicalDpiX > 0.0)) return 1.0f;
    return static_cast<float>(logicalDpiX / 96.0);
}

float UiScaleForScreen(const QScreen* screen)
{
    return screen ? UiScaleForDpi(screen->logicalDotsPerInchX()) : 1.0f;
}
