#pragma once
// The frame every saving dialog shares: the form scaled by UiScale, the
// frameless window with the program's title, the kit's title strip
// stacked above the form's frames, and the button looks of the image set
// that the scale picks (a scale that picks none leaves plain buttons).
// Dragging by the top strip and the key handling (Escape never closes a
// dialog) come from FramelessDialog.

#include <QString>
#include <initializer_list>

class QDialog;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace SavingFrame {

// Resizes the dialog and the frames in `frames` by UiScale, and resizes
// and moves every widget of `widgets` within its parent.
void ScaleForm(QDialog* dialog, std::initializer_list<QWidget*> frames, std::initializer_list<QWidget*> widgets);
// Frameless top-level window, the program's title (translated in
// `context`), mouse tracking on.
void SetWindowKind(QDialog* dialog, const char* context);
// The title strip in row 0 of a bare grid installed on `frame`, then each
// of `rows` (a frame of the form, or nullptr for an empty row) in the rows
// that follow from 1; `stretchRow` (if >= 0) takes the spare height.
QGridLayout* StackOnFrame(QDialog* dialog, QFrame* frame, const QString& title,
                          std::initializer_list<QWidget*> rows, int stretchRow);
// The picture every question dialog shows on its left.
void SetQuestionPicture(QLabel* label);
// The default button drawn with the active image, the others plain.
void SetButtonLooks(QPushButton* defaultButton, std::initializer_list<QPushButton*> others);

}  // namespace SavingFrame
