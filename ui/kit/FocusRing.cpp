/*
 * Shows keyboard focus with one overlay widget that is moved from button to button. An
 * application-wide event filter watches focus and resize events: FocusIn decides between Surround
 * and Hide, FocusOut hides the ring, and Resize refits it. The overlay is a child of the button it
 * marks, so that parent link also serves as the record of the current target.
 */
#include "ui/kit/FocusRing.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>

#include "ui/kit/ApplicationFilter.h"
#include "ui/kit/KitScale.h"

class FocusRingOverlay : public QWidget {
public:
    explicit FocusRingOverlay(QWidget* button) : QWidget(button)
    {
        setObjectName(QStringLiteral("KeyboardFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    // Covers the whole button it belongs to.
    void Follow()
    {
        // The overlay's coordinates are relative to the button, hence rect() and not geometry().
        if (QWidget* button = parentWidget()) setGeometry(button->rect());
        raise();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Two tones, so that the ring shows on the white pages and on the
        // blue toolbar alike: the accent colour outside, white inside.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        const int outer = std::max(2, Scaled(2));
        const int inner = std::max(1, Scaled(1));
        const qreal radius = std::max(2, Scaled(3));
        // A pen is centred on its path, so the path is inset by half the pen width. With outer 2
        // the inset is 1 and the stroke covers 0 to 2.
        QRectF ring = QRectF(rect()).adjusted(outer / 2.0, outer / 2.0, -outer / 2.0, -outer / 2.0);
        painter.setPen(QPen(QColor(0x2F, 0x7B, 0xD9), outer));
        painter.drawRoundedRect(ring, radius, radius);
        // Half of each width puts the strokes edge to edge: with 2 and 1 the step is 1.5, so the
        // white line covers 2 to 3.
        const qreal step = (outer + inner) / 2.0;
        ring.adjust(step, step, -step, -step);
        painter.setPen(QPen(Qt::white, inner));
        painter.drawRoundedRect(ring, radius, radius);
    }
};

KeyboardFocusRing::KeyboardFocusRing(QObject* parent) : QObject(parent) {}

KeyboardFocusRing::~KeyboardFocusRing()
{
    // The button owns the overlay, not this object. If the button died first, the QPointer is
    // already null and the delete does nothing.
    delete ring_.data();
}

QWidget* KeyboardFocusRing::Ring() const
{
    return ring_.data();
}

QWidget* KeyboardFocusRing::Target() const
{
    return ring_ && ring_->isVisible() ? ring_->parentWidget() : nullptr;
}

bool KeyboardFocusRing::IsPictureButton(const QWidget* widget)
{
    // A null widget fails the cast, so the style sheet is not read.
    return qobject_cast<const QAbstractButton*>(widget) && !widget->styleSheet().isEmpty();
}

void KeyboardFocusRing::Surround(QAbstractButton* button)
{
    if (!ring_)
        ring_ = new FocusRingOverlay(button);
    else if (ring_->parentWidget() != button)
        ring_->setParent(button);
    ring_->Follow();
    // Needed after a move as well, because setParent hides the widget.
    ring_->show();
}

void KeyboardFocusRing::Hide()
{
    if (ring_) ring_->hide();
}

// Installed on the application: sees the focus and size changes of every
// widget.
bool KeyboardFocusRing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) break;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                reason == Qt::ShortcutFocusReason;
        if (byKeyboard && IsPictureButton(widget))
            Surround(static_cast<QAbstractButton*>(widget));
        else
            Hide();
        break;
    }
    case QEvent::FocusOut:
        if (ring_ && watched == ring_->parentWidget()) Hide();
        break;
    case QEvent::Resize:
        if (ring_ && watched == ring_->parentWidget()) ring_->Follow();
        break;
    default:
        break;
    }
    // Events are only observed here; the widgets still receive them.
    return QObject::eventFilter(watched, event);
}

void InstallKeyboardFocusRing()
{
    InstallApplicationFilterOnce<KeyboardFocusRing>();
}
