/*
 * Shows one imaging run and then the images it can go on with. BeginImaging starts the Writer
 * thread, whose signals feed the gauge and labels; its success, abort and failure signals all lead
 * to EndOfRun, which waits for the thread and swaps the progress panel for the result panel. A
 * complete image is then added to the shared drive list, from which the result tree is filled.
 * Clicking a row there shows its details in the same labels that described the source, and decides
 * whether Scan is enabled. Leaving through Back or Home is refused while the worker is busy.
 */
#include "imaging/widgets/CreatingImageWindow.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMutexLocker>
#include <QPushButton>
#include <QTreeWidget>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "imaging/ImageHistory.h"
#include "imaging/ImageSource.h"
#include "imaging/widgets/CreateImage.h"
#include "imaging/widgets/ImageDetails.h"
#include "imaging/widgets/ImagingParts.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/RoundGauges.h"
#include "ui/pages/PageParts.h"
#include "ui/pages/PageServices.h"

namespace {

// The id, kind, path and start columns are hidden and serve as storage: OnImageClicked and OnScan
// read from them what a row stands for.
enum Column { NameColumn = 0, IdColumn = 1, SizeColumn = 2, KindColumn = 3, PathColumn = 4, StartColumn = 5 };

QGridLayout* bareGrid()
{
    auto* g = new QGridLayout;
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
    return g;
}

// Hover and pressed use the normal picture too, so the button looks the same under the mouse.
// Without a normal picture the style is empty and the button keeps its standard look.
QString buttonFace(const QString& normal96, const QString& disabled96)
{
    const QString normal = SetImage(normal96);
    if (normal.isEmpty()) return {};
    return QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:hover{border-image: url(%1)}"
                          "QPushButton:pressed{border-image: url(%1)}QPushButton:disabled{border-image: url(%2)}")
        .arg(normal, SetImage(disabled96));
}

}  // namespace

// The panels are built before the grids that take them in, and the gauge is set up after
// BuildProgressPanel has created it. BeginImaging has to be called separately; the constructor
// starts nothing.
CreatingImageWindow::CreatingImageWindow(QWidget* parent) : PageWindowFrame(FramePage::CreatingImage, parent)
{
    setObjectName(QStringLiteral("CreatingImageWindow"));
    setMinimumSize(880, 620);
    setMaximumSize(880, 620);
    MakePageWhite(this);
    App().CreatingImageWindowInstance = this;
    setFixedSize(ScaledSize(880, 620));

    CreateWidgetsLayout();
    BuildBottomRow();
    QGridLayout* left = MakeImagingLeftPane(this, 190);
    left->setColumnMinimumWidth(0, Scaled(230));
    BuildSourcePanel();
    BuildProgressPanel();
    BuildResultPanel();
    ApplyFrameLooks();

    auto* separator = new QLabel(this);
    separator->setFixedHeight(1);
    separator->setScaledContents(true);
    separator->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Line.png"))));

    QGridLayout* right = bareGrid();
    right->setContentsMargins(Scaled(20), Scaled(15), Scaled(20), Scaled(5));
    right->setVerticalSpacing(Scaled(10));
    right->addLayout(sourceLayout_, 0, 0);
    right->addWidget(separator, 1, 0);
    // One of the two panels shows at a time, in the same place.
    right->addWidget(ProgressPanel, 2, 0);
    // Shares the cell with ProgressPanel. This works because BuildResultPanel hides it and
    // EndOfRun hides the other before showing it.
    right->addWidget(ResultPanel, 2, 0);
    right->setRowStretch(2, 1);

    QGridLayout* page = bareGrid();
    page->addLayout(TitleRowLayout, 0, 0, 1, 2);
    page->addLayout(ToolBarRowLayout, 1, 0, 1, 2);
    page->addLayout(left, 2, 0);
    page->addLayout(right, 2, 1);
    page->setRowStretch(2, 1);
    page->setColumnStretch(1, 1);
    page->addLayout(bottomLayout_, 3, 0, 1, 2);
    InkLabels(InstallPageFrame(page), {findChild<QWidget*>(QStringLiteral("CreateImageDescription"))});

    Gauge->setStartAngle(-135);
    Gauge->setDecimalPlaces(0);
    const QColor green(35, 199, 104);
    // Three equal stops make the gradient one solid green.
    Gauge->setGradientStops({{0.0, green}, {0.5, green}, {1.0, green}});
    // A first range that lasts until CreateImageMaxProgressForDisk sets the one used for the run.
    Gauge->setRange(0, 100);
    Gauge->setValue(0);

    ConnectSignals();
    ScanButton->setEnabled(false);
    setWindowFlags(Qt::FramelessWindowHint);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    CentreOnScreen(this);
}

