// The results window: construction, the toolbar row, the left pane, the
// page grid, the prepared dialogs, the wiring, placement and closing.
#include "results/window/ScanResults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextBrowser>
#include <QTextCursor>
#include <QThread>

#include "devices/GlobalApp.h"
#include "store/FoundItemStore.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/ResultTrees.h"
#include "ui/kit/RoundGauges.h"
#include "ui/kit/SearchBox.h"
#include "ui/kit/SlidingSwitches.h"

namespace {

// With a parent the grid becomes that widget's layout at once. Without one it belongs to nobody
// until it is added to another layout or installed, so the caller must do that.
QGridLayout* BareGrid(QWidget* parent = nullptr)
{
    auto* grid = parent ? new QGridLayout(parent) : new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

// A piece of the dark toolbar strip.
QLabel* DarkStripPiece(QWidget* parent, int width, int height)
{
    auto* piece = new QLabel(parent);
    piece->setFixedSize(ScaledSize(width, height));
    piece->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_DarkToolBarStrip.png")));
    // The picture is stretched to the label, so one image serves pieces of different widths, such
    // as the 80 and the 14 wide ones of the toolbar row.
    piece->setScaledContents(true);
    return piece;
}

// A view button's look: the picture, and the selected picture while checked
// or pressed.
QString ViewButtonLook(const QString& normal96, const QString& selected96)
{
    const QString normal = SetImage(normal96);
    const QString selected = SetImage(selected96);
    // Without a picture the style sheet is empty and the button keeps its plain look. In the sheet
    // below, the checked and pressed rules come after the hover rule because the later of equally
    // specific rules wins; otherwise a checked button would lose its selected picture under the
    // mouse.
    if (normal.isEmpty()) return QString();
    return QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:hover { border-image: url(%1)}"
                          "QPushButton:checked { border-image: url(%2);}QPushButton:pressed { border-image: url(%2);}")
        .arg(normal, selected);
}

}  // namespace

ScanResults::StopPrompter& ScanResults::CurrentStopPrompter()
{
    // One prompter is shared by all windows and made at the first call. The reference stays valid,
    // so the setter can assign through it before a window exists.
    static StopPrompter prompter;
    return prompter;
}

void ScanResults::SetStopPrompter(StopPrompter prompter)
{
    CurrentStopPrompter() = std::move(prompter);
}

// ---- Construction

ScanResults::ScanResults(QWidget* parent) : PageWindowFrame(FramePage::Results, parent), SwitchToDeepScanNotice(this)
{
    DragOffset = QPoint(0, 0);
    setupUi(this);
    App().ResultsWindowInstance = this;
    // The form's maximum size is the unscaled design size. It must be read here, before
    // setFixedSize overwrites both the minimum and the maximum.
    setFixedSize(Scaled(maximumWidth()), Scaled(maximumHeight()));
    ResetScanSession();
    CreateLayouts();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    // Taken last, when the window has its normal size and is already centred. OnMaximized goes
    // back to this rectangle and GrownBy measures growth against it, so a later change of the
    // normal size has to be stored here too.
    App().ResultsRestoreGeometry = geometry();
}

ScanResults::~ScanResults()
{
    // Saving, preview and workers are ended before anything is taken apart. The scan threads are
    // members of the window, and Qt aborts the program when a QThread is destroyed while it still
    // runs.
    StopSavingAndWait();
    ResetPreview(true);
    StopWorkersAndWait();
    // No scanning thread can ask for a picture any more.
    runningPreview_.reset();
    SwitchToDeepScanNotice.StopBusyAnimation();
    GlobalApp& g = App();
    g.Store().ReleaseResultsSink(this);
    // Scanners reach the window through these; a window that is gone must
    // not be found there.
    if (g.ResultsWindowInstance == this) g.ResultsWindowInstance = nullptr;
    // Each pointer is cleared only while it still names this window, so closing an old window does
    // not unregister a newer one.
    if (g.ResultsWindow == this) g.ResultsWindow = nullptr;
}

