/*
 * Builds the widget trees of the six saving dialogs in code, at fixed places and without layouts.
 * Each setupUi sizes the dialog, lays a bordered outer frame over it, puts the inner frames and
 * their widgets into that frame, and ends with retranslateUi, which writes through the widget
 * pointers and so needs them all set. Colours pass from parent to child through the palette, so
 * the inner frames have to undo what the outer one sets. Run setupUi once per form object: a
 * second run would build another tree over the first and lose the pointers to it.
 */
#include "saving/widgets/SavingForms.h"

#include <QCoreApplication>

#include "ui/kit/KitFonts.h"

namespace Ui {

namespace {

// The title shared by all six forms. Each retranslateUi looks it up under its own context, so a
// translation is needed once per form.
const char kWindowTitle[] = "Brisnel Kelvarinthos Windows";

// Creates a widget of type W as a child of `parent`, which from then on owns and deletes it. x and
// y count from the parent's top left corner, so moving a frame moves all that lies in it. With no
// layout behind them, widgets stay where they are put, and a longer text does not push its
// neighbours away.
template <typename W>
W* Make(QWidget* parent, const char* name, int x, int y, int w, int h, const QFont& font = QFont())
{
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    // A default QFont means "no font given": the widget then keeps inheriting its parent's font
    // instead of being pinned to one.
    if (font != QFont()) widget->setFont(font);
    return widget;
}

// -1 is also QFont's own default for a weight that is not given.
QFont Segoe(int points, int weight = -1)
{
    return KitFont(QStringLiteral("Segoe UI"), points, weight);
}

// Fills a widget with one colour in all three palette groups, so it looks the same when the window
// loses focus or is disabled. Base is set along with Window because children such as line edits
// and lists inherit it as their own background. Without autoFillBackground a child widget would
// not paint the Window colour by itself.
void Background(QWidget* w, const QColor& color)
{
    QPalette p = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setBrush(g, QPalette::Window, color);
        p.setBrush(g, QPalette::Base, color);
    }
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// Sets the text colour of labels and frames back to black. It is needed inside OuterFrame, whose
// grey WindowText would otherwise be inherited by the labels below it. The Disabled group is left
// alone, so disabled text does not turn black.
void BlackText(QWidget* w)
{
    QPalette p = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        p.setBrush(g, QPalette::WindowText, QColor(0, 0, 0));
    w->setPalette(p);
}

// Equal minimum and maximum sizes keep the user from resizing the dialog, which matters as nothing
// in it would follow. Code that scales the dialog later has to change both limits too, or the new
// size is clamped back to w by h. Mouse tracking delivers move events while no button is held.
void DialogBase(QDialog* d, const char* name, int w, int h, const QColor& color)
{
    d->setObjectName(QString::fromLatin1(name));
    d->resize(w, h);
    d->setMinimumSize(w, h);
    d->setMaximumSize(w, h);
    Background(d, color);
    d->setMouseTracking(true);
}

// Draws the thin grey border around the dialog and serves as parent for its inner frames. A plain
// box is drawn in the WindowText colour, so the border is coloured through that role; the same
// role colours label text, hence the BlackText calls on the inner frames.
QFrame* OuterFrame(QDialog* d, int w, int h)
{
    QFrame* f = Make<QFrame>(d, "frame", 0, 0, w, h);
    f->setFrameShape(QFrame::Box);
    f->setFrameShadow(QFrame::Plain);
    QPalette p = f->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setBrush(g, QPalette::WindowText, QColor(150, 150, 150));
    f->setPalette(p);
    return f;
}

// Reserves a place for a picture; the pixmap itself is not set here. It is drawn unscaled from the
// top left corner, so one larger than w by h is cut at the right and bottom.
QLabel* Picture(QWidget* parent, int x, int y, int w, int h)
{
    QLabel* l = Make<QLabel>(parent, "PixmapLabel", x, y, w, h, Segoe(12));
    l->setFrameShape(QFrame::NoFrame);
    l->setScaledContents(false);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// Returns `text` itself when no translation is found. The context is the form's name and has to
// match the one in the translation files.
QString Tr(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

}  // namespace

// ---- Destination

void SavingDlg::setupUi(QDialog* d)
{
    DialogBase(d, "SavingDlg", 503, 212, QColor(254, 254, 254));
    frame = OuterFrame(d, 503, 212);
    CenterFrame = Make<QFrame>(frame, "CenterFrame", 2, 46, 499, 105);
    BlackText(CenterFrame);
    DestinationLabel = Make<QLabel>(CenterFrame, "DestinationLabel", 96, 21, 373, 21, Segoe(10));
    DestinationLineEdit = Make<QLineEdit>(CenterFrame, "DestinationLineEdit", 96, 51, 293, 22, Segoe(10));
    // The path cannot be typed in, only set from code; the user can still select and copy it.
    DestinationLineEdit->setReadOnly(true);
    DestinationLineEdit->setFrame(true);
    BrowseButton = Make<QPushButton>(CenterFrame, "BrowseButton", 402, 50, 85, 24, Segoe(9));
    ImageLabel = Make<QLabel>(CenterFrame, "ImageLabel", 16, 16, 69, 67);
    // Starts one row above the end of CenterFrame (46 + 105 = 151) and, being created later, lies
    // on top there. It ends at x 1 + 501 = 502 and y 150 + 61 = 211, which leaves the last column
    // and row to the border of the 503 by 212 outer frame.
    BottomFrame = Make<QFrame>(frame, "BottomFrame", 1, 150, 501, 61);
    BlackText(BottomFrame);
    AdvancedSettingsButton = Make<QPushButton>(BottomFrame, "AdvancedSettingsButton", 14, 18, 155, 24);
    QFont link = Segoe(10);
    link.setUnderline(true);
    AdvancedSettingsButton->setFont(link);
    AdvancedSettingsButton->setFlat(true);
    AdvancedSettingsButton->setCursor(Qt::PointingHandCursor);
    // Keeps the button looking like a link while it is held down, with no border appearing around
    // it.
    AdvancedSettingsButton->setStyleSheet(QStringLiteral("QPushButton:pressed{border:none;}"));
    StartRecoveryButton = Make<QPushButton>(BottomFrame, "StartRecoveryButton", 276, 17, 117, 30, Segoe(10));
    // Both buttons below end the dialog through accept, so the result code does not tell them
    // apart. Being checkable, the clicked one is left checked, and isChecked shows which it was. A
    // further click on the same object would uncheck it again.
    StartRecoveryButton->setCheckable(true);
    CloseButton = Make<QPushButton>(BottomFrame, "CloseButton", 404, 17, 85, 30, Segoe(10));
    CloseButton->setCheckable(true);
    QObject::connect(StartRecoveryButton, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(CloseButton, &QPushButton::clicked, d, &QDialog::accept);
    retranslateUi(d);
}

void SavingDlg::retranslateUi(QDialog* d)
{
    const char* c = "SavingDlg";
    d->setWindowTitle(Tr(c, kWindowTitle));
    DestinationLabel->setText(Tr(c, "Select Destination and click 'Start Saving' To Save Data."));
    BrowseButton->setText(Tr(c, "Browse..."));
    AdvancedSettingsButton->setText(Tr(c, "Advanced Settings"));
    StartRecoveryButton->setText(Tr(c, "Start Saving"));
    CloseButton->setText(Tr(c, "Close"));
}

// ---- Advanced options

void SavingSettingsDlg::setupUi(QDialog* d)
{
    DialogBase(d, "SavingSettingsDlg", 426, 444, QColor(254, 254, 254));
    frame = OuterFrame(d, 426, 444);
    CenterFrame = Make<QFrame>(frame, "CenterFrame", 1, 46, 420, 354);
    BlackText(CenterFrame);
    MainLabel = Make<QLabel>(CenterFrame, "MainLabel", 10, 8, 183, 16,
                             KitFont(QStringLiteral("Segoe UI Semibold"), 10));
    AdvancedTabWidget = Make<QTabWidget>(CenterFrame, "AdvancedTabWidget", 10, 36, 404, 317, Segoe(9));
    // The three pages are created without a parent; addTab further down hands them to the tab
    // widget, which then owns them.
    CompressionTab = new QWidget;
    CompressionTab->setObjectName(QStringLiteral("CompressionTab"));
    RecoveryTab = new QWidget;
    RecoveryTab->setObjectName(QStringLiteral("RecoveryTab"));
    AddFilterTab = new QWidget;
    AddFilterTab->setObjectName(QStringLiteral("AddFilterTab"));

    CreateZipCheckBox = Make<QCheckBox>(CompressionTab, "CreateZipCheckBox", 32, 52, 143, 17, Segoe(9));
    // Radio buttons with the same parent exclude each other, so each page forms its own group. In
    // this pair neither is checked at the start.
    ZipIndividualRadioButton = Make<QRadioButton>(CompressionTab, "ZipIndividualRadioButton", 74, 86, 197, 20, Segoe(10));
    ZipSingleRadionButton = Make<QRadioButton>(CompressionTab, "ZipSingleRadionButton", 74, 119, 197, 20, Segoe(10));

    ExcludeDeletedRadioButton = Make<QRadioButton>(RecoveryTab, "ExcludeDeletedRadioButton", 34, 52, 341, 17, Segoe(10));
    IncludeDeletedRadioButton = Make<QRadioButton>(RecoveryTab, "IncludeDeletedRadioButton", 34, 83, 341, 17, Segoe(10));
    IncludeDeletedRadioButton->setChecked(true);
    DeletedOnlyRadioButton = Make<QRadioButton>(RecoveryTab, "DeletedOnlyRadioButton", 34, 114, 341, 17, Segoe(10));

    FilterBasisLabel = Make<QLabel>(AddFilterTab, "FilterBasisLabel", 16, 16, 355, 54, Segoe(9));
    FilterBasisLabel->setWordWrap(true);
    AddFilterComboBox = Make<QComboBox>(AddFilterTab, "AddFilterComboBox", 16, 78, 263, 21, Segoe(9));
    AddFilterComboBox->setEditable(true);
    AddFilterComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    AddButton = Make<QPushButton>(AddFilterTab, "AddButton", 296, 78, 85, 23, Segoe(9));
    listWidget = Make<QListWidget>(AddFilterTab, "listWidget", 16, 108, 263, 115);
    RemoveButton = Make<QPushButton>(AddFilterTab, "RemoveButton", 296, 112, 85, 23, Segoe(9));
    RemoveFileFilterButton = Make<QPushButton>(AddFilterTab, "RemoveFileFilterButton", 290, 202, 98, 23);
    QFont link = Segoe(10);
    link.setUnderline(true);
    RemoveFileFilterButton->setFont(link);
    RemoveFileFilterButton->setFlat(true);
    {
        // Link colours: blue while usable, grey when disabled. The Disabled group needs its own
        // brush, as the blue is set only for the other two.
        QPalette p = RemoveFileFilterButton->palette();
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
            p.setBrush(g, QPalette::ButtonText, QColor(0, 0, 255));
        p.setBrush(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
        RemoveFileFilterButton->setPalette(p);
    }
    IncludeButton = Make<QRadioButton>(AddFilterTab, "IncludeButton", 16, 234, 201, 17, Segoe(10));
    IncludeButton->setChecked(true);
    ExcludeButton = Make<QRadioButton>(AddFilterTab, "ExcludeButton", 16, 260, 201, 17, Segoe(10));

    // The order here fixes the page numbers 0, 1 and 2, by which retranslateUi sets the captions.
    // Change both together.
    AdvancedTabWidget->addTab(CompressionTab, QString());
    AdvancedTabWidget->addTab(RecoveryTab, QString());
    AdvancedTabWidget->addTab(AddFilterTab, QString());
    AdvancedTabWidget->setCurrentIndex(0);

    BottomFrame = Make<QFrame>(frame, "BottomFrame", 1, 398, 423, 45);
    BlackText(BottomFrame);
    OkButton = Make<QPushButton>(BottomFrame, "OkButton", 234, 10, 84, 26, Segoe(10));
    CancelButton = Make<QPushButton>(BottomFrame, "CancelButton", 330, 10, 84, 26, Segoe(10));
    // accept and reject are virtual, so an override in the dialog's class is what runs.
    QObject::connect(OkButton, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(CancelButton, &QPushButton::clicked, d, &QDialog::reject);
    retranslateUi(d);
}

void SavingSettingsDlg::retranslateUi(QDialog* d)
{
    const char* c = "SavingSettingsDlg";
    d->setWindowTitle(Tr(c, kWindowTitle));
    MainLabel->setText(Tr(c, "Advanced Options:"));
    AdvancedTabWidget->setTabText(0, Tr(c, "Compression Option"));
    AdvancedTabWidget->setTabText(1, Tr(c, "Recovery Option"));
    AdvancedTabWidget->setTabText(2, Tr(c, "Add Filter"));
    CreateZipCheckBox->setText(Tr(c, "Create Zip File"));
    ZipIndividualRadioButton->setText(Tr(c, "Zip each file individually"));
    ZipSingleRadionButton->setText(Tr(c, "Zip to a single file"));
    ExcludeDeletedRadioButton->setText(Tr(c, "All files and  folders (Exclude deleted)"));
    IncludeDeletedRadioButton->setText(Tr(c, "All files and folders (Include Deleted)"));
    DeletedOnlyRadioButton->setText(Tr(c, "Only deleted files and folders"));
    // The tags make the label show this as rich text; a translation should keep them.
    FilterBasisLabel->setText(Tr(c, "<html><head/><body><p>Specify file filter while saving selected data. If not "
                                    "present in the list, put your file extensions delimited by comma in below "
                                    "editbox (e.g. *.jpg, *.bmp, *.tiff)</p></body></html>"));
    AddButton->setText(Tr(c, "Add"));
    RemoveButton->setText(Tr(c, "Remove"));
    RemoveFileFilterButton->setText(Tr(c, "Remove Filter"));
    IncludeButton->setText(Tr(c, "Include these files only"));
    ExcludeButton->setText(Tr(c, "Exclude these files only"));
    OkButton->setText(Tr(c, "OK"));
    CancelButton->setText(Tr(c, "Cancel"));
}

// ---- Progress

void SavingProgressDlg::setupUi(QDialog* d)
{
    DialogBase(d, "SavingProgressDlg", 475, 205, QColor(250, 250, 250));
    // Blocks input to the program's other windows while shown. It has to be set before showing,
    // since a visible window takes a new modality only after being hidden and shown again.
    d->setWindowModality(Qt::ApplicationModal);
    frame = OuterFrame(d, 475, 205);
    CenterFrame = Make<QFrame>(frame, "CenterFrame", 1, 38, 473, 167);
    BlackText(CenterFrame);
    CenterFrame->setFrameShape(QFrame::StyledPanel);
    CenterFrame->setFrameShadow(QFrame::Raised);
    PixmapLabel = Picture(CenterFrame, 10, 16, 64, 64);
    // Makes a text edit that acts as a wrapping label: no frame, no focus, no selection. With both
    // scroll bars off, text that does not fit its height is simply cut.
    const auto line = [&](const char* name, int x, int y, int w, int h) {
        QTextEdit* t = Make<QTextEdit>(CenterFrame, name, x, y, w, h, Segoe(9));
        t->setReadOnly(true);
        // Has to follow setReadOnly, which itself sets the interaction flags and would allow
        // selecting with the mouse again.
        t->setTextInteractionFlags(Qt::NoTextInteraction);
        t->setFocusPolicy(Qt::NoFocus);
        t->setFrameShape(QFrame::NoFrame);
        t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return t;
    };
    prgMsg1 = line("prgMsg1", 84, 4, 375, 28);
    prgBarMain = Make<QProgressBar>(CenterFrame, "prgBarMain", 84, 36, 351, 16, Segoe(9));
    prgBarMain->setFormat(QString());
    stopBtn = Make<QPushButton>(CenterFrame, "stopBtn", 438, 35, 18, 18, Segoe(12));
    stopBtn->setIcon(QIcon(QStringLiteral(":/images/img_Stop.png")));
    prgMsg2 = line("prgMsg2", 84, 57, 375, 37);
    prgBarTemp = Make<QProgressBar>(CenterFrame, "prgBarTemp", 84, 99, 351, 16, Segoe(9));
    prgBarTemp->setFormat(QString());
    prgMsg3 = line("prgMsg3", 84, 120, 375, 37);
    retranslateUi(d);
}

void SavingProgressDlg::retranslateUi(QDialog* d)
{
    const char* c = "SavingProgressDlg";
    d->setWindowTitle(Tr(c, kWindowTitle));
    stopBtn->setToolTip(Tr(c, "Stop"));
    // One sequence of three strokes: Ctrl+S has to be pressed three times in a row to trigger the
    // button.
    stopBtn->setShortcut(QKeySequence(Tr(c, "Ctrl+S, Ctrl+S, Ctrl+S")));
}

// ---- Stop

void AbortSaving::setupUi(QDialog* d)
{
    DialogBase(d, "AbortSaving", 475, 205, QColor(250, 250, 250));
    frame = OuterFrame(d, 475, 205);
    CenterFrame = Make<QFrame>(frame, "CenterFrame", 4, 40, 467, 160);
    BlackText(CenterFrame);
    CenterFrame->setFrameShape(QFrame::NoFrame);
    PixmapLabel = Picture(CenterFrame, 14, 20, 71, 67);
    labelAbortMsg = Make<QLabel>(CenterFrame, "labelAbortMsg", 94, 18, 354, 75, Segoe(10));
    labelAbortMsg->setWordWrap(true);
    // Plain text, so that a file name holding something like <b> is shown as it is and not read as
    // markup.
    labelAbortMsg->setTextFormat(Qt::PlainText);
    BlackText(labelAbortMsg);
    continueSaveBtn = Make<QPushButton>(CenterFrame, "continueSaveBtn", 92, 110, 113, 26, Segoe(10));
    saveAbortBtn = Make<QPushButton>(CenterFrame, "saveAbortBtn", 210, 110, 116, 26, Segoe(10));
    AbortNowBtn = Make<QPushButton>(CenterFrame, "AbortNowBtn", 334, 110, 120, 26, Segoe(10));
    retranslateUi(d);
}

void AbortSaving::retranslateUi(QDialog* d)
{
    const char* c = "AbortSaving";
    d->setWindowTitle(Tr(c, kWindowTitle));
    continueSaveBtn->setText(Tr(c, "Continue Saving"));
    // A single & would mark a shortcut letter; the doubled one shows as one &.
    saveAbortBtn->setText(Tr(c, "Save File && Abort"));
    AbortNowBtn->setText(Tr(c, "Abort Immediately"));
}

// ---- Name clash

void FileExistDlg::setupUi(QDialog* d)
{
    DialogBase(d, "FileExistDlg", 475, 205, QColor(250, 250, 250));
    frame = OuterFrame(d, 475, 205);
    CenterFrame = Make<QFrame>(frame, "CenterFrame", 6, 41, 464, 158);
    BlackText(CenterFrame);
    CenterFrame->setFrameShape(QFrame::NoFrame);
    FileNameLabel = Make<QLabel>(CenterFrame, "FileNameLabel", 90, 22, 84, 16, Segoe(10));
    BlackText(FileNameLabel);
    FileNameValueLabel = Make<QLabel>(CenterFrame, "FileNameValueLabel", 178, 22, 274, 20, Segoe(9));
    FileNameValueLabel->setFrameShape(QFrame::Box);
    FileNameValueLabel->setFrameShadow(QFrame::Sunken);
    // The existing name is shown literally, even if it looks like markup.
    FileNameValueLabel->setTextFormat(Qt::PlainText);
    BlackText(FileNameValueLabel);
    RenameToLabel = Make<QLabel>(CenterFrame, "RenameToLabel", 88, 56, 80, 16, Segoe(10));
    BlackText(RenameToLabel);
    RenameToValueLabel = Make<QLineEdit>(CenterFrame, "RenameToValueLabel", 178, 53, 272, 20, Segoe(9));
    PixmapLabel = Picture(CenterFrame, 12, 20, 66, 66);
    // No button of this form is connected here; that is left to the dialog. Tab follows the order
    // of creation, not the places: Skip, Rename, Overwrite, then the three "All" buttons.
    SkipBtn = Make<QPushButton>(CenterFrame, "SkipBtn", 366, 88, 86, 26, Segoe(10));
    RenameBtn = Make<QPushButton>(CenterFrame, "RenameBtn", 176, 88, 86, 26, Segoe(10));
    OverBtn = Make<QPushButton>(CenterFrame, "OverBtn", 274, 88, 86, 26, Segoe(10));
    SkipAllBtn = Make<QPushButton>(CenterFrame, "SkipAllBtn", 366, 124, 86, 26, Segoe(10));
    OverAllBtn = Make<QPushButton>(CenterFrame, "OverAllBtn", 272, 124, 86, 26, Segoe(10));
    RenAllBtn = Make<QPushButton>(CenterFrame, "RenAllBtn", 176, 124, 86, 26, Segoe(10));
    retranslateUi(d);
}

void FileExistDlg::retranslateUi(QDialog* d)
{
    const char* c = "FileExistDlg";
    d->setWindowTitle(Tr(c, kWindowTitle));
    FileNameLabel->setText(Tr(c, "File Name:"));
    RenameToLabel->setText(Tr(c, "Rename To:"));
    SkipBtn->setText(Tr(c, "Skip"));
    RenameBtn->setText(Tr(c, "Rename"));
    OverBtn->setText(Tr(c, "Overwrite"));
    SkipAllBtn->setText(Tr(c, "Skip All"));
    OverAllBtn->setText(Tr(c, "Overwrite All"));
    RenAllBtn->setText(Tr(c, "Rename All"));
}

// ---- Read error

void QInfoDlg::setupUi(QDialog* d)
{
    DialogBase(d, "QInfoDlg", 475, 205, QColor(250, 250, 250));
    frame = OuterFrame(d, 475, 205);
    CenterFrame = Make<QFrame>(frame, "CenterFrame", 4, 40, 467, 160);
    BlackText(CenterFrame);
    CenterFrame->setFrameShape(QFrame::NoFrame);
    PixmapLabel = Picture(CenterFrame, 14, 4, 71, 67);
    label_Msg = Make<QLabel>(CenterFrame, "label_Msg", 94, 2, 354, 102, Segoe(10));
    label_Msg->setWordWrap(true);
    // Keeps the message from being read as rich text.
    label_Msg->setTextFormat(Qt::PlainText);
    BlackText(label_Msg);
    ContinueBtn = Make<QPushButton>(CenterFrame, "ContinueBtn", 210, 118, 116, 26, Segoe(10));
    IgnoreBtn = Make<QPushButton>(CenterFrame, "IgnoreBtn", 334, 118, 120, 26, Segoe(10));
    CheckForAll = Make<QCheckBox>(CenterFrame, "CheckForAll", 20, 119, 175, 20, Segoe(10));
    BlackText(CheckForAll);
    retranslateUi(d);
}

void QInfoDlg::retranslateUi(QDialog* d)
{
    const char* c = "QInfoDlg";
    d->setWindowTitle(Tr(c, kWindowTitle));
    ContinueBtn->setText(Tr(c, "Continue"));
    IgnoreBtn->setText(Tr(c, "Ignore"));
    CheckForAll->setText(Tr(c, "Do this for all files"));
}

}  // namespace Ui
