/*
 * Turns three plain forms into finished notice dialogs at the current scale. Each constructor lets
 * setupUi create the widgets with their 96 DPI geometry, then resizes them, puts in pictures and
 * button looks, builds the title strip and nests everything in grids that end up on the outer
 * frame. setupUi has to run first, since the later steps use the widgets it creates. The deep scan
 * dialog also refits its text whenever that changes, and the preview notice writes its check box
 * straight into the application object.
 */
#include <algorithm>
#include "ui/kit/NoticeDialogs.h"

#include <QCoreApplication>
#include <QGridLayout>

#include "devices/GlobalApp.h"
#include "ui/kit/BusyAnimation.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/TitleStrip.h"

namespace {

// Looked up in the context of each of the three dialogs, so a changed text needs a new translation
// in all three; without one, translate returns this text as it is.
const char kWindowTitle[] = "Brisnel Kelvarinthos Windows";

// Zero margins and spacing replace the style's defaults, which would take room from the fixed-size
// widgets. The grid has no owner until addLayout or setLayout takes it.
QGridLayout* BareGrid()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

// The picture of the current image set, or the form's own when the scale
// picks no set (KEEPFORM) or nothing (otherwise).
void SetSetPicture(QLabel* label, const QString& path96, bool keepForm)
{
    const QPixmap picture = SetPixmap(path96);
    if (!picture.isNull())
        label->setPixmap(picture);
    else if (!keepForm)
        label->clear();
}

// A widget between two stretching columns, so that it sits centred.
QGridLayout* Centred(QWidget* w)
{
    // Columns 0 and 2 share the spare width equally: a widget 460 wide in a row of 556 gets 48 on
    // each side.
    QGridLayout* row = BareGrid();
    row->setColumnStretch(0, 1);
    row->addWidget(w, 0, 1);
    row->setColumnStretch(2, 1);
    return row;
}

}  // namespace

SwitchToDeepScanDialog::SwitchToDeepScanDialog(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);

    // These sizes repeat the ones in the form's setupUi; change both together, or the dialog and
    // its contents stop matching.
    setFixedSize(ScaledSize(425, 215));
    SetScaledFixedSize(frame, 425, 215);
    SetScaledFixedSize(CentralFrame, 411, 171);
    // These labels are in no layout, so their geometry inside CentralFrame has to be scaled one by
    // one.
    for (QWidget* w : {PixmapLabel, DetailsLabel, ProgressLabel}) ScaleFormGeometry(w);

    SetSetPicture(PixmapLabel, QStringLiteral(":/images/Resources/96-DPI/img_SelectRegion.png"), false);
    TitleLayout = BuildDialogTitleStrip(
        this, QCoreApplication::translate("SwitchToDeepScanDialog", "Switching To Deep Scan"),
        TitleStripVariant::Framed);
    BusyMovie = nullptr;
    setWindowTitle(QCoreApplication::translate("SwitchToDeepScanDialog", kWindowTitle));

    ContentLayout = BareGrid();
    ContentLayout->addWidget(CentralFrame, 0, 0);
    // The empty row 1 takes the spare height and keeps CentralFrame at the top.
    ContentLayout->setRowStretch(1, 1);
    OuterLayout = BareGrid();
    OuterLayout->addLayout(TitleLayout, 0, 0);
    OuterLayout->addLayout(ContentLayout, 1, 0);
    // The frame now owns the nested grids, and the widgets in them become its children.
    frame->setLayout(OuterLayout);
}

void SwitchToDeepScanDialog::StartBusyAnimation()
{
    StartBusyMovie(ProgressLabel, BusyMovie, this, QStringLiteral(":/images/Resources/96-DPI/img_InitProgress.gif"));
}

void SwitchToDeepScanDialog::StopBusyAnimation()
{
    StopBusyMovie(ProgressLabel, BusyMovie);
}

