/*
 * Runs the page on which a source is picked and its imaging started. A click on a tree row looks
 * the node up by id and leaves the choice in App(): CurrentDrive, ImagingSelectedId and
 * SectorRange. The start handler reads that state back, settles the file path, checks the
 * destination and passes path and sector bounds to a new CreatingImageWindow. The drive list and
 * CurrentDrive are used under DriveListLock, since a reload thread also works for this page.
 * Refilling the tree drops the selection, so the start and settings buttons stay off until a
 * source is clicked again.
 */
#include "imaging/widgets/CreateImage.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMutexLocker>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "imaging/ImageCopy.h"
#include "imaging/ImageDestination.h"
#include "imaging/ImageFile.h"
#include "imaging/widgets/CreatingImageWindow.h"
#include "imaging/widgets/ImagingParts.h"
#include "imaging/widgets/SelectRegionWidget.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/pages/PageParts.h"
#include "ui/startup/WaitDialog.h"

namespace {

// The numbers are the tree's column positions; loops over 0 to 4 and from TypeColumn to SizeColumn
// rely on this order.
enum Column { NameColumn = 0, IdColumn = 1, TypeColumn = 2, FileSystemColumn = 3, SizeColumn = 4 };
// Indexes into App().LanguageFlags, so the values have to match the positions in that array.
enum LanguageFlag { German = 0, French = 1, Italian = 2, Spanish = 3, Japanese = 4, Chinese = 5 };

// The function-local static is built on first use, so a chooser can be installed before a page
// exists. An empty function means that the real dialog is shown.
CreateImage::FileChooser& fileChooser()
{
    static CreateImage::FileChooser chooser;
    return chooser;
}

CreateImage::Question& question()
{
    static CreateImage::Question q;
    return q;
}

// An installed chooser takes the place of the dialog completely. A cancelled Qt dialog returns an
// empty string.
QString chooseFile(QWidget* parent, const QString& caption, const QString& defaultPath)
{
    if (fileChooser()) return fileChooser()(parent, caption, defaultPath);
    const auto& flags = App().LanguageFlags;
    QFileDialog::Options options = QFileDialog::DontConfirmOverwrite;  // asked once the name is settled
    // With any of these set, Qt draws its own dialog instead of the platform's. Japanese is not
    // tested here, so by itself it keeps the native dialog.
    if (App().UsePdfHelp || flags[German] || flags[French] || flags[Italian] || flags[Spanish] || flags[Chinese])
        options |= QFileDialog::DontUseNativeDialog;
    return QFileDialog::getSaveFileName(parent, caption, defaultPath, QStringLiteral("(*.img)"), nullptr, options);
}

bool ask(QWidget* parent, const QString& heading, const QString& text)
{
    if (question()) return question()(parent, heading, text);
    return AskYesNo(parent, heading, text);
}

// The height is in plain pixels, not scaled. The pixmap is stretched to whatever width the layout
// gives the label.
QLabel* stripLabel(QWidget* parent, const QString& picture96, int height)
{
    auto* l = new QLabel(parent);
    l->setFixedHeight(height);
    l->setScaledContents(true);
    l->setPixmap(QPixmap(SetImage(picture96)));
    return l;
}

}  // namespace