// The test matters when a run follows an earlier one: CreateImage releases the old page with
// deleteLater and builds the new one at once. The new page has then registered itself before this
// destructor runs for the old one, and must not be unregistered.
CreatingImageWindow::~CreatingImageWindow()
{
    if (App().CreatingImageWindowInstance == this) App().CreatingImageWindowInstance = nullptr;
}

// ---- Construction

void CreatingImageWindow::BuildSourcePanel()
{
    DrivePicture = new QLabel(this);
    DrivePicture->setObjectName(QStringLiteral("DrivePicture"));
    DrivePicture->setFixedSize(ScaledSize(64, 64));
    DrivePicture->setScaledContents(true);
    DrivePicture->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/CreateImage/96-DPI/img_DriveMedium.png"))));

    auto caption = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(KitFont(QStringLiteral("Segoe UI SemiBold"), 9));
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return l;
    };
    auto value = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
        // The fixed width keeps a long name from pushing the layout apart.
        l->setFixedWidth(Scaled(380));
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Names come from drives and files, so they are shown as typed and not interpreted as rich
        // text.
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    // Stays empty until CreateImageDisplayLableForDisk knows the kind of source.
    Caption1 = caption("Caption1", {});
    Caption2 = caption("Caption2", tr("Start Sector"));
    Caption3 = caption("Caption3", tr("End Sector"));
    Value1 = value("Value1");
    Value2 = value("Value2");
    Value3 = value("Value3");

    QGridLayout* rows = bareGrid();
    rows->setHorizontalSpacing(Scaled(6));
    rows->addWidget(Caption1, 0, 0);
    rows->addWidget(Value1, 0, 1);
    rows->addWidget(Caption2, 1, 0);
    rows->addWidget(Value2, 1, 1);
    rows->addWidget(Caption3, 2, 0);
    rows->addWidget(Value3, 2, 1);
    rows->setColumnStretch(2, 1);

    sourceLayout_ = bareGrid();
    sourceLayout_->setHorizontalSpacing(Scaled(15));
    sourceLayout_->addWidget(DrivePicture, 0, 0, Qt::AlignVCenter);
    sourceLayout_->addLayout(rows, 0, 1);
    sourceLayout_->setColumnStretch(1, 1);
}