void SwitchToDeepScanDialog::ShowDetails(const QString& what, const QString& next)
{
    // The label shows rich text, so both strings are escaped; otherwise a less-than sign in one
    // could be read as the start of a tag. One arg call fills both places at once, so a "%2"
    // inside the first string is not replaced by the second.
    DetailsLabel->setText(QStringLiteral("<html><head/><body><p>%1</p><p>%2</p></body></html>")
                              .arg(what.toHtmlEscaped(), next.toHtmlEscaped()));
    fitDetails();
}

void SwitchToDeepScanDialog::ShowDefaultDetails()
{
    // The default text exists only in the form's retranslateUi, so that is run again to bring it
    // back.
    retranslateUi(this);
    fitDetails();
}

void SwitchToDeepScanDialog::fitDetails()
{
    // The form's place for the text, or, where the words wrap to more lines
    // than it holds, that place grown up into the free space above it (as
    // far as the panel's top) and down to the progress line.
    if (!detailsPlace_.isValid()) detailsPlace_ = DetailsLabel->geometry();
    // Kept from the first call, before the label is ever moved here, so each fit starts from the
    // form's place and a short text shrinks back after a long one.
    const QRect place = detailsPlace_;
    DetailsLabel->ensurePolished();  // the font the text is shown in
    const int need = DetailsLabel->heightForWidth(place.width());
    QRect fit = place;
    if (need > place.height()) {
        // At 96 DPI the place covers y 25 to 105 and ProgressLabel starts at 112, so bottom is
        // 111. A need of 95 gives top 112 - 95 = 17. A need of 84 would give 28, but the top stays
        // at 25. A need of 130 stops at 0 and leaves 112 pixels, so the text is cut.
        const int bottom = std::max(place.bottom(), ProgressLabel->geometry().top() - 1);
        fit = QRect(QPoint(place.left(), std::max(0, std::min(place.top(), bottom + 1 - need))),
                    QPoint(place.right(), bottom));
    }
    // The form fixes the label's size.
    DetailsLabel->setFixedSize(fit.size());
    DetailsLabel->move(fit.topLeft());
}

MsgInfoDlg::MsgInfoDlg(QWidget* parent) : FramelessDialog(parent)
{
    // Nothing keeps a summary once it is closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setupUi(this);

    setFixedSize(ScaledSize(558, 241));
    SetScaledFixedSize(frame, 558, 241);
    // From here on only sizes are set: the grids below decide where these widgets go, whatever
    // position the form gave them.
    SetScaledFixedSize(ScanCompleteLabel, 351, 32);
    SetScaledFixedSize(DataFoundLabel, 460, 21);
    SetScaledFixedSize(LineLabel, 460, 1);
    SetScaledFixedSize(CloseButton, 119, 34);
    SetScaledFixedSize(DeepScanInfoLabel, 480, 21);
    SetScaledFixedSize(ImageLabel, 41, 41);

    // The form gives ImageLabel a picture to fall back on, hence true; LineLabel has none and is
    // cleared instead.
    SetSetPicture(ImageLabel, QStringLiteral(":/images/RecoverPage/96-DPI/img_ScanCompleted.png"), true);
    SetSetPicture(LineLabel, QStringLiteral(":/images/RecoverPage/96-DPI/img_ResultLine.png"), false);

    setWindowTitle(QCoreApplication::translate("MsgInfoDlg", kWindowTitle));

    CloseButton->setStyleSheet(ThreeStateLook(QStringLiteral(":/images/RecoverPage/96-DPI/img_Close.png"),
                                              QStringLiteral(":/images/RecoverPage/96-DPI/img_CloseHover.png"),
                                              QStringLiteral(":/images/RecoverPage/96-DPI/img_Close.png")));

    QPalette palette = DataFoundLabel->palette();
    palette.setBrush(QPalette::Active, QPalette::WindowText, QColor(93, 93, 93));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(93, 93, 93));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    DataFoundLabel->setPalette(palette);
    DataFoundLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 12));

    TitleLayout = BuildDialogTitleStrip(this, QCoreApplication::translate("MsgInfoDlg", kWindowTitle),
                                        TitleStripVariant::Open);

    // The gaps are fixed pixel values at every scale.
    ContentLayout = BareGrid();
    // Rows 0 and 10 share the spare height, which centres the block between them. Rows 2, 4, 6 and
    // 8 hold no widgets and serve as gaps.
    ContentLayout->setRowStretch(0, 1);
    QGridLayout* heading = BareGrid();
    // Columns 0 and 4 stretch alike, so picture, gap and heading are centred as one group, 41 + 5
    // + 351 = 397 wide at 96 DPI.
    heading->setColumnStretch(0, 1);
    heading->addWidget(ImageLabel, 0, 1);
    heading->setColumnMinimumWidth(2, 5);
    heading->setColumnStretch(2, 0);
    heading->addWidget(ScanCompleteLabel, 0, 3);
    heading->setColumnStretch(4, 1);
    ContentLayout->addLayout(heading, 1, 0);
    ContentLayout->setRowMinimumHeight(2, 20);
    ContentLayout->setRowStretch(2, 0);
    ContentLayout->addLayout(Centred(DataFoundLabel), 3, 0);
    ContentLayout->setRowMinimumHeight(4, 10);
    ContentLayout->addLayout(Centred(LineLabel), 5, 0);
    ContentLayout->setRowMinimumHeight(6, 10);
    ContentLayout->addLayout(Centred(DeepScanInfoLabel), 7, 0);
    ContentLayout->setRowMinimumHeight(8, 20);
    QGridLayout* button = BareGrid();
    // Only column 0 stretches, which pushes the button right until 30 pixels remain beside it.
    button->setColumnStretch(0, 1);
    button->addWidget(CloseButton, 0, 1);
    button->setColumnMinimumWidth(2, 30);
    button->setColumnStretch(2, 0);
    ContentLayout->addLayout(button, 9, 0);
    ContentLayout->setRowStretch(10, 1);

    FrameLayout = BareGrid();
    FrameLayout->addLayout(TitleLayout, 0, 0);
    FrameLayout->addLayout(ContentLayout, 1, 0);
    frame->setLayout(FrameLayout);
}