void ScanResults::CreateLayouts()
{
    // The order matters, since later steps use what earlier ones made. The toolbar row must exist
    // before CreateFlatMenu adds to it, the view buttons before CreateFolderTreeFrame places them,
    // and the splitter before CreateScanningHeader puts it into the window's grid. Signals are
    // connected once the widgets and the saving thread exist.
    CreateWidgetsLayout();  // the page frame's title row, toolbar row and menu
    CreateFlatMenu();
    CreateToolBar();
    CreateResultTrees();
    CreateViewButtons();
    CreateMainSplitter();
    CreateDeepScanArea();
    CreateScanningHeader();
    CreateScanProgressPanel();
    CreateFolderTreeFrame();
    CreateScanGraphs();
    CreateStopDialogs();
    SaveScanThread = new ThreadForSavingScanInfo(this);
    ConnectSavingThread();
    ConnectSignals();
    ClearWidgetFocus();
    CentreWindow();
}

void ScanResults::CreateFlatMenu()
{
    // Both items of the Resume Recovery menu are offered on this page.
    if (ResumeScanAction) ResumeScanAction->setEnabled(true);
    OfferSaveScan(true);

    // A scale without a picture set plays nothing.
    auto movie = [this](const QString& path96) {
        auto* m = new QMovie(this);
        const QString path = SetImage(path96);
        if (!path.isEmpty()) {
            // The file is set before the movie is fitted, and both are skipped for an empty path.
            // The movie object is returned either way, so users of the two members need no null
            // test.
            m->setFileName(path);
            FitMovieToScale(m, path96);
        }
        return m;
    };
    LoadingMovie = movie(QStringLiteral(":/images/RecoverPage/96-DPI/img_Loading.gif"));
    ScanningMovie = movie(QStringLiteral(":/images/RecoverPage/96-DPI/img_PreScan.gif"));
    LoadingMovie->stop();

    // The window is only the first parent. Adding the bar and the stop button to the grid of
    // ItemFillStrip below moves both into the strip.
    ItemFillProgress = new QProgressBar(this);
    ItemFillProgress->setObjectName(QStringLiteral("ItemFillProgress"));
    ItemFillProgress->setFixedSize(ScaledSize(60, 15));
    ItemFillProgress->setStyleSheet(QStringLiteral(
        "QProgressBar:horizontal{border: 1px solid gray; border-radius: 3px; background: white;padding: 0px;"
        "text-align:right;}QProgressBar::chunk:horizontal{background-color: rgb(1,189,27);margin-right: 0px;"
        "width: 1px}"));
    ItemFillProgress->repaint();

    ItemStopButton = new QPushButton(this);
    ItemStopButton->setObjectName(QStringLiteral("ItemStopButton"));
    ItemStopButton->setFixedSize(ScaledSize(12, 12));
    ItemStopButton->setToolTip(tr("Stop showing items"));
    const QString stop = QStringLiteral(":/images/Resources/96-DPI/img_ItemStop.png");
    ItemStopButton->setStyleSheet(MenuEntryLook(stop, stop, stop));

    // The strip is 80 wide before scaling and holds the bar of 60, a gap of 3 and the button of
    // 12, which leaves 5 to spare. A wider bar needs a wider strip.
    ItemFillStrip = DarkStripPiece(this, 80, 40);
    ItemFillStrip->setObjectName(QStringLiteral("ItemFillStrip"));
    QGridLayout* fillGrid = BareGrid(ItemFillStrip);
    fillGrid->addWidget(ItemFillProgress, 0, 0, Qt::AlignVCenter);
    fillGrid->setColumnMinimumWidth(1, Scaled(3));
    fillGrid->addWidget(ItemStopButton, 0, 2);
    fillGrid->setColumnStretch(0, 0);
    fillGrid->setColumnStretch(1, 0);

    // The row ends with the company logo when there is one, else with a
    // narrow piece of the strip; the item-fill strip comes before it.
    if (CompanyLogoHolder) ToolBarRowLayout->removeWidget(CompanyLogoHolder);
    ToolBarRowLayout->addWidget(ItemFillStrip, 0, 5);
    ToolBarRowLayout->setColumnStretch(5, 0);
    if (CompanyLogoHolder) {
        ToolBarRowLayout->addWidget(CompanyLogoHolder, 0, 6);
    } else {
        RightEndPiece = DarkStripPiece(this, 14, 40);
        RightEndPiece->setObjectName(QStringLiteral("RightEndPiece"));
        ToolBarRowLayout->addWidget(RightEndPiece, 0, 6);
    }
    ToolBarRowLayout->setColumnStretch(6, 0);

    // Only the bar and its button are hidden. The strip stays, so the toolbar keeps its dark
    // background and its width when they appear.
    ItemFillProgress->hide();
    ItemStopButton->hide();
    connect(ItemStopButton, &QPushButton::clicked, this, &ScanResults::OnItemStop);
}

