#pragma once
// The laboratory-service offer and the two consultation prompts.
//
// LabServiceDlg explains when a laboratory is needed and opens the
// laboratory-services web page ("LabServiceLink"). The prompts show the
// caller's consultation text, open the consultation page
// ("LabConsultationLink") and carry the "Do not show this message again"
// box; the caller decides what the box changes. The two prompt classes
// differ only in their translation context.

#include <QFrame>

#include "ui/kit/FramelessWindow.h"
#include "ui/kit/LabForms.h"

class QGridLayout;

class LabServiceDlg : public FramelessDialog, public Ui::LabServiceDlg {
    Q_OBJECT
public:
    explicit LabServiceDlg(QWidget* parent = nullptr);

    QGridLayout* FrameLayout = nullptr;
    QGridLayout* TitleLayout = nullptr;
    QGridLayout* CenterLayout = nullptr;

public slots:
    void GoToLabServices();
};

class LabConsultDlg : public FramelessDialog, public Ui::LabConsultMsg {
    Q_OBJECT
public:
    explicit LabConsultDlg(QWidget* parent = nullptr);

    QGridLayout* TitleLayout = nullptr;
    QFrame* OuterFrame = nullptr;

public slots:
    void OnLearnMore();

protected:
    LabConsultDlg(QWidget* parent, const char* context);
};

class LabConsultDlgForData : public LabConsultDlg {
    Q_OBJECT
public:
    explicit LabConsultDlgForData(QWidget* parent = nullptr);
};

// The title of the laboratory services: "LabTitle" from the settings, or
// DEFAULTTITLE (already translated) when it is missing or empty.
QString LabServicesTitle(const QString& defaultTitle);

// Writes the consultation message into a prompt's text area: an empty
// line, the in-lab offer, an empty line, "For Free Consultation" and
// "Call Us: " with the "LabConsultationNo" setting. CONTEXT is the
// translation context of the calling window.
void WriteConsultationMessage(QTextEdit* text, const char* context);