void CreatingImageWindow::BuildProgressPanel()
{
    ProgressPanel = new QFrame(this);
    ProgressPanel->setObjectName(QStringLiteral("ProgressPanel"));

    auto* gaugeFrame = new QFrame(ProgressPanel);
    gaugeFrame->setObjectName(QStringLiteral("GaugeFrame"));
    gaugeFrame->setFixedSize(210, 210);
    Gauge = new QCreateImageGraph(gaugeFrame);
    Gauge->setObjectName(QStringLiteral("Gauge"));
    // No layout manages the gauge, so it takes the frame's rectangle once. The frame's size
    // therefore has to be fixed before this line.
    Gauge->setGeometry(gaugeFrame->rect());

    GaugeCaption = new QLabel(tr("Creating Image"), ProgressPanel);
    GaugeCaption->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    GaugeCaption->setAlignment(Qt::AlignCenter);

    HeadingLabel = new QLabel(ProgressPanel);
    HeadingLabel->setObjectName(QStringLiteral("HeadingLabel"));
    HeadingLabel->setFont(KitFont(QStringLiteral("Segoe UI SemiBold"), 10));
    HeadingLabel->setWordWrap(true);
    PathLabel = new QLabel(ProgressPanel);
    PathLabel->setObjectName(QStringLiteral("PathLabel"));
    PathLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    PathLabel->setWordWrap(true);
    // A path may contain characters that look like markup; plain text shows them unchanged.
    PathLabel->setTextFormat(Qt::PlainText);
    SectorLabel = new QLabel(ProgressPanel);
    SectorLabel->setObjectName(QStringLiteral("SectorLabel"));
    SectorLabel->setFont(KitFont(QStringLiteral("Segoe UI SemiBold"), 10));
    UnreadableLabel = new QLabel(ProgressPanel);
    UnreadableLabel->setObjectName(QStringLiteral("UnreadableLabel"));
    UnreadableLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    // Gives the label a count of 0 to show until the writer reports one.
    UnreadableLabel->setText(tr("Unreadable sectors: %1").arg(0));

    QGridLayout* texts = bareGrid();
    texts->setVerticalSpacing(Scaled(8));
    texts->addWidget(HeadingLabel, 0, 0);
    texts->addWidget(PathLabel, 1, 0);
    texts->setRowMinimumHeight(2, Scaled(10));
    texts->addWidget(SectorLabel, 3, 0);
    texts->addWidget(UnreadableLabel, 4, 0);
    texts->setRowStretch(5, 1);

    auto* grid = new QGridLayout(ProgressPanel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(Scaled(20));
    grid->addWidget(gaugeFrame, 0, 0);
    grid->addWidget(GaugeCaption, 1, 0);
    grid->setRowStretch(2, 1);
    // Spans all three rows, so the texts can run down beside both the gauge and its caption.
    grid->addLayout(texts, 0, 1, 3, 1);
    grid->setColumnStretch(1, 1);
}

void CreatingImageWindow::BuildResultPanel()
{
    ResultPanel = new QFrame(this);
    ResultPanel->setObjectName(QStringLiteral("ResultPanel"));
    ResultLabel = new QLabel(ResultPanel);
    ResultLabel->setObjectName(QStringLiteral("ResultLabel"));
    ResultLabel->setMinimumHeight(Scaled(40));
    ResultLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 12));
    ResultDetails = new QLabel(ResultPanel);
    ResultDetails->setObjectName(QStringLiteral("ResultDetails"));
    ResultDetails->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    ResultDetails->setWordWrap(true);
    ResultDetails->setTextFormat(Qt::PlainText);
    // Shown by EndOfRun only when there is something to tell.
    ResultDetails->hide();

    ImageTree = new QTreeWidget(ResultPanel);
    ImageTree->setObjectName(QStringLiteral("ImageTree"));
    ImageTree->setColumnCount(6);
    ImageTree->setHeaderLabels({QString(19, QLatin1Char(' ')) + tr("Image Name"), QStringLiteral("ID"),
                                QStringLiteral("  ") + tr("Size"), {}, {}, {}});
    // The size texts ("64.00 MB") need more room than the name column leaves
    // at 50 pixels.
    ImageTree->setColumnWidth(NameColumn, Scaled(330));
    ImageTree->setColumnWidth(SizeColumn, Scaled(90));
    // The column numbers stay valid when columns are hidden, so the code can still store and read
    // their texts.
    for (int c : {IdColumn, KindColumn, PathColumn, StartColumn}) ImageTree->setColumnHidden(c, true);
    ImageTree->setAlternatingRowColors(true);
    ImageTree->setRootIsDecorated(true);
    ImageTree->setIconSize(QSize(45, 45));
    ImageTree->headerItem()->setFont(NameColumn, KitFont(QStringLiteral("Segoe UI SemiBold"), 10));
    ImageTree->headerItem()->setFont(SizeColumn, KitFont(QStringLiteral("Segoe UI SemiBold"), 10));
    ImageTree->headerItem()->setTextAlignment(SizeColumn, Qt::AlignCenter);
    StyleImagingTree(ImageTree);
    connect(ImageTree, &QTreeWidget::itemClicked, this, &CreatingImageWindow::OnImageClicked);

    auto* grid = new QGridLayout(ResultPanel);
    grid->setContentsMargins(Scaled(20), 0, Scaled(20), 0);
    grid->setVerticalSpacing(Scaled(6));
    grid->addWidget(ResultLabel, 0, 0);
    grid->addWidget(ResultDetails, 1, 0);
    grid->addWidget(ImageTree, 2, 0);
    grid->setRowStretch(2, 1);
    // Stays out of sight until EndOfRun has a result for it.
    ResultPanel->hide();
}

