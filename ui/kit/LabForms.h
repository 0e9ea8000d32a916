#pragma once
// Forms of the laboratory-service offer and of the consultation prompt.
// Geometry is written for 96 DPI; the dialogs scale it when they are built.

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

namespace Ui {

class LabServiceDlg {
public:
    QFrame* frame = nullptr;
    QFrame* CenterFrame = nullptr;
    QLabel* PixmapLabel = nullptr;
    QLabel* label_Msg = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* GoToLabButton = nullptr;
    QLabel* ServiceCountryLabel = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class LabConsultMsg {
public:
    QLabel* PixmapLabel = nullptr;
    QTextEdit* textEdit = nullptr;
    QFrame* BottomFrame = nullptr;
    QPushButton* LearnMoreButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QCheckBox* checkBox = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

}  // namespace Ui