void ScanResults::CreateToolBar()
{
    RecoverAction = new QAction(tr("&Recover..."), this);
    RecoverAction->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    connect(RecoverAction, &QAction::triggered, this, &ScanResults::OnRecoverFilesOnRightClick);

    // The maximum size from the form is read as the unscaled size and then overwritten by the
    // scaled one. Running this twice on the same button would scale it twice.
    RecoverButton->setFixedSize(ScaledSize(RecoverButton->maximumWidth(), RecoverButton->maximumHeight()));
    const QString recover = SetImage(QStringLiteral(":/images/RecoverPage/96-DPI/img_Recover.png"));
    // Every state has the same picture, so the button looks the same when it is disabled, as it is
    // after ConnectSignals. A missing picture gives an empty sheet.
    RecoverButton->setStyleSheet(
        recover.isEmpty()
            ? QString()
            : QStringLiteral("QPushButton:enabled {border-image: url(%1);}QPushButton:hover { border-image: url(%1)}"
                             "QPushButton:pressed { border-image: url(%1);}QPushButton:checked { border-image: "
                             "url(%1);}QPushButton:disabled { border-image: url(%1);}")
                  .arg(recover));
    DeepScanButton->setStyleSheet(QStringLiteral("QPushButton{border:none;}"));
    DeepScanButton->setToolTip(tr("If you can't find the desired file(s) in the search result above, click on "
                                  "'Deep Scan' to run more thorough scan."));
    ApplyFrameLooks();
}

void ScanResults::CreateViewButtons()
{
    auto make = [this](const char* name, QWidget* parent) {
        auto* button = new QPushButton(parent);
        button->setObjectName(QString::fromLatin1(name));
        // The button must be checkable, or the selected picture would show only while it is
        // pressed.
        button->setCheckable(true);
        button->setFixedSize(ScaledSize(95, 37));
        return button;
    };
    TreeViewButton = make("TreeViewButton", this);
    FileTypeButton = make("FileTypeButton", this);
    // This button starts without a parent. It gets ViewButtonFrame as its parent, like the other
    // two, when the inner grid is added to the frame's grid below.
    DeletedListButton = make("DeletedListButton", nullptr);
    TreeViewButton->setStyleSheet(ViewButtonLook(QStringLiteral(":/images/RecoverPage/96-DPI/img_TreeView.png"),
                                                 QStringLiteral(":/images/RecoverPage/96-DPI/img_TreeViewSelected.png")));
    FileTypeButton->setStyleSheet(ViewButtonLook(QStringLiteral(":/images/RecoverPage/96-DPI/img_FileType.png"),
                                                 QStringLiteral(":/images/RecoverPage/96-DPI/img_FileTypeSelected.png")));
    DeletedListButton->setStyleSheet(
        ViewButtonLook(QStringLiteral(":/images/RecoverPage/96-DPI/img_DeletedList.png"),
                       QStringLiteral(":/images/RecoverPage/96-DPI/img_DeletedListSelected.png")));

    QGridLayout* inner = BareGrid();
    inner->addWidget(FileTypeButton, 0, 0);
    inner->addWidget(TreeViewButton, 0, 1);
    inner->addWidget(DeletedListButton, 0, 2);
    // The empty fourth column takes up all spare width, which keeps the three buttons together at
    // the left when the pane gets wider.
    inner->setColumnStretch(3, 1);
    ViewButtonFrame = new QFrame(this);
    ViewButtonFrame->setObjectName(QStringLiteral("ViewButtonFrame"));
    QGridLayout* outer = BareGrid(ViewButtonFrame);
    outer->addLayout(inner, 0, 0);
    QPalette grey = ViewButtonFrame->palette();
    // The colour is set for all three groups, so the strip does not change when the window loses
    // focus or is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        grey.setBrush(group, QPalette::Base, QColor(225, 225, 225));
        grey.setBrush(group, QPalette::Window, QColor(225, 225, 225));
    }
    ViewButtonFrame->setPalette(grey);
    // A plain frame does not paint its Window colour by itself; without this the palette set above
    // would not show.
    ViewButtonFrame->setAutoFillBackground(true);
    TreeViewButton->hide();
    FileTypeButton->hide();
    DeletedListButton->hide();
}