void CreatingImageWindow::BuildBottomRow()
{
    auto* line = new QLabel(this);
    line->setFixedHeight(1);
    line->setScaledContents(true);
    line->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Line.png"))));

    StopButton = new QPushButton(this);
    StopButton->setObjectName(QStringLiteral("StopButton"));
    StopButton->setFixedSize(ScaledSize(117, 32));
    StopButton->setStyleSheet(buttonFace(QStringLiteral(":/images/CreateImage/96-DPI/img_Stop.png"),
                                         QStringLiteral(":/images/CreateImage/96-DPI/img_StopDisable.png")));
    // There is nothing to stop before BeginImaging enables it. Stop and Scan have neighbouring
    // columns, and EndOfRun hides the one as it shows the other.
    StopButton->setEnabled(false);
    ScanButton = new QPushButton(this);
    ScanButton->setObjectName(QStringLiteral("ScanButton"));
    ScanButton->setFixedSize(ScaledSize(117, 32));
    ScanButton->setStyleSheet(buttonFace(QStringLiteral(":/images/RecoverLocation/96-DPI/img_Scan.png"),
                                         QStringLiteral(":/images/RecoverLocation/96-DPI/img_Scan.png")));
    ScanButton->hide();

    bottomLayout_ = bareGrid();
    bottomLayout_->addWidget(line, 0, 0, 1, -1);
    bottomLayout_->setRowMinimumHeight(1, Scaled(60));
    bottomLayout_->setColumnStretch(0, 1);
    bottomLayout_->addWidget(StopButton, 1, 1, Qt::AlignCenter);
    bottomLayout_->addWidget(ScanButton, 1, 2, Qt::AlignCenter);
    bottomLayout_->setColumnMinimumWidth(3, Scaled(20));
}

void CreatingImageWindow::ConnectSignals()
{
    ConnectFrameSignals();
    // Without this, a click would run the frame's handler in addition to OnPreferencesEntry.
    disconnect(SettingsButton, &QPushButton::clicked, this, &PageWindowFrame::OnPreferences);
    connect(SettingsButton, &QPushButton::clicked, this, &CreatingImageWindow::OnPreferencesEntry);
    connect(StopButton, &QPushButton::clicked, this, &CreatingImageWindow::OnStop);
    connect(ScanButton, &QPushButton::clicked, this, &CreatingImageWindow::OnScan);
    // Signals that the writer emits on its own thread are queued to the page's thread, so the
    // slots may change widgets directly. They run in the order in which they were emitted, so an
    // end result is handled after the progress reported before it.
    connect(&Writer, &QCreateImageThread::CreateImageDisplayLable, this,
            &CreatingImageWindow::CreateImageDisplayLableForDisk);
    connect(&Writer, &QCreateImageThread::MaximumCreateImageProgress, this,
            &CreatingImageWindow::CreateImageMaxProgressForDisk);
    connect(&Writer, &QCreateImageThread::CreateImageProgressValue, this,
            &CreatingImageWindow::CreateImageProgValForDisk);
    connect(&Writer, &QCreateImageThread::CreateImageSectorRead, this,
            &CreatingImageWindow::CreateImageSectorReadForDisk);
    connect(&Writer, &QCreateImageThread::BadSectorValue, this, &CreatingImageWindow::BadSectorProgressForDisk);
    connect(&Writer, &QCreateImageThread::OnCreateImageSuccess, this,
            &CreatingImageWindow::OnCreateImageSuccessResult);
    connect(&Writer, &QCreateImageThread::OnCreateImageAbort, this, &CreatingImageWindow::OnCreateImageAbortResult);
    connect(&Writer, &QCreateImageThread::OnCreateImageFailed, this,
            &CreatingImageWindow::OnCreateImageFailedResult);
}

