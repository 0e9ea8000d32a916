/*
 * Shows the virtual RAID disks and volumes of the drive list and starts the scan that fits the one
 * clicked. The constructor builds the page from its parts and fills the tree if the disk list has
 * changed. A click on a row looks its node up by id and stores it in App().CurrentDrive, which
 * OnStartScan reads to open either the results window for a volume or the lost-partition page for
 * a disk. The drive list and CurrentDrive are shared, so they are used here under DriveListLock.
 * Back and Home give up the RAID source before another page appears.
 */
#include "raid/widgets/RAIDRecovery.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPushButton>
#include <QTreeWidget>

#include "devices/DriveList.h"
#include "devices/DynamicDisk.h"
#include "devices/GlobalApp.h"
#include "devices/OpticalInfo.h"
#include "raid/RaidApply.h"
#include "raid/widgets/RAIDBuildDialog.h"
#include "raid/widgets/RAIDProcessDialog.h"
#include "raid/widgets/RaidLooks.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/pages/PageParts.h"
#include "ui/pages/PageServices.h"

namespace {

// Positions in App().LanguageFlags, not a running count; they are used for a column width below.
enum LanguageFlag { French = 1, Spanish = 3 };

// Copies the base palette so its other roles are kept. The given colour serves the active and
// inactive states, and the fixed grey applies only to a disabled label.
QPalette greyText(const QPalette& base, QColor normal)
{
    QPalette p = base;
    p.setBrush(QPalette::Active, QPalette::WindowText, normal);
    p.setBrush(QPalette::Inactive, QPalette::WindowText, normal);
    p.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    return p;
}

QString driveIcon() { return SetImage(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_Drive.png")); }

}  // namespace

RAIDRecovery::RAIDRecovery(QWidget* parent) : PageWindowFrame(FramePage::Raid, parent)
{
    setObjectName(QStringLiteral("RAIDRecoveryDlg"));
    resize(880, 620);
    MakePageWhite(this);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    setCentralWidget(central);
    // The newest page takes the slot even while an older one still exists; the destructor allows
    // for that.
    App().RaidRecoveryInstance = this;
    // This scaled size replaces the plain one set above and has to be in place before the window
    // is centred.
    setFixedSize(ScaledSize(880, 620));
    BuildPage();
    setWindowFlags(Qt::FramelessWindowHint);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    CentreOnScreen(this);
}

RAIDRecovery::~RAIDRecovery()
{
    // Cleared only if it still names this page. Otherwise deleting an old, hidden page would wipe
    // out the entry of the one that replaced it.
    if (App().RaidRecoveryInstance == this) App().RaidRecoveryInstance = nullptr;
}

// The order matters: the part layouts must exist before CreateMainLayout nests them, and the
// buttons and tree before ConnectSignals connects them.
void RAIDRecovery::BuildPage()
{
    CreateWidgetsLayout();
    CreateButtonBar();
    CreateLeftRAIDRecoveryLayout();
    CreatePageHeadingLayout();
    CreateDiskLayout();
    CreateMainLayout();
    ConnectSignals();
    GlobalApp& app = App();
    // Read once, while the page is built, so OnLoadConstructedRAID tests the flag again when
    // clicked.
    LoadReconstructedButton->setVisible(app.Raid.ResultsAvailable != 0);
    // The flag is used up here: clearing it keeps a page built later from filling its tree for the
    // same change. Without it the tree starts empty.
    if (app.Raid.DiskListChanged) {
        app.Raid.DiskListChanged = 0;
        RefreshRaidTree();
    }
}

void RAIDRecovery::CreateWidgetsLayout()
{
    // The base call goes first because the tooltips are put on buttons that belong to the frame.
    PageWindowFrame::CreateWidgetsLayout();
    BackButton->setToolTip(tr("Back"));
    HomeButton->setToolTip(tr("Home"));
    HelpButton->setToolTip(tr("Help"));
    SettingsButton->setToolTip(tr("Advanced Settings"));
    AboutButton->setToolTip(tr("About"));
}

void RAIDRecovery::CreateButtonBar()
{
    BottomLine = new QLabel(this);
    BottomLine->setObjectName(QStringLiteral("BottomLine"));
    BottomLine->setFixedHeight(1);
    BottomLine->setScaledContents(true);
    BottomLine->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Line.png"))));
    ScanButton = new QPushButton(this);
    ScanButton->setObjectName(QStringLiteral("ScanButton"));
    ScanButton->setFixedSize(ScaledSize(117, 32));
    const QString scan = QStringLiteral(":/images/RecoverLocation/96-DPI/img_Scan.png");
    ScanButton->setStyleSheet(MenuEntryLook(scan, scan, scan));
    // Disabled until GetDiskForRAIDRecovery finds the clicked row's node, and again whenever the
    // choice is dropped.
    ScanButton->setEnabled(false);
    ButtonBarLayout = BareGridLayout();
    // The column span of -1 stretches the line to the layout's right edge, over the button and the
    // margin column.
    ButtonBarLayout->addWidget(BottomLine, 0, 0, 1, -1);
    ButtonBarLayout->setRowMinimumHeight(1, Scaled(60));
    ButtonBarLayout->setColumnStretch(0, 1);
    ButtonBarLayout->addWidget(ScanButton, 1, 1, Qt::AlignCenter);
    ButtonBarLayout->setColumnMinimumWidth(2, Scaled(20));
}

// Builds the pane with logo, title and instructions beside a vertical line. Only LeftLayout leaves
// this method; CreateMainLayout places it.
void RAIDRecovery::CreateLeftRAIDRecoveryLayout()
{
    LogoLabel = new QLabel(this);
    LogoLabel->setObjectName(QStringLiteral("LogoLabel"));
    LogoLabel->setAlignment(Qt::AlignCenter);
    LogoLabel->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Raid/96-DPI/img_RaidPageLogo.png"))));
    TitleTextLabel = new QLabel(tr("RAID Recovery"), this);
    TitleTextLabel->setObjectName(QStringLiteral("TitleTextLabel"));
    TitleTextLabel->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 16));
    TitleTextLabel->setAlignment(Qt::AlignCenter);
    TitleTextLabel->setPalette(greyText(TitleTextLabel->palette(), QColor(70, 70, 70)));
    DescriptionLabel = new QLabel(tr("Select the RAID Volume and click 'Scan' to begin the recovery process. ") +
                                      tr("If your volume is not displayed in the list, select Physical Disk and click "
                                         "'Scan' to search for lost volumes. "),
                                  this);
    DescriptionLabel->setObjectName(QStringLiteral("DescriptionLabel"));
    DescriptionLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    DescriptionLabel->setWordWrap(true);
    // A fixed width with word wrap makes a longer translation grow downwards and not widen the
    // pane.
    DescriptionLabel->setFixedWidth(Scaled(190));
    DescriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    DescriptionLabel->setPalette(greyText(DescriptionLabel->palette(), QColor(70, 70, 70)));
    VLineLabel = new QLabel(this);
    VLineLabel->setObjectName(QStringLiteral("VLineLabel"));
    VLineLabel->setFixedWidth(1);
    VLineLabel->setScaledContents(true);
    VLineLabel->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Raid/96-DPI/img_Vline.png"))));

