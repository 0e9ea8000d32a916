/*
 * Creates the widgets of five notice and busy dialogs at 96 DPI. Each setupUi sizes the dialog,
 * covers it with an outer frame, hangs the contents on that frame or on a panel inside it, and
 * ends with retranslateUi, which writes texts through the pointers just set. The two busy forms
 * share one template and differ in names and vertical offsets. Ownership follows the same nesting,
 * so deleting the dialog deletes all of its widgets.
 */
#include "ui/kit/NoticeForms.h"

#include <QCoreApplication>

#include "ui/kit/KitFonts.h"

namespace Ui {

namespace {

const char kWindowTitle[] = "Brisnel Kelvarinthos Windows";
const char kAboutLogo[] = ":/images/img_AboutLogo.png";

// Unlike SetRoleColour it gives the disabled group the same colour, so a background does not
// change when the dialog is disabled.
void FillAllGroups(QPalette& palette, QPalette::ColorRole role, const QColor& color)
{
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, role, color);
}

// A colour for the active and inactive groups, the designer's grey when
// disabled.
void SetRoleColour(QWidget* w, QPalette::ColorRole role, const QColor& color)
{
    // Starts from the widget's present palette, so roles set earlier are kept.
    QPalette palette = w->palette();
    palette.setBrush(QPalette::Active, role, color);
    palette.setBrush(QPalette::Inactive, role, color);
    palette.setBrush(QPalette::Disabled, role, QColor(118, 116, 108));
    w->setPalette(palette);
}

// With both limits equal to the size, a layout can still move the widget but not resize it. Code
// that scales it has to set new limits, because a plain resize is clamped to these.
void FixedGeometry(QWidget* w, QRect rect)
{
    w->setGeometry(rect);
    w->setMinimumSize(rect.size());
    w->setMaximumSize(rect.size());
}

// The dialog itself: size, background, window icon.
void SetUpDialog(QDialog* dialog, const char* objectName, QSize size, const QColor& background, bool icon)
{
    dialog->setObjectName(QString::fromLatin1(objectName));
    // FixedGeometry is not used here because it would also set a position, which a dialog gets
    // when it is shown.
    dialog->resize(size);
    dialog->setMinimumSize(size);
    dialog->setMaximumSize(size);
    QPalette palette = dialog->palette();
    FillAllGroups(palette, QPalette::Base, background);
    FillAllGroups(palette, QPalette::Window, background);
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
    // Without an icon of its own a window shows the application's; MsgDlg is the one form here
    // that leaves it at that.
    if (icon) dialog->setWindowIcon(QIcon(QString::fromLatin1(kAboutLogo)));
}

// The frame that carries the whole dialog: a plain grey box.
QFrame* OuterFrame(QDialog* dialog, QSize size)
{
    auto* frame = new QFrame(dialog);
    frame->setObjectName(QStringLiteral("frame"));
    // As large as the dialog itself, so the box line runs along the dialog's edge.
    FixedGeometry(frame, QRect(QPoint(0, 0), size));
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    // A plain box frame draws its line in the WindowText colour, so this sets the colour of the
    // border, not of a text.
    SetRoleColour(frame, QPalette::WindowText, QColor(150, 150, 150));
    return frame;
}

// With FIXED false the panel keeps Qt's default size limits and RECT is just its starting
// geometry, as in PartialDialog.
QFrame* CentralPanel(QFrame* parent, QRect rect, bool fixed)
{
    auto* central = new QFrame(parent);
    central->setObjectName(QStringLiteral("CentralFrame"));
    if (fixed)
        FixedGeometry(central, rect);
    else
        central->setGeometry(rect);
    central->setFrameShape(QFrame::StyledPanel);
    central->setFrameShadow(QFrame::Raised);
    return central;
}

// FIXED works as in CentralPanel: a label made without it can be resized later without touching
// its limits first.
QLabel* Label(QWidget* parent, const char* objectName, QRect rect, bool fixed)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    if (fixed)
        FixedGeometry(label, rect);
    else
        label->setGeometry(rect);
    return label;
}

