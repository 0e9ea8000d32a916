/*
 * A click becomes a timed glide: the mouse release picks the direction from the handle's place and
 * starts StepTimer, and each timeout moves the value until an end is reached. Direction and final
 * state share one atomic byte of GlobalApp, held by reference, so its meaning depends on whether
 * the timer runs. The glide ends on exact matches with 0 and 100, so the owner must set that range
 * first.
 */
#include "ui/kit/SlidingSwitches.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "devices/GlobalApp.h"
#include "ui/kit/KitScale.h"

SlidingSwitch::SlidingSwitch(QWidget* parent, std::atomic<std::uint8_t>& byte) : QSlider(parent), byte_(byte)
{
    StepTimer = new QTimer;
    connect(StepTimer, &QTimer::timeout, this, &SlidingSwitch::timercall);
}

SlidingSwitch::~SlidingSwitch()
{
    delete StepTimer;
}

void SlidingSwitch::mousePressEvent(QMouseEvent* event)
{
    // QSlider's own handler is not called, so it registers no pressed handle and neither drags nor
    // pages.
    if (event->buttons() & Qt::LeftButton)
        event->accept();
    else
        event->ignore();
}

void SlidingSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // At 0 the value will climb, anywhere else it will fall, so a click at 40 during a climb turns
    // the handle back.
    byte_ = value() != 0 ? 1 : 0;
    StepTimer->start(10);
}

void SlidingSwitch::timercall()
{
    switch (byte_.load()) {
    case 0:
        setValue(value() + 5);
        if (value() == 100) {
            // Byte and timer are settled before the signal, so a slot of toggled() reads the final
            // state.
            byte_ = 1;
            StepTimer->stop();
            emit toggled();
        }
        break;
    case 1:
        setValue(value() - 5);
        if (value() == 0) {
            byte_ = 0;
            StepTimer->stop();
            emit toggled();
        }
        break;
    default:
        break;
    }
}

void SlidingSwitch::enterEvent(QEnterEvent* event)
{
    QSlider::enterEvent(event);
    setCursor(Qt::PointingHandCursor);
}

void SlidingSwitch::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

void SlidingSwitch::keyPressEvent(QKeyEvent* event)
{
    event->ignore();
}

DeepScanSwitch::DeepScanSwitch(QWidget* parent) : SlidingSwitch(parent, App().DeepScanRequested) {}

PreviewSwitch::PreviewSwitch(QWidget* parent) : SlidingSwitch(parent, App().ScanPreviewSwitchState) {}

GeneralSwitch::GeneralSwitch(QWidget* parent) : SlidingSwitch(parent, App().PreviewSettingSwitchState) {}

QSize SwitchSize()
{
    if (App().UiScale <= 1.5f) return ScaledSize(29, 16);
    return QSize(43, 24);
}

QString SwitchStyleSheet()
{
    if (CurrentImageSet() == ImageSet::None) return QString();
    // The handle as the switch: scaled up to 1.5, the 1.5 size above.
    const float scale = std::min(App().UiScale, 1.5f);
    // The casts cut fractions: a scale of 1.25 gives a height of 20 and a width of 21, from 21.25.
    const int height = static_cast<int>(16.0f * scale);
    const int width = static_cast<int>(17.0f * scale);
    return QStringLiteral("QSlider::groove:horizontal {border: 1px;height: %1px;}"
                          "QSlider::handle:horizontal {image: url(%2);width: %3px;height:%1px;"
                          "margin: -5px 0;border-radius: 0px;}")
        .arg(height)
        .arg(SetImage(QStringLiteral(":/images/RecoverPage/96-DPI/img_Slider.png")))
        .arg(width);
}
