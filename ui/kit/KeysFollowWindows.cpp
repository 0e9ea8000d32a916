#include "ui/kit/KeysFollowWindows.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <cstring>
#include <optional>

#include "ui/kit/ApplicationFilter.h"
#include "ui/kit/X11Windows.h"

namespace {

// What a user does to a window: held back from a window that a modal
// window blocks. Leaving a window is let through, so that nothing stays
// marked as under the mouse.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Enter:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// The user reaching for a window (as against moving over it).
bool IsPress(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
           type == QEvent::TouchBegin || type == QEvent::TabletPress || type == QEvent::KeyPress;
}

// Tells the window system whether to focus WINDOW when it maps it. Qt
// passes a widget's WA_ShowWithoutActivating to its native window through
// this property, read at each show, but only when the native window is
// made; the window is already made when its show event comes.
void SetShownWithoutActivation(QWidget* window, bool withoutActivation)
{
    if (QWindow* handle = window->windowHandle()) handle->setProperty("_q_showWithoutActivating", withoutActivation);
}

// An X11 FocusIn or FocusOut event as the X protocol lays it out (what the
// xcb platform hands to native event filters).
struct X11Focus {
    std::uint8_t responseType;  // 9 or 10, the top bit set when sent by a client
    std::uint8_t detail;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint8_t mode;
};
constexpr std::uint8_t kX11FocusIn = 9;
constexpr std::uint8_t kX11FocusOut = 10;
constexpr std::uint8_t kX11UnmapNotify = 18;
constexpr std::uint8_t kX11MapNotify = 19;
constexpr std::uint8_t kX11NotifyInferior = 2;     // the keys went to a window inside this one
constexpr std::uint8_t kX11NotifyPointer = 5;      // an event for the window under the pointer only
constexpr std::uint8_t kX11NotifyPointerRoot = 6;  // the keys follow the pointer over the whole screen
constexpr std::uint8_t kX11NotifyDetailNone = 7;   // nobody holds the keys
constexpr std::uint8_t kX11NotifyNormal = 0;
constexpr std::uint8_t kX11NotifyWhileGrabbed = 3;

// The program's window that the window system knows as WINDOW while it is
// on screen (null when none is).
QWindow* ShownWindowWithId(WId id)
{
    for (QWindow* window : QGuiApplication::allWindows())
        if (window->handle() && window->isVisible() && window->winId() == id) return window;
    return nullptr;
}

// Whether the window system knows WINDOW as one of the program's windows,
// on screen or not.
bool IsProgramWindow(WId id)
{
    for (QWindow* window : QGuiApplication::allWindows())
        if (window->handle() && window->winId() == id) return true;
    return false;
}

// Whether another program's window holds the keys now: the window
// system's word where it answers (X11), else Qt's focus window being none
// of the program's widgets' (another program, as a test shows one).
bool AnotherProgramHoldsKeys()
{
    if (const std::optional<bool> answer = KeysWithAnotherProgram()) return *answer;
    QWindow* focus = QGuiApplication::focusWindow();
    if (!focus) return false;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == focus) return false;
    return true;
}

// An X11 MapNotify or UnmapNotify event: the window the window system put on
// screen or took off.
struct X11Mapping {
    std::uint8_t responseType;
    std::uint8_t pad;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
};

}  // namespace

KeysFollowWindows::KeysFollowWindows(QObject* parent) : QObject(parent)
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
    WatchUserPresses();
}

