#include "ui/kit/KitScale.h"

#include <QScreen>
#include <QWidget>

#include "devices/GlobalApp.h"

int Scaled(int value)
{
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

void SetScaledGeometry(QWidget* widget, int x, int y, int width, int height)
{
    widget->setFixedSize(ScaledSize(width, height));
    widget->move(Scaled(x), Scaled(y));
}

void ScaleFormGeometry(QWidget* widget)
{
    const QRect g = widget->geometry();
    SetScaledGeometry(widget, g.x(), g.y(), g.width(), g.height());
}

ImageSet ImageSetFor(float scale)
{
    const float r = QString::number(scale, 'g', 6).toFloat();
    if (r == 1.0f) return ImageSet::Dpi96;
    if (r == 1.25f) return ImageSet::Dpi120;
    if (r >= 1.5f) return ImageSet::Dpi144;
    return ImageSet::None;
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
    path.replace(QStringLiteral("/96-DPI/"), QLatin1Char('/') + folder + QLatin1Char('/'));
    return path;
}

QString ButtonLook(const QString& path96)
{
    return ThreeStateLook(path96, path96, path96);
}

QString ThreeStateLook(const QString& normal96, const QString& hover96, const QString& pressed96)
{
    if (CurrentImageSet() == ImageSet::None) return QString();
    return QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:hover { border-image: url(%2)}"
                          "QPushButton:pressed { border-image: url(%3);}")
        .arg(SetImage(normal96), SetImage(hover96), SetImage(pressed96));
}

QString MenuEntryLook(const QString& normal96, const QString& hover96, const QString& disabled96)
{
    if (CurrentImageSet() == ImageSet::None) return QString();
    return ThreeStateLook(normal96, hover96, hover96) +
           QStringLiteral("QPushButton:disabled { border-image: url(%1);}").arg(SetImage(disabled96));
}

QString CheckBoxLook()
{
    if (CurrentImageSet() == ImageSet::None) return QString();
    return QStringLiteral("QCheckBox::indicator:unchecked {image: url(%1);}"
                          "QCheckBox::indicator:checked {image: url(%2);}"
                          "QCheckBox::indicator:indeterminate {image: url(%3);}")
        .arg(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_UnSelectCheckBox.png")),
             SetImage(QStringLiteral(":/images/Resources/96-DPI/img_SelectCheckBox.png")),
             SetImage(QStringLiteral(":/images/Resources/96-DPI/img_PartiallyCheckBox.png")));
}

void DisableQtDisplayScaling()
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
}

float UiScaleForDpi(double logicalDpiX)
{
    if (!(logicalDpiX > 0.0)) return 1.0f;
    return static_cast<float>(logicalDpiX / 96.0);
}

float UiScaleForScreen(const QScreen* screen)
{
    return screen ? UiScaleForDpi(screen->logicalDotsPerInchX()) : 1.0f;
}