void ScanResults::CreateMainSplitter()
{
    MainSplitter = new MacSplitter;
    MainSplitter->setObjectName(QStringLiteral("MainSplitter"));
    // Dragging the handle stops at a pane's minimum size and cannot close the pane altogether.
    MainSplitter->setChildrenCollapsible(false);
}

void ScanResults::CreateScanningHeader()
{
    ScanningHeaderLabel = new QLabel(tr("Looking for Files & Folders"), this);
    ScanningHeaderLabel->setObjectName(QStringLiteral("ScanningHeaderLabel"));
    ScanningHeaderLabel->setFixedHeight(Scaled(40));
    ScanningHeaderLabel->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    ScanningHeaderLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 18));
    QPalette black = ScanningHeaderLabel->palette();
    black.setBrush(QPalette::Active, QPalette::WindowText, QColor(0, 0, 0));
    black.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(0, 0, 0));
    black.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    ScanningHeaderLabel->setPalette(black);
    QGridLayout* header = BareGrid();
    header->addWidget(ScanningHeaderLabel, 0, 0);

    // The rows from the top are title, toolbar, heading, splitter and bottom bar. Only row 3, the
    // splitter, stretches, so a taller window gives its extra height to the panes and the bars
    // keep theirs.
    WindowGrid = BareGrid();
    WindowGrid->addLayout(TitleRowLayout, 0, 0);
    WindowGrid->addLayout(ToolBarRowLayout, 1, 0);
    WindowGrid->addLayout(header, 2, 0);
    WindowGrid->addWidget(MainSplitter, 3, 0);
    WindowGrid->addLayout(BottomBarGrid, 4, 0);
    for (int row = 0; row < 5; ++row) WindowGrid->setRowStretch(row, row == 3 ? 1 : 0);
    // The form's central widget goes; its two buttons now sit in the bottom bar.
    centralwidget = InstallPageFrame(WindowGrid);
}

void ScanResults::CreateFolderTreeFrame()
{
    FolderTreeFrame = new QFrame(this);
    FolderTreeFrame->setObjectName(QStringLiteral("FolderTreeFrame"));
    FolderTreeFrame->setMinimumWidth(Scaled(285));
    FolderTreeFrame->setFrameShape(QFrame::NoFrame);
    QGridLayout* grid = BareGrid(FolderTreeFrame);
    grid->addWidget(ViewButtonFrame, 0, 0);
    grid->addWidget(FolderTree, 1, 0);
    grid->setRowStretch(1, 1);
    // The order of these two calls makes the tree pane number 0 and the right pane number 1. The
    // stretch factors below and the two sizes set in FitPanesToWindow rely on it.
    MainSplitter->addWidget(FolderTreeFrame);
    MainSplitter->addWidget(RightPane);
    MainSplitter->setStretchFactor(0, 0);
    // With factors 0 and 1 the right pane takes the width gained when the splitter grows, until
    // FitPanesToWindow sets explicit sizes.
    MainSplitter->setStretchFactor(1, 1);
    FolderTreeFrame->hide();
    FolderTree->hide();
    TreeViewButton->hide();
    FileTypeButton->hide();
    DeletedListButton->hide();
}

