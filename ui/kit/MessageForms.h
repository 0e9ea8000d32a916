#pragma once
// Forms of the three message boxes. Geometry is written for 96 DPI; the
// boxes scale it when they are built. Texts are translated in the form's
// context (its object name).

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

namespace Ui {

// The picture, text area and button strip that the three forms share.
class MessageFormBase {
public:
    QLabel* PixmapLabel = nullptr;
    QTextEdit* textEdit = nullptr;
    QFrame* BottomFrame = nullptr;

protected:
    // Builds the box, picture, text area and button strip.
    // textWindow: background of the text area's Window role (the question
    // box uses a darker one).
    void SetupCommon(QDialog* box, const char* objectName, QSize boxSize, QRect textRect, QRect bottomRect,
                     QColor textWindow);
    static QPushButton* MakeButton(QFrame* strip, const char* objectName, QRect rect);
};

class ExtendedSmallMsg : public MessageFormBase {
public:
    QPushButton* OkButton = nullptr;
    void setupUi(QDialog* box);
    void retranslateUi(QDialog* box);
};

class ExtendedMediumMsg : public MessageFormBase {
public:
    QPushButton* OkButton = nullptr;
    void setupUi(QDialog* box);
    void retranslateUi(QDialog* box);
};

class ExtendedMsg : public MessageFormBase {
public:
    QPushButton* ProceedButton = nullptr;
    QPushButton* YesButton = nullptr;
    QPushButton* NoButton = nullptr;
    QPushButton* CancelButton = nullptr;
    void setupUi(QDialog* box);
    void retranslateUi(QDialog* box);
};

}  // namespace Ui
