#pragma once
// The About window and the licence-agreement text dialog.

#include <QString>

#include "ui/kit/FramelessWindow.h"

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QTextEdit;

// The default copyright line, shown when the installation names none.
QString DefaultCopyrightText();

// The program's licence text, compiled into the program.
QString LicenceText();

class EulaDialog : public FramelessDialog {
    Q_OBJECT
public:
    explicit EulaDialog(QWidget* parent = nullptr);

    QFrame* frame = nullptr;
    QFrame* CentralFrame = nullptr;
    QTextEdit* textEdit = nullptr;
    QPushButton* CloseButton = nullptr;

private:
    QGridLayout* TitleLayout = nullptr;
    QGridLayout* CentralLayout = nullptr;
    QGridLayout* FrameLayout = nullptr;
};

class AboutDlg : public FramelessDialog {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget* parent = nullptr);

    QFrame* MainFrame = nullptr;
    QLabel* LabelPixmap = nullptr;
    QFrame* frame = nullptr;
    QLabel* UserLabel = nullptr;
    QLabel* OSLabel = nullptr;
    QLabel* VersionLabel = nullptr;
    QPushButton* SupportBtn = nullptr;
    QLabel* CopyrightLabel = nullptr;
    QPushButton* LicenseButton = nullptr;
    QPushButton* CloseButton = nullptr;

    // The licence dialog the last press of "View User License" opened.
    EulaDialog* LastLicenceDialog() const { return licence_; }

public slots:
    void OpenLicense();
    void OpenSupport();

private:
    QGridLayout* TitleLayout = nullptr;
    QGridLayout* ContentLayout = nullptr;
    QGridLayout* WindowLayout = nullptr;
    EulaDialog* licence_ = nullptr;
};

// What every page's About entry opens.
QDialog* MakeAboutDialog(QWidget* parent);
