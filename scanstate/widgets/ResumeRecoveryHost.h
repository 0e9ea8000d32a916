#pragma once
// A plain frameless window around the saved-scan page, shown (not modal)
// by Resume Scan while the program has no preferences window to hold the
// page: the kit's title strip, the page, and a Close button.

#include "ui/kit/FramelessWindow.h"

class QPushButton;
class ResumeRecovery;

class ResumeRecoveryHost : public FramelessDialog {
    Q_OBJECT
public:
    explicit ResumeRecoveryHost(QWidget* parent = nullptr);

    ResumeRecovery* Page = nullptr;
    QPushButton* CloseButton = nullptr;

public slots:
    // Reloads the page's list (the host is shown with it).
    void RefreshSavedScanList();
};

// Registers the host as the window of the saved-scan page
// (Services().ResumeRecoveryHost) and as what Resume Scan opens.
void RegisterResumeRecoveryHost();