void ScanResults::CreateScanGraphs()
{
    QPalette palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::AlternateBase, QBrush(Qt::black));
        palette.setBrush(group, QPalette::Text, QBrush(Qt::yellow));
    }
    // The phase kept for the whole application and the one this window shows start out equal;
    // change both together.
    App().CurrentPhase = 2;
    ShownPhase = 2;
    const QColor start(1, 169, 26);
    // All three stops have the same colour, so the gauge is filled evenly although it is given a
    // gradient.
    const QGradientStops stops{{0.0, start}, {0.5, start}, {1.0, start}};
    auto setUp = [&](RoundGauge* gauge, QFrame* frame) {
        // The gauge is placed by hand and no layout follows its frame. It takes the size the frame
        // has at this moment, so the frames must already have their final size.
        gauge->setGeometry(0, 0, frame->width(), frame->height());
        gauge->setPalette(palette);
        gauge->setStartAngle(-135);
        gauge->setDecimalPlaces(0);
        gauge->setGradientStops(stops);
        gauge->setMaximum(100.0);
        gauge->setValue(0);
    };
    ScanGraph = new QScanningGraph(GraphFrame);
    ScanGraph->setObjectName(QStringLiteral("ScanGraph"));
    setUp(ScanGraph, GraphFrame);
    ScanSmallGraph = new QScanningSmallGraph(SmallGraphFrame);
    ScanSmallGraph->setObjectName(QStringLiteral("ScanSmallGraph"));
    setUp(ScanSmallGraph, SmallGraphFrame);
}

void ScanResults::CreateStopDialogs()
{
    QTextCharFormat body;
    body.setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    QTextCharFormat title;
    title.setFont(KitFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));

    // The prompt is made once, filled and hidden, so that stopping a scan only has to show it.
    StopScanPrompt = new ExtendedMessageDlg(this);
    StopScanPrompt->setObjectName(QStringLiteral("StopScanPrompt"));
    StopScanPrompt->textEdit->clear();
    StopScanPrompt->textEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QTextCursor cursor = StopScanPrompt->textEdit->textCursor();
    cursor.movePosition(QTextCursor::Start);
    // The cleared text already has one empty paragraph. This block starts the second, which holds
    // the title; the next two start the third, left empty as a gap, and the fourth, which holds
    // the question.
    cursor.insertBlock();
    cursor.insertText(tr("Scan cannot be resumed from the current stage."), title);
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(tr("Do you wish to abort the scan?"), body);
    StopScanPrompt->hide();

    ExitPrompt = new ExtendedMediumMessageDlg(this);
    ExitPrompt->setObjectName(QStringLiteral("ExitPrompt"));
    WriteMediumMessage(*ExitPrompt, tr("Application Running."), tr("Please halt the current process to Exit."));
    ExitPrompt->hide();
}