    auto* pane = BareGridLayout();
    pane->setContentsMargins(Scaled(20), Scaled(20), Scaled(20), 0);
    pane->addWidget(LogoLabel, 0, 0);
    pane->setRowMinimumHeight(1, Scaled(50));
    pane->addWidget(TitleTextLabel, 1, 0);
    pane->addWidget(DescriptionLabel, 2, 0, Qt::AlignTop);
    // The description's row takes the spare height, so logo and title stay together at the top.
    pane->setRowStretch(2, 1);
    LeftLayout = BareGridLayout();
    LeftLayout->addLayout(pane, 0, 0);
    LeftLayout->addWidget(VLineLabel, 0, 1);
    LeftLayout->setColumnMinimumWidth(2, Scaled(10));
}

void RAIDRecovery::CreatePageHeadingLayout()
{
    HeadingLabel = new QLabel(tr("Select Volume to Recover Data"), this);
    HeadingLabel->setObjectName(QStringLiteral("HeadingLabel"));
    HeadingLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 14));
    HeadingLabel->setFixedHeight(Scaled(50));
    HeadingLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    HeadingLabel->setPalette(greyText(HeadingLabel->palette(), QColor(0, 0, 0)));
    HeadingLayout = BareGridLayout();
    HeadingLayout->setContentsMargins(Scaled(30), Scaled(20), Scaled(40), 0);
    HeadingLayout->addWidget(HeadingLabel, 0, 0);
}