// The builder methods run first because the page grid takes the layouts and widgets they create;
// signals are connected once the buttons and the tree exist.
CreateImage::CreateImage(QWidget* parent) : PageWindowFrame(FramePage::CreateImage, parent)
{
    setObjectName(QStringLiteral("CreateImageDlg"));
    resize(880, 620);
    setMinimumSize(880, 620);
    setMaximumSize(880, 620);
    MakePageWhite(this);
    App().CreateImagePageInstance = this;
    // Sets minimum and maximum together, and so replaces the unscaled limits given above.
    setFixedSize(ScaledSize(880, 620));

    CreateWidgetsLayout();
    CreateBottomBar();
    CreateLeftCreateImageLayout();
    CreatePageHeadingLayout();
    CreateDiskLayout();

    // Has no parent, so Qt does not delete it with the page; the destructor does.
    RegionDialog = new SelectRegionWidget(nullptr);
    RegionDialog->CreateRangeSlider();
    RegionDialog->hide();

    pageLayout_ = new QGridLayout;
    pageLayout_->setContentsMargins(0, 0, 0, 0);
    pageLayout_->setSpacing(0);
    pageLayout_->addLayout(TitleRowLayout, 0, 0, 1, 2);
    pageLayout_->addLayout(ToolBarRowLayout, 1, 0, 1, 2);
    // The left pane spans rows 2 and 3, beside both the heading and the tree. Row 3 takes the
    // spare height, so the tree grows and the heading keeps its size.
    pageLayout_->addLayout(leftLayout_, 2, 0, 2, 1);
    pageLayout_->addLayout(headingLayout_, 2, 1);
    pageLayout_->addLayout(diskLayout_, 3, 1);
    pageLayout_->setRowStretch(3, 1);
    pageLayout_->setColumnStretch(1, 1);
    pageLayout_->addLayout(bottomLayout_, 4, 0, 1, 2);
    InkLabels(InstallPageFrame(pageLayout_), {findChild<QWidget*>(QStringLiteral("CreateImageDescription"))});

    ApplyFrameLooks();
    ConnectSignals();
    // Nothing is selected yet, so there is neither a source to image nor a range to narrow.
    SetButtonsEnabled(false, false);

    setWindowFlags(Qt::FramelessWindowHint);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    CentreOnScreen(this);
}

// The global pointer is cleared only while it still names this page, so a page created later keeps
// its own registration.
CreateImage::~CreateImage()
{
    if (App().CreateImagePageInstance == this) App().CreateImagePageInstance = nullptr;
    delete RegionDialog;
}

// The chooser is one static object, so this affects all pages at once. Passing an empty function
// brings the dialog back.
void CreateImage::SetFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

void CreateImage::SetQuestion(Question q)
{
    question() = std::move(q);
}

// ---- Construction

void CreateImage::CreateBottomBar()
{
    AdvancedSettingsButton = new QPushButton(tr("Advanced Settings"), this);
    AdvancedSettingsButton->setObjectName(QStringLiteral("AdvancedSettingsButton"));
    AdvancedSettingsButton->setFlat(true);
    AdvancedSettingsButton->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    QIcon settingsIcon(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_MainSettingsInk.png")));
    // Registered for the disabled mode, so Qt swaps the picture by itself when SetButtonsEnabled
    // turns the button off.
    settingsIcon.addFile(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_MainSettingsDisable.png")), QSize(),
                         QIcon::Disabled);
    AdvancedSettingsButton->setIcon(settingsIcon);
    AdvancedSettingsButton->setIconSize(ScaledSize(20, 20));
    AdvancedSettingsButton->setFixedHeight(Scaled(32));
    AdvancedSettingsButton->setCursor(Qt::PointingHandCursor);

    StartImagingButton = new QPushButton(this);
    StartImagingButton->setObjectName(QStringLiteral("StartImagingButton"));
    StartImagingButton->setFixedSize(ScaledSize(117, 32));
    const QString on = SetImage(QStringLiteral(":/images/Resources/96-DPI/img_StartImaging.png"));
    const QString off = SetImage(QStringLiteral(":/images/Resources/96-DPI/img_StartImagingDisable.png"));
    // The button normally shows pictures only. If the picture has no path, a text label keeps it
    // recognisable.
    if (!on.isEmpty())
        StartImagingButton->setStyleSheet(QStringLiteral("QPushButton{border-image: url(%1)}"
                                                         "QPushButton:disabled{border-image: url(%2)}")
                                              .arg(on, off));
    else
        StartImagingButton->setText(tr("Start Imaging"));

    bottomLayout_ = new QGridLayout;
    bottomLayout_->setContentsMargins(0, 0, 0, 0);
    bottomLayout_->setSpacing(0);
    // A column span of -1 stretches the line to the last column of the grid, however many are
    // added below. Columns 0 and 4 are side margins, and column 2 takes the slack that pushes the
    // two buttons apart.
    bottomLayout_->addWidget(stripLabel(this, QStringLiteral(":/images/Resources/96-DPI/img_Line.png"), 1), 0, 0, 1, -1);
    bottomLayout_->setRowMinimumHeight(1, Scaled(60));
    bottomLayout_->setColumnMinimumWidth(0, Scaled(20));
    bottomLayout_->addWidget(AdvancedSettingsButton, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    bottomLayout_->setColumnStretch(2, 1);
    bottomLayout_->addWidget(StartImagingButton, 1, 3, Qt::AlignCenter);
    bottomLayout_->setColumnMinimumWidth(4, Scaled(20));
}

void CreateImage::CreateLeftCreateImageLayout()
{
    leftLayout_ = MakeImagingLeftPane(this, 0);
    leftLayout_->setColumnMinimumWidth(0, Scaled(230));
}

void CreateImage::CreatePageHeadingLayout()
{
    HeadingLabel = new QLabel(tr("Select Drive or Partition to Start Imaging"), this);
    HeadingLabel->setObjectName(QStringLiteral("HeadingLabel"));
    HeadingLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 14));
    HeadingLabel->setPalette(CaptionPalette(HeadingLabel->palette()));
    HeadingLabel->setFixedHeight(Scaled(50));
    headingLayout_ = new QGridLayout;
    headingLayout_->setContentsMargins(Scaled(20), Scaled(10), Scaled(20), 0);
    headingLayout_->addWidget(HeadingLabel, 0, 0);
}

