#pragma once
// Dialogs that tell the user that long work runs in the GUI thread: an
// animated picture, one line of text and a progress bar under a title
// strip. FileMask serves the building of the deleted-files list (its title
// always reads "Deleted List"); ProgressDlg serves saving scan
// information, cleaning the temporary list and refreshing the drive list,
// and shows in TitleLabel whatever its owner sets.
//
// The owner drives everything: per task it resets the bar and sets its
// maximum, sets the message line (and the title), calls
// StartBusyAnimation() and shows the dialog; it sets the bar's value as
// the work goes on and at the end calls StopBusyAnimation() and hides or
// closes the dialog. The user can only drag the dialog: there is no close
// button and Escape is ignored.

#include "ui/kit/FramelessWindow.h"
#include "ui/kit/NoticeForms.h"

class QGridLayout;
class QMovie;

class FileMask : public FramelessDialog, public Ui::MaskDlg {
    Q_OBJECT
public:
    explicit FileMask(QWidget* parent = nullptr);

    // The animation of the current image set in MovieLabel.
    void StartBusyAnimation();
    // Stops it and empties MovieLabel and SearchLabel.
    void StopBusyAnimation();

    QMovie* BusyMovie = nullptr;
    QGridLayout* TitleLayout = nullptr;
    QGridLayout* ContentLayout = nullptr;
    QGridLayout* OuterLayout = nullptr;
};

class ProgressDlg : public FramelessDialog, public Ui::CleanInfoDlg {
    Q_OBJECT
public:
    explicit ProgressDlg(QWidget* parent = nullptr);

    void StartBusyAnimation();
    // Stops it and empties MovieLabel and InfoLabel.
    void StopBusyAnimation();

    QLabel* TitleLabel = nullptr;
    QMovie* BusyMovie = nullptr;
    QGridLayout* TitleLayout = nullptr;
    QGridLayout* ContentLayout = nullptr;
    QGridLayout* OuterLayout = nullptr;
};