// Builds the tree and the two buttons under it. The rows come later, from FillRaidTree, which
// depends on the column order set here.
void RAIDRecovery::CreateDiskLayout()
{
    DiskTree = new QTreeWidget(this);
    DiskTree->setObjectName(QStringLiteral("DiskTree"));
    DiskTree->setColumnCount(7);
    DiskTree->setHeaderLabels({QStringLiteral("\t\t") + tr("Media Name"), QStringLiteral("ID"),
                               QStringLiteral("  ") + tr("Label"), QStringLiteral("  ") + tr("Type"),
                               QStringLiteral("  ") + tr("Size"), QStringLiteral("  ") + tr("File System"),
                               QStringLiteral("  ") + tr("Disk No")});
    // The hidden column holds the node id as text, the only link from a row back to its drive
    // node.
    DiskTree->setColumnHidden(1, true);
    DiskTree->setColumnWidth(0, Scaled(150));
    DiskTree->setColumnWidth(2, Scaled(100));
    const auto& flags = App().LanguageFlags;
    // Either language flag widens the Type column from 80 to 120 units before scaling.
    DiskTree->setColumnWidth(3, Scaled(flags[French] || flags[Spanish] ? 120 : 80));
    DiskTree->setColumnWidth(4, Scaled(80));
    DiskTree->setColumnWidth(5, Scaled(80));
    DiskTree->setColumnWidth(6, Scaled(80));
    const QFont header = KitFont(QStringLiteral("Segoe UI"), 9);
    for (int c : {0, 2, 3, 4, 5, 6}) DiskTree->headerItem()->setFont(c, header);
    for (int c : {2, 3, 4}) DiskTree->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    DiskTree->setAlternatingRowColors(true);
    DiskTree->setIconSize(ScaledSize(20, 20));
    DiskTree->setFrameShape(QFrame::StyledPanel);
    DiskTree->setMinimumHeight(Scaled(100));
    DiskTree->setStyleSheet(RaidListStyleSheet());

    ReconstructButton = new QPushButton(tr("Reconstruct RAID"), this);
    ReconstructButton->setObjectName(QStringLiteral("ReconstructButton"));
    ReconstructButton->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    ReconstructButton->setFixedSize(ScaledSize(169, 29));
    LoadReconstructedButton = new QPushButton(tr("Load Reconstructed RAID"), this);
    LoadReconstructedButton->setObjectName(QStringLiteral("LoadReconstructedButton"));
    LoadReconstructedButton->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    LoadReconstructedButton->setFixedSize(ScaledSize(159, 29));
    const QString big = ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_BigButton.png"));
    ReconstructButton->setStyleSheet(big);
    LoadReconstructedButton->setStyleSheet(big);

    auto* buttons = BareGridLayout();
    buttons->addWidget(ReconstructButton, 0, 0);
    buttons->setColumnMinimumWidth(1, Scaled(20));
    buttons->addWidget(LoadReconstructedButton, 0, 2);
    // The empty last column takes the spare width and keeps both buttons at the left.
    buttons->setColumnStretch(3, 1);
    TreeLayout = BareGridLayout();
    TreeLayout->setContentsMargins(Scaled(30), Scaled(20), Scaled(40), Scaled(30));
    TreeLayout->addWidget(DiskTree, 0, 0);
    TreeLayout->setRowMinimumHeight(1, Scaled(10));
    TreeLayout->addLayout(buttons, 2, 0);
}