// Switches the frame's buttons off for the length of a run and on again after it. The test for
// null lets a frame do without some of them.
void CreatingImageWindow::SetToolbarEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{BackButton, HomeButton, AboutButton, SettingsButton, HelpButton,
                                                      LabServicesButton})
        if (w) w->setEnabled(enabled);
}

// ---- The run

void CreatingImageWindow::BeginImaging(const QString& path, const QString& start, const QString& end, bool replace)
{
    // Kept for EndOfRun, which needs the path to check the finished file. With an empty path
    // nothing is started and the buttons stay as they are.
    runPath = path;
    if (path.isEmpty()) return;
    HeadingLabel->setText(tr("Creating and saving image at: "));
    PathLabel->setText(path);
    // Stays off until EndOfRun, which the end signals of the writer reach.
    SetToolbarEnabled(false);
    StopButton->setEnabled(true);
    // The range has to be in place before the thread starts, since StartImaging is given only the
    // path and the permission to replace.
    Writer.SetSectorRange(start, end);
    Writer.StartImaging(path, replace);
    // Remembered as soon as the run is started, so this does not wait for its result.
    RememberImage(path);
}

void CreatingImageWindow::CreateImageDisplayLableForDisk(const QString& name, quint64 start, quint64 end, quint64)
{
    // Only the kind is read under the lock; the labels are set after it is released. 0xFF, when
    // there is no current drive, falls to the default case and clears the caption.
    std::uint8_t kind = 0xFF;
    {
        QMutexLocker lock(&DriveListLock());
        if (App().CurrentDrive) kind = App().CurrentDrive->NodeType;
    }
    switch (kind) {
    case NodeFixedDisk: Caption1->setText(tr("Physical Disk")); break;
    case NodeOptical: Caption1->setText(tr("CD")); break;
    case NodeVolume: Caption1->setText(tr("Local Disk")); break;
    case NodeRemovableDisk: Caption1->setText(tr("Removable Disk")); break;
    default: Caption1->setText(QString()); break;
    }
    ShowValue(Value1, QStringLiteral(" : ") + name);
    Value2->setText(QStringLiteral(" : ") + QString::number(start));
    Value3->setText(QStringLiteral(" : ") + QString::number(end));
}

void CreatingImageWindow::CreateImageMaxProgressForDisk()
{
    // Replaces the upper limit of 100 from the constructor. From here on the gauge counts to 695,
    // so a value of 139 fills a fifth of it.
    Gauge->setRange(Gauge->minimum(), 695);
    Gauge->setValue(0);
}

void CreatingImageWindow::CreateImageProgValForDisk(quint64 value)
{
    // Only the low 32 bits are used and read as a signed number. Values within the gauge's range
    // of 0 to 695 pass through unchanged.
    const double v = double(std::int32_t(std::uint32_t(value)));
    // An unchanged value is dropped, which saves the gauge a needless update.
    if (v == Gauge->value()) return;
    Gauge->setValue(v);
}

void CreatingImageWindow::CreateImageSectorReadForDisk(const QString& sector, const QString&)
{
    SectorLabel->setText(sector);
}

void CreatingImageWindow::BadSectorProgressForDisk(quint64 unreadable)
{
    UnreadableLabel->setText(tr("Unreadable sectors: %1").arg(unreadable));
}

