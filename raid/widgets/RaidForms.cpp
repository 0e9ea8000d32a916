/*
 * Builds the widgets of two dialogs by hand, at fixed pixel positions instead of through layouts.
 * Each setupUi creates parents before children, stores the pointers in the form's members and
 * calls its retranslateUi last, because that method dereferences nearly all of them. Positions are
 * relative to the direct parent, so moving a frame or group box moves its contents with it. Choice
 * lists and combo boxes are left without items here.
 */
#include "raid/widgets/RaidForms.h"

#include <QCoreApplication>
#include <QHeaderView>

namespace Ui {

namespace {

// W needs a constructor that takes just a parent widget. The parent owns the result, so callers
// keep a plain pointer and don't delete it. The object name is what style sheet selectors and
// findChild match.
template <typename W>
W* place(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QFrame* framed(QWidget* parent, const char* name, QRect r, QFrame::Shape shape, QFrame::Shadow shadow)
{
    auto* f = place<QFrame>(parent, name, r.x(), r.y(), r.width(), r.height());
    f->setFrameShape(shape);
    f->setFrameShadow(shadow);
    return f;
}

// The grey line round the dialog, drawn by a style sheet so that the texts
// inside keep their own colour.
void outline(QFrame* frame)
{
    // The selector needs the object name "frame". A bare QFrame rule would also match nested
    // frames and QFrame subclasses such as labels and trees, and draw a border round each of them.
    frame->setStyleSheet(QStringLiteral("QFrame#frame { border: 1px solid rgb(150, 150, 150); }"));
}

}  // namespace

// The parity-order names ("Right Synchronous (forward dynamic)") and the
// placeholder member ("Missing or" / "Corrupt/Bad RAID Disk") set the widths
// of the rotation group and of the two disk lists: their texts show whole.
void RAIDBuildDlg::setupUi(QDialog* dialog)
{
    // A name the caller has already set is kept.
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("RAIDBuildDlg"));
    dialog->resize(895, 588);
    dialog->setWindowIcon(QIcon(QStringLiteral(":/images/img_AboutLogo.png")));
    QPalette palette = dialog->palette();
    // All three colour groups get the same grey, or the background could change when the dialog
    // loses focus or is disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(g, QPalette::Window, QColor(245, 245, 245));
    dialog->setPalette(palette);

    frame = framed(dialog, "frame", QRect(0, 0, 895, 588), QFrame::Box, QFrame::Plain);
    outline(frame);
    // It ends at 36 + 551 = 587 in a frame 588 high, which leaves the bottom line of the outline
    // uncovered.
    CentralFrame = framed(frame, "CentralFrame", QRect(0, 36, 893, 551), QFrame::StyledPanel, QFrame::Raised);

    // At 23 pixels high only the tab bar shows. The pages stay empty, and the controls sit in
    // BoundryFrame below, a sibling of the tab widget, so one set serves all three RAID levels.
    RaidTabWidget = place<QTabWidget>(CentralFrame, "RaidTabWidget", 10, 10, 875, 23);
    // The pages start without a parent; addTab gives them to the tab widget, which then owns them.
    RaidZeroTab = new QWidget;
    RaidZeroTab->setObjectName(QStringLiteral("RaidZeroTab"));
    RaidFiveTab = new QWidget;
    RaidFiveTab->setObjectName(QStringLiteral("RaidFiveTab"));
    RaidSixTab = new QWidget;
    RaidSixTab->setObjectName(QStringLiteral("RaidSixTab"));
    // The order of these calls fixes the indexes 0, 1 and 2 that retranslateUi and setCurrentIndex
    // rely on. The titles stay empty until retranslateUi.
    RaidTabWidget->addTab(RaidZeroTab, QString());
    RaidTabWidget->addTab(RaidFiveTab, QString());
    RaidTabWidget->addTab(RaidSixTab, QString());