// Nests the finished parts: title row, tool bar, body and button bar. Only the body's row
// stretches, so the others keep their height when the window is taller than their sum.
void RAIDRecovery::CreateMainLayout()
{
    ApplyFrameLooks();
    auto* right = BareGridLayout();
    right->addLayout(HeadingLayout, 0, 0);
    right->addLayout(TreeLayout, 1, 0, Qt::AlignTop);
    right->setRowStretch(1, 1);
    right->setRowMinimumHeight(2, Scaled(30));
    auto* body = BareGridLayout();
    body->addLayout(LeftLayout, 0, 0);
    body->addLayout(right, 0, 1);
    body->setColumnStretch(1, 1);
    PageLayout = BareGridLayout();
    PageLayout->addLayout(TitleRowLayout, 0, 0);
    PageLayout->addLayout(ToolBarRowLayout, 1, 0);
    PageLayout->addLayout(body, 2, 0);
    PageLayout->setRowStretch(2, 1);
    PageLayout->addLayout(ButtonBarLayout, 4, 0);
    InstallPageFrame(PageLayout);
}

void RAIDRecovery::ConnectSignals()
{
    // Made before any signal is connected, since OnBack and OnHome pass it to the drive list
    // rebuild.
    BusyDialog = new ProgressDlg(this);
    BusyDialog->hide();
    ConnectFrameSignals();
    connect(ReconstructButton, &QPushButton::clicked, this, &RAIDRecovery::OnReconstructRAID);
    connect(LoadReconstructedButton, &QPushButton::clicked, this, &RAIDRecovery::OnLoadConstructedRAID);
    connect(ScanButton, &QPushButton::clicked, this, &RAIDRecovery::OnStartScan);
    connect(DiskTree, &QTreeWidget::itemClicked, this, &RAIDRecovery::GetDiskForRAIDRecovery);
}

void RAIDRecovery::RefreshRaidTree()
{
    DiskTree->clear();
    FillRaidTree();
}

// Goes over the drive list twice: the first pass counts, so that a group heading appears only when
// something belongs under it, and the second adds the rows. One lock covers both passes, so the
// list cannot change between the count and the rows.
void RAIDRecovery::FillRaidTree()
{
    GlobalApp& app = App();
    QMutexLocker lock(&DriveListLock());
    int disks = 0, volumes = 0;
    for (const DriveNode* n = app.DriveList; n; n = n->NextNode) {
        disks += n->NodeType == NodeRaidDisk;
        // Volumes count only with a record and the drive type "FIXED"; the second pass applies the
        // same test, so a volume heading gets at least one row.
        volumes += n->NodeType == NodeRaidVolume && n->NodeRecord &&
                   n->NodeRecord->DriveTypeText == QLatin1String("FIXED");
    }
    const QFont group = KitFont(QStringLiteral("Segoe UI"), 9, QFont::Bold);
    const QFont row = KitFont(QStringLiteral("Segoe UI"), 9);
    auto addGroup = [&](const QString& text) {
        // A heading fills only column 0. Its empty id text is how the click handler tells it from
        // a drive.
        auto* item = new QTreeWidgetItem(DiskTree, QStringList{text});
        item->setToolTip(0, text);
        item->setIcon(0, QIcon(driveIcon()));
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        item->setSizeHint(0, ScaledSize(25, 25));
        item->setFont(0, group);
        item->setExpanded(true);
        return item;
    };
    QTreeWidgetItem* diskGroup = disks ? addGroup(tr("Physical Disk")) : nullptr;
    QTreeWidgetItem* volumeGroup = volumes ? addGroup(tr("Volume(s)")) : nullptr;
    auto decorate = [&](QTreeWidgetItem* item) {
        item->setIcon(0, QIcon(driveIcon()));
        for (int c = 0; c <= 5; ++c) item->setFont(c, row);
        for (int c : {2, 3, 4}) item->setTextAlignment(c, Qt::AlignCenter);
    };
    const int level = app.Raid.Config.RaidLevel;
    for (const DriveNode* n = app.DriveList; n; n = n->NextNode) {
        if (!n->NodeRecord) continue;
        const DriveRecord& rec = *n->NodeRecord;
        if (n->NodeType == NodeRaidDisk && diskGroup) {
            // Level 5 gives "RAID 5"; a level other than 0, 5 or 6 leaves the name empty.
            const QString name = level == 0 || level == 5 || level == 6 ? QStringLiteral("RAID %1").arg(level) : QString();
            // The virtual disk is none of the machine's disks: it has no disk
            // number (its drive id, 255, only marks it as virtual).
            auto* item = new QTreeWidgetItem(
                diskGroup, QStringList{name, QString::number(n->NodeId), tr("Virtual Drive"), tr("Physical Disk"),
                                       rec.DiskSizeText, QStringLiteral("--"), QStringLiteral("--")});
            decorate(item);
        } else if (n->NodeType == NodeRaidVolume && volumeGroup && rec.DriveTypeText == QLatin1String("FIXED")) {
            // The texts come ready-made from the drive record; only the id is converted, and the
            // disk number is a dash because a RAID volume lies on no single disk.
            auto* item = new QTreeWidgetItem(volumeGroup,
                                             QStringList{rec.VolumeRoot, QString::number(n->NodeId), rec.VolumeLabel,
                                                         rec.DriveTypeText, rec.VolumeSizeText, rec.FileSystemName,
                                                         QStringLiteral("--")});
            decorate(item);
        }
    }
    // Done last, once the groups have their children.
    DiskTree->expandAll();
}