void ScanResults::ConnectSignals()
{
    ConnectFrameSignals();
    // The entries whose windows come later say so.
    disconnect(SettingsButton, &QPushButton::clicked, this, &PageWindowFrame::OnPreferences);
    connect(SettingsButton, &QPushButton::clicked, this, &ScanResults::OnPreferencesEntry);
    if (ResumeScanAction) {
        disconnect(ResumeScanAction, &QAction::triggered, this, &PageWindowFrame::OnResumeScanWindow);
        connect(ResumeScanAction, &QAction::triggered, this, &ScanResults::OnResumeScanEntry);
    }
    if (SaveScanAction) connect(SaveScanAction, &QAction::triggered, this, &ScanResults::OnSaveScanWindow);

    connect(DeepScanButton, &QPushButton::clicked, this, &ScanResults::OnDeepScan);
    // Recover starts disabled and nothing in this set-up enables it again.
    RecoverButton->setEnabled(false);
    connect(RecoverButton, &QPushButton::clicked, this, &ScanResults::OnRecover);
    connect(StopButton, &QPushButton::clicked, this, &ScanResults::OnStop);
    // A direct connection runs the slot inside the emit, on the emitting thread, so the slot has
    // finished when the emit returns. The same holds for the next two.
    connect(this, &ScanResults::CleanListStarted, this, &ScanResults::OnCleanListStarted, Qt::DirectConnection);
    connect(this, &ScanResults::CleanListFinished, this, &ScanResults::OnCleanListFinished, Qt::DirectConnection);
    connect(this, &ScanResults::CleanListProgress, this, &ScanResults::OnCleanListProgress, Qt::DirectConnection);
    connect(TreeViewButton, &QPushButton::clicked, this, &ScanResults::OnNormalList);
    connect(FileTypeButton, &QPushButton::clicked, this, &ScanResults::OnFileList);
    connect(DeletedListButton, &QPushButton::clicked, this, &ScanResults::OnFilteredList);
    connect(&TreeExpandThread, &QTreeExpandThread::SetExpandTree, this, &ScanResults::OnTreeItemExpand);
    ConnectFolderTree();
    connect(FileList, &QTreeView::doubleClicked, this, &ScanResults::OpenFolderContents);
    connect(FileList->Model(), &FileListModel::CheckToggled, this, &ScanResults::OnFileCheckToggled);
    // The clicked signal comes from a click and not from setChecked, so code may set the header
    // box to match the list without running the slot. With toggled it would run each time.
    connect(FileListHeader->selectAllBox, &QCheckBox::clicked, this, &ScanResults::OnHeaderCheckBoxClicked);

    // The workers deliver every signal on the GUI thread.
    auto common = [this](ScanWorker& w) {
        connect(&w, &ScanWorker::HideMacFileSysWidget, this, &ScanResults::OnHideMacFileSysWidget);
        connect(&w, &ScanWorker::SetProgressValueForSearching, this, &ScanResults::SetSearchFoldersProgress_NTFS);
        connect(&w, &ScanWorker::ShowProcessInfo, this, &ScanResults::ProcessInfo);
        connect(&w, &ScanWorker::SetExpandedTree, this, &ScanResults::OnExpandedTree);
        connect(&w, &ScanWorker::SetProgressMaxValueForFile, this, &ScanResults::SetMaxProgress_NTFS);
        connect(&w, &ScanWorker::OnStopProcess, this, &ScanResults::StopProcessNTFS);
        connect(&w, &ScanWorker::OnSetStatusMsg, this, &ScanResults::SetStatusMsg_NTFS);
        // The refusal is copied from the worker before the result is shown, so ShowRootChild can
        // already find it. The worker is captured by reference, which holds because it is a member
        // of this window.
        connect(&w, &ScanWorker::ShowRootChildItems, this, [this, &w](bool completed) {
            scanRefusal_ = w.LastRefusal();
            ShowRootChild(completed);
        });
    };
    auto phases = [this](ScanWorker& w) {
        connect(&w, &ScanWorker::SetInitialText, this, &ScanResults::SetFatInitialText);
        connect(&w, &ScanWorker::PhaseChanged, this, &ScanResults::OnPhaseChanged);
        connect(&w, &ScanWorker::OnResetProgress, this, &ScanResults::ResetProgress);
        connect(&w, &ScanWorker::PhaseMsgEnd, this, &ScanResults::OnPhaseMsgEnd);
        connect(&w, &ScanWorker::PhaseMsgStart, this, &ScanResults::OnPhaseMsgStart);
    };
    // These three workers report phases as well as the common signals. The CD worker, connected
    // after the loop, gets only the common ones, so the phase slots do not run for it.
    for (ScanWorker* w : std::initializer_list<ScanWorker*>{&NtfsScanThread, &FatScanThread, &ExFatScanThread}) {
        common(*w);
        phases(*w);
    }
    common(CdScanThread);
    // Requested from a scanning thread: delivered queued.
    connect(this, &ScanResults::ShowSwitchToDeepScanMode, this, &ScanResults::OnSwitchToDeepScanMode);
    connect(this, &ScanResults::ShowSwitchToDeepScanModeClose, this, &ScanResults::OnSwitchToDeepScanModeClose);
    switchNoticeClose_.setSingleShot(true);
    // A coarse timer may fire up to 5% early: the notice is up for its time.
    switchNoticeClose_.setTimerType(Qt::PreciseTimer);
    connect(&switchNoticeClose_, &QTimer::timeout, this, &ScanResults::CloseSwitchNotice);
    connect(PreviewSwitchSlider, &SlidingSwitch::toggled, this, &ScanResults::OnSetSliderImage);
    ConnectPreview();
    ConnectScanStateWorker();
}