void CreateImage::CreateDiskLayout()
{
    DiskTree = new QTreeWidget(this);
    DiskTree->setObjectName(QStringLiteral("DiskTree"));
    DiskTree->setColumnCount(5);
    DiskTree->setHeaderLabels({QStringLiteral("\t\t") + tr("Media Name"), QStringLiteral("ID"),
                               QStringLiteral("  ") + tr("Type"), QStringLiteral("  ") + tr("File System"),
                               QStringLiteral("  ") + tr("Size")});
    const auto& flags = App().LanguageFlags;
    DiskTree->setColumnWidth(NameColumn, Scaled(220));
    DiskTree->setColumnWidth(TypeColumn, Scaled(100));
    DiskTree->setColumnWidth(FileSystemColumn, Scaled(flags[French] || flags[Spanish] ? 120 : 80));
    DiskTree->setColumnWidth(SizeColumn, Scaled(80));
    // Hidden from the user but needed: GetDiskForCreateImage reads the node's id from this column.
    DiskTree->setColumnHidden(IdColumn, true);
    DiskTree->setRootIsDecorated(true);
    DiskTree->setUniformRowHeights(false);
    DiskTree->header()->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 9));
    StyleImagingTree(DiskTree);
    diskLayout_ = new QGridLayout;
    diskLayout_->setContentsMargins(Scaled(20), 0, Scaled(20), Scaled(10));
    diskLayout_->addWidget(DiskTree, 0, 0);
}

void CreateImage::ConnectSignals()
{
    ConnectFrameSignals();
    // The frame's own handler is dropped, since otherwise one click would run it as well as
    // OnPreferencesEntry.
    disconnect(SettingsButton, &QPushButton::clicked, this, &PageWindowFrame::OnPreferences);
    connect(SettingsButton, &QPushButton::clicked, this, &CreateImage::OnPreferencesEntry);
    connect(StartImagingButton, &QPushButton::clicked, this, &CreateImage::OnStartImaging);
    connect(AdvancedSettingsButton, &QPushButton::clicked, this, &CreateImage::OnSelectRegionSettings);
    connect(DiskTree, &QTreeWidget::itemClicked, this, &CreateImage::GetDiskForCreateImage);
    // The wait dialog may be absent, and then the page gets no arrival or removal signals from it.
    // The unique connection keeps a repeated call from making a slot run twice.
    if (QWaitClass* splash = WaitDialogInstance) {
        connect(splash, &QWaitClass::DriveArrived_CreateImage_page, this, &CreateImage::OnDriveRefresh,
                Qt::UniqueConnection);
        connect(splash, &QWaitClass::DriveRemoved_CreateImage_page, this, &CreateImage::OnDriveRefresh,
                Qt::UniqueConnection);
    }
    // These connections are of the automatic kind: a signal emitted on the reload thread is queued
    // to the page's thread, where the tree may be changed.
    connect(&DriveReloadThread, &QThreadLoad::OnRefreshing, this, &CreateImage::OnDriveRefreshingStart,
            Qt::UniqueConnection);
    connect(&DriveReloadThread, &QThreadLoad::OnLoading, this, &CreateImage::OnDriveRefreshingEnd,
            Qt::UniqueConnection);
}

