#pragma once
// The keyboard goes to the window the user was just shown.
//
// The program moves between top-level page windows (one hides, the next
// shows) and opens dialogs over them. Left to the platform, which window
// takes the keys then depends on the window manager: without one, or with
// one that does not focus a window on its own, a page just shown never gets
// them, and when a dialog closes Qt can keep the hidden dialog as its focus
// window, so typed keys, Ctrl+F and the arrow keys go to a window nobody
// sees, even after a click on the page.
//
// Installed on the application, the follower watches windows being shown
// and hidden by the program (not by the window manager), and while the
// program holds the keyboard:
//  - a window that is shown is activated;
//  - when the window that held the keys hides, they go to the modal dialog
//    still open, else to the window that opened the hidden one, else to the
//    window shown or activated last that is still on screen.
// While another program holds the keyboard nothing is activated.

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

class KeysFollowWindows : public QObject {
    Q_OBJECT
public:
    explicit KeysFollowWindows(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A window that can hold the keys: a page window or a dialog, not a
    // popup, tool tip or splash screen, nor one shown without activation.
    static bool CanHoldKeys(const QWidget* window);
    // The window the keys go to now (null when none is on screen); the
    // hidden window's opener when it is still on screen.
    QWidget* NextHolder() const;
    void Remember(QWidget* window);
    void Forget(QWidget* window);
    void Request();
    void Settle();

    QList<QPointer<QWidget>> recent_;  // shown or activated, latest first
    QPointer<QWidget> opener_;         // the opener of a window that held the keys and hid
    bool pending_ = false;
};

// Installs the program's follower on the application (once).
void InstallKeysFollowWindows();
