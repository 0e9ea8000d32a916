/*
 * Lets windows without a system frame be dragged by their top strip. A press records the cursor's
 * offset from the window corner, moves subtract that offset from the cursor position, and a
 * release ends the drag. Dialogs and main windows forward their mouse handlers to the same three
 * functions.
 */
#include "ui/kit/FramelessWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "devices/GlobalApp.h"
#include "ui/kit/KitScale.h"

bool IsInTitleArea(const QPoint& pos)
{
    const int width = Scaled(800);
    const int height = Scaled(30);
    // The right and bottom edges are exclusive: at scale 1, x = 799 is inside and 800 is not.
    return pos.x() >= 0 && pos.x() < width && pos.y() >= 0 && pos.y() < height;
}

void FramelessDragPress(QWidget* window, QPoint& dragOffset, QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    GlobalApp& g = App();
    // Cleared first, so a left press outside the strip cannot continue an earlier drag.
    g.TitleDragActive = false;
    if (IsInTitleArea(event->position().toPoint())) {
        g.TitleDragActive = true;
        // With the window at (500, 300) and a press at (510, 320) the offset is (10, 20); moving
        // the cursor to (600, 400) puts the window at (590, 380).
        dragOffset = event->globalPosition().toPoint() - window->frameGeometry().topLeft();
    }
}

void FramelessDragMove(QWidget* window, const QPoint& dragOffset, QMouseEvent* event)
{
    if (App().TitleDragActive && (event->buttons() & Qt::LeftButton)) {
        window->move(event->globalPosition().toPoint() - dragOffset);
        event->accept();
    }
}

void FramelessDragRelease()
{
    App().TitleDragActive = false;
}

void IgnoreEscapeKey(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        event->ignore();
    else
        event->accept();
}

FramelessDialog::FramelessDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(kFramelessDialogFlags);
}

void FramelessDialog::mousePressEvent(QMouseEvent* event)
{
    FramelessDragPress(this, DragOffset, event);
    QDialog::mousePressEvent(event);
}

void FramelessDialog::mouseReleaseEvent(QMouseEvent* event)
{
    QDialog::mouseReleaseEvent(event);
    FramelessDragRelease();
}

void FramelessDialog::mouseMoveEvent(QMouseEvent* event)
{
    QDialog::mouseMoveEvent(event);
    FramelessDragMove(this, DragOffset, event);
}

void FramelessDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog's handler is not called, so Escape does not reject the dialog, and Enter reaching it
    // presses no default button.
    IgnoreEscapeKey(event);
}

FramelessMainWindow::FramelessMainWindow(QWidget* parent) : QMainWindow(parent) {}

void FramelessMainWindow::mousePressEvent(QMouseEvent* event)
{
    FramelessDragPress(this, DragOffset, event);
    QMainWindow::mousePressEvent(event);
}

void FramelessMainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    QMainWindow::mouseReleaseEvent(event);
    FramelessDragRelease();
}

void FramelessMainWindow::mouseMoveEvent(QMouseEvent* event)
{
    QMainWindow::mouseMoveEvent(event);
    FramelessDragMove(this, DragOffset, event);
}

void FramelessMainWindow::keyPressEvent(QKeyEvent* event)
{
    if (ignoresEscape_)
        IgnoreEscapeKey(event);
    else
        QMainWindow::keyPressEvent(event);
}