// ---- The tree

void CreateImage::RefreshDriveTree()
{
    // Builds the list synchronously, whereas OnDriveRefresh leaves the work to DriveReloadThread.
    // The build has to come first, because the fill reads the finished list.
    CCreateDiskDriveList builder;
    builder.BuildDriveList();
    FillDiskTree();
}

// Works in three steps: it resets the selection state, adds a heading for each kind that has
// something to show, then hangs a row for each usable node under its heading.
void CreateImage::FillDiskTree()
{
    GlobalApp& g = App();
    DiskTree->clear();
    DiskTree->setIconSize(QSize(Scaled(20), Scaled(20)));
    // -1 stands for no selection. It also makes the next click on the same source count as a new
    // choice in GetDiskForCreateImage.
    g.ImagingSelectedId = -1;
    g.RangeNeedsLoad = 0;
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
    }
    SetButtonsEnabled(false, false);
    // Has to come before the rows are made, because they copy NodeName from the nodes.
    NameImagingSources(tr("Untitled Disk"));

    // The item pointer stays null when the list has no node of that kind, and the row loop then
    // has nothing to attach to.
    struct Group {
        std::uint8_t kind;
        QString title;
        QString icon;
        QTreeWidgetItem* item = nullptr;
    };
    Group groups[] = {
        {NodeRemovableDisk, tr("Removable Disk"), QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_External.png")},
        {NodeVolume, tr("Local Disk"), QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_Drive.png")},
        {NodeFixedDisk, tr("Physical Disk"), QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_Drive.png")},
    };
    const QFont groupFont = KitFont(QStringLiteral("Segoe UI"), 9, QFont::Bold);
    const QFont rowFont = KitFont(QStringLiteral("Segoe UI"), 9);

    QMutexLocker lock(&DriveListLock());
    for (Group& group : groups) {
        bool present = false;
        // Stops at the first match. A node without a record does not count, just as in the row
        // loop below, so no heading is left without rows.
        for (const DriveNode* n = g.DriveList; n && !present; n = n->NextNode)
            present = n->NodeType == group.kind && n->NodeRecord;
        if (!present) continue;
        group.item = new QTreeWidgetItem(DiskTree);
        group.item->setText(NameColumn, group.title);
        group.item->setIcon(NameColumn, QIcon(SetImage(group.icon)));
        group.item->setSizeHint(NameColumn, QSize(0, Scaled(25)));
        for (int c = 0; c < 5; ++c) group.item->setFont(c, groupFont);
        group.item->setExpanded(true);
    }
    for (const DriveNode* n = g.DriveList; n; n = n->NextNode) {
        if (!n->NodeRecord) continue;
        const Group* group = nullptr;
        for (const Group& candidate : groups)
            if (candidate.kind == n->NodeType) group = &candidate;
        // Kinds outside the three groups, such as image nodes, get no row here.
        if (!group || !group->item) continue;
        auto* row = new QTreeWidgetItem(group->item);
        row->setText(NameColumn, n->NodeName);
        row->setIcon(NameColumn, QIcon(SetImage(group->icon)));
        row->setText(IdColumn, QString::number(n->NodeId));
        row->setText(TypeColumn, tr("Local Disk"));
        // Only a volume has a file system to name; whole disks show a dash pair instead.
        row->setText(FileSystemColumn, n->NodeType == NodeVolume ? n->NodeRecord->FileSystemName : QStringLiteral("--"));
        row->setText(SizeColumn, QString::fromLocal8Bit(n->NodeSize));
        for (int c = TypeColumn; c <= SizeColumn; ++c) row->setTextAlignment(c, Qt::AlignCenter);
        for (int c = 0; c < 5; ++c) row->setFont(c, rowFont);
        row->setToolTip(NameColumn, n->NodeName);
    }
    DiskTree->expandAll();
}

void CreateImage::SetButtonsEnabled(bool start, bool settings)
{
    StartImagingButton->setEnabled(start);
    AdvancedSettingsButton->setEnabled(settings);
}

// Turns a click into the current source. The id is looked up afresh in the drive list, and only a
// node that has a record and is a fixed disk, removable disk or volume is accepted. Any other
// click, such as one on a group heading, clears the selection and leaves both buttons off.
void CreateImage::GetDiskForCreateImage(QTreeWidgetItem* item, int)
{
    GlobalApp& g = App();
    // While a worker is busy the selection must not move, because CurrentDrive and SectorRange are
    // shared with the run.
    if (g.WorkerBusy() || !item) return;
    bool ok = false;
    const int id = item->text(IdColumn).toInt(&ok);
    if (ok && id == g.ImagingSelectedId) return;  // the chosen range stays

    // Tells OnSelectRegionSettings that the region dialog has to load the bounds of a new source.
    g.RangeNeedsLoad = 1;
    SetButtonsEnabled(false, false);
    // 0xFF marks that no node matched; it is tested after the lock is released.
    std::uint8_t kind = 0xFF;
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
        // A group heading has an empty id text, so toInt sets ok to false and returns 0. The test
        // of ok then skips the whole walk, and a node with id 0 is not picked by mistake.
        for (DriveNode* n = g.DriveList; n && ok; n = n->NextNode) {
            if (n->NodeId != id || !n->NodeRecord) continue;
            if (n->NodeType != NodeFixedDisk && n->NodeType != NodeRemovableDisk && n->NodeType != NodeVolume)
                continue;
            g.CurrentDrive = n;
            kind = n->NodeType;
            break;
        }
    }
    if (kind == 0xFF) {
        g.ImagingSelectedId = -1;
        return;
    }
    g.ImagingSelectedId = id;
    // Called after the block above has released the lock, because the function takes the same lock
    // itself.
    if (kind == NodeVolume)
        GetSectorOfLogicalVolume();
    else
        GetSectorOfDrive();
    SetButtonsEnabled(true, true);
}

void CreateImage::GetSectorOfDrive()
{
    GetSectorOfLogicalVolume();  // one rule for both: the sectors the source's reads address
}

void CreateImage::GetSectorOfLogicalVolume()
{
    GlobalApp& g = App();
    QMutexLocker lock(&DriveListLock());
    std::uint64_t first = 0, end = 0;
    if (g.CurrentDrive) ImagingSectorBounds(*g.CurrentDrive, first, end);
    // Entries 0 and 1 are the bounds of the source, entries 2 and 3 the range to image, which
    // starts out as the whole source. Bounds of 2048 and 206848 give {2048, 206848, 2048, 206848};
    // without a current drive all four are 0.
    g.SectorRange = {first, end, first, end};
}

void CreateImage::OnSelectRegionSettings()
{
    RegionDialog->show();
    // A click on the source already selected does not set this flag, so a range chosen before is
    // kept.
    if (App().RangeNeedsLoad) RegionDialog->PrepareRange();
    RegionDialog->raise();
    RegionDialog->activateWindow();
}

// ---- Start

QString CreateImage::DefaultImageName(const QDateTime& now) const
{
    // Without a current drive the name is empty. Otherwise it is the node's name, for a volume
    // also file system and size, then date and time.
    GlobalApp& g = App();
    QString name;
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = g.CurrentDrive;
        if (!node) return {};
        name = node->NodeName;
        // A volume named "C:\" loses its backslash here and its colon below, which leaves "C-" at
        // the start of the name.
        if (node->NodeType == NodeVolume && node->NodeRecord) {
            name.remove(QLatin1Char('\\'));
            name += QStringLiteral(" ") + node->NodeRecord->FileSystemName + QStringLiteral(", ") +
                    QString::fromLocal8Bit(node->NodeSize);
        }
    }
    name += QStringLiteral(" ,") + now.date().toString() + QStringLiteral(" ") + now.time().toString();
    // Windows allows no colon in a file name, and the time text contains two: 10:20:30 becomes
    // 10-20-30.
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    name.replace(QLatin1Char('/'), QLatin1Char('-'));  // a name, not a folder
    return name;
}

