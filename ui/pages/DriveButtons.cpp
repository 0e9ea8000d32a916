/*
 * Builds the drive list's buttons and works out their usage bar and free-space text. The
 * constructor makes the labels and their layout; the caller then fills the public labels and
 * ButtonId, and a click comes out again as OnItemClicked with that id. The bar takes three steps:
 * UsedStops turns bytes into a number of stops, UsageGradient turns stops into a brush, and
 * ShowUsageBar puts the brush on the label.
 */
#include "ui/pages/DriveButtons.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "devices/GlobalApp.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

namespace {

// Index into GlobalApp's LanguageFlags; DriveListWindow.cpp counts the languages in the same
// order.
constexpr int kJapaneseFlag = 4;

QString Tr(const char* text)
{
    // Free functions have no tr() of their own, so the translation context is named here.
    return QCoreApplication::translate("DriveListWindow", text);
}

}  // namespace

CustomDriveButton::CustomDriveButton(QWidget* parent) : QPushButton(parent)
{
    SetupLayout();
    connect(this, &QPushButton::clicked, this, &CustomDriveButton::OnCustomDriveClicked);
}

void CustomDriveButton::SetupLayout()
{
    setFlat(true);
    setFixedSize(ScaledSize(250, 58));

    IconLabel = new QLabel(this);
    IconLabel->setObjectName(QStringLiteral("IconLabel"));
    IconLabel->setFixedWidth(Scaled(32));
    IconLabel->setAlignment(Qt::AlignCenter);

    NameLabel = new QLabel(this);
    NameLabel->setObjectName(QStringLiteral("NameLabel"));
    UsageBarLabel = new QLabel(this);
    UsageBarLabel->setObjectName(QStringLiteral("UsageBarLabel"));
    FreeSpaceLabel = new QLabel(this);
    FreeSpaceLabel->setObjectName(QStringLiteral("FreeSpaceLabel"));
    for (QLabel* label : {NameLabel, UsageBarLabel, FreeSpaceLabel}) label->setFixedHeight(Scaled(16));
    // The name line takes the width the button leaves it, whatever its text
    // (a long volume name is elided to it).
    NameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Because the label's width ignores its text, eliding in answer to a resize does not lead to
    // another resize.
    NameLabel->installEventFilter(this);
    NameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FreeSpaceLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addWidget(NameLabel);
    texts->addWidget(UsageBarLabel);
    texts->addWidget(FreeSpaceLabel);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(Scaled(10), 0, Scaled(5), 0);
    grid->setSpacing(Scaled(2));
    grid->setColumnMinimumWidth(0, Scaled(10));
    grid->setColumnStretch(0, 0);
    grid->addWidget(IconLabel, 0, 1);
    grid->addLayout(texts, 0, 2);
    setLayout(grid);
}

void CustomDriveButton::SetVolumeName(const QString& label, const QString& device)
{
    volumeLabel_ = label;
    volumeDevice_ = device;
    NameLabel->setToolTip(label + QStringLiteral(" (") + device + QLatin1Char(')'));
    ElideVolumeName();
}

void CustomDriveButton::ElideVolumeName()
{
    // A button whose name was set directly on NameLabel, as the optical ones do, has no device
    // name here and keeps its text.
    if (volumeDevice_.isEmpty()) return;
    const QString tail = QStringLiteral(" (") + volumeDevice_ + QLatin1Char(')');
    // Until the layout has placed the label its width means nothing: the
    // whole name stands until then.
    if (!NameLabel->testAttribute(Qt::WA_Resized)) {
        NameLabel->setText(volumeLabel_ + tail);
        return;
    }
    const QFontMetrics metrics(NameLabel->font());
    // The label gets what the bracketed device name leaves: a 200-pixel line with a 60-pixel tail
    // has room for 140. A tail wider than the line gives 0, not a negative width.
    const int room = std::max(0, NameLabel->contentsRect().width() - metrics.horizontalAdvance(tail));
    NameLabel->setText(metrics.elidedText(volumeLabel_, Qt::ElideRight, room) + tail);
}

