#pragma once
// The program's keyboard follower in a test, another program holding the
// keyboard as the offscreen platform can show it, and what the program asks
// of the window system meanwhile.

#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include "ui/kit/KeysFollowWindows.h"

// The follower, installed on the application as the program installs it,
// for the life of this object.
class InstalledFollower : public KeysFollowWindows {
public:
    InstalledFollower() { qApp->installEventFilter(this); }
    ~InstalledFollower() override { qApp->removeEventFilter(this); }
};

// Whether the program asked the window system to show WINDOW without
// focusing it (what Qt reads from WA_ShowWithoutActivating).
inline bool ShownWithoutActivation(const QWidget* window)
{
    return window->windowHandle() && window->windowHandle()->property("_q_showWithoutActivating").toBool();
}

// Another program holding the keyboard: to Qt, a window that is none of the
// program's has the focus. The offscreen platform focuses every window as it
// shows it; here, as under a window manager that does what the program asks,
// a window shown without focus does not take the keys from the other
// program (the program never sees it activated).
class OtherProgram : public QObject {
public:
    OtherProgram()
    {
        qApp->installEventFilter(this);
        window_.resize(100, 100);
        window_.show();
        TakeKeys();
    }
    ~OtherProgram() override { qApp->removeEventFilter(this); }

    void TakeKeys() { window_.requestActivate(); }
    bool HoldsKeys() const { return QGuiApplication::focusWindow() == &window_; }
    // Waits until the other program has the keys.
    [[nodiscard]] bool WaitForKeys() const
    {
        return QTest::qWaitFor([this] { return HoldsKeys(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow()) return false;
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            justShown_.removeAll(nullptr);
            justShown_.append(window);
        } else if (event->type() == QEvent::WindowActivate && justShown_.removeAll(window) > 0 &&
                   ShownWithoutActivation(window)) {
            TakeKeys();
            return true;
        }
        return false;
    }

private:
    QWindow window_;
    QList<QPointer<QWidget>> justShown_;  // shown, not yet focused by the platform
};

// A click as the user makes it: press and release reach the window through
// the window system, at the centre of WIDGET.
inline void ClickThroughWindow(QWidget* widget)
{
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
}

// Counts the mouse presses that reach a widget.
class PressCounter : public QObject {
public:
    explicit PressCounter(QWidget* widget) { widget->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};