// Goes from the selected source to a running copy. Each early return happens before the page is
// hidden, so the user stays here with the selection unchanged and can try again.
void CreateImage::OnStartImaging()
{
    GlobalApp& g = App();
    ImagingSource source;
    QString error;
    QString sourcePath;
    {
        QMutexLocker lock(&DriveListLock());
        // The description is copied into a local object under the lock, so the later steps, with
        // dialogs open in between, do not depend on the node.
        if (!g.CurrentDrive || !DescribeImagingSource(*g.CurrentDrive, source, &error)) return;
    }
    sourcePath = SourceDevicePath(source.ReadId);

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString defaultPath = desktop + QLatin1Char('/') + DefaultImageName(QDateTime::currentDateTime());
    const QString answer = chooseFile(this, tr("Creating Media Image to Save"), defaultPath);
    const QString path = SettleImagePath(answer);
    // A cancelled dialog ends here, without a message.
    if (path.isEmpty()) return;

    const std::uint64_t start = g.SectorRange[2];
    // The end is exclusive. Raising it to at least the start keeps the unsigned subtraction below
    // from wrapping round to a huge size.
    const std::uint64_t end = std::max(g.SectorRange[3], start);
    // Space for the sectors plus the record and footer stored with them. A range from 2048 to
    // 206848 is 204800 sectors, or 104857600 bytes, before those two are added.
    const std::uint64_t needed = (end - start) * 512 + source.Record.size() + kImageFooterSize;
    const DestinationCheck check = CheckImageDestination(path, sourcePath, needed);
    // Each problem shows its own message and returns; only None goes on to the question about
    // replacing a file.
    switch (check.Problem) {
    case DestinationProblem::None: break;
    case DestinationProblem::PathTooLong:
        ShowMediumMessage(tr("Exceeded limit of file name or file location."),
                          tr("Please use short file name or file location to create image."));
        return;
    case DestinationProblem::NoFolder:
        ShowSmallMessage(tr("The destination folder does not exist. Please select another location as destination."), 2);
        return;
    case DestinationProblem::NotWritable:
        ShowSmallMessage(tr("The destination folder cannot be written to. Please select another location as "
                            "destination."),
                         2);
        return;
    case DestinationProblem::SameAsSource:
        ShowSmallMessage(tr("The destination is the source itself. Please select another location as destination."), 2);
        return;
    case DestinationProblem::OnSource:
        ShowSmallMessage(source.NodeType == NodeVolume
                             ? tr("Source and destination volume are same. Please select another location as "
                                  "destination.")
                             : tr("The destination lies on the disk to be imaged. Please select another location "
                                  "as destination."),
                         2);
        return;
    case DestinationProblem::SpaceUnknown:
        ShowSmallMessage(tr("The free space of the destination could not be determined. Please select another "
                            "location as destination."),
                         2);
        return;
    case DestinationProblem::NotEnoughSpace:
        ShowSmallMessage(tr("Not Enough Space Available"), 2);
        return;
    }
    // The question comes after the checks, so the user is not asked about replacing a file that
    // could not be written anyway.
    if (check.Exists &&
        !ask(this, tr("%1 already exists.").arg(QFileInfo(path).fileName()), tr("Do you want to replace it?")))
        return;

    // Forwards: the imaging-progress page takes over.
    CloseFlatMenu();
    hide();
    g.RaidMode = 0;
    g.ImageMode = 0;
    // The page of an earlier run is hidden and its writer has ended.
    if (ProgressPage) ProgressPage->deleteLater();
    // A top-level window of its own, because a child of this page would be hidden along with it.
    auto* page = new CreatingImageWindow(nullptr);
    ProgressPage = page;
    page->show();
    page->OpenFlatMenu();
    g.SetWorkerEnded();
    // Start and end travel as decimal text. If the file exists, the user has agreed by now, so
    // check.Exists also serves as permission to replace it.
    page->BeginImaging(path, QString::number(start), QString::number(end), check.Exists);
    // Back on the progress page leads here again through OnThisPage.
    connect(page, &CreatingImageWindow::OnGoBack, this, &CreateImage::OnThisPage);
}

