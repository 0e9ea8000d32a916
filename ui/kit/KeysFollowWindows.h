#pragma once
// The keyboard goes to the window the user was just shown, and stays with
// the program the user went to.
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
//
// The keys are elsewhere once the program's window that held them lost
// them while it stayed on screen (the user went to another program or
// minimised the window), or once the user presses a key or a button while
// none of the program's windows holds them. The window system says so
// first; Qt tells the program's windows a moment later (on X11 after 100
// ms, in case another of its windows takes the keys), and a window the
// program shows or hides in that moment must not take the keys back. The
// press matters where the window system says nothing: when a page that held
// the keys hides, the window manager hands them to another program's
// window at once, and the next page takes them only when the program has
// built it, which may take seconds; the user who clicks into that other
// program meanwhile changes nothing the window system would tell. They are
// with the program again as soon as the window system gives one of its
// windows on screen the keys, or the user presses on one that a waiting
// modal window blocks: the window manager passes the keys among the
// program's windows without Qt seeing any change (a click on the window a
// modal dialog blocks goes to that window for a moment, and Qt hands the
// keys back to the dialog), so the program may never be activated to say
// so.
//
// Qt runs the program's queued work before the window system's events that
// came meanwhile; where the window system can be asked (X11), the keys are
// settled only once it has answered everything it sent until the road was
// done, so that what the user did meanwhile is known.
//
// A window the program shows while the keys are elsewhere, or while none
// of its windows holds them (they are passing from a page to the next), by
// itself (a page of the road, the end of a scan, a notice, a question from
// a worker), does not take them:
//  - the window manager is asked to show it without focusing it, and,
//    while the keys are elsewhere, to mark it as wanting attention;
//  - a modal one is not made modal to Qt, because Qt activates every
//    application-modal window it maps; the follower holds back the input
//    to the program's other windows instead, as the modal window would.
//    The window manager is still told that it is modal;
//  - when the keys are found with the program after all (a road handing
//    them over) or the user comes back to it (a click on the window, on
//    another of the program's windows, or the window manager giving one of
//    them the keys), the open modal window takes the keys.

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <cstdint>

class QEvent;
class QWidget;
class QWindow;

class KeysFollowWindows : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit KeysFollowWindows(QObject* parent = nullptr);

    // Reads the window system's own word that one of the program's windows
    // lost the keys or took them, went on or off screen, that the user
    // pressed a key or a button anywhere, and its answer to the follower's
    // own marker (never filters the event out).
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Asks the window system to give WINDOW the keys. On X11 Qt holds the
    // request for a window not yet on screen and carries it out once the
    // window is, whatever came in between.
    virtual void Activate(QWindow* window);

private:
    // A window that can hold the keys: a page window or a dialog, not a
    // popup, tool tip or splash screen, nor one shown without activation.
    static bool CanHoldKeys(const QWidget* window);
    // Whether the keys are with the program: not elsewhere, and where the
    // window system tells, held by one of its windows still shown.
    bool KeysWithProgram() const;
    // The modal window shown while the keys were elsewhere that is open on
    // top (null when Qt's own modal window is open, or none waits).
    QWidget* WaitingModal() const;
    // Whether input for WINDOW is held back by the waiting modal window.
    bool HeldBack(const QWindow* window) const;
    // The window the keys go to now (null when none is on screen); the
    // hidden window's opener when it is still on screen.
    QWidget* NextHolder() const;
    void ShowWithoutKeys(QWidget* window);
    void Remember(QWidget* window);
    void Forget(QWidget* window);
    void Request();
    void AskWindowSystem();
    void Settle();

    QList<QPointer<QWidget>> recent_;   // shown or activated, latest first
    QList<QPointer<QWidget>> waiting_;  // modal windows shown while the keys were elsewhere, latest last
    QPointer<QWidget> opener_;          // the opener of a window that held the keys and hid
    bool pending_ = false;
    bool awaitingMarker_ = false;  // settling once the window system's marker comes back
    bool awaitingMap_ = false;     // settling again once a window on its way is on screen
    bool keysElsewhere_ = false;   // another program holds the keyboard
    // The window system's own word (X11), once it has told of the keys:
    bool systemSpeaks_ = false;
    std::uint32_t systemFocus_ = 0;  // the program's window it gave the keys to last (0: none)
    QSet<std::uint32_t> mapped_;     // the program's windows it has put on screen
    // The program's windows shown while the keys passed from a page to the
    // next, that it has not put on screen yet.
    QSet<std::uint32_t> onTheirWay_;
};

// Installs the program's follower on the application (once).
void InstallKeysFollowWindows();