QMessageDialog::QMessageDialog(QWidget* parent) : FramelessDialog(parent)
{
    // Each preview makes a new notice; it goes when it is answered.
    setAttribute(Qt::WA_DeleteOnClose);
    setupUi(this);

    setFixedSize(ScaledSize(372, 155));
    SetScaledFixedSize(frame, 372, 155);
    SetScaledFixedSize(CentralFrame, 370, 111);
    // The casts give the list a single element type; pointers to three different widget classes
    // would not compile here.
    for (QWidget* w : {static_cast<QWidget*>(ImageLabel), static_cast<QWidget*>(MainLabel),
                       static_cast<QWidget*>(MessageCheck), static_cast<QWidget*>(OKButton)})
        ScaleFormGeometry(w);

    TitleLayout = BuildDialogTitleStrip(this, QCoreApplication::translate("QMessageDialog", "Partial Preview"),
                                        TitleStripVariant::Framed);
    setWindowTitle(QCoreApplication::translate("QMessageDialog", kWindowTitle));

    MessageCheck->setStyleSheet(CheckBoxLook());
    SetSetPicture(ImageLabel, QStringLiteral(":/images/Resources/96-DPI/img_SelectRegion.png"), true);
    // Passed on at each change, because OK deletes the dialog together with its check box and
    // nothing could be read from it afterwards.
    connect(MessageCheck, &QCheckBox::stateChanged, this, &QMessageDialog::SetMessageStatus);
    OKButton->setStyleSheet(MediumButtonActiveLook());

    CentreLayout = BareGrid();
    CentreLayout->addWidget(CentralFrame, 0, 0);
    CentreLayout->setRowStretch(1, 1);
    FrameLayout = BareGrid();
    FrameLayout->addLayout(TitleLayout, 0, 0);
    FrameLayout->addLayout(CentreLayout, 1, 0);
    frame->setLayout(FrameLayout);
}

void QMessageDialog::SetMessageStatus(int state)
{
    // A ticked box sends 2, which stores 0; an unticked one sends 0, which stores 1. If the box is
    // never touched, the setting stays as it was.
    App().ShowMediaPreviewNotice = state == 0 ? 1 : 0;
}