bool KeysFollowWindows::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!message || eventType != "xcb_generic_event_t") return false;
    if (IsEventMarker(message)) {
        // Every event the window system sent before has been read.
        if (awaitingMarker_) {
            awaitingMarker_ = false;
            Settle();
        }
        return false;
    }
    if (IsUserPress(message)) {
        // A press while none of the program's windows holds the keys, and
        // another program's window does: the user works there. The window
        // manager may have handed that program the keys when the program's
        // page that held them hid; the user's click into it, or keys typed
        // there, change nothing else the window system would tell.
        if (systemSpeaks_ && systemFocus_ == 0 && !keysElsewhere_ && AnotherProgramHoldsKeys()) keysElsewhere_ = true;
        return false;
    }
    X11Focus event;
    std::memcpy(&event, message, sizeof event);
    const std::uint8_t kind = event.responseType & 0x7f;
    if (kind == kX11MapNotify || kind == kX11UnmapNotify) {
        X11Mapping mapping;
        std::memcpy(&mapping, message, sizeof mapping);
        if (kind == kX11UnmapNotify) {
            mapped_.remove(mapping.window);
        } else if (IsProgramWindow(mapping.window)) {
            mapped_.insert(mapping.window);
            // A window on its way is on screen now: the keys are settled
            // again, with what the user did until then.
            if (onTheirWay_.remove(mapping.window) && awaitingMap_) {
                awaitingMap_ = false;
                Request();
            }
        }
        return false;
    }
    if (kind == kX11FocusIn) {
        // One of the program's windows on screen has the keys: whatever
        // went before, they are not elsewhere. The window manager passes
        // them around among the program's windows without Qt seeing a
        // change (a click on the window a modal dialog blocks: the keys go
        // to that window, Qt hands them back to the dialog, which never
        // lost them to Qt), so no activation may follow to say so.
        if (event.detail == kX11NotifyPointer || event.detail == kX11NotifyPointerRoot ||
            event.detail == kX11NotifyDetailNone)
            return false;
        if (!IsProgramWindow(event.window)) return false;
        systemSpeaks_ = true;
        systemFocus_ = event.window;
        if (ShownWindowWithId(event.window)) keysElsewhere_ = false;
        return false;
    }
    if (kind != kX11FocusOut) return false;
    // Keys taken by a grab (a menu of the program, the window manager's
    // switcher) come back when it ends; a window inside this one is still
    // the program's.
    if (event.mode != kX11NotifyNormal && event.mode != kX11NotifyWhileGrabbed) return false;
    if (event.detail == kX11NotifyInferior || event.detail == kX11NotifyPointer) return false;
    if (!IsProgramWindow(event.window)) return false;
    systemSpeaks_ = true;
    if (systemFocus_ == event.window) systemFocus_ = 0;
    // A window the window system had taken off screen lost the keys
    // because it went; they go to the program's next window (Settle). One
    // still on screen lost them to another program, also when the program
    // has hidden it since (the user's click came first, the program reads
    // it later).
    if (!ShownWindowWithId(event.window) && !mapped_.contains(event.window)) return false;
    // Another of the program's windows that takes the keys says so in the
    // same breath: its FocusIn comes with this event and clears this again.
    keysElsewhere_ = true;
    return false;
}

bool KeysFollowWindows::CanHoldKeys(const QWidget* window)
{
    if (!window || !window->isWindow()) return false;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return false;
    if (window->windowFlags() & (Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint)) return false;
    return !window->testAttribute(Qt::WA_ShowWithoutActivating) &&
           !window->testAttribute(Qt::WA_DontShowOnScreen);
}

bool KeysFollowWindows::KeysWithProgram() const
{
    if (keysElsewhere_) return false;
    // Where the window system tells, one of the program's windows that is
    // still shown holds them; while the keys pass from a page the program
    // hid to the next one, none does.
    return !systemSpeaks_ || (systemFocus_ != 0 && ShownWindowWithId(systemFocus_));
}

QWidget* KeysFollowWindows::WaitingModal() const
{
    // Qt's own modal window, shown while the program held the keys, blocks
    // every other window, a waiting one too.
    if (QGuiApplication::modalWindow()) return nullptr;
    for (qsizetype i = waiting_.size() - 1; i >= 0; --i)
        if (QWidget* window = waiting_.at(i); window && window->isVisible()) return window;
    return nullptr;
}

bool KeysFollowWindows::HeldBack(const QWindow* window) const
{
    // (Asked of every input event: nothing to look up while none waits.)
    if (waiting_.isEmpty()) return false;
    const QWidget* modal = WaitingModal();
    const QWindow* modalHandle = modal ? modal->windowHandle() : nullptr;
    if (!modalHandle || window == modalHandle) return false;
    // Menus and tool tips are never blocked, nor what the modal window
    // opened itself.
    if (window->type() == Qt::Popup || window->type() == Qt::ToolTip) return false;
    return !modalHandle->isAncestorOf(window, QWindow::IncludeTransients);
}

QWidget* KeysFollowWindows::NextHolder() const
{
    // A modal dialog takes every key while it is open.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return modal;
    if (QWidget* modal = WaitingModal()) return modal;
    if (opener_ && opener_->isVisible() && CanHoldKeys(opener_)) return opener_;
    for (const QPointer<QWidget>& window : recent_)
        if (window && window->isVisible()) return window;
    return nullptr;
}

void KeysFollowWindows::ShowWithoutKeys(QWidget* window)
{
    // Qt asks the window system to activate an application-modal window
    // as it maps it: the window is shown as one Qt does not count as
    // modal, and the follower blocks the others while it is open. To the
    // window manager it stays modal (kept over its owner, given the keys
    // when the user reaches for the owner).
    if (QWindow* handle = window->windowHandle(); handle && handle->modality() != Qt::NonModal) {
        handle->setModality(Qt::NonModal);
        MarkModalBeforeMap(handle);
        waiting_.removeAll(window);
        waiting_.removeAll(nullptr);
        waiting_.append(window);
    }
    // Once mapped, the window manager may mark it (task bar, title); not
    // while the keys only pass from one of the program's pages to the next.
    if (!keysElsewhere_) return;
    QTimer::singleShot(0, window, [window] {
        if (window->isVisible()) QApplication::alert(window);
    });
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
    QMetaObject::invokeMethod(this, &KeysFollowWindows::AskWindowSystem, Qt::QueuedConnection);
}