void ScanResults::ConnectFolderTree()
{
    // The view reports which row was clicked, while a changed box is reported by the model. The
    // second connection is tied to the model the tree has now, so setting another model would need
    // a new connection.
    connect(FolderTree, &QTreeView::clicked, this, &ScanResults::OnRightTreeWidgetItemShow);
    connect(FolderTree->Model(), &FolderTreeModel::CheckToggled, this, &ScanResults::OnFolderCheckToggled);
}

void ScanResults::ClearWidgetFocus()
{
    const QList<QWidget*> widgets = {
        RecoverButton, DeepScanButton, FolderTree, FileList, PreviewPicture, AboutButton, BackButton, HomeButton,
        SettingsButton, ResumeMenuButton, FlatMenuButton, HelpButton, SmallLogo, TitleLabel, MinimizeButton,
        MaximizeButton, CloseButton, LogoHolder, ButtonsHolder, LeftTitleFiller, RightTitleFiller, SummaryLabel,
        BottomLine, ScanGraph, ScanSmallGraph, SearchBox, ItemFillProgress, ItemStopButton, MainSplitter,
        TreeViewButton, FileTypeButton, DeletedListButton, StopButton, ViewButtonFrame, FolderTreeFrame, RightPane,
        SwitchBar, ProgressFrame, GraphFrame, ScanProgressTitle, SmallGraphLine, SmallGraphFrame, PreviewFrame,
        PreviewPlaceholder, DocumentPreview, PdfPageBar, PdfPreviousButton, PdfNextButton, PdfPageLabel,
        PdfPageImage, PdfScrollArea, StatusPanel, LookingInValue, ScanStatusValue, FilesFoundValue,
        TimeElapsedValue, TimeLeftValue, PreviewSwitchSlider, PreviewSwitchIcon, PreviewSwitchText,
        LabServicesButton, CompanyLogoButton, CompanyLogoHolder};
    // With no focus policy a widget takes the keyboard focus neither by Tab nor by click. Some
    // entries can be null, such as the logo holder when there is no company logo, hence the test.
    for (QWidget* w : widgets)
        if (w) w->setFocusPolicy(Qt::NoFocus);
    for (QLabel* caption : StatusCaptions) caption->setFocusPolicy(Qt::NoFocus);
    if (!MenuSeparators.isEmpty()) MenuSeparators.first()->setFocusPolicy(Qt::NoFocus);
}

// ---- Placement

void ScanResults::CentreWindow()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The available area leaves out the taskbar and may not start at 0, so its own corner is
    // added. In an area of 1920 by 1040 at the origin, a window of 1000 by 700 goes to x 460 and y
    // 170 - 25 = 145.
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2 - 25);
}

