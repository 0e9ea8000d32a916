#include "ui/kit/KeysFollowWindows.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "ui/kit/ApplicationFilter.h"

KeysFollowWindows::KeysFollowWindows(QObject* parent) : QObject(parent) {}

bool KeysFollowWindows::CanHoldKeys(const QWidget* window)
{
    if (!window || !window->isWindow()) return false;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return false;
    if (window->windowFlags() & (Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint)) return false;
    return !window->testAttribute(Qt::WA_ShowWithoutActivating) &&
           !window->testAttribute(Qt::WA_DontShowOnScreen);
}

QWidget* KeysFollowWindows::NextHolder() const
{
    // A modal dialog takes every key while it is open.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return modal;
    if (opener_ && opener_->isVisible() && CanHoldKeys(opener_)) return opener_;
    for (const QPointer<QWidget>& window : recent_)
        if (window && window->isVisible()) return window;
    return nullptr;
}

void KeysFollowWindows::Remember(QWidget* window)
{
    recent_.removeAll(window);
    recent_.removeAll(nullptr);
    recent_.prepend(window);
}

void KeysFollowWindows::Forget(QWidget* window)
{
    recent_.removeAll(window);
    recent_.removeAll(nullptr);
}

void KeysFollowWindows::Request()
{
    if (pending_) return;
    pending_ = true;
    // Once the road is done: a page often hides before the next one shows.
    QMetaObject::invokeMethod(this, &KeysFollowWindows::Settle, Qt::QueuedConnection);
}

void KeysFollowWindows::Settle()
{
    pending_ = false;
    QWidget* holder = NextHolder();
    opener_ = nullptr;
    if (!holder) return;
    // Asked of the platform even when Qt already counts the window as
    // focused: after a quick hide and show Qt's view and the window
    // system's can differ, and the request costs nothing when they agree.
    if (QWindow* handle = holder->windowHandle()) handle->requestActivate();
}

bool KeysFollowWindows::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide && type != QEvent::WindowActivate) || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* window = static_cast<QWidget*>(watched);
    if (!CanHoldKeys(window)) return QObject::eventFilter(watched, event);

    switch (type) {
    case QEvent::WindowActivate:
        Remember(window);
        break;
    case QEvent::Show:
        // Shown by the window manager (a window restored) is its own
        // business.
        if (event->spontaneous()) break;
        Remember(window);
        opener_ = nullptr;
        if (QGuiApplication::focusWindow()) Request();
        break;
    case QEvent::Hide: {
        if (event->spontaneous()) break;
        const bool heldKeys = QApplication::activeWindow() == window ||
                              (window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle());
        Forget(window);
        if (!heldKeys) break;
        QWidget* parent = window->parentWidget();
        opener_ = parent ? parent->window() : nullptr;
        Request();
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void InstallKeysFollowWindows()
{
    InstallApplicationFilterOnce<KeysFollowWindows>();
}