// ---- Navigation

void CreateImage::OnThisPage()
{
    {
        // The drive list is not rebuilt here; the tree is refilled from its present contents and a
        // source has to be chosen anew.
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = nullptr;
    }
    SetButtonsEnabled(false, false);
    show();
    FillDiskTree();
    OpenFlatMenu();
}

void CreateImage::LeavePage()
{
    GlobalApp& g = App();
    // Volumes found by a lost-partition search do not outlive the page.
    {
        QMutexLocker lock(&DriveListLock());
        DriveNode* kept = nullptr;
        DriveNode* keptTail = nullptr;
        DriveNode* removed = nullptr;
        // Splits the list in one pass. The successor is saved first, since the node's link is cut
        // and reused. Nodes that stay are appended at the tail and keep their order; lost ones are
        // pushed on the front of a second list. With A, L1, B, L2, where the L nodes are lost, the
        // kept list is A, B and the removed one L2, L1.
        for (DriveNode* n = g.DriveList; n;) {
            DriveNode* next = n->NextNode;
            n->NextNode = nullptr;
            const bool lost = n->NodeType == NodeLostQuick || n->NodeType == NodeLostDeep ||
                              n->NodeType == NodeImageLostQuick || n->NodeType == NodeImageLostDeep;
            if (lost) {
                // Must happen before the node is freed, or CurrentDrive would point to released
                // memory.
                if (g.CurrentDrive == n) g.CurrentDrive = nullptr;
                n->NextNode = removed;
                removed = n;
            } else {
                if (keptTail) keptTail->NextNode = n;
                else kept = n;
                keptTail = n;
            }
            n = next;
        }
        g.DriveList = kept;
        // The cursor has to follow to the new last node, as the old one may be among those
        // removed. It is null when nothing is kept.
        g.DriveListCursor = keptTail;
        // Frees the nodes while the lock is still held and after the list head has left them out,
        // so nobody walking the list under the lock can meet them.
        FreeDriveList(removed);
    }
    CloseFlatMenu();
    g.RaidMode = 0;
    g.ImageMode = 0;
    SetButtonsEnabled(false, false);
    g.RangeNeedsLoad = 0;
    g.ImagingSelectedId = -1;
    hide();
}

void CreateImage::OnBack()
{
    LeavePage();
    emit OnGoBack();
}

void CreateImage::OnHome()
{
    LeavePage();
    // The cast yields null when there is no home window or it is not a page frame; then this page
    // is simply hidden.
    if (auto* home = qobject_cast<PageWindowFrame*>(App().HomeWindowInstance)) {
        home->setVisible(true);
        home->OpenFlatMenu();
    }
}

void CreateImage::OnDriveRefresh()
{
    // A request that comes while a reload is running starts no second one.
    if (!DriveReloadThread.isRunning()) DriveReloadThread.start(QThread::InheritPriority);
}

// The old rows stay visible during a reload, until OnDriveRefreshingEnd replaces them.
void CreateImage::OnDriveRefreshingStart() {}

void CreateImage::OnDriveRefreshingEnd()
{
    FillDiskTree();
}

void CreateImage::OnPreferencesEntry()
{
    // Without a preferences window there is nothing for the frame's handler to open, so the user
    // gets a message instead.
    if (!App().PreferencesWindow) {
        ShowNotAvailable();
        return;
    }
    OnPreferences();
}
