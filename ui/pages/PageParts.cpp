/*
 * Dresses widgets with the colours, fonts and positions that pages have in common. The helpers
 * keep no state between calls, so a page may use them in whatever order suits its construction.
 * Caption heights and button pictures go through the kit's scaling functions, while the deep-scan
 * choice comes from the stored program settings.
 */
#include "ui/pages/PageParts.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include "devices/Settings.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

void MakePageWhite(QWidget* page)
{
    QPalette palette = page->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Base, QColor(255, 255, 255));
        palette.setBrush(group, QPalette::Window, QColor(255, 255, 255));
    }
    page->setPalette(palette);
    // A child widget does not paint its own background by default, so the palette alone could
    // leave the page showing its parent's colour.
    page->setAutoFillBackground(true);
}

QPalette CaptionPalette(const QPalette& base)
{
    QPalette palette = base;
    palette.setBrush(QPalette::Active, QPalette::WindowText, QColor(0, 0, 0));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(0, 0, 0));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    return palette;
}

QLabel* MakeCaption(const QString& text, QWidget* parent)
{
    auto* caption = new QLabel(text, parent);
    caption->setFixedHeight(Scaled(30));
    caption->setAlignment(Qt::AlignCenter);
    caption->setFont(KitFont(QStringLiteral("Segoe UI"), 13));
    caption->setPalette(CaptionPalette(caption->palette()));
    return caption;
}

QGridLayout* BareGridLayout()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

QString ChoiceButtonLook(const QString& normal96, const QString& hover96, const QString& checked96)
{
    if (CurrentImageSet() == ImageSet::None) return QString();
    // Hover, pressed and checked can hold together and weigh the same in a style sheet, so the
    // later rule wins: a checked button keeps its checked picture under the mouse.
    return QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:hover { border-image: url(%2)}"
                          "QPushButton:pressed { border-image: url(%3);}QPushButton:checked { border-image: url(%3);}")
        .arg(SetImage(normal96), SetImage(hover96), SetImage(checked96));
}

bool DeepScanSliderEnabled()
{
    return OpenProgramSettings()->value(QStringLiteral("DeepScanSlider"), false).toBool();
}

void CentreOnScreen(QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect desktop = screen->geometry();
    // On a 1920x1080 screen at (0, 0), an 800x600 window goes to x = 560 and y = 240 - 25 = 215.
    window->move(desktop.x() + (desktop.width() - window->width()) / 2,
                 desktop.y() + (desktop.height() - window->height()) / 2 - 25);
}