// Only requests the stop. The panels do not change here but in EndOfRun, once the writer has
// reported how the run ended.
void CreatingImageWindow::OnStop()
{
    // A click that arrives after the copy has finished must not raise the question at all.
    if (!App().WorkerBusy()) return;
    if (AskYesNo(this, tr("Scanning process cannot be resumed from the current stage."),
                 tr("Do you wish to abort the scanning process?"))
        && App().WorkerBusy())   // the copy may have ended while the question was open
        App().RequestStop();
}

// This result and the abort pass no reason; only a failure brings a text of its own for the
// details.
void CreatingImageWindow::OnCreateImageSuccessResult()
{
    EndOfRun(tr("Image Created Successfully"), {});
}

void CreatingImageWindow::OnCreateImageAbortResult()
{
    EndOfRun(tr("Image Aborted"), {});
}

void CreatingImageWindow::OnCreateImageFailedResult(const QString& reason)
{
    EndOfRun(tr("Image Creation Failed"), reason);
}

// The common end of all three results. The order counts: wait for the thread, read its outcome,
// show the result, check the image, list it, and give the toolbar back last.
void CreatingImageWindow::EndOfRun(const QString& result, const QString& reason)
{
    Writer.wait();  // the end signals are the run's last act
    // Read only after wait() has returned, when the thread can no longer change it.
    const ImagingOutcome outcome = Writer.LastOutcome();
    ProgressPanel->hide();
    ResultPanel->show();
    StopButton->hide();
    ScanButton->show();
    ResultLabel->setText(result);

    QStringList details;
    // Each entry becomes one line of the details label, starting with the reason for a failure.
    if (!reason.isEmpty()) details << reason;
    // The plural form of tr() takes an int, so the 64-bit count is capped first: 3000000000 would
    // be shown as 2147483647 instead of turning negative.
    if (outcome.UnreadableCount)
        details << tr("%n unreadable sector(s) were stored as zeros.", nullptr, int(std::min<std::uint64_t>(outcome.UnreadableCount, INT32_MAX)));
    if (!outcome.MapPath.isEmpty()) details << tr("Sectors not copied are listed in %1").arg(outcome.MapPath);
    if (!outcome.MapError.isEmpty()) details << tr("The list of sectors not copied could not be written: %1").arg(outcome.MapError);
    ResultDetails->setText(details.join(QLatin1Char('\n')));
    // A hidden label takes no room in the grid, so the tree moves up when there are no details.
    ResultDetails->setVisible(!details.isEmpty());

    // Only an image that received its record and footer is checked; a run
    // that failed before has said why.
    if (outcome.ImageComplete && QFileInfo::exists(runPath)) VerifyCreatedImage(runPath);
    // Comes after the check, because that is what puts the new image into the drive list the tree
    // is filled from.
    FillImageList();
    if (QTreeWidgetItem* first = ImageTree->topLevelItem(0)) {
        // Selects the row for OnScan, but does not emit itemClicked. The handler is therefore
        // called by hand below, to fill the labels and enable Scan.
        ImageTree->setCurrentItem(first);
        OnImageClicked(first, 0);
    }
    SetToolbarEnabled(true);
}

// ---- Images in the drive list

void CreatingImageWindow::VerifyCreatedImage(const QString& path)
{
    // Check and registration are one call: AppendImageToDriveList examines the file and reports
    // the result. An image that cannot be opened and one with a bad name share a message; any
    // other failure gets the second one.
    switch (AppendImageToDriveList(path)) {
    case ImageCheck::Ok: break;
    case ImageCheck::NotOpened:
    case ImageCheck::BadName: ShowSmallMessage(tr("Undefined Image Format"), 2); break;
    default: ShowSmallMessage(tr("Image is not created by Brisnel Kelvarinthos Windows"), 2); break;
    }
}

bool CreatingImageWindow::ShowImageInfo(const QString& path)
{
    return ShowImageInfoIn(details(), path);
}

void CreatingImageWindow::ShowImageVolumeInfo(const QString& path, std::uint64_t start)
{
    ShowImageVolumeInfoIn(details(), path, start);
}