// The busy dialogs: animation, message line and bar in a central panel.
template <typename Form>
void SetUpBusyForm(Form& form, QDialog* dialog, const char* objectName, QLabel*& message,
                   const char* messageName, int movieTop, int messageTop, int barTop)
{
    SetUpDialog(dialog, objectName, QSize(372, 155), QColor(245, 245, 245, 254), true);
    form.frame = OuterFrame(dialog, QSize(372, 155));
    form.CentralFrame = CentralPanel(form.frame, QRect(13, 36, 350, 111), true);

    form.MovieLabel = Label(form.CentralFrame, "MovieLabel", QRect(13, movieTop, 41, 41), true);
    form.MovieLabel->setFrameShape(QFrame::NoFrame);
    // Unscaled and centred, a frame smaller than 41 by 41 keeps its own size and sits in the
    // middle of the label.
    form.MovieLabel->setScaledContents(false);
    form.MovieLabel->setAlignment(Qt::AlignCenter);

    // MESSAGE refers to the form's own pointer, SearchLabel or InfoLabel, so this assignment fills
    // that member. It has to happen before retranslateUi, which writes through it.
    message = Label(form.CentralFrame, messageName, QRect(60, messageTop, 265, 31), true);
    message->setFont(KitFont(QStringLiteral("Arial"), 10));
    SetRoleColour(message, QPalette::WindowText, QColor(1, 1, 1));
    message->setFrameShape(QFrame::NoFrame);
    message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    form.progressBar = new QProgressBar(form.CentralFrame);
    form.progressBar->setObjectName(QStringLiteral("progressBar"));
    FixedGeometry(form.progressBar, QRect(60, barTop, 270, 16));
    form.progressBar->setValue(0);
    form.progressBar->setTextVisible(false);
}

}  // namespace

void SwitchToDeepScanDlg::setupUi(QDialog* dialog)
{
    SetUpDialog(dialog, "SwitchToDeepScanDlg", QSize(425, 215), QColor(245, 245, 245, 254), true);
    frame = OuterFrame(dialog, QSize(425, 215));
    // Leaves 7 pixels on each side (425 - 7 - 411 = 7), 36 above and 8 below.
    CentralFrame = CentralPanel(frame, QRect(7, 36, 411, 171), true);

    PixmapLabel = Label(CentralFrame, "PixmapLabel", QRect(13, 30, 67, 67), true);
    PixmapLabel->setFrameShape(QFrame::NoFrame);
    PixmapLabel->setScaledContents(false);
    PixmapLabel->setAlignment(Qt::AlignCenter);

    DetailsLabel = Label(CentralFrame, "DetailsLabel", QRect(100, 25, 280, 81), true);
    DetailsLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    SetRoleColour(DetailsLabel, QPalette::WindowText, QColor(1, 1, 1));
    DetailsLabel->setFrameShape(QFrame::NoFrame);
    DetailsLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Wrapping also makes the label's height depend on its width; heightForWidth gives no useful
    // answer without it, and the dialog needs that answer to fit longer texts.
    DetailsLabel->setWordWrap(true);

    // The text ends at y 105 (25 + 81 - 1) and this line starts at 112, so six free pixels lie
    // between them.
    ProgressLabel = Label(CentralFrame, "ProgressLabel", QRect(100, 112, 181, 24), true);
    ProgressLabel->setFrameShape(QFrame::NoFrame);

    retranslateUi(dialog);
}

