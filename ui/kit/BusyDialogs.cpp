/*
 * Builds two small busy dialogs that differ in form class, message label and title but share their
 * sizing and layout code. Each constructor runs setupUi, FinishBusyDialog, the title strip builder
 * and LayOutBusyDialog in that order. The last step places TitleLayout in the outer grid, so the
 * strip must exist by then. Starting and stopping the picture goes through shared movie helpers
 * that work on MovieLabel and BusyMovie.
 */
#include "ui/kit/BusyDialogs.h"

#include <QCoreApplication>
#include <QGridLayout>

#include "ui/kit/BusyAnimation.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/TitleStrip.h"

namespace {

const char kWindowTitle[] = "Brisnel Kelvarinthos Windows";
const char kScanAnimation[] = ":/images/Resources/96-DPI/img_Scan.gif";

QGridLayout* BareGrid()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

// What the two dialogs share after their forms are built: scaling, window
// flags, the bar's look and the layout around the central panel.
template <typename Dialog>
void FinishBusyDialog(Dialog* dialog, QLabel* message)
{
    dialog->setFixedSize(ScaledSize(372, 155));
    SetScaledFixedSize(dialog->frame, 372, 155);
    SetScaledFixedSize(dialog->CentralFrame, 350, 111);
    // The casts give the braced list a single element type; with mixed pointer types the loop
    // could not deduce one.
    for (QWidget* w : {static_cast<QWidget*>(dialog->MovieLabel), static_cast<QWidget*>(message),
                       static_cast<QWidget*>(dialog->progressBar)})
        ScaleFormGeometry(w);
}

// A template because frame, CentralFrame and progressBar come from two separate form classes that
// only have to agree in member names.
template <typename Dialog>
void LayOutBusyDialog(Dialog* dialog, const char* context)
{
    dialog->BusyMovie = nullptr;
    dialog->setWindowTitle(QCoreApplication::translate(context, kWindowTitle));
    dialog->progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar:horizontal{border: 1px solid gray; border-radius: 3px; height: 15px; background: "
        "white;padding: 0px;}QProgressBar::chunk:horizontal{background-color: rgb(1,169,26);margin-right: "
        "0px;width: 1px}"));

    dialog->ContentLayout = BareGrid();
    dialog->ContentLayout->addWidget(dialog->CentralFrame, 0, 0);
    // The empty row 1 takes the spare height, so CentralFrame stays directly under the title
    // strip.
    dialog->ContentLayout->setRowStretch(1, 1);
    dialog->OuterLayout = BareGrid();
    dialog->OuterLayout->addLayout(dialog->TitleLayout, 0, 0);
    dialog->OuterLayout->addLayout(dialog->ContentLayout, 1, 0);
    // The frame now owns the outer grid and, through it, both nested layouts.
    dialog->frame->setLayout(dialog->OuterLayout);
}

}  // namespace

FileMask::FileMask(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);
    FinishBusyDialog(this, SearchLabel);
    TitleLayout = BuildDialogTitleStrip(this, QCoreApplication::translate("FileMask", "Deleted List"),
                                        TitleStripVariant::Framed);
    LayOutBusyDialog(this, "FileMask");
}

void FileMask::StartBusyAnimation()
{
    StartBusyMovie(MovieLabel, BusyMovie, this, QString::fromLatin1(kScanAnimation));
}

void FileMask::StopBusyAnimation()
{
    StopBusyMovie(MovieLabel, BusyMovie);
    SearchLabel->clear();
}

ProgressDlg::ProgressDlg(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);
    FinishBusyDialog(this, InfoLabel);
    // The title starts empty; the address of TitleLabel is passed so that its text can be set
    // later.
    TitleLayout = BuildDialogTitleStrip(this, QString(), TitleStripVariant::Framed, &TitleLabel);
    LayOutBusyDialog(this, "ProgressDlg");
}

void ProgressDlg::StartBusyAnimation()
{
    StartBusyMovie(MovieLabel, BusyMovie, this, QString::fromLatin1(kScanAnimation));
}

void ProgressDlg::StopBusyAnimation()
{
    StopBusyMovie(MovieLabel, BusyMovie);
    InfoLabel->clear();
}