    BoundryFrame = framed(CentralFrame, "BoundryFrame", QRect(10, 32, 875, 470), QFrame::StyledPanel, QFrame::Sunken);
    Label1 = place<QLabel>(BoundryFrame, "Label1", 15, 15, 271, 16);
    SourceDiskTreeWidget = place<QTreeWidget>(BoundryFrame, "SourceDiskTreeWidget", 15, 33, 320, 131);
    Label3 = place<QLabel>(BoundryFrame, "Label3", 15, 169, 231, 16);
    MapTableWidget = place<QTableWidget>(BoundryFrame, "MapTableWidget", 15, 188, 321, 271);
    // The two buttons stand in the gap between the lists: the source list ends at 15 + 320 = 335,
    // the buttons take 342 to 366, and the order list starts at 374. Widening either list means
    // moving them.
    AddButton = place<QPushButton>(BoundryFrame, "AddButton", 342, 60, 24, 24);
    RemoveButton = place<QPushButton>(BoundryFrame, "RemoveButton", 342, 90, 24, 24);
    Label2 = place<QLabel>(BoundryFrame, "Label2", 374, 15, 321, 16);
    DiskOrderDiskTreeWidget = place<QTreeWidget>(BoundryFrame, "DiskOrderDiskTreeWidget", 374, 33, 464, 111);
    UpButton = place<QPushButton>(BoundryFrame, "UpButton", 844, 60, 24, 24);
    DownButton = place<QPushButton>(BoundryFrame, "DownButton", 844, 90, 24, 24);
    DontKnowCheckBox = place<QCheckBox>(BoundryFrame, "DontKnowCheckBox", 374, 146, 471, 20);
    // The bottom edge is 168 + 300 = 468, just inside the 470 of BoundryFrame, so there is no room
    // to grow downwards without enlarging that frame too.
    ParametersGroupBox = place<QGroupBox>(BoundryFrame, "ParametersGroupBox", 374, 168, 464, 300);
    SectorGroupBox = place<QGroupBox>(ParametersGroupBox, "SectorGroupBox", 5, 19, 453, 92);
    SectorTreeWidget = place<QTreeWidget>(SectorGroupBox, "SectorTreeWidget", 10, 20, 121, 63);
    NotListedLabel = place<QLabel>(SectorGroupBox, "NotListedLabel", 144, 22, 221, 31);
    SectorLineEdit = place<QLineEdit>(SectorGroupBox, "SectorLineEdit", 144, 60, 81, 22);
    AddSectorButton = place<QPushButton>(SectorGroupBox, "AddSectorButton", 237, 59, 91, 23);
    // The stripe and rotation groups share a row: this one ends at 5 + 154 = 159, the next runs
    // from 162 to 458, the same right edge as SectorGroupBox above (5 + 453).
    StripGroupBox = place<QGroupBox>(ParametersGroupBox, "StripGroupBox", 5, 110, 154, 140);
    SelectBlockSizeComboBox = place<QComboBox>(StripGroupBox, "SelectBlockSizeComboBox", 5, 20, 142, 22);
    SelectBlockSizeLabel = place<QLabel>(StripGroupBox, "SelectBlockSizeLabel", 5, 43, 144, 36);
    SelectBlockSizeTreeWidget = place<QTreeWidget>(StripGroupBox, "SelectBlockSizeTreeWidget", 5, 80, 142, 55);
    RotationGroupBox = place<QGroupBox>(ParametersGroupBox, "RotationGroupBox", 162, 110, 296, 140);
    ParityOrderComboBox = place<QComboBox>(RotationGroupBox, "ParityOrderComboBox", 4, 20, 286, 22);
    SelectParityOrderLabel = place<QLabel>(RotationGroupBox, "SelectParityOrderLabel", 5, 45, 285, 20);
    SelectParityOrderTreeWidget = place<QTreeWidget>(RotationGroupBox, "SelectParityOrderTreeWidget", 5, 65, 285, 70);
    // The last row starts just below the two groups, which end at 110 + 140 = 250.
    SelectParityRepLabel = place<QLabel>(ParametersGroupBox, "SelectParityRepLabel", 10, 251, 171, 19);
    SelectParityRepComboxBox = place<QComboBox>(ParametersGroupBox, "SelectParityRepComboxBox", 10, 270, 111, 22);
    Raid6TypeLabel = place<QLabel>(ParametersGroupBox, "Raid6TypeLabel", 200, 251, 81, 19);
    Raid6ComboBox = place<QComboBox>(ParametersGroupBox, "Raid6ComboBox", 200, 270, 176, 22);
    BuildRaidButton = place<QPushButton>(CentralFrame, "BuildRaidButton", 769, 511, 117, 32);
    // A checkable button keeps its state after the click, so isChecked() can be read later and
    // code that wants it up again must uncheck it.
    BuildRaidButton->setCheckable(true);

    // These three are plain choice lists without column titles; the two disk lists keep their
    // headers.
    for (QTreeWidget* tick : {SectorTreeWidget, SelectBlockSizeTreeWidget, SelectParityOrderTreeWidget})
        tick->header()->setVisible(false);
    // Without wrapping, a long text such as the one in the 221-pixel NotListedLabel would be cut
    // off at the right edge.
    for (QLabel* label : {Label1, Label2, Label3, NotListedLabel, SelectBlockSizeLabel, SelectParityOrderLabel,
                          SelectParityRepLabel, Raid6TypeLabel})
        label->setWordWrap(true);