void CreatingImageWindow::SetRangeFromImage()
{
    // Works on clickedPath, so OnImageClicked has to store the path before calling this. With
    // ImageMode at 0 the sector range is left alone.
    if (App().ImageMode) SetSectorRangeFromImage(clickedPath);
}

void CreatingImageWindow::ShowValue(QLabel* label, const QString& text)
{
    ShowDetailValue(label, text);
}

// Bundles pointers to the page's own labels for the shared detail functions, which write straight
// into them. Caption and value with the same index form one row.
ImageDetailLabels CreatingImageWindow::details() const
{
    ImageDetailLabels labels;
    labels.Caption[0] = Caption1;
    labels.Caption[1] = Caption2;
    labels.Caption[2] = Caption3;
    labels.Value[0] = Value1;
    labels.Value[1] = Value2;
    labels.Value[2] = Value3;
    return labels;
}

// Rebuilds the tree from the image nodes of the drive list. Images of disks, volumes and optical
// media become top rows; partitions found in a disk image become children of its row. The lock is
// held throughout, because the nested walk reads the list and also writes to partition nodes.
void CreatingImageWindow::FillImageList()
{
    ImageTree->clear();
    const QFont a = KitFont(QStringLiteral("Segoe UI SemiBold"), 10);
    const QFont b = KitFont(QStringLiteral("Segoe UI"), 10);
    const QIcon imageIcon(SetImage(QStringLiteral(":/images/CreateImage/96-DPI/img_CreateImageLogo.png")));
    const QIcon volumeIcon(SetImage(QStringLiteral(":/images/CreateImage/96-DPI/img_DriveMedium.png")));

    QMutexLocker lock(&DriveListLock());
    for (DriveNode* n = App().DriveList; n; n = n->NextNode) {
        QTreeWidgetItem* row = nullptr;
        switch (n->NodeType) {
        case NodeImageDisk:
        case NodeImageRemovable:
        case NodeImageVolume: {
            // An image of a removable disk is treated like that of a fixed disk: both can contain
            // partitions.
            const bool disk = n->NodeType != NodeImageVolume;
            row = new QTreeWidgetItem(ImageTree);
            row->setText(NameColumn, n->NodeName);
            row->setText(IdColumn, QString::number(n->NodeId));
            row->setIcon(NameColumn, imageIcon);
            row->setText(SizeColumn, QString::fromLocal8Bit(n->NodeSize));
            row->setTextAlignment(SizeColumn, Qt::AlignCenter);
            row->setText(KindColumn, QString::number(disk ? ImageListDisk : ImageListVolume));
            row->setText(PathColumn, n->NodePath);
            // Leaves the switch, not the loop: an image of a single volume has no partitions to
            // look for, but its row still gets the fonts and tooltip below.
            if (!disk) break;
            bool children = false;
            for (DriveNode* v = App().DriveList; v; v = v->NextNode) {
                // Partition nodes hold no link to their image; having the same NodePath is what
                // ties them to it. The whole list is walked for each disk image, so their position
                // in it does not matter.
                if (v->NodeType != NodeImagePartition || v->NodePath != n->NodePath || !v->NodeRecord) continue;
                if (v->NodeRecord->FsCode == FsCodeNone) continue;  // ext: nothing to scan
                // Written back into the node, not just the row, so the drive list carries the same
                // name and size that the tree shows.
                v->NodeName = v->NodeRecord->VolumeRoot;
                v->NodeSize = FitField(v->NodeRecord->VolumeSizeText, FieldUnits::NodeSize).toLocal8Bit();
                auto* child = new QTreeWidgetItem(row);
                child->setText(NameColumn, v->NodeName);
                child->setText(IdColumn, QString::number(v->NodeId));
                child->setIcon(NameColumn, volumeIcon);
                child->setText(SizeColumn, QString::fromLocal8Bit(v->NodeSize));
                child->setTextAlignment(SizeColumn, Qt::AlignCenter);
                child->setText(KindColumn, QString::number(ImageListImageVolume));
                // A child needs the path of the image and its own start sector, since together
                // they tell OnImageClicked which volume in which file is meant.
                child->setText(PathColumn, n->NodePath);
                // Stored as decimal text and read back with toULongLong, so the full 64-bit sector
                // number survives.
                child->setText(StartColumn, QString::number(v->NodeRecord->StartSector));
                child->setToolTip(NameColumn, n->NodeName);
                child->setSizeHint(NameColumn, QSize(50, 50));
                for (int c = 0; c <= SizeColumn; ++c) child->setFont(c, b);
                // Set after the loop, which has just given this column the lighter font.
                child->setFont(NameColumn, a);
                children = true;
            }
            // The row is opened only after its children have been added, and only if there are
            // some.
            if (children) row->setExpanded(true);
            break;
        }
        case NodeImageOptical:
            // No kind or path is stored for an optical image, so a click on it reads back kind 0
            // and an empty path.
            row = new QTreeWidgetItem(ImageTree);
            row->setText(NameColumn, n->NodeName);
            row->setText(IdColumn, QString::number(n->NodeId));
            row->setText(SizeColumn, QString::fromLocal8Bit(n->NodeSize));
            break;
        default:
            break;
        }
        // Live drives and other nodes create no row of their own; partitions have been added under
        // their image already.
        if (!row) continue;
        for (int c = 0; c <= SizeColumn; ++c) row->setFont(c, b);
        row->setToolTip(NameColumn, row->text(NameColumn));
        row->setSizeHint(NameColumn, QSize(50, 50));
        row->setFont(NameColumn, a);
    }
}

