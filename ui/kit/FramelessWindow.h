#pragma once
// Frameless windows move themselves: a left-button drag that starts in the
// window's title area (its top strip) moves the window. Dialogs also keep
// Escape from closing them.
//
// The drag flag is GlobalApp::TitleDragActive, shared by every window with
// these handlers; each window keeps its own drag offset.

#include <QDialog>
#include <QMainWindow>
#include <QPoint>

class QKeyEvent;
class QMouseEvent;

// The title area: the rectangle from (0, 0), int(800 x UiScale) wide and
// int(30 x UiScale) high, in the window's own coordinates.
bool IsInTitleArea(const QPoint& pos);

// The drag steps of the press, move and release handlers; each handler
// also runs its base class's handler (press: after, move: before,
// release: before).
void FramelessDragPress(QWidget* window, QPoint& dragOffset, QMouseEvent* event);
void FramelessDragMove(QWidget* window, const QPoint& dragOffset, QMouseEvent* event);
void FramelessDragRelease();

// Escape ignored, every other key accepted and not processed further.
void IgnoreEscapeKey(QKeyEvent* event);

// The window flags of every frameless dialog and box (FramelessDialog takes
// them; a plain QDialog drawn the same way sets them itself). A dialog's window
// names the window it belongs to to the window manager (WM_TRANSIENT_FOR),
// which keeps it above that window: a modal box of a plain window sinks
// beneath its owner when the owner is clicked, and the program looks hung.
inline constexpr Qt::WindowFlags kFramelessDialogFlags = Qt::Dialog | Qt::FramelessWindowHint;

// Base of the kit's frameless dialogs.
class FramelessDialog : public QDialog {
    Q_OBJECT
public:
    explicit FramelessDialog(QWidget* parent = nullptr);

    QPoint DragOffset;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Base of the page windows. Pages keep the standard key handling unless
// they ask for Escape to be ignored.
class FramelessMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit FramelessMainWindow(QWidget* parent = nullptr);

    QPoint DragOffset;

protected:
    void SetIgnoresEscape(bool ignore) { ignoresEscape_ = ignore; }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool ignoresEscape_ = false;
};