bool CustomDriveButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == NameLabel && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        ElideVolumeName();
    return QPushButton::eventFilter(watched, event);
}

void CustomDriveButton::OnCustomDriveClicked()
{
    emit OnItemClicked(ButtonId);
}

void CustomDriveButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    emit OnMouseEnter();
}

void CustomDriveButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    emit OnMouseLeave();
}

int UsedStops(std::uint64_t total, std::uint64_t free)
{
    if (total == 0) return 0;
    const std::uint64_t used = free >= total ? 0 : total - free;
    // The product is taken in 128 bits because used * 100 passes 64 bits from about 184 petabytes
    // on. Both divisions round down: total 1000 and free 334 give 666 used, 66 percent, and 66 *
    // 320 / 100 = 211 stops.
    const auto percent = static_cast<std::uint64_t>(static_cast<unsigned __int128>(used) * 100u / total);
    return static_cast<int>(percent * kUsageBarStops / 100u);
}

QLinearGradient UsageGradient(int filled, const QColor& fill)
{
    QLinearGradient gradient(QPointF(0, 0), QPointF(1, 0));
    // Coordinates from 0 to 1 refer to the painted area, so one gradient fits a bar of any width.
    gradient.setCoordinateMode(QGradient::ObjectMode);
    float position = 0.0f;
    for (int i = 0; i < kUsageBarStops; ++i) {
        gradient.setColorAt(position, i < filled ? fill : QColor(255, 255, 255));
        // The last stop lies at 319 * 0.003125 = 0.996875, inside the 0 to 1 range a gradient
        // accepts; its colour carries on to the right edge.
        position += 0.003125f;
    }
    return gradient;
}

void ShowUsageBar(CustomDriveButton* button, std::uint64_t total, std::optional<std::uint64_t> free,
                  const QColor& fill)
{
    QLabel* bar = button->UsageBarLabel;
    // Drops the overlay of an earlier call, so that a bar without an overlay picture shows the
    // gradient alone.
    bar->clear();
    if (!free) {
        bar->setAutoFillBackground(false);
        bar->hide();
        return;
    }
    bar->show();
    const QLinearGradient gradient = UsageGradient(UsedStops(total, *free), fill);
    QPalette palette = bar->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Button, QBrush(gradient));
        palette.setBrush(group, QPalette::Window, QBrush(gradient));
    }
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Button);
    bar->setPalette(palette);
    const QPixmap overlay = SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_Boundry.png"));
    if (!overlay.isNull()) {
        bar->setScaledContents(true);
        bar->setPixmap(overlay);
    }
}

QString FreeSpaceText(std::uint64_t total, std::optional<std::uint64_t> free)
{
    const QString totalText = GlobalApp::FormatSize(total);
    if (!free) return Tr("%1 total").arg(totalText);
    // Capped at the total, in step with UsedStops, which then counts nothing as used.
    const QString freeText = GlobalApp::FormatSize(std::min(*free, total));
    if (App().LanguageFlags[kJapaneseFlag]) return Tr("Free space : ") + freeText + QLatin1Char('/') + totalText;
    return freeText + Tr(" free of ") + totalText;
}

int DriveListHeight(int buttonCount)
{
    // No buttons still count as one row, which leaves room for a notice in the list's place.
    if (buttonCount <= 3) return Scaled(64);
    if (buttonCount <= 6) return Scaled(128);
    return Scaled(192);
}

QString DriveButtonLook()
{
    if (CurrentImageSet() == ImageSet::None) return QString();
    const QString normal = SetImage(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout.png"));
    const QString hover = SetImage(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayoutHover.png"));
    const QString checked = SetImage(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayoutChecked.png"));
    // The state rules weigh the same, so a later one wins: a checked button under the mouse shows
    // the checked picture, not the hover one.
    return QStringLiteral("QPushButton{border-image: url(%1);}QPushButton:hover { border-image: url(%2)}"
                          "QPushButton:pressed { border-image: url(%3);}QPushButton:checked { border-image: url(%3);}")
        .arg(normal, hover, checked);
}