// Reads the hidden columns of the row, shows its details and enables Scan only if that succeeds.
// For a whole image the sector range is taken from the file as well; for a volume inside an image
// only its details are shown, found through the start sector.
void CreatingImageWindow::OnImageClicked(QTreeWidgetItem* item, int)
{
    if (!item) return;
    clickedPath = item->text(PathColumn);
    clickedKind = item->text(KindColumn).toInt();
    // Switched off first, so that each early return below leaves Scan disabled for a row that
    // cannot be used.
    ScanButton->setEnabled(false);
    if (clickedKind == ImageListVolume || clickedKind == ImageListDisk) {
        if (!ShowImageInfo(clickedPath)) return;
        SetRangeFromImage();
    } else if (clickedKind == ImageListImageVolume) {
        if (!ShowImageVolumeInfoIn(details(), clickedPath, item->text(StartColumn).toULongLong())) return;
    } else {
        return;
    }
    ScanButton->setEnabled(true);
}

// ---- Onwards

void CreatingImageWindow::OnScan()
{
    // Stays 0 when no row is selected. The kind is taken from the selected row, while the path was
    // stored by the last click.
    int kind = 0;
    const QList<QTreeWidgetItem*> selected = ImageTree->selectedItems();
    if (!selected.isEmpty()) kind = selected.first()->text(KindColumn).toInt();
    ScanPickedImageRow(this, kind);
}

void CreatingImageWindow::OnThisPage()
{
    show();
    OpenFlatMenu();
}

void CreatingImageWindow::LeavePage()
{
    LeaveImagePage(this);
}

void CreatingImageWindow::OnBack()
{
    // The toolbar is disabled during a run, but this is a slot that can also be reached in other
    // ways, so it guards itself.
    if (App().WorkerBusy()) return;
    LeavePage();
    // Emitted after LeavePage, so that the page which then shows itself finds this one already
    // left.
    emit OnGoBack();
}

void CreatingImageWindow::OnHome()
{
    // As with Back, a running copy keeps the user on this page.
    if (App().WorkerBusy()) return;
    LeavePage();
    if (auto* home = qobject_cast<PageWindowFrame*>(App().HomeWindowInstance)) {
        home->setVisible(true);
        home->OpenFlatMenu();
    }
}

void CreatingImageWindow::OnPreferencesEntry()
{
    if (!App().PreferencesWindow) {
        ShowNotAvailable();
        return;
    }
    OnPreferences();
}