    retranslateUi(dialog);
    // The dialog opens on RAID 6. The change happens before setupUi returns, so a slot connected
    // to the tab widget afterwards isn't called for it.
    RaidTabWidget->setCurrentIndex(2);
}

// Sets texts only and can be called again after a language change, but not before setupUi has
// created the widgets.
void RAIDBuildDlg::retranslateUi(QDialog* dialog)
{
    // The context string is part of the lookup key and has to match the translation files. Without
    // a match, translate returns the English text.
    auto tr = [](const char* text) { return QCoreApplication::translate("RAIDBuildDlg", text); };
    dialog->setWindowTitle(tr("RAID Reconstruction"));
    RaidTabWidget->setTabText(0, tr("RAID 0"));
    RaidTabWidget->setTabText(1, tr("RAID 5"));
    RaidTabWidget->setTabText(2, tr("RAID 6"));
    Label1->setText(tr("Select Hard Drives to Reconstruct RAID"));
    Label3->setText(tr("RAID Parity Order Map"));
    Label2->setText(tr("Move hard drives up/down for disk order"));
    DontKnowCheckBox->setText(tr("Don't know start sector of drives. Show list of probable start sectors"));
    ParametersGroupBox->setTitle(tr("Select RAID Parameters"));
    SectorGroupBox->setTitle(tr("Select one or more probable start sectors"));
    NotListedLabel->setText(tr("If desired start sector is not listed, you can add here. (Max 32 entries allowed)."));
    AddSectorButton->setText(tr("Add Sector"));
    StripGroupBox->setTitle(tr("Select Stripe/Block Size"));
    SelectBlockSizeLabel->setText(tr("Select one or more block size:"));
    RotationGroupBox->setTitle(tr("Select Parity Order/Rotation"));
    SelectParityOrderLabel->setText(tr("Select one or more parity order:"));
    SelectParityRepLabel->setText(tr("Select Parity Repetition/Delay"));
    Raid6TypeLabel->setText(tr("RAID 6 Type"));
}

// Follows the same pattern as the build dialog, including the "frame" name that outline depends
// on.
void RAIDProcessDlg::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("RAIDProcessDlg"));
    dialog->resize(622, 417);
    QPalette palette = dialog->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(g, QPalette::Window, QColor(245, 245, 245));
    dialog->setPalette(palette);

    frame = framed(dialog, "frame", QRect(0, 0, 622, 417), QFrame::Box, QFrame::Plain);
    outline(frame);

    groupBox = place<QGroupBox>(frame, "groupBox", 10, 38, 602, 236);
    RAIDTreeWidget = place<QTreeWidget>(groupBox, "RAIDTreeWidget", 10, 22, 582, 204);
    ScanningGroupBox = place<QGroupBox>(frame, "ScanningGroupBox", 10, 280, 602, 86);
    SearchingLabel = place<QLabel>(ScanningGroupBox, "SearchingLabel", 12, 22, 420, 18);
    progressBar = place<QProgressBar>(ScanningGroupBox, "progressBar", 12, 48, 480, 18);
    StopButton = place<QPushButton>(ScanningGroupBox, "StopButton", 505, 44, 81, 26);
    // This label covers the area of SearchingLabel, progressBar and StopButton: it spans 20 to 78
    // vertically, they lie between 22 and 70. The form hides neither set, so showing one clearly
    // means hiding the other.
    SelectDescLabel = place<QLabel>(ScanningGroupBox, "SelectDescLabel", 12, 20, 578, 58);
    SelectDescLabel->setWordWrap(true);
    CreateRAIDButton = place<QPushButton>(frame, "CreateRAIDButton", 281, 377, 161, 26);
    // Its right edge, 451 + 161 = 612, lines up with the group boxes (10 + 602).
    ShowVolumeListButton = place<QPushButton>(frame, "ShowVolumeListButton", 451, 377, 161, 26);
    retranslateUi(dialog);
}

void RAIDProcessDlg::retranslateUi(QDialog* dialog)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("RAIDProcessDlg", text); };
    dialog->setWindowTitle(tr("Brisnel Kelvarinthos Windows "));
    groupBox->setTitle(tr("Select Constructed RAID"));
    ScanningGroupBox->setTitle(tr("Scanning RAID Drives"));
    ShowVolumeListButton->setText(tr("Show Volume List"));
    CreateRAIDButton->setText(tr("Create Virtual RAID Drive"));
    StopButton->setText(tr("Stop"));
    SearchingLabel->setText(tr("Searching"));
    // The compiler joins the two literals into one lookup key, so a change to either half also
    // needs a change in the translations.
    SelectDescLabel->setText(tr("Select probable RAID reconstruction from above list and click 'Show Volume List' "
                                "button.You can select only one list at a time."));
}

}  // namespace Ui
