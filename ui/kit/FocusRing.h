#pragma once
// Keyboard focus on the kit's picture buttons.
//
// A picture button's face is a border image from its style sheet, which
// draws no focus rectangle, so a user moving through a page with Tab could
// not see where the focus is. While focus moves by keyboard (Tab,
// Shift+Tab, a shortcut) a ring in the accent colour is drawn around the
// focused picture button, just inside its edge; focus taken by the mouse
// or by a window coming to the front hides it, as a click needs no
// marker. Buttons without a style sheet of their own keep the focus
// rectangle of the platform look.
//
// The entry point installs one ring for the whole program.

#include <QObject>
#include <QPointer>

class QAbstractButton;
class QWidget;

// The ring: a widget laid over the button, transparent to the mouse.
class FocusRingOverlay;

class KeyboardFocusRing : public QObject {
    Q_OBJECT
public:
    explicit KeyboardFocusRing(QObject* parent = nullptr);
    ~KeyboardFocusRing() override;

    // The button the ring surrounds; null while it is hidden.
    QWidget* Target() const;
    // The ring itself (null until focus first came by keyboard).
    QWidget* Ring() const;

    // Whether the ring is drawn for this widget: a button with a style
    // sheet of its own.
    static bool IsPictureButton(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Surround(QAbstractButton* button);
    void Hide();

    QPointer<FocusRingOverlay> ring_;
};

// Installs the program's ring on the application (once).
void InstallKeyboardFocusRing();