// Makes the clicked row the current drive. The row gives only an id, so the node is looked up
// afresh in the list on each click instead of being kept as a pointer in the tree.
void RAIDRecovery::GetDiskForRAIDRecovery(QTreeWidgetItem* item, int)
{
    GlobalApp& app = App();
    // While a worker is busy the current drive must not change under it, so the click is ignored.
    if (app.WorkerBusy() || !item) return;
    // An empty text converts to 0, which could pass for a real id; the group test below returns
    // before the number is used.
    const int id = item->text(1).toInt();
    int volumeIndex = -1;
    {
        QMutexLocker lock(&DriveListLock());
        // Dropped before the lookup, so a heading or an id no longer in the list leaves no drive
        // chosen and Scan disabled.
        app.CurrentDrive = nullptr;
        ScanButton->setEnabled(false);
        if (item->text(1).isEmpty()) return;  // a group row
        for (DriveNode* n = app.DriveList; n; n = n->NextNode) {
            if (n->NodeId != id || !n->NodeRecord) continue;
            // The id alone is not enough: a node of another kind with the same number must not be
            // picked.
            if (n->NodeType != NodeRaidDisk && n->NodeType != NodeRaidVolume) continue;
            app.CurrentDrive = n;
            ScanButton->setEnabled(true);
            break;
        }
        // A disk needs nothing more. Returning here or leaving the block releases the lock, so the
        // volume selection below runs without it.
        if (!app.CurrentDrive || app.CurrentDrive->NodeType != NodeRaidVolume) return;
    }
    // Dynamic disks: the RAID reader serves the volume the node stands for.
    if (app.Ldm.LdmVolumeMode) {
        volumeIndex = RaidVolumeIndexOfNode(std::uint16_t(id));
        // A negative index means the node stands for no known volume, and the reader keeps its
        // present one.
        if (volumeIndex >= 0) SelectLdmVolume(volumeIndex, app.Raid.ParityOrder);
    }
}