void ScanResults::OnMaximized()
{
    AssertGuiThread();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect normal = App().ResultsRestoreGeometry;
    // No flag records the maximized state: a window exactly as large as the available area goes
    // back to normal, and any other size is maximized. Without a valid stored rectangle there is
    // nothing to go back to.
    if (size() == area.size() && normal.isValid()) {
        // The fixed size is changed before the geometry, because setGeometry cannot go beyond the
        // minimum and maximum, and the old fixed size would hold the window as it was. The other
        // branch needs the same order.
        setFixedSize(normal.size());
        setGeometry(normal);
    } else {
        // The pane sizes are saved before the window grows, since the resize event that follows
        // works out the new split from them.
        normalSplit_ = MainSplitter->sizes();
        setFixedSize(area.size());
        setGeometry(area);
    }
    TitleLabel->setText(windowTitle());
    show();
}

void ScanResults::resizeEvent(QResizeEvent* event)
{
    PageWindowFrame::resizeEvent(event);
    FitPanesToWindow();
}

QSize ScanResults::GrownBy() const
{
    const QRect normal = App().ResultsRestoreGeometry;
    if (!normal.isValid()) return QSize(0, 0);
    // Growth is never negative: a window of 1900 by 1000 with a normal size of 1000 by 700 gives
    // 900 by 300, and a smaller one gives 0.
    return QSize(std::max(0, width() - normal.width()), std::max(0, height() - normal.height()));
}

void ScanResults::FitPanesToWindow()
{
    // Resize events can arrive during construction, before the splitter and the preview frame
    // exist.
    if (!MainSplitter || !PreviewFrame) return;  // still being built
    SetPreviewFrameHeight(previewOnResultsPage_);
    // Until the window has first been maximized no split is stored, and the splitter is left as it
    // is.
    if (normalSplit_.size() != 2) return;
    // The tree gets a third of the extra width and the right pane the rest. With a normal tree of
    // 300 and a growth of 900 the tree becomes 600; a splitter of 1900 with a handle of 10 leaves
    // 1290. Back at normal size the growth is 0 and the tree is 300 again.
    const int tree = normalSplit_[0] + GrownBy().width() / 3;
    MainSplitter->setSizes({tree, std::max(0, MainSplitter->width() - MainSplitter->handleWidth() - tree)});
}

void ScanResults::SetPreviewFrameHeight(bool resultsPage)
{
    // The choice is remembered so that a later resize can apply it again with the new share.
    previewOnResultsPage_ = resultsPage;
    const int share = GrownBy().height() / 3;
    // The share is already in real pixels and must not be scaled again. At scale 1 with a growth
    // of 300 it is 100: on the results page both limits are 320, which fixes the height, while
    // elsewhere the frame may be from 0 to 340 high.
    PreviewFrame->setMinimumHeight(resultsPage ? Scaled(220) + share : 0);
    PreviewFrame->setMaximumHeight(Scaled(resultsPage ? 220 : 240) + share);
}

void ScanResults::StopWorkersAndWait()
{
    if (ScanRunning()) App().RequestStop();
    if (SaveScanThread && SaveScanThread->isRunning()) App().RequestStop();
    // The wait has no time limit and returns at once for a thread that is not running. It blocks
    // the calling thread, so a worker must not need an answer from that thread in order to finish.
    // The null test is for SaveScanThread, the one pointer member among them.
    for (QThread* t : std::initializer_list<QThread*>{&NtfsScanThread, &FatScanThread, &ExFatScanThread, &CdScanThread,
                                                      &TreeExpandThread, SaveScanThread})
        if (t) t->wait();
}

bool ScanResults::ScanRunning() const
{
    // Saving the scan counts as running too. The tree-expanding thread does not, although
    // StopWorkersAndWait also waits for it.
    return NtfsScanThread.IsBusy() || FatScanThread.IsBusy() || ExFatScanThread.IsBusy() || CdScanThread.IsBusy() ||
           (SaveScanThread && SaveScanThread->isRunning());
}

void ScanResults::AssertGuiThread()
{
    // The check works in debug builds only; Qt leaves it out of release builds, so callers must
    // keep to the GUI thread by themselves.
    Q_ASSERT_X(QThread::currentThread() == QCoreApplication::instance()->thread(), "ScanResults",
               "widgets and models are changed on the GUI thread only");
}
