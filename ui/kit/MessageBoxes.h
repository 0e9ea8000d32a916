#pragma once
// The message boxes: a one-button small and medium box and the question
// box with Proceed, Yes, No and Cancel. All three read "Information" in
// their title strip, show a picture on the left and the caller's text on
// the right, and close as soon as any button is clicked. The caller reads
// which button is checked afterwards.

#include <QFrame>
#include <QString>

#include "ui/kit/FramelessWindow.h"
#include "ui/kit/MessageForms.h"

class QGridLayout;

class ExtendedSmallMessageDlg : public FramelessDialog, public Ui::ExtendedSmallMsg {
    Q_OBJECT
public:
    explicit ExtendedSmallMessageDlg(QWidget* parent = nullptr);

    QGridLayout* TitleLayout = nullptr;
    QFrame* OuterFrame = nullptr;
};

class ExtendedMediumMessageDlg : public FramelessDialog, public Ui::ExtendedMediumMsg {
    Q_OBJECT
public:
    explicit ExtendedMediumMessageDlg(QWidget* parent = nullptr);

    QGridLayout* TitleLayout = nullptr;
    QFrame* OuterFrame = nullptr;
};

// The question box. All four buttons are visible after construction; the
// caller hides those it does not need, labels ProceedButton and runs the
// box. Every time the box is shown its buttons start unchecked, so a box
// kept for reuse never reports an earlier answer.
class ExtendedMessageDlg : public FramelessDialog, public Ui::ExtendedMsg {
    Q_OBJECT
public:
    explicit ExtendedMessageDlg(QWidget* parent = nullptr);

    QGridLayout* TitleLayout = nullptr;
    QFrame* OuterFrame = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// The button looks the boxes offer, from the current image set.
QString MediumButtonLook();        // img_MediumButton
QString MediumButtonActiveLook();  // img_MediumButtonActive
QString BigButtonLook();           // img_BigButton

// Writes the message of the small box: one or two empty lines (two when
// LINES is below 2), then the message.
void WriteSmallMessage(ExtendedSmallMessageDlg& box, const QString& message, int lines);
// Writes the medium box's bold heading, an empty line and the message.
void WriteMediumMessage(ExtendedMediumMessageDlg& box, const QString& heading, const QString& message);

// Show a message in a new box and return when the user clicks OK; a box
// with a parent window stays above it.
void ShowSmallMessage(const QString& message, int lines, QWidget* parent = nullptr);
void ShowMediumMessage(const QString& heading, const QString& message);
