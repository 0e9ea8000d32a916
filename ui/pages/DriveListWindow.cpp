/*
 * Runs the page where the user picks what to scan: a folder, a volume, an optical drive, or a task
 * that another page or dialog handles. A click records the choice in the checked buttons and in
 * shared App() fields such as CurrentDrive, DiscSourceFlag and VolumeHandle; OnScan later reads
 * both, resolves a folder to its drive, checks the source and starts the scan or opens the other
 * page. A reload can replace the shared drive list between a fill and a click, so walks of the
 * list hold DriveListLock, and volume buttons find their node again by id and root name.
 */
#include "ui/pages/DriveListWindow.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QPushButton>
#include <QScreen>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/LinuxVolumes.h"
#include "devices/OpticalInfo.h"
#include "ui/kit/HelpViewer.h"
#include "ui/kit/HoverButtons.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/SlidingSwitches.h"
#include "ui/pages/DriveButtons.h"
#include "ui/pages/Locations.h"
#include "ui/pages/PageParts.h"
#include "ui/pages/PageServices.h"
#include "ui/startup/WaitDialog.h"

namespace {

// Indices into GlobalApp's LanguageFlags. The values have to follow that array's order, and
// DriveButtons.cpp relies on the same 4 for Japanese.
enum LanguageFlag { German = 0, French = 1, Italian = 2, Spanish = 3, Japanese = 4, Chinese = 5 };

// The file systems that can be scanned as such. RawVolume, and through it the forced deep scan and
// the refusal of folder scans, rests on this list, so a file system added here is no longer
// treated as raw.
bool ScannableFileSystem(std::uint8_t code)
{
    return code == FsCodeFat || code == FsCodeExFat || code == FsCodeNtfs;
}

// A volume whose file system the program does not read: no file-system
// code, or already marked as a raw volume when its button was chosen.
bool RawVolume(const DriveRecord& record)
{
    // The subtype has to be tested too: marking a volume as raw also gives it the FAT code, and by
    // its code alone it would look like an ordinary FAT volume from then on.
    return record.FsSubtype == FsSubRaw || !ScannableFileSystem(record.FsCode);
}

// Why PATH cannot be read, or empty when it can.
QString UnreadableReason(const QString& path)
{
    // The reason is the system's own text for the failed access(). An empty path gives an empty
    // reason, the same answer as for a readable one.
    if (path.isEmpty() || ::access(QFile::encodeName(path).constData(), R_OK) == 0) return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Tells missing rights apart from other failures such as a device that is gone, because only
// missing rights are helped by starting the program as administrator. The error number is looked
// at only after access() has failed, when its value belongs to that call.
bool PermissionDenied(const QString& path)
{
    return !path.isEmpty() && ::access(QFile::encodeName(path).constData(), R_OK) != 0 &&
           (errno == EACCES || errno == EPERM);
}

// The kernel name of an optical drive ("sr0" of "/dev/sr0").
QString OpticalDeviceName(const CdDriveInfo& drive)
{
    // LocateFolderSource compares this name with the block device of a folder, and the optical
    // buttons show it in brackets.
    return QFileInfo(drive.DevicePath).fileName();
}

// Frees a scanner that is known here only as a QObject. FreeScanLists is looked up by name in the
// meta-object, and a scanner without it is just deleted. The direct connection makes the call
// finish before the delete. The pointer is taken by reference and set to null, so the App() field
// passed in does not dangle and a second call does nothing.
void DeleteScanner(QObject*& scanner)
{
    if (!scanner) return;
    const QMetaObject* meta = scanner->metaObject();
    const int index = meta->indexOfMethod("FreeScanLists()");
    if (index >= 0) meta->method(index).invoke(scanner, Qt::DirectConnection);
    delete scanner;
    scanner = nullptr;
}

}  // namespace

DriveListWindow::DriveListWindow(QWidget* parent) : PageWindowFrame(FramePage::DriveList, parent)
{
    if (objectName().isEmpty()) setObjectName(QStringLiteral("DriveListWindow"));
    resize(880, 620);
    setMinimumSize(880, 620);
    setMaximumSize(880, 620);
    MakePageWhite(this);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    setCentralWidget(central);
    setWindowTitle(QString());

    App().DriveListPageInstance = this;
    // setFixedSize replaces both the minimum and the maximum set above, so the scaled size is the
    // one that holds from here on.
    setFixedSize(ScaledSize(880, 620));
    BuildPage();

    setWindowFlags(Qt::FramelessWindowHint);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    CentreOnScreen(this);
}

DriveListWindow::~DriveListWindow()
{
    // Cleared only while it still points here: if a newer page has registered itself since, that
    // one stays registered.
    if (App().DriveListPageInstance == this) App().DriveListPageInstance = nullptr;
    if (ImageRecoveryPage) {
        // Deletion is left to the event loop, so a call still running in that page can return
        // before the page goes.
        ImageRecoveryPage->deleteLater();
        ImageRecoveryPage = nullptr;
    }
}

// ---- Construction

void DriveListWindow::BuildPage()
{
    // The order of the steps below matters. BuildBottomRow looks at DeepScanArea to choose its
    // columns, so the deep-scan area comes before it. ApplyLooks uses the buttons of all the
    // areas, BuildHeadingAndGrid stacks the layouts they made, and ConnectSignals needs the
    // finished buttons.
    ChosenLocationPath.clear();
    CreateWidgetsLayout();
    if (DeepScanSliderEnabled()) BuildDeepScanArea();
    BuildBottomRow();
    BuildCommonLocationArea();
    BuildConnectedDrivesArea();
    BuildOtherLocationsArea();
    ApplyLooks();
    BuildHeadingAndGrid();
    ConnectSignals();

    const ServiceMakers& makers = Services();
    // A maker may be missing. Without the veil or the chooser, HandOverToImages goes straight to
    // the create-image page; without the recovery page, choosing it is answered as not available.
    if (makers.ImageVeil) ImageVeil = makers.ImageVeil(this);
    if (makers.ImageChoicePopup) ImageChoicePopup = makers.ImageChoicePopup(this);
    if (makers.RecoveryFromImagePage) ImageRecoveryPage = makers.RecoveryFromImagePage();
}

void DriveListWindow::BuildDeepScanArea()
{
    // BuildPage skips this method when the switch is not enabled. DeepScanArea then stays null,
    // and the methods that use the switch test that pointer first, so it stands for the whole
    // group of widgets.
    DeepScanImageLabel = new QLabel(this);
    DeepScanImageLabel->setObjectName(QStringLiteral("DeepScanImageLabel"));
    DeepScanImageLabel->setFixedSize(SwitchSize());
    DeepScanImageLabel->setScaledContents(true);
    // The slider is a child of the image label and has the same size, so the label's picture lies
    // behind it.
    DeepScanSlider = new DeepScanSwitch(DeepScanImageLabel);
    DeepScanSlider->setObjectName(QStringLiteral("DeepScanSlider"));
    DeepScanSlider->setFixedSize(SwitchSize());
    DeepScanSlider->setRange(0, 100);
    DeepScanSlider->setOrientation(Qt::Horizontal);
    DeepScanSlider->setValue(0);
    // The request is a global flag that can outlive a page, so it is set back together with the
    // slider's 0.
    App().DeepScanRequested = 0;
    DeepScanSlider->setStyleSheet(SwitchStyleSheet());
    DeepScanImageLabel->setPixmap(SetPixmap(QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnonPreview.png")));
    connect(DeepScanSlider, &SlidingSwitch::toggled, this, &DriveListWindow::OnSetSliderImage);

    DeepScanCaption = new QLabel(tr("Deep Scan"), this);
    DeepScanCaption->setObjectName(QStringLiteral("DeepScanCaption"));
    DeepScanCaption->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    DeepScanCaption->setPalette(CaptionPalette(DeepScanCaption->palette()));
    DeepScanCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const auto& flags = App().LanguageFlags;
    // The caption's size follows the language, and the first flag that is set decides. Italian
    // fixes only the height and leaves the width to the text.
    if (flags[German] || flags[Japanese])
        DeepScanCaption->setFixedSize(ScaledSize(160, 16));
    else if (flags[French] || flags[Spanish])
        DeepScanCaption->setFixedSize(ScaledSize(210, 20));
    else if (flags[Italian])
        DeepScanCaption->setFixedHeight(Scaled(20));
    else
        DeepScanCaption->setFixedSize(ScaledSize(120, 16));

    DeepScanArea = new QFrame(this);
    DeepScanArea->setObjectName(QStringLiteral("DeepScanArea"));
    DeepScanArea->setFixedHeight(Scaled(20));
    DeepScanArea->setToolTip(tr("Enable in case of a severe corruption for a thorough scan"));
    DeepScanLayout = BareGridLayout();
    DeepScanLayout->setColumnMinimumWidth(0, Scaled(15));
    DeepScanLayout->setColumnStretch(0, 1);
    DeepScanLayout->addWidget(DeepScanImageLabel, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    DeepScanLayout->setColumnMinimumWidth(2, Scaled(5));
    DeepScanLayout->setColumnStretch(2, 0);
    DeepScanLayout->addWidget(DeepScanCaption, 0, 3, Qt::AlignRight | Qt::AlignVCenter);
    DeepScanArea->setLayout(DeepScanLayout);
}

void DriveListWindow::BuildBottomRow()
{
    BottomLine = new QLabel(this);
    BottomLine->setObjectName(QStringLiteral("BottomLine"));
    BottomLine->setFixedHeight(1);
    BottomLine->setScaledContents(true);
    BottomLine->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_Line.png")));

    ScanButton = new QPushButton(this);
    ScanButton->setObjectName(QStringLiteral("ScanButton"));
    ScanButton->setFixedSize(ScaledSize(117, 32));

    BottomLayout = BareGridLayout();
    // A column span of -1 carries the line to the last column, however many columns the branch
    // below adds.
    BottomLayout->addWidget(BottomLine, 0, 0, 1, -1);
    BottomLayout->setRowMinimumHeight(1, Scaled(60));
    // With the switch the columns are margin, switch, stretch, Scan, margin; without it they are
    // stretch, Scan, margin. Scan ends 20 scaled pixels from the right edge either way.
    if (DeepScanArea) {
        BottomLayout->setColumnMinimumWidth(0, Scaled(33));
        BottomLayout->setColumnStretch(0, 0);
        BottomLayout->addWidget(DeepScanArea, 1, 1, Qt::AlignCenter);
        BottomLayout->setColumnStretch(2, 1);
        BottomLayout->addWidget(ScanButton, 1, 3, Qt::AlignCenter);
        BottomLayout->setColumnMinimumWidth(4, Scaled(20));
        BottomLayout->setColumnStretch(4, 0);
    } else {
        BottomLayout->setColumnStretch(0, 1);
        BottomLayout->addWidget(ScanButton, 1, 1, Qt::AlignCenter);
        BottomLayout->setColumnMinimumWidth(2, Scaled(20));
        BottomLayout->setColumnStretch(2, 0);
    }
}

void DriveListWindow::BuildCommonLocationArea()
{
    CommonLocationCaption = MakeCaption(tr("Common Location"), this);
    CommonLocationCaption->setObjectName(QStringLiteral("CommonLocationCaption"));
    auto makeButton = [this](const char* name, const QString& caption) {
        auto* button = new CustomTopButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(ScaledSize(259, 58));
        // Being checkable, the button goes on showing the choice after the click. No button group
        // keeps the choices exclusive; SelectChoice and OnButtonItemClicked uncheck the others.
        button->setCheckable(true);
        button->setChecked(false);
        button->TitleLabel->setText(caption);
        return button;
    };
    DesktopButton = makeButton("DesktopButton", tr("Desktop"));
    MyDocumentsButton = makeButton("MyDocumentsButton", tr("My Documents"));
    ChooseLocationButton = makeButton("ChooseLocationButton", tr("Choose Location"));

    QGridLayout* buttons = BareGridLayout();
    buttons->addWidget(DesktopButton, 0, 0);
    buttons->setColumnMinimumWidth(1, 5);
    buttons->setColumnStretch(1, 0);
    buttons->addWidget(MyDocumentsButton, 0, 2);
    buttons->setColumnMinimumWidth(3, 5);
    buttons->setColumnStretch(3, 0);
    buttons->addWidget(ChooseLocationButton, 0, 4);

    CommonLocationLayout = BareGridLayout();
    CommonLocationLayout->addWidget(CommonLocationCaption, 0, 0, Qt::AlignLeft);
    CommonLocationLayout->addLayout(buttons, 1, 0);
}

void DriveListWindow::BuildConnectedDrivesArea()
{
    ConnectedDrivesCaption = MakeCaption(tr("Connected Drives"), this);
    ConnectedDrivesCaption->setObjectName(QStringLiteral("ConnectedDrivesCaption"));
    DriveButtonList = new QListWidget(this);
    DriveButtonList->setObjectName(QStringLiteral("DriveButtonList"));
    DriveButtonList->setViewMode(QListView::IconMode);
    // No frame: three buttons side by side fill the column exactly, with
    // room for the scroll bar.
    DriveButtonList->setFrameShape(QFrame::NoFrame);
    DriveButtonList->setSpacing(5);
    DriveButtonList->setStyleSheet(App().ScrollBarStyleSheet);
    DriveButtonList->setFixedHeight(DriveListHeight(0));

    DriveListNotice = new QLabel(this);
    DriveListNotice->setObjectName(QStringLiteral("DriveListNotice"));
    // The notice can hold disk names and system error texts, which a label would otherwise examine
    // for markup.
    DriveListNotice->setTextFormat(Qt::PlainText);
    DriveListNotice->setWordWrap(true);
    DriveListNotice->setAlignment(Qt::AlignCenter);
    DriveListNotice->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    DriveListNotice->setPalette(CaptionPalette(DriveListNotice->palette()));
    DriveListNotice->setFixedHeight(DriveListHeight(0));
    DriveListNotice->hide();

    ConnectedDrivesLayout = BareGridLayout();
    ConnectedDrivesLayout->setColumnStretch(0, 1);
    ConnectedDrivesLayout->addWidget(ConnectedDrivesCaption, 0, 1, Qt::AlignLeft);
    ConnectedDrivesLayout->addWidget(DriveButtonList, 1, 1);
    // The notice shares the list's cell. FillDriveList shows one of the two and hides the other,
    // so the page keeps its arrangement when the list is empty.
    ConnectedDrivesLayout->addWidget(DriveListNotice, 1, 1);
    // As wide as the three buttons of the other rows with their two 5-pixel gaps, so that the
    // areas line up. At a scale of 1.5, 259 * 1.5 = 388.5 is cut to 388, and 3 * 388 + 10 = 1174.
    // The gaps are not scaled, here or in those rows.
    ConnectedDrivesLayout->setColumnMinimumWidth(1, static_cast<int>(3.0f * static_cast<int>(259 * App().UiScale) + 10));
    ConnectedDrivesLayout->setColumnStretch(1, 1);
    ConnectedDrivesLayout->setColumnStretch(2, 1);
}

void DriveListWindow::BuildOtherLocationsArea()
{
    OtherLocationsCaption = MakeCaption(tr("Other Locations"), this);
    OtherLocationsCaption->setObjectName(QStringLiteral("OtherLocationsCaption"));
    auto makeButton = [this](const char* name, const QString& title, const QString& description) {
        auto* button = new CustomOptionButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(ScaledSize(259, 58));
        button->setCheckable(true);
        button->setChecked(false);
        button->TitleLabel->setText(title);
        button->DescriptionLabel->setText(description);
        return button;
    };
    CannotFindDriveButton =
        makeButton("CannotFindDriveButton", tr("Can't Find Drive"), tr("Recover Lost Partition"));
    RecoverFromDiskImagesButton = makeButton("RecoverFromDiskImagesButton", tr("Recover From Disk Images"),
                                             tr("Create Image or recover from existing image"));
    RaidRecoveryButton = makeButton("RaidRecoveryButton", tr("RAID Recovery"), tr("Recover data from RAID drives"));

    QGridLayout* buttons = BareGridLayout();
    buttons->addWidget(CannotFindDriveButton, 0, 0);
    buttons->setColumnMinimumWidth(1, 5);
    buttons->addWidget(RecoverFromDiskImagesButton, 0, 2);
    buttons->setColumnMinimumWidth(2, Scaled(259));
    buttons->setColumnMinimumWidth(3, 5);
    buttons->addWidget(RaidRecoveryButton, 0, 4);
    buttons->setColumnMinimumWidth(4, Scaled(259));
    for (int column = 1; column <= 4; ++column) buttons->setColumnStretch(column, 0);

    OtherLocationsLayout = BareGridLayout();
    OtherLocationsLayout->addWidget(OtherLocationsCaption, 0, 0, Qt::AlignLeft);
    OtherLocationsLayout->addLayout(buttons, 1, 0);
}

void DriveListWindow::ApplyLooks()
{
    ApplyFrameLooks();
    DesktopButton->setStyleSheet(ChoiceButtonLook(QStringLiteral(":/images/RecoverLocation/96-DPI/img_Desktop.png"),
                                                  QStringLiteral(":/images/RecoverLocation/96-DPI/img_DesktopHover.png"),
                                                  QStringLiteral(":/images/RecoverLocation/96-DPI/img_DesktopChecked.png")));
    MyDocumentsButton->setStyleSheet(
        ChoiceButtonLook(QStringLiteral(":/images/RecoverLocation/96-DPI/img_MyDocuments.png"),
                         QStringLiteral(":/images/RecoverLocation/96-DPI/img_MyDocumentsHover.png"),
                         QStringLiteral(":/images/RecoverLocation/96-DPI/img_MyDocumentsChecked.png")));
    ChooseLocationButton->setStyleSheet(
        ChoiceButtonLook(QStringLiteral(":/images/RecoverLocation/96-DPI/img_ChooseLocation.png"),
                         QStringLiteral(":/images/RecoverLocation/96-DPI/img_ChooseLocationHover.png"),
                         QStringLiteral(":/images/RecoverLocation/96-DPI/img_ChooseLocationChecked.png")));
    CannotFindDriveButton->setStyleSheet(
        ChoiceButtonLook(QStringLiteral(":/images/RecoverLocation/96-DPI/img_CantFindDrive.png"),
                         QStringLiteral(":/images/RecoverLocation/96-DPI/img_CantFindDriveHover.png"),
                         QStringLiteral(":/images/RecoverLocation/96-DPI/img_CantFindDriveChecked.png")));
    RecoverFromDiskImagesButton->setStyleSheet(
        ChoiceButtonLook(QStringLiteral(":/images/RecoverLocation/96-DPI/img_RecoverFromDiskImages.png"),
                         QStringLiteral(":/images/RecoverLocation/96-DPI/img_RecoverFromDiskImagesHover.png"),
                         QStringLiteral(":/images/RecoverLocation/96-DPI/img_RecoverFromDiskImagesChecked.png")));
    RaidRecoveryButton->setStyleSheet(ChoiceButtonLook(QStringLiteral(":/images/Raid/96-DPI/img_RaidRecovery.png"),
                                                       QStringLiteral(":/images/Raid/96-DPI/img_RaidRecoveryHover.png"),
                                                       QStringLiteral(":/images/Raid/96-DPI/img_RaidRecoveryChecked.png")));
    const QString scan = QStringLiteral(":/images/RecoverLocation/96-DPI/img_Scan.png");
    ScanButton->setStyleSheet(MenuEntryLook(scan, scan, scan));
}

void DriveListWindow::BuildHeadingAndGrid()
{
    HeadingLabel = new QLabel(this);
    HeadingLabel->setObjectName(QStringLiteral("HeadingLabel"));
    HeadingLabel->setFixedHeight(Scaled(60));
    HeadingLabel->setAlignment(Qt::AlignCenter);
    HeadingLabel->setPalette(CaptionPalette(HeadingLabel->palette()));
    HeadingLabel->setTextFormat(Qt::RichText);
    // The translations are escaped because they land in rich text, where a "<" or "&" would be
    // read as markup. Both go through one arg() call, so a "%2" inside the first text would not be
    // replaced by the second.
    HeadingLabel->setText(
        QStringLiteral("<p style=\"margin:0px;\"><span style=\"font-family:'Segoe UI'; font-size:18pt; "
                       "font-weight:400; font-style:normal;\">%1</span></p>"
                       "<p style=\"margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
                       "-qt-block-indent:0; text-indent:0px;\"><span style=\"font-family:'Segoe UI'; "
                       "font-size:12pt;\">%2</span></p>")
            .arg(tr("Select Location").toHtmlEscaped(), tr("From Where You Wish To Recover Data").toHtmlEscaped()));
    HeadingLayout = BareGridLayout();
    HeadingLayout->addWidget(HeadingLabel, 0, 0);

    PageLayout = BareGridLayout();
    PageLayout->addLayout(TitleRowLayout, 0, 0);
    PageLayout->addLayout(ToolBarRowLayout, 1, 0);
    PageLayout->addLayout(HeadingLayout, 2, 0);
    for (int gap : {3, 5, 7}) {
        PageLayout->setRowMinimumHeight(gap, 10);
        PageLayout->setRowStretch(gap, 0);
    }
    PageLayout->addLayout(CommonLocationLayout, 4, 0);
    PageLayout->addLayout(ConnectedDrivesLayout, 6, 0);
    PageLayout->addLayout(OtherLocationsLayout, 8, 0);
    // Row 9 is empty and takes the spare height, which keeps the bottom row at the foot of the
    // page.
    PageLayout->setRowStretch(9, 1);
    PageLayout->addLayout(BottomLayout, 10, 0);

    PageFrame = InstallPageFrame(PageLayout);
}

void DriveListWindow::ConnectSignals()
{
    ConnectFrameSignals();
    // The frame connects Settings straight to its own slot. This page puts an entry of its own in
    // front, which first checks that a preferences window exists. Without the disconnect a click
    // would run both slots, and the disconnect has an effect only after ConnectFrameSignals. The
    // resume action below is rerouted the same way.
    disconnect(SettingsButton, &QPushButton::clicked, this, &PageWindowFrame::OnPreferences);
    connect(SettingsButton, &QPushButton::clicked, this, &DriveListWindow::OnPreferencesEntry);
    if (ResumeScanAction) {
        disconnect(ResumeScanAction, &QAction::triggered, this, &PageWindowFrame::OnResumeScanWindow);
        connect(ResumeScanAction, &QAction::triggered, this, &DriveListWindow::OnResumeScanEntry);
    }
    connect(DesktopButton, &QPushButton::clicked, this, &DriveListWindow::OnDesktopButtonClicked);
    connect(MyDocumentsButton, &QPushButton::clicked, this, &DriveListWindow::OnMyDocumentsButtonCLicked);
    connect(ChooseLocationButton, &QPushButton::clicked, this, &DriveListWindow::OnChooseLocationButtonClicked);
    connect(CannotFindDriveButton, &QPushButton::clicked, this, &DriveListWindow::OnCannotFindDriveButtonClicked);
    connect(RecoverFromDiskImagesButton, &QPushButton::clicked, this,
            &DriveListWindow::OnRecoverFromDiskImagesButtonClicked);
    connect(RaidRecoveryButton, &QPushButton::clicked, this, &DriveListWindow::OnRAIDRecoveryButtonClicked);
    connect(ScanButton, &QPushButton::clicked, this, &DriveListWindow::OnScan);
    // The wait dialog passes on the arrival and removal of drives, and both lead to the same full
    // reload. It may not exist, and then the page does without these signals.
    if (QWaitClass* splash = WaitDialogInstance) {
        connect(splash, &QWaitClass::DriveArrived_DriveListWindow_Page, this, &DriveListWindow::OnDriveRefresh,
                Qt::UniqueConnection);
        connect(splash, &QWaitClass::DriveRemoved_DriveListWindow_Page, this, &DriveListWindow::OnDriveRefresh,
                Qt::UniqueConnection);
    }
    // The last two signals do different work: OnLoading fills the list while the thread may still
    // be running, and finished is the point where a further reload can be started.
    connect(&DriveReloadThread, &QThreadLoad::OnRefreshing, this, &DriveListWindow::OnDriveRefreshingStart,
            Qt::UniqueConnection);
    connect(&DriveReloadThread, &QThreadLoad::OnLoading, this, &DriveListWindow::OnReloadLoaded,
            Qt::UniqueConnection);
    connect(&DriveReloadThread, &QThread::finished, this, &DriveListWindow::OnReloadThreadFinished,
            Qt::UniqueConnection);
}

// ---- Navigation

void DriveListWindow::OnThisPage()
{
    show();
    OpenFlatMenu();
}

void DriveListWindow::OnBack()
{
    LeavePage();
    emit OnGoBack();
}

void DriveListWindow::OnHome()
{
    // Home and back are the same step from this page.
    LeavePage();
    emit OnGoBack();
}

void DriveListWindow::LeavePage()
{
    // Shared by all ways off the page. The windows opened after it bring up a flat menu of their
    // own.
    CloseFlatMenu();
    hide();
}

void DriveListWindow::OnPreferencesEntry()
{
    if (!App().PreferencesWindow) {
        ShowNotAvailable();
        return;
    }
    OnPreferences();
}

void DriveListWindow::OnResumeScanEntry()
{
    // Resuming a scan is tied to the preferences window too, so the same pointer decides here.
    if (!App().PreferencesWindow) {
        ShowNotAvailable();
        return;
    }
    OnResumeScanWindow();
}

// ---- Selection

QList<QPushButton*> DriveListWindow::ChoiceButtons() const
{
    // A button listed here is unchecked whenever another source is chosen; one left out would stay
    // checked beside the new choice. Drive buttons are kept apart because each fill replaces them.
    return {DesktopButton, MyDocumentsButton, ChooseLocationButton, CannotFindDriveButton,
            RecoverFromDiskImagesButton, RaidRecoveryButton};
}

QList<CustomDriveButton*> DriveListWindow::DriveButtons() const
{
    // Collected from the list's items at each call instead of being stored, so no pointer to a
    // button from before a refill can remain.
    QList<CustomDriveButton*> buttons;
    for (int i = 0; i < DriveButtonList->count(); ++i)
        if (auto* button = qobject_cast<CustomDriveButton*>(DriveButtonList->itemWidget(DriveButtonList->item(i))))
            buttons.append(button);
    return buttons;
}

void DriveListWindow::ClearSelection()
{
    // setChecked does not emit clicked, so unchecking in code runs none of the click handlers.
    for (QPushButton* button : ChoiceButtons()) button->setChecked(false);
    App().DiscSourceFlag = 0;
    UncheckDriveButtons();
}

void DriveListWindow::UncheckDriveButtons()
{
    for (CustomDriveButton* button : DriveButtons())
        if (button->isChecked()) button->setChecked(false);
}

void DriveListWindow::HideDeepScanArea()
{
    if (DeepScanArea) DeepScanArea->hide();
}

void DriveListWindow::SelectChoice(QPushButton* keep)
{
    // Makes KEEP the one checked source. The deep-scan switch is offered for volumes only, so any
    // other choice turns it off and hides it, and a deep scan asked for on an earlier volume does
    // not carry over.
    UncheckDriveButtons();
    for (QPushButton* button : ChoiceButtons())
        if (button != keep) button->setChecked(false);
    if (DeepScanArea && DeepScanSliderEnabled()) {
        App().DeepScanRequested = 0;
        // A raw volume may have left the switch locked in its on position. OnSetSliderImage then
        // brings the picture and the global flag into line with the new value.
        DeepScanSlider->setEnabled(true);
        DeepScanSlider->setValue(0);
        OnSetSliderImage();
        DeepScanArea->hide();
    }
}

void DriveListWindow::OnDesktopButtonClicked()
{
    // A click on a button that is already checked unchecks it. Nothing is then chosen, so only the
    // click that checks it clears the others; the handlers of the other choice buttons follow the
    // same rule.
    if (DesktopButton->isChecked()) SelectChoice(DesktopButton);
}

void DriveListWindow::OnMyDocumentsButtonCLicked()
{
    if (MyDocumentsButton->isChecked()) SelectChoice(MyDocumentsButton);
}

void DriveListWindow::OnChooseLocationButtonClicked()
{
    if (!ChooseLocationButton->isChecked()) return;
    QFileDialog::Options options = QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks;
    const auto& flags = App().LanguageFlags;
    if (flags[German] || flags[French] || flags[Italian] || flags[Spanish] || flags[Chinese])
        options |= QFileDialog::DontUseNativeDialog;
    ChosenLocationPath = QFileDialog::getExistingDirectory(this, tr("Choose Location"), QDir::homePath(), options);
    // Cancelling gives an empty path. SelectChoice has not run yet, so a drive or another button
    // that was checked before stays as it was, and only this button goes back.
    if (ChosenLocationPath.isEmpty()) {
        ChooseLocationButton->setChecked(false);
        return;
    }
    SelectChoice(ChooseLocationButton);
}

void DriveListWindow::OnCannotFindDriveButtonClicked()
{
    if (CannotFindDriveButton->isChecked()) SelectChoice(CannotFindDriveButton);
}

void DriveListWindow::OnRecoverFromDiskImagesButtonClicked()
{
    if (RecoverFromDiskImagesButton->isChecked()) SelectChoice(RecoverFromDiskImagesButton);
}

void DriveListWindow::OnRAIDRecoveryButtonClicked()
{
    if (RaidRecoveryButton->isChecked()) SelectChoice(RaidRecoveryButton);
}

void DriveListWindow::OnButtonItemClicked(QString id)
{
    // Makes the clicked drive the source. The other choices and CurrentDrive are cleared first;
    // the drive is then looked up afresh in the shared lists, and an optical drive is opened or a
    // volume tested for reading. Each early return leaves CurrentDrive null, so that Scan does not
    // fall back on the volume chosen before.
    GlobalApp& g = App();
    // A raw volume chosen before this one holds the switch in its on position. Released here, it
    // cannot force a deep scan on a volume that has a readable file system.
    ReleaseForcedDeepScan();
    for (QPushButton* button : ChoiceButtons()) button->setChecked(false);
    g.DiscSourceFlag = 0;
    const int wanted = id.trimmed().toInt(nullptr, 10);
    CustomDriveButton* chosen = nullptr;
    for (CustomDriveButton* button : DriveButtons()) {
        if (button->GetButtonId().trimmed().toInt(nullptr, 10) != wanted)
            button->setChecked(false);
        else if (button->isChecked() && !chosen)
            chosen = button;
    }
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
    }
    // The click took the check mark away, so nothing is chosen and the source stays cleared.
    if (!chosen) return;

    if (chosen->IsOptical) {
        CloseVolumeHandle();
        QString devicePath;
        {
            // The lock covers only the walk through the shared list. The path is copied out, so
            // the device is opened, and messages further down are shown, without holding up a
            // reload.
            QMutexLocker lock(&DriveListLock());
            CCDInfo* info = g.OpticalInfo;
            for (CdDriveInfo* drive = info ? info->Drives : nullptr; drive; drive = drive->Next) {
                // After a reload the same index can stand for another drive or another disc, so
                // the capacity noted on the button has to match as well. Without a match
                // DiscSourceFlag stays 0, and Scan asks for a choice.
                if (drive->DiscBytes != chosen->MediaSize || drive->Index != wanted) continue;
                g.DiscSourceFlag = 1;
                info->CurrentDrive = drive;
                devicePath = drive->DevicePath;
                break;
            }
        }
        if (g.DiscSourceFlag) {
            // Scanners left from an earlier disc go before the new drive is opened.
            FreeOpticalScanners();
            // A drive that does not open is told at Scan.
            OpenOpticalDevice(devicePath);
        }
        return;
    }

    bool listChanged = false;
    bool rawVolume = false;
    QString unreadable;
    bool needsRights = false;
    {
        QMutexLocker lock(&DriveListLock());
        DriveNode* found = nullptr;
        // The id alone is not enough, because a rebuilt list may have given it to another volume;
        // the root name noted on the button has to agree.
        for (DriveNode* node = g.DriveList; node && !found; node = node->NextNode)
            if (node->NodeId == wanted && node->NodeType == NodeVolume && node->NodeRecord &&
                node->NodeRecord->VolumeRoot == chosen->VolumeRoot)
                found = node;
        // The list was rebuilt since the buttons were made: the same volume
        // under its new id.
        for (DriveNode* node = g.DriveList; node && !found; node = node->NextNode)
            if (node->NodeType == NodeVolume && node->NodeRecord && node->NodeRecord->VolumeRoot == chosen->VolumeRoot)
                found = node;
        if (!found) {
            listChanged = true;
        } else {
            // Holding the snapshot by shared pointer keeps the location found in it valid, even if
            // a newer snapshot replaces it meanwhile.
            const std::shared_ptr<const DeviceSnapshot> devices = CurrentDevices();
            const VolumeLocation* location = devices->volume(found->NodeRecord->VolumeLetter);
            const QString path = location ? location->path : QString();
            unreadable = UnreadableReason(path);
            needsRights = !unreadable.isEmpty() && PermissionDenied(path);
            if (unreadable.isEmpty()) {
                DriveRecord& record = *found->NodeRecord;
                rawVolume = RawVolume(record);
                if (rawVolume) {
                    // Read as a raw volume: the FAT scanner's deep scan finds
                    // its files by their signatures.
                    record.FsSubtype = FsSubRaw;
                    record.FsCode = FsCodeFat;
                }
                g.CurrentDrive = found;
            }
        }
    }
    // Done after the lock is released, because FillDriveList takes it itself. The volume is no
    // longer in the list, so the buttons are made anew from what is there now.
    if (listChanged) {
        FillDriveList();
        return;
    }
    if (!unreadable.isEmpty()) {
        // Unchecked before the message, so that a later Scan asks for a choice instead of finding
        // a checked drive with no node behind it.
        chosen->setChecked(false);
        ShowSmallMessage(needsRights ? NeedsRightsText(false)
                                     : tr("This drive cannot be read (%1). Choose another drive.").arg(unreadable),
                         2);
        return;
    }
    // For a volume with a readable file system the switch appears in the position it already has,
    // so a deep scan asked for on one volume also holds when another is clicked. Only a raw volume
    // moves it.
    if (DeepScanArea && DeepScanSliderEnabled()) {
        DeepScanArea->show();
        if (rawVolume) {
            // Only a deep scan can read it: the switch shows it on, fixed.
            DeepScanSlider->setValue(100);
            OnSetSliderImage();
            DeepScanSlider->setEnabled(false);
        }
    }
    if (rawVolume)
        ShowMediumMessage(tr("Deep Scan only"),
                          tr("The file system of this volume is not one this program reads. Scan runs a deep "
                             "scan: only files found by their signatures can be recovered, without their names "
                             "or folders."));
}

// ---- Deep-scan switch

void DriveListWindow::ReleaseForcedDeepScan()
{
    // A disabled switch is itself the mark that a raw volume forced it on; no separate flag is
    // kept. A switch that is enabled shows the user's own setting and is left alone.
    if (!DeepScanArea || DeepScanSlider->isEnabled()) return;
    DeepScanSlider->setEnabled(true);
    DeepScanSlider->setValue(0);
    OnSetSliderImage();
}

void DriveListWindow::OnSetSliderImage()
{
    // Snaps the slider to one end and derives the global flag and the picture from it: 50 becomes
    // 100 and asks for a deep scan, 49 becomes 0 and does not. Besides answering toggled, it is
    // called after setValue in SelectChoice, ReleaseForcedDeepScan and the raw-volume case, so
    // that the three stay in agreement.
    if (!DeepScanArea || !DeepScanSliderEnabled()) return;
    if (DeepScanSlider->value() >= 50) {
        DeepScanSlider->setValue(100);
        App().DeepScanRequested = 1;
        DeepScanImageLabel->setPixmap(
            SetPixmap(QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnoffPreview.png")));
    } else {
        DeepScanSlider->setValue(0);
        App().DeepScanRequested = 0;
        DeepScanImageLabel->setPixmap(
            SetPixmap(QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnonPreview.png")));
    }
    DeepScanCaption->setText(tr("Deep Scan"));
    DeepScanSlider->setStyleSheet(SwitchStyleSheet());
    // The first call moves the free space from before the switch to behind the caption and raises
    // the area from 20 to 50; later calls find it already so.
    DeepScanLayout->setColumnStretch(0, 0);
    DeepScanLayout->setColumnStretch(4, 1);
    DeepScanArea->setFixedHeight(Scaled(50));
}

void DriveListWindow::OnSetSliderInit()
{
    if (!DeepScanArea || !DeepScanSliderEnabled()) return;
    App().DeepScanRequested = 0;
    DeepScanSlider->setValue(0);
}

// ---- Drive-list refresh

void DriveListWindow::OnDriveRefresh()
{
    // Starts a reload, or notes that one more is due. Drives and Scan are disabled at once,
    // because the nodes behind the buttons may be replaced while the thread works. The note is a
    // flag and not a count, so any number of changes during one reload lead to a single further
    // one.
    SetDriveChoiceEnabled(false);
    reloadActive_ = true;
    if (DriveReloadThread.isRunning()) {
        // A change during a reload: read the machine again when it ends.
        reloadAgain_ = true;
        return;
    }
    DriveReloadThread.start(QThread::InheritPriority);
}

// Nothing is left to do at this point: OnDriveRefresh has disabled the choice before starting the
// thread.
void DriveListWindow::OnDriveRefreshingStart() {}

void DriveListWindow::OnReloadLoaded()
{
    // With a further reload due, the list is filled but stays disabled. Say one change starts a
    // reload and two more arrive during it: the first result is shown disabled,
    // OnReloadThreadFinished starts the second run, and that run's result finds reloadAgain_ false
    // and enables the choice.
    if (!reloadAgain_) reloadActive_ = false;
    OnDriveRefreshingEnd();
}

void DriveListWindow::OnReloadThreadFinished()
{
    if (!reloadAgain_) return;
    // The restart waits for finished because a QThread that is still running ignores start(). The
    // flag is cleared first, so that a change during the new run is noted again.
    reloadAgain_ = false;
    DriveReloadThread.start(QThread::InheritPriority);
}

void DriveListWindow::OnDriveRefreshingEnd()
{
    FillDriveList();
    SetDriveChoiceEnabled(!reloadActive_);
}

void DriveListWindow::SetDriveChoiceEnabled(bool enabled)
{
    // The folder choices stay usable during a reload, but Scan does not, so no scan can be started
    // from the page while the list is being replaced.
    DriveButtonList->setEnabled(enabled);
    ScanButton->setEnabled(enabled);
}

// ---- Drive buttons

std::optional<std::uint64_t> DriveListWindow::GetFreeSpace(const DriveRecord& volume)
{
    // The special value is turned into nullopt here, so that it is never taken for a number of
    // bytes by the usage bar or the free-space text.
    if (volume.FreeBytes == kFreeBytesUnknown) return std::nullopt;
    return volume.FreeBytes;
}

QString DriveListWindow::NeedsRightsText(bool wholeList)
{
    const QString how = tr("Close the program and start it again with administrator rights (for example with sudo).");
    return (wholeList ? tr("No drive can be read: reading drives needs administrator rights.")
                      : tr("This drive cannot be read: reading drives needs administrator rights.")) +
           QLatin1Char(' ') + how;
}

// Runs while FillDriveList holds DriveListLock, so it works from the device snapshot alone and
// must not take that lock.
QString DriveListWindow::EmptyDriveListText()
{
    // A disk that cannot be opened says why the list is empty.
    const std::shared_ptr<const DeviceSnapshot> devices = CurrentDevices();
    // Missing rights are looked for on all disks before any other failure is reported. One disk
    // that is denied is enough for the advice about administrator rights, even if an earlier disk
    // fails for another reason.
    for (const PhysicalDisk& disk : devices->disks)
        if (PermissionDenied(disk.path)) return NeedsRightsText(true);
    for (const PhysicalDisk& disk : devices->disks)
        if (!UnreadableReason(disk.path).isEmpty())
            return tr("No drive can be read (%1: %2).").arg(disk.name, UnreadableReason(disk.path));
    return tr("No volume that can be scanned was found. To search a disk for lost partitions, choose "
              "\"Can't Find Drive\" below.");
}

void DriveListWindow::FillDriveList()
{
    // Clearing the list removes the buttons with their items, so a drive that was checked is no
    // longer chosen after a refill.
    DriveButtonList->clear();
    const QString look = DriveButtonLook();
    // Held from the count to the last button. A reload in between could otherwise leave a height
    // that does not suit the buttons, or a node that is gone.
    QMutexLocker lock(&DriveListLock());
    const GlobalApp& g = App();
    int count = 0;
    for (const DriveNode* node = g.DriveList; node; node = node->NextNode)
        if (node->NodeType == NodeVolume && node->NodeRecord) ++count;
    if (g.OpticalInfo) count += g.OpticalInfo->ReadyCount;
    // Five volumes and two ready discs, for example, make seven buttons: three rows, and a list
    // 192 high before scaling.
    DriveButtonList->setFixedHeight(DriveListHeight(count));
    // Up to three rows of three fit the list's height but for the padding
    // below the last row; only more buttons than that need the scroll bar.
    DriveButtonList->setVerticalScrollBarPolicy(count > 9 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);

    for (DriveNode* node = g.DriveList; node; node = node->NextNode)
        if (node->NodeType == NodeVolume && node->NodeRecord) AddVolumeButton(*node, look);
    if (g.OpticalInfo && g.OpticalInfo->ReadyCount != 0)
        for (CdDriveInfo* drive = g.OpticalInfo->Drives; drive; drive = drive->Next)
            if (drive->Ready) AddOpticalButton(*drive, look);

    // An empty list says why, in its place.
    const bool empty = DriveButtonList->count() == 0;
    DriveListNotice->setText(empty ? EmptyDriveListText() : QString());
    DriveListNotice->setVisible(empty);
    DriveButtonList->setVisible(!empty);
}

void DriveListWindow::PlaceButton(CustomDriveButton* button, const QString& look)
{
    auto* item = new QListWidgetItem(DriveButtonList);
    button->setCheckable(true);
    button->setChecked(false);
    button->setStyleSheet(look);
    // The item does not measure the widget placed on it, so it is given the button's own fixed
    // size.
    item->setSizeHint(ScaledSize(250, 58));
    // The list takes over the button, which is why it is made without a parent and is not deleted
    // anywhere in this code.
    DriveButtonList->setItemWidget(item, button);
    DriveButtonList->setMovement(QListView::Static);
    DriveButtonList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DriveButtonList->setSpacing(5);
    // The signal carries the id text and not a node, because the nodes can be replaced while the
    // button is still shown.
    connect(button, &CustomDriveButton::OnItemClicked, this, &DriveListWindow::OnButtonItemClicked);
}

void DriveListWindow::AddVolumeButton(DriveNode& node, const QString& look)
{
    const DriveRecord& record = *node.NodeRecord;
    auto* button = new CustomDriveButton;
    button->ButtonId = QString::asprintf("%d", int(node.NodeId));
    button->IsOptical = 0;
    button->VolumeRoot = record.VolumeRoot;

    QString root = record.VolumeRoot;
    // Backslashes are dropped for display only. The button's VolumeRoot keeps them, since
    // OnButtonItemClicked compares it with the record unchanged.
    root.remove(QLatin1Char('\\'));
    const QString name = record.VolumeLabel + QStringLiteral(" (") + root + QLatin1Char(')');
    const std::uint64_t total = record.SectorCount * kSectorSize;
    const std::optional<std::uint64_t> free = GetFreeSpace(record);
    const bool removable = record.DriveTypeText.contains(QLatin1String("REMOVABLE"), Qt::CaseInsensitive);

    const QFont font = KitFont(QStringLiteral("Segoe UI"), 9);
    button->NameLabel->setFont(font);
    button->FreeSpaceLabel->setFont(font);
    button->SetVolumeName(record.VolumeLabel, root);
    button->FreeSpaceLabel->setText(FreeSpaceText(total, free));
    button->IconLabel->setPixmap(SetPixmap(
        removable ? QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_External.png")
                  : QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_Drive.png")));
    PlaceButton(button, look);
    ShowUsageBar(button, total, free, removable ? kRemovableBarColour : kFixedBarColour);

    // The node gets the name the button shows, which is why it is passed as changeable. Both texts
    // are cut to the sizes given in FieldUnits, the size text to one less than its field.
    node.NodeName = FitField(name, FieldUnits::NodeName);
    node.NodeSize = record.VolumeSizeText.toLatin1().left(FieldUnits::NodeSize - 1);
}

void DriveListWindow::AddOpticalButton(const CdDriveInfo& drive, const QString& look)
{
    auto* button = new CustomDriveButton;
    // This id is the drive's index and not a node id. IsOptical tells OnButtonItemClicked which of
    // the two lists to search with it.
    button->ButtonId = QString::number(drive.Index);
    button->IsOptical = 1;
    button->MediaSize = drive.DiscBytes;

    const QString media = (drive.NoDisc || drive.DiscStatus == 0) ? tr("Blank Media") : drive.VolumeLabel.trimmed();
    const QString name = drive.DriveMediaType + QLatin1Char(' ') + tr("Drive") + QLatin1Char(' ') +
                         QStringLiteral("(%1) ").arg(OpticalDeviceName(drive)) + media;
    button->NameLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    button->NameLabel->setText(name);
    const std::uint64_t total = drive.DiscBytes;
    const std::uint64_t free = total / 2;
    button->FreeSpaceLabel->setText(FreeSpaceText(total, free));
    button->IconLabel->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_DVD.png")));
    PlaceButton(button, look);
    ShowUsageBar(button, total, free, kRemovableBarColour);
}

// ---- Optical sources

void DriveListWindow::FreeOpticalScanners()
{
    GlobalApp& g = App();
    DeleteScanner(g.CdScanner);
    DeleteScanner(g.UdfScanner);
    DeleteScanner(g.HfsScanner);
}

void DriveListWindow::CloseVolumeHandle()
{
    GlobalApp& g = App();
    // 0 is a valid descriptor, so -1 stands for none. Setting it after the close keeps a second
    // call from closing a number the system may have given to another file by then.
    if (g.VolumeHandle >= 0) ::close(g.VolumeHandle);
    g.VolumeHandle = -1;
}

bool DriveListWindow::OpenOpticalDevice(const QString& devicePath)
{
    // The descriptor already held is closed first, since the field has room for only one.
    // O_NONBLOCK lets a disc drive be opened without waiting for a disc, and O_CLOEXEC keeps the
    // descriptor from programs this one starts.
    CloseVolumeHandle();
    // Sources are read, never written.
    const int fd = ::open(QFile::encodeName(devicePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A failed open stores -1. SourceReadyToScan reads that later, so a caller may ignore the
    // result here and leave the message to Scan.
    App().VolumeHandle = fd;
    return fd >= 0;
}

// ---- Scan

void DriveListWindow::OnScan()
{
    // Works in two stages. The checked button first becomes a ScanLocationKind: 1 for the
    // documents folder, 2 for the desktop, 3 for a chosen folder, 0 for the rest; lost partitions
    // and RAID are dealt with and end there. The second stage then finds the drive of a folder,
    // hands disk images over, or checks the source and starts the scan.
    GlobalApp& g = App();
    bool driveChecked = false;
    for (CustomDriveButton* button : DriveButtons())
        if (button->isChecked()) {
            driveChecked = true;
            break;
        }

    if (DesktopButton->isChecked()) {
        g.DiscSourceFlag = 0;
        g.ScanLocationKind = 2;
    } else if (MyDocumentsButton->isChecked()) {
        g.DiscSourceFlag = 0;
        g.ScanLocationKind = 1;
    } else if (ChooseLocationButton->isChecked()) {
        g.DiscSourceFlag = 0;
        g.ScanLocationKind = 3;
    } else if (CannotFindDriveButton->isChecked()) {
        QObject* page = g.LostPartitionPage;
        auto* search = AsService<LostPartitionService>(page);
        // Tested before any shared field is changed or the page is hidden, so the user stays here
        // with the choice intact.
        if (!search) {
            ShowNotAvailable();
            return;
        }
        g.DiscSourceFlag = 0;
        g.ScanLocationKind = 0;
        LeavePage();
        if (auto* window = qobject_cast<QWidget*>(page)) window->show();
        search->ResetSearchPage();
        search->RefreshDiskLists(0);
        if (auto* frame = qobject_cast<PageWindowFrame*>(page)) frame->OpenFlatMenu();
        ConnectBackTo(page, this);
        return;
    } else if (RecoverFromDiskImagesButton->isChecked()) {
        g.DiscSourceFlag = 0;
        g.ScanLocationKind = 0;
    } else if (RaidRecoveryButton->isChecked()) {
        g.DiscSourceFlag = 0;
        g.ScanLocationKind = 0;
        if (!Services().RaidBuildDialog) {
            ShowNotAvailable();
            return;
        }
        // The maker's dialog is owned here and deleted once it closes. The page is not left, so it
        // is still there behind the dialog and afterwards.
        std::unique_ptr<QDialog> dialog(Services().RaidBuildDialog(nullptr));
        if (dialog) dialog->exec();
        return;
    } else if (driveChecked) {
        // DiscSourceFlag is left alone in this branch only: the click has set it, and it tells
        // whether the checked drive is an optical one.
        g.ScanLocationKind = 0;
    } else {
        ShowSmallMessage(tr("Choose the location you want to check for deleted & lost data before selecting the "
                            "'Scan' button."),
                         2);
        return;
    }

    g.BuildSelectedExtensionList();
    switch (g.ScanLocationKind) {
    case 1:
    case 2:
        // The desktop and the documents folder have to lie on a listed volume. Only a folder the
        // user picks may also lie on a disc, which the last argument says.
        if (!LocateFolderSource(g.ScanLocationKind == 2 ? DesktopFolder() : DocumentsFolder(), false)) return;
        break;
    case 3:
        if (ChosenLocationPath.isEmpty()) return;
        if (!LocateFolderSource(ChosenLocationPath, true)) return;
        break;
    default:
        break;
    }

    if (RecoverFromDiskImagesButton->isChecked()) {
        HandOverToImages();
        return;
    }
    if (!SourceReadyToScan()) return;
    StartScanOfChoice();
}

bool DriveListWindow::LocateFolderSource(const QString& folder, bool allowOptical)
{
    // Finds the drive FOLDER lies on and makes it the source: CurrentDrive for a volume, or
    // DiscSourceFlag with the optical list's own CurrentDrive for a disc. Volumes are searched
    // first. Each false return comes after a message, so the caller just stops.
    GlobalApp& g = App();
    const QString device = BlockDeviceOfFolder(folder);
    QString opticalPath;
    // With no block device behind the folder both searches are skipped, and the message at the end
    // is shown.
    if (!device.isEmpty()) {
        QMutexLocker lock(&DriveListLock());
        for (DriveNode* node = g.DriveList; node; node = node->NextNode) {
            if (node->NodeType != NodeVolume || !node->NodeRecord) continue;
            if (node->NodeRecord->VolumeRoot.compare(device, Qt::CaseInsensitive) != 0) continue;
            g.CurrentDrive = node;
            // The path is stored for a folder the user picked; for the desktop and the documents
            // folder the kind, 2 or 1, already says which is meant.
            if (g.ScanLocationKind == 3) g.ScanLocationPath = folder;
            return true;
        }
        CCDInfo* info = allowOptical ? g.OpticalInfo : nullptr;
        for (CdDriveInfo* drive = info ? info->Drives : nullptr; drive; drive = drive->Next) {
            if (OpticalDeviceName(*drive).compare(device, Qt::CaseInsensitive) != 0) continue;
            g.ScanLocationPath = folder;
            g.DiscSourceFlag = 1;
            info->CurrentDrive = drive;
            opticalPath = drive->DevicePath;
            break;
        }
    }
    // The device is opened here, after the lock is released. The path doubles as the sign that a
    // disc was found.
    if (!opticalPath.isEmpty()) {
        FreeOpticalScanners();
        if (OpenOpticalDevice(opticalPath)) return true;
        ShowSmallMessage(tr("The disc drive could not be opened for reading."), 2);
        return false;
    }
    ShowSmallMessage(tr("The chosen location does not lie on a drive that can be scanned."), 2);
    return false;
}

bool DriveListWindow::SourceReadyToScan()
{
    GlobalApp& g = App();
    if (g.DiscSourceFlag) {
        bool drive = false;
        {
            QMutexLocker lock(&DriveListLock());
            drive = g.OpticalInfo && g.OpticalInfo->CurrentDrive;
        }
        // The descriptor comes from the click on the drive or from LocateFolderSource. A drive
        // that did not open then has left -1, and the user is told now.
        if (drive && g.VolumeHandle >= 0) return true;
        ShowSmallMessage(tr("The disc drive could not be opened for reading."), 2);
        return false;
    }
    bool chosen = false;
    bool scannable = false;
    {
        QMutexLocker lock(&DriveListLock());
        // The node is read under the lock and only the two answers are carried out of it, so the
        // messages below do not hold the lock while they wait for the user.
        chosen = g.CurrentDrive && g.CurrentDrive->NodeRecord;
        // A drive button marks a volume it cannot read as raw, for a deep
        // scan of the whole volume; a folder needs the file system itself.
        if (chosen) {
            const DriveRecord& record = *g.CurrentDrive->NodeRecord;
            // A volume marked raw has the FAT code and the raw subtype. Chosen by its button, kind
            // 0, it passes by its code; reached through a folder, kind 1 to 3, it is refused by
            // its subtype.
            scannable = g.ScanLocationKind == 0 ? ScannableFileSystem(record.FsCode) : !RawVolume(record);
        }
    }
    if (!chosen) {
        ShowSmallMessage(tr("Choose the location you want to check for deleted & lost data before selecting the "
                            "'Scan' button."),
                         2);
        return false;
    }
    if (!scannable) {
        ShowSmallMessage(tr("The file system of this volume is not recognised. Choose another drive."), 2);
        return false;
    }
    return true;
}

void DriveListWindow::StartScanOfChoice()
{
    QWidget* window = RecreateResultsWindow(this);
    if (!window) {
        // No window can mean that the worker is still busy, and then nothing more is said here;
        // otherwise the scan is reported as not available. The page has not been left yet, so it
        // stays in view in both cases.
        if (!App().WorkerBusy()) ShowNotAvailable();
        return;
    }
    bool rawVolume = false;
    {
        QMutexLocker lock(&DriveListLock());
        const GlobalApp& g = App();
        // Taken from the record and not from the switch, which does not exist when the slider is
        // not enabled. Discs and folder scans are left out, so a raw mark on the current volume
        // does not turn them into deep scans.
        rawVolume = !g.DiscSourceFlag && g.ScanLocationKind == 0 && g.CurrentDrive && g.CurrentDrive->NodeRecord &&
                    g.CurrentDrive->NodeRecord->FsSubtype == FsSubRaw;
    }
    LeavePage();
    if (auto* results = AsService<ScanResultsService>(window)) {
        // A raw volume has nothing for a quick scan to read.
        if (App().DeepScanRequested || rawVolume)
            results->StartDeepScan();
        else
            results->StartScan();
    }
    window->show();
    if (auto* frame = qobject_cast<PageWindowFrame*>(window)) frame->OpenFlatMenu();
}

void DriveListWindow::HandOverToImages()
{
    GlobalApp& g = App();
    auto* choice = AsService<ImageChoiceService>(ImageChoicePopup);
    // Without the chooser (and the recovery-from-image page behind it) the
    // one choice there is leads to the create-image page.
    const bool createImage = !choice || !ImageVeil;
    if (!createImage) {
        // The veil is fitted to the page at each opening, because the page may have moved since
        // the last one.
        ImageVeil->setFixedSize(size());
        ImageVeil->move(pos());
        ImageVeil->show();
        choice->OnCreateImageButtonSelect();
        // Centred on the page at every opening: a dialog shown again keeps
        // the place it was given before, wherever the page is now.
        const QRect area = screen() ? screen()->availableGeometry() : geometry();
        ImageChoicePopup->move(CentredWithin(ImageChoicePopup->size(), geometry(), area).topLeft());
        const int result = ImageChoicePopup->exec();
        ImageChoicePopup->hide();
        ImageVeil->hide();
        // Closing the chooser without going on counts as a cancel: the page is still shown and
        // nothing has been changed.
        if (result != QDialog::Accepted || !choice->IsNextChecked()) return;
    }

    // createImage has to be tested first. It is true when there is no chooser, and CHOICE is then
    // null and must not be used.
    if (createImage || choice->IsCreateImageChecked()) {
        QObject* page = g.CreateImagePage;
        auto* imaging = AsService<CreateImageService>(page);
        if (!imaging) {
            ShowNotAvailable();
            return;
        }
        LeavePage();
        if (auto* window = qobject_cast<QWidget*>(page)) window->show();
        imaging->RefreshDriveTree();
        if (auto* frame = qobject_cast<PageWindowFrame*>(page)) frame->OpenFlatMenu();
        ConnectBackTo(page, this);
    } else if (choice->IsRecoverFromImageChecked()) {
        // Checked before the page is left, so a missing recovery page leaves the user here with a
        // message instead of with no window.
        auto* recovery = AsService<RecoveryFromImageService>(ImageRecoveryPage);
        if (!recovery) {
            ShowNotAvailable();
            return;
        }
        LeavePage();
        ImageRecoveryPage->show();
        recovery->ReloadImageList();
        if (auto* frame = qobject_cast<PageWindowFrame*>(ImageRecoveryPage)) frame->OpenFlatMenu();
        ConnectBackTo(ImageRecoveryPage, this);
    }
}