void KeysFollowWindows::AskWindowSystem()
{
    // Where the window system can be asked, once it has also answered
    // everything it sent until now: Qt runs the program's queued work ahead
    // of those events, and what the user did meanwhile (a click in another
    // program while the program was busy) is known only then.
    if (RequestEventMarker()) {
        awaitingMarker_ = true;
        return;
    }
    Settle();
}

void KeysFollowWindows::Settle()
{
    pending_ = false;
    // Meanwhile the user may have gone to another program.
    if (keysElsewhere_) return;
    QWidget* holder = NextHolder();
    opener_ = nullptr;
    if (!holder) return;
    // A waiting modal window may have gone under the window the user
    // clicked.
    if (holder == WaitingModal()) holder->raise();
    QWindow* handle = holder->windowHandle();
    if (!handle) return;
    // A window shown while the keys passed from a page to the next, that
    // the window system has not put on screen yet, is given the keys once
    // it has: Qt would hold the request until then and carry it out
    // whatever the user did meanwhile (a click into the other program the
    // window manager had handed the keys to, while the window was on its
    // way).
    if (onTheirWay_.contains(std::uint32_t(handle->winId()))) {
        awaitingMap_ = true;
        return;
    }
    // Asked of the platform even when Qt already counts the window as
    // focused: after a quick hide and show Qt's view and the window
    // system's can differ, and the request costs nothing when they agree.
    Activate(handle);
}

void KeysFollowWindows::Activate(QWindow* window)
{
    window->requestActivate();
}

bool KeysFollowWindows::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The user's input reaches a window first; while a modal window shown
    // while the keys were elsewhere is open, the others get none of it,
    // and reaching for one of them brings the keys to the modal window.
    if (watched->isWindowType() && event->spontaneous() && IsUserInput(type) &&
        HeldBack(static_cast<QWindow*>(watched))) {
        if (IsPress(type)) {
            // The user reached for the program: the keys are with it, even
            // when the window system had no change to tell (the window
            // clicked held them already).
            keysElsewhere_ = false;
            Request();
        }
        return true;
    }

    if ((type != QEvent::Show && type != QEvent::Hide && type != QEvent::WindowActivate &&
         type != QEvent::WindowDeactivate) ||
        !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* window = static_cast<QWidget*>(watched);
    if (!CanHoldKeys(window)) return QObject::eventFilter(watched, event);

    switch (type) {
    case QEvent::WindowActivate:
        // The program has the keys (back).
        keysElsewhere_ = false;
        Remember(window);
        // The user came back through a window the waiting modal one
        // blocks.
        if (window->windowHandle() && HeldBack(window->windowHandle())) Request();
        break;
    case QEvent::WindowDeactivate:
        // None of the program's windows took over, and this one stays on
        // screen (a window being hidden is deactivated while its hiding
        // runs, still counted as visible but no longer as shown): the keys
        // went to another program.
        if (!QApplication::activeWindow() && window->isVisible() && !window->isHidden()) keysElsewhere_ = true;
        break;
    case QEvent::Show:
        // Shown by the window manager (a window restored) is its own
        // business.
        if (event->spontaneous()) break;
        Remember(window);
        opener_ = nullptr;
        if (!KeysWithProgram()) {
            // Nothing the window manager focuses by itself as it maps it;
            // the keys come to it when they are found with the program
            // (Settle, after a road hands them over) or the user comes back.
            SetShownWithoutActivation(window, true);
            ShowWithoutKeys(window);
            if (!keysElsewhere_) {
                if (systemSpeaks_ && window->windowHandle())
                    onTheirWay_.insert(std::uint32_t(window->windowHandle()->winId()));
                Request();
            }
            break;
        }
        SetShownWithoutActivation(window, false);
        if (QGuiApplication::focusWindow()) Request();
        break;
    case QEvent::Hide: {
        if (event->spontaneous()) break;
        const bool heldKeys = QApplication::activeWindow() == window ||
                              (window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle());
        Forget(window);
        if (window->windowHandle()) onTheirWay_.remove(std::uint32_t(window->windowHandle()->winId()));
        if (waiting_.removeAll(window) > 0) {
            // Modal to Qt again when shown next.
            if (QWindow* handle = window->windowHandle()) handle->setModality(window->windowModality());
        }
        waiting_.removeAll(nullptr);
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