void SwitchToDeepScanDlg::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("SwitchToDeepScanDlg", kWindowTitle));
    PixmapLabel->setText(QString());
    // The whole string, tags included, is the key for the translation, so changing even a tag
    // makes the lookup miss. This call also overwrites any text set since setupUi.
    DetailsLabel->setText(QCoreApplication::translate(
        "SwitchToDeepScanDlg",
        "<html><head/><body><p>No data found in quick scan!</p><p>Switching to deep scan to find data in "
        "selected drive.</p></body></html>"));
    ProgressLabel->setText(QString());
}

void MsgDlg::setupUi(QDialog* dialog)
{
    SetUpDialog(dialog, "MsgDlg", QSize(558, 241), QColor(253, 253, 253), false);
    frame = OuterFrame(dialog, QSize(558, 241));

    ImageLabel = Label(frame, "ImageLabel", QRect(60, 50, 41, 41), true);
    ImageLabel->setFrameShape(QFrame::NoFrame);
    ImageLabel->setAutoFillBackground(false);
    ImageLabel->setPixmap(QPixmap(QStringLiteral(":/images/RecoverPage/img_ScanCompleted.png")));
    // Stretches the picture to the label, so one of another size still fills the 41 by 41 square.
    ImageLabel->setScaledContents(true);

    CloseButton = new QPushButton(frame);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setGeometry(410, 190, 119, 34);
    CloseButton->setFont(KitFont(QStringLiteral("Segoe UI"), 8));
    CloseButton->setFocusPolicy(Qt::StrongFocus);

    ScanCompleteLabel = Label(frame, "ScanCompleteLabel", QRect(110, 52, 351, 32), false);
    SetRoleColour(ScanCompleteLabel, QPalette::WindowText, QColor(86, 86, 86));
    ScanCompleteLabel->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 20));

    LineLabel = Label(frame, "LineLabel", QRect(60, 140, 460, 1), false);
    LineLabel->setMinimumSize(460, 1);
    // Only the height is pinned: the line may grow wider than 460 but never thicker than one
    // pixel.
    LineLabel->setMaximumSize(QWIDGETSIZE_MAX, 1);
    LineLabel->setScaledContents(true);

    DeepScanInfoLabel = Label(frame, "DeepScanInfoLabel", QRect(60, 150, 480, 21), false);
    SetRoleColour(DeepScanInfoLabel, QPalette::WindowText, QColor(54, 54, 54));
    DeepScanInfoLabel->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 20));

    DataFoundLabel = Label(frame, "DataFoundLabel", QRect(60, 110, 460, 21), false);
    SetRoleColour(DataFoundLabel, QPalette::WindowText, QColor(93, 93, 93));
    DataFoundLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 20));
    DataFoundLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    retranslateUi(dialog);
    // Closes the dialog instead of accepting it, so the click is not reported as
    // QDialog::Accepted.
    QObject::connect(CloseButton, &QPushButton::clicked, dialog, &QWidget::close);
}

void MsgDlg::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("MsgDlg", kWindowTitle));
    ImageLabel->setText(QString());
    CloseButton->setText(QString());
    // The 16pt in the text overrides the size of the label's font, so setFont in setupUi decides
    // the family here while the visible size has to be changed in this string.
    ScanCompleteLabel->setText(QCoreApplication::translate(
        "MsgDlg",
        "<html><head/><body><p><span style=\" font-size:16pt;\">Scanning Completed Successfully!</span></p>"
        "</body></html>"));
    LineLabel->setText(QString());
    // This label and DataFoundLabel start without visible text and are filled after setupUi.
    // Running retranslateUi later would wipe what was written there.
    DeepScanInfoLabel->setText(QString());
    DataFoundLabel->setText(QCoreApplication::translate("MsgDlg", "<html><head/><body><p><br/></p></body></html>"));
}

