#pragma once
// Dialogs that report and inform; none of them decides anything.
//
// SwitchToDeepScanDialog tells the user that a quick scan turns into a
// deep scan, and why (by default: it found nothing). The results window holds one, as its
// parent so that it shows above it, shows it with setVisible(true) and
// StartBusyAnimation() and closes it with StopBusyAnimation() and close();
// it is not modal and asks nothing.
//
// MsgInfoDlg is the summary shown when a scan ends with items found: the
// caller fills DataFoundLabel (the totals) and DeepScanInfoLabel (the
// deep-scan hint), makes it modal and shows it. QMessageDialog is the
// partial-preview notice of audio and video files; its check box clears
// GlobalApp::ShowMediaPreviewNotice at once while it is ticked.
//
// Both of those delete themselves when they close, so a caller creates
// each with new and keeps at most a QPointer to it.

#include "ui/kit/FramelessWindow.h"
#include "ui/kit/NoticeForms.h"

class QGridLayout;
class QMovie;

class SwitchToDeepScanDialog : public FramelessDialog, public Ui::SwitchToDeepScanDlg {
    Q_OBJECT
public:
    explicit SwitchToDeepScanDialog(QWidget* parent = nullptr);

    // The animation of the current image set in ProgressLabel.
    void StartBusyAnimation();
    // Stops it and empties ProgressLabel; the text stays.
    void StopBusyAnimation();
    // The text: what happened over what follows; the form's own ("No data
    // found in quick scan!") for a quick scan that found nothing.
    void ShowDetails(const QString& what, const QString& next);
    void ShowDefaultDetails();

    QMovie* BusyMovie = nullptr;
    QGridLayout* TitleLayout = nullptr;
    QGridLayout* ContentLayout = nullptr;
    QGridLayout* OuterLayout = nullptr;

private:
    // Places the text where it fits (the form's place unless its words need
    // more lines than that holds).
    void fitDetails();
    QRect detailsPlace_;  // the form's place, scaled
};

class MsgInfoDlg : public FramelessDialog, public Ui::MsgDlg {
    Q_OBJECT
public:
    explicit MsgInfoDlg(QWidget* parent = nullptr);

    QGridLayout* TitleLayout = nullptr;
    QGridLayout* ContentLayout = nullptr;
    QGridLayout* FrameLayout = nullptr;
};

class QMessageDialog : public FramelessDialog, public Ui::PartialDialog {
    Q_OBJECT
public:
    explicit QMessageDialog(QWidget* parent = nullptr);

    QGridLayout* TitleLayout = nullptr;
    QGridLayout* CentreLayout = nullptr;
    QGridLayout* FrameLayout = nullptr;

public slots:
    // The box's new state: unticked (0) shows the notice again next time,
    // any other state suppresses it for the rest of the run.
    void SetMessageStatus(int state);
};