// Copies the node's kind under the lock and works with the copy, so the lock is not held while
// windows are opened. With no drive chosen the kind stays 0xFF, matches neither branch and nothing
// happens.
void RAIDRecovery::OnStartScan()
{
    GlobalApp& app = App();
    std::uint8_t kind = 0xFF;
    {
        QMutexLocker lock(&DriveListLock());
        if (app.CurrentDrive) kind = app.CurrentDrive->NodeType;
    }
    if (kind == NodeRaidVolume) {
        app.BuildSelectedExtensionList();
        QWidget* results = RecreateResultsWindow(this);
        auto* scan = AsService<ScanResultsService>(results);
        if (!results || !scan) {
            // A busy worker is passed over silently; the message appears only when the results
            // window cannot be had for another reason.
            if (!App().WorkerBusy()) ShowNotAvailable();
            return;
        }
        // The page is hidden only after both checks passed, so a failure leaves the user on it.
        CloseFlatMenu();
        hide();
        app.DiscSourceFlag = 0;
        scan->StartScan();
        results->show();
        if (auto* frame = qobject_cast<PageWindowFrame*>(results)) frame->OpenFlatMenu();
        return;
    }
    // A whole disk has no volume to read, so it goes to the lost-partition page. That page already
    // exists, unlike the results window, and is reset before its disk list is filled.
    if (kind == NodeRaidDisk) {
        QObject* page = app.LostPartitionPage;
        auto* search = AsService<LostPartitionService>(page);
        auto* window = qobject_cast<QWidget*>(page);
        if (!search || !window) {
            ShowNotAvailable();
            return;
        }
        CloseFlatMenu();
        hide();
        window->show();
        search->ResetSearchPage();
        if (auto* frame = qobject_cast<PageWindowFrame*>(page)) frame->OpenFlatMenu();
        search->FillRaidDiskList(0);
        ConnectBackTo(page, this);
    }
}

// Brings the page back with no drive chosen: a row has to be clicked again before Scan can be
// used.
void RAIDRecovery::OnThisPage()
{
    {
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = nullptr;
    }
    ScanButton->setEnabled(false);
    show();
    OpenFlatMenu();
}

void RAIDRecovery::RefreshDriveList()
{
    RebuildDriveListBehind(BusyDialog);
}

// Shared by Back and Home. CurrentDrive points into the drive list, so it is cleared once the
// rebuild is done and no node chosen before it stays current. The page is hidden, not deleted.
void RAIDRecovery::LeaveRaidSource()
{
    GlobalApp& app = App();
    RefreshDriveList();
    {
        QMutexLocker lock(&DriveListLock());
        app.CurrentDrive = nullptr;
    }
    CloseFlatMenu();
    app.RaidMode = 0;
    app.ImageMode = 0;
    ScanButton->setEnabled(false);
    app.ImagingSelectedId = -1;
    hide();
}

// Gives up the RAID source first, so the drive page appears with the rebuilt list. If that page
// does not exist the cast gives null and nothing is shown in its place.
void RAIDRecovery::OnBack()
{
    LeaveRaidSource();
    if (auto* page = qobject_cast<QWidget*>(App().DriveListPageInstance)) {
        page->show();
        if (auto* frame = qobject_cast<PageWindowFrame*>(page)) frame->OpenFlatMenu();
    }
}

void RAIDRecovery::OnHome()
{
    LeaveRaidSource();
    if (auto* page = qobject_cast<QWidget*>(App().HomeWindowInstance)) {
        page->show();
        if (auto* frame = qobject_cast<PageWindowFrame*>(page)) frame->OpenFlatMenu();
    }
}

void RAIDRecovery::OnReconstructRAID()
{
    auto* dialog = new RAIDBuildDialog(nullptr);
    // Nothing keeps the pointer and the dialog has no parent, so it must free itself on close.
    // show() returns at once and the page stays usable behind it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void RAIDRecovery::OnLoadConstructedRAID()
{
    // The button's visibility dates from when the page was built; a run started since then may
    // have cleared the flag.
    if (!App().Raid.ResultsAvailable) return;
    // Mode 1 lists without starting a worker, so the rows are in place before exec() shows the
    // dialog. The QPointer becomes null when the dialog deletes itself.
    QPointer<RAIDProcessDialog> dialog = new RAIDProcessDialog(1, nullptr);
    dialog->StartRaidProcess();
    dialog->exec();
}
