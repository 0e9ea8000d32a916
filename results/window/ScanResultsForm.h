#pragma once
// The designer form of the results window: the central widget and the two
// buttons of the bottom bar that the window places itself (Recover and the
// "Click here" of Deep Scan). Geometry is written for 96 DPI; the window
// sizes the buttons when it places them. Texts are translated in the
// context "ScanResultWin".

#include <QMainWindow>
#include <QPushButton>
#include <QWidget>

namespace Ui {

class ScanResultWin {
public:
    QWidget* centralwidget = nullptr;
    QPushButton* RecoverButton = nullptr;
    QPushButton* DeepScanButton = nullptr;

    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
};

}  // namespace Ui