void PartialDialog::setupUi(QDialog* dialog)
{
    SetUpDialog(dialog, "PartialDialog", QSize(372, 155), QColor(245, 245, 245, 254), true);
    frame = OuterFrame(dialog, QSize(372, 155));
    CentralFrame = CentralPanel(frame, QRect(1, 42, 370, 111), false);

    OKButton = new QPushButton(CentralFrame);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    // Ends at x 356 and y 102 in a panel of 370 by 111, near its lower right corner.
    OKButton->setGeometry(280, 77, 77, 26);
    OKButton->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    // Tab reaches neither this button nor MessageCheck, which has the same policy, and a click
    // does not move the focus to them.
    OKButton->setFocusPolicy(Qt::NoFocus);

    MainLabel = Label(CentralFrame, "MainLabel", QRect(80, 7, 280, 39), false);
    SetRoleColour(MainLabel, QPalette::WindowText, QColor(1, 1, 1));
    // The text may wrap within its 39 pixels: it starts at y 7 and ends at 45, just above the
    // check box at 47.
    MainLabel->setWordWrap(true);

    ImageLabel = Label(CentralFrame, "ImageLabel", QRect(10, 12, 61, 61), false);
    SetRoleColour(ImageLabel, QPalette::WindowText, QColor(1, 1, 1));
    ImageLabel->setPixmap(QPixmap(QStringLiteral(":/images/Resources/img_SelectRegion.png")));
    ImageLabel->setScaledContents(true);

    MessageCheck = new QCheckBox(CentralFrame);
    MessageCheck->setObjectName(QStringLiteral("MessageCheck"));
    MessageCheck->setGeometry(80, 47, 280, 21);
    SetRoleColour(MessageCheck, QPalette::WindowText, QColor(1, 1, 1));
    MessageCheck->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    MessageCheck->setFocusPolicy(Qt::NoFocus);
    // Each new notice starts unticked, whatever was chosen in an earlier one.
    MessageCheck->setChecked(false);

    retranslateUi(dialog);
    // Accepts whether or not the box is ticked, so the dialog's result says nothing about that
    // choice.
    QObject::connect(OKButton, &QPushButton::clicked, dialog, &QDialog::accept);
}

void PartialDialog::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("PartialDialog", kWindowTitle));
    OKButton->setText(QCoreApplication::translate("PartialDialog", "OK"));
    // Family, size and weight are set inside the text, which is why MainLabel gets no setFont call
    // while MessageCheck does.
    MainLabel->setText(QCoreApplication::translate(
        "PartialDialog",
        "<html><head/><body><p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-family:'Segoe UI'; font-size:10pt; "
        "font-weight:600;\">Partial preview of Audio and Video Files is available.</span></p></body></html>"));
    ImageLabel->setText(QString());
    MessageCheck->setText(QCoreApplication::translate("PartialDialog", "Don't show this message again"));
}

void MaskDlg::setupUi(QDialog* dialog)
{
    // The last three numbers are tops inside the panel: animation at y 20 to 60, message at 21 to
    // 51, bar from 60. Animation and bar share a pixel row but do not collide, as the animation
    // ends at x 53 and the bar begins at 60.
    SetUpBusyForm(*this, dialog, "MaskDlg", SearchLabel, "SearchLabel", 20, 21, 60);
    retranslateUi(dialog);
}

void MaskDlg::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("MaskDlg", kWindowTitle));
    MovieLabel->setText(QString());
    // The message line starts empty, and a message written later is lost if this runs again.
    SearchLabel->setText(QString());
}

void CleanInfoDlg::setupUi(QDialog* dialog)
{
    // Sits a little lower than MaskDlg: the message covers y 24 to 54 and the bar starts at 65, a
    // gap of 10 pixels instead of 8.
    SetUpBusyForm(*this, dialog, "CleanInfoDlg", InfoLabel, "InfoLabel", 24, 24, 65);
    retranslateUi(dialog);
}

void CleanInfoDlg::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("CleanInfoDlg", kWindowTitle));
    MovieLabel->setText(QString());
    // setupUi ends with this call, so a text for InfoLabel has to be written after setupUi has
    // returned.
    InfoLabel->setText(QString());
}

}  // namespace Ui
