#pragma once
// Forms of the deep-scan notice, the scan summary, the partial-preview
// notice and the two busy dialogs. Geometry is written for 96 DPI; the
// dialogs scale it when they are built. Texts are translated in the form's
// context (its object name).

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace Ui {

class SwitchToDeepScanDlg {
public:
    QFrame* frame = nullptr;
    QFrame* CentralFrame = nullptr;
    QLabel* PixmapLabel = nullptr;
    QLabel* DetailsLabel = nullptr;
    QLabel* ProgressLabel = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class MsgDlg {
public:
    QFrame* frame = nullptr;
    QLabel* ImageLabel = nullptr;
    QPushButton* CloseButton = nullptr;
    QLabel* ScanCompleteLabel = nullptr;
    QLabel* LineLabel = nullptr;
    QLabel* DeepScanInfoLabel = nullptr;
    QLabel* DataFoundLabel = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class PartialDialog {
public:
    QFrame* frame = nullptr;
    QFrame* CentralFrame = nullptr;
    QPushButton* OKButton = nullptr;
    QLabel* MainLabel = nullptr;
    QLabel* ImageLabel = nullptr;
    QCheckBox* MessageCheck = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class MaskDlg {
public:
    QFrame* frame = nullptr;
    QFrame* CentralFrame = nullptr;
    QLabel* MovieLabel = nullptr;
    QLabel* SearchLabel = nullptr;
    QProgressBar* progressBar = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class CleanInfoDlg {
public:
    QFrame* frame = nullptr;
    QFrame* CentralFrame = nullptr;
    QLabel* MovieLabel = nullptr;
    QLabel* InfoLabel = nullptr;
    QProgressBar* progressBar = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

}  // namespace Ui
