/*
 * Runs the window where a user picks a disk, image or RAID disk, searches it for lost volumes and
 * scans a found one. Picking a row sets App().CurrentDrive, StartSearch starts SearchThread, and
 * its queued signals fill the lists and end in EndSearch. Rows carry node ids, not pointers, and
 * are resolved under DriveListLock(), since the drive list can change between two events. App()'s
 * LostVolumeScanSaved and LostVolumeListLoaded decide what leaving the page asks and deletes. A
 * device change reloads the list on LoadThread, with reloadActive_ blocking source clicks and
 * searches meanwhile.
 */
#include "lostpartition/widgets/SearchLostPartition.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTreeWidget>
#include <climits>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/OpticalInfo.h"
#include "lostpartition/LostVolumeFile.h"
#include "scanstate/SavedScanHistory.h"
#include "ui/pages/PageServices.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/pages/PageParts.h"
#include "ui/startup/WaitDialog.h"

namespace {

// The values are indexes into App().LanguageFlags, so they must keep step with that array. When
// none of these flags is set, the layout code below falls through to its default widths and
// heights.
enum Language { German = 0, French = 1, Italian = 2, Spanish = 3, Japanese = 4, Chinese = 5 };

bool Lang(int flag)
{
    return App().LanguageFlags[flag] != 0;
}

// The kinds this page treats as its own results: they can be chosen for a scan, they count as
// unsaved work when leaving, and DeleteLostVolumes removes them. Adding a kind here therefore
// changes all three at once.
bool IsLostVolumeKind(std::uint8_t kind)
{
    return kind == NodeLostQuick || kind == NodeLostDeep || kind == NodeImageLostQuick || kind == NodeImageLostDeep;
}

// Kinds the found-volume list shows (the RAID set's lost volumes and the
// further lost kinds 22 and 23 are listed but never scanned from here).
bool IsListedFindKind(std::uint8_t kind)
{
    return IsLostVolumeKind(kind) || kind == NodeRaidLostQuick || kind == NodeRaidLostDeep || kind == 22 || kind == 23;
}

// Accepts what may stand in the upper list as a source to search. GetDiskForSearch uses it so that
// an id belonging to a volume or to a found partition can never become the searched source.
bool IsSourceKind(std::uint8_t kind)
{
    return kind == NodeFixedDisk || kind == NodeRemovableDisk || kind == NodeImageDisk || kind == NodeImageRemovable ||
           kind == NodeRaidDisk;
}

// Walks the linked list and returns the first node that has the id and a kind the caller accepts,
// or null. The caller must hold DriveListLock(), and must go on holding it while it uses the
// pointer, because another thread may change the list once the lock is released.
DriveNode* FindNode(int id, bool (*accept)(std::uint8_t))
{
    for (DriveNode* n = App().DriveList; n; n = n->NextNode)
        if (n->NodeId == id && accept(n->NodeType)) return n;
    return nullptr;
}

// Active and inactive windows get the same text colour, so a label does not change when the window
// loses focus. The disabled colour is what makes labels such as SelectPartitionLabel grey out
// through setEnabled.
QPalette TextPalette(const QPalette& base, QColor normal, QColor disabled)
{
    QPalette p = base;
    p.setBrush(QPalette::Active, QPalette::WindowText, normal);
    p.setBrush(QPalette::Inactive, QPalette::WindowText, normal);
    p.setBrush(QPalette::Disabled, QPalette::WindowText, disabled);
    return p;
}

QLabel* TextLabel(const QString& text, QWidget* parent, const QFont& font, QColor normal, QColor disabled)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setPalette(TextPalette(label->palette(), normal, disabled));
    return label;
}

QString PageButtonLook(const QString& normal96, const QString& disabled96)
{
    return MenuEntryLook(normal96, normal96, disabled96);
}

// The node's 8-bit size text from a UTF-16 text: at most 31 bytes and the zero.
QByteArray SizeBytes(const QString& text)
{
    QByteArray bytes = text.toLocal8Bit();
    if (bytes.size() > FieldUnits::NodeSize - 1) bytes.truncate(FieldUnits::NodeSize - 1);
    return bytes;
}

// Holds the one prompter shared by all instances of the page. The function-local static is built
// on first use, so SetPrompter may be called before any page exists; while nothing has been set it
// is empty.
SearchLostPartition::Prompter& CurrentPrompter()
{
    static SearchLostPartition::Prompter prompter;
    return prompter;
}

SearchLostPartition::SavePathChooser& CurrentChooser()
{
    static SearchLostPartition::SavePathChooser chooser;
    return chooser;
}

// An installed prompter receives the finished box and answers in place of exec(). Its result is
// read like a dialog code, so it must return QDialog::Accepted and leave the right button checked
// for a Yes to count.
int RunQuestion(ExtendedMessageDlg& box)
{
    const SearchLostPartition::Prompter& ask = CurrentPrompter();
    return ask ? ask(box) : box.exec();
}

// Replaces the box's text with a bold heading and, when text is not empty, a plain paragraph below
// it. The block inserted before the heading leaves the first paragraph empty, which sets the
// heading one line down.
void WriteQuestion(ExtendedMessageDlg& box, const QString& heading, const QString& text)
{
    box.textEdit->clear();
    QTextCursor cursor = box.textEdit->textCursor();
    QTextCharFormat headingFormat;
    headingFormat.setFont(KitFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
    QTextCharFormat bodyFormat;
    bodyFormat.setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    cursor.insertBlock();
    cursor.insertText(heading, headingFormat);
    if (!text.isEmpty()) {
        cursor.insertBlock();
        cursor.insertText(text, bodyFormat);
    }
}

}  // namespace

// The setting is static and applies to later questions of every page instance. Passing an empty
// function brings the real dialogs back.
void SearchLostPartition::SetPrompter(Prompter prompter)
{
    CurrentPrompter() = std::move(prompter);
}

void SearchLostPartition::SetSavePathChooser(SavePathChooser chooser)
{
    CurrentChooser() = std::move(chooser);
}

// ---------------------------------------------------------------- building

SearchLostPartition::SearchLostPartition(QWidget* parent) : PageWindowFrame(FramePage::LostPartition, parent)
{
    setObjectName(QStringLiteral("SearchLostPartitionWindow"));
    resize(880, 620);
    MakePageWhite(this);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    setCentralWidget(central);
    GlobalApp& g = App();
    // Both flags live in App() and outlast a page, so a new page clears what an earlier one left.
    // Without this, OnBack could take the path for a loaded result although nothing has been
    // loaded here.
    g.LostVolumeScanSaved = 0;
    g.LostVolumeListLoaded = 0;
    g.LostPartitionPageInstance = this;
    setFixedSize(ScaledSize(880, 620));
    BuildPage();
    setWindowFlags(Qt::FramelessWindowHint);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    // Centred last, when the scaled fixed size is already in force.
    CentreOnScreen(this);
}

SearchLostPartition::~SearchLostPartition()
{
    // The search stops and is waited for by its own destructor; the reload
    // thread likewise. Nothing of the page is used by either afterwards.
    disconnect(&SearchThread, nullptr, this, nullptr);
    disconnect(&LoadThread, nullptr, this, nullptr);
    GlobalApp& g = App();
    // A newer page may have registered itself in its constructor before this one is destroyed. The
    // pointer is cleared only if it still names this object, so that the newer page stays
    // reachable.
    if (g.LostPartitionPageInstance == this) g.LostPartitionPageInstance = nullptr;
    // The dialog was created without a parent, so Qt's parent ownership does not free it and the
    // page has to.
    delete RefreshDialog;
}

// The order matters: the frame's widgets must exist before their tooltips are set, the partial
// layouts before AssemblePageLayout puts them together, and the widgets before ConnectSignals
// connects them. The page opens with nothing to save and with the deep search hidden until a quick
// search has ended.
void SearchLostPartition::BuildPage()
{
    PageWindowFrame::CreateWidgetsLayout();
    BackButton->setToolTip(tr("Back"));
    HomeButton->setToolTip(tr("Home"));
    HelpButton->setToolTip(tr("Help"));
    SettingsButton->setToolTip(tr("Advanced Settings"));
    AboutButton->setToolTip(tr("About"));
    CreateBottomLayout();
    CreateLeftSearchLostVolumeLayout();
    CreatePageHeadingLayout();
    CreateDiskLayout();
    CreateFoundVolumeLayout();
    CreateProgressLayout();
    AssemblePageLayout();
    ConnectSignals();
    RefreshDialog = new ProgressDlg(nullptr);
    RefreshDialog->hide();
    SaveScanAction->setEnabled(false);
    ResumeScanAction->setEnabled(true);
    UpdateSaveScanIcons();
    // Until a search ends there is nothing to search deeper.
    DeepScanHintLabel->hide();
    DeepScanButton->hide();
}

void SearchLostPartition::CreateBottomLayout()
{
    BottomLine = new QLabel(this);
    BottomLine->setObjectName(QStringLiteral("BottomLine"));
    BottomLine->setFixedHeight(1);
    BottomLine->setScaledContents(true);
    BottomLine->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Line.png"))));
    ScanButton = new QPushButton(this);
    ScanButton->setObjectName(QStringLiteral("ScanButton"));
    ScanButton->setFixedSize(ScaledSize(117, 32));
    ScanButton->setStyleSheet(PageButtonLook(QStringLiteral(":/images/SearchLostVolume/96-DPI/img_LostVolumeScan.png"),
                                             QStringLiteral(":/images/SearchLostVolume/96-DPI/img_LostVolumeScanDisable.png")));
    // Off until GetLostVolumeForRecovery has made a found volume the current drive.
    ScanButton->setEnabled(false);
    BottomLayout = BareGridLayout();
    BottomLayout->addWidget(BottomLine, 0, 0, 1, -1);
    BottomLayout->setRowMinimumHeight(0, 1);
    auto* bar = BareGridLayout();
    bar->setColumnStretch(0, 1);
    bar->addWidget(ScanButton, 0, 1, Qt::AlignCenter);
    bar->setColumnMinimumWidth(2, Scaled(20));
    BottomLayout->addLayout(bar, 1, 0);
    BottomLayout->setRowMinimumHeight(1, Scaled(60));
}

void SearchLostPartition::CreateLeftSearchLostVolumeLayout()
{
    const QColor grey(70, 70, 70), disabled(120, 120, 120);
    LostVolumePixmapLabel = new QLabel(this);
    LostVolumePixmapLabel->setObjectName(QStringLiteral("LostVolumePixmapLabel"));
    LostVolumePixmapLabel->setAlignment(Qt::AlignCenter);
    LostVolumePixmapLabel->setPixmap(
        QPixmap(SetImage(QStringLiteral(":/images/SearchLostVolume/96-DPI/img_LostVolumePixmap.png"))));
    LostPartitionLabel =
        TextLabel(tr("Lost Partition"), this, KitFont(QStringLiteral("Segoe UI Semibold"), 16), grey, disabled);
    LostPartitionLabel->setObjectName(QStringLiteral("LostPartitionLabel"));
    LostPartitionLabel->setAlignment(Qt::AlignCenter);
    // Each sentence is translated by itself and then joined to the next, so every piece has to end
    // with a space or two sentences would run together.
    InstructionLabel = TextLabel(
        tr("If the entire partition is missing, select the drive and click on 'Search'. ") +
            tr("A list of partitions found will be listed under the 'Partitions' section. ") +
            tr("If the desired drive does not appear, click on 'Deep Scan'. ") +
            tr("After the desired partition is located, select it and click on 'Scan'. "),
        this, KitFont(QStringLiteral("Segoe UI"), 10), grey, disabled);
    InstructionLabel->setObjectName(QStringLiteral("InstructionLabel"));
    InstructionLabel->setFixedWidth(Scaled(190));
    InstructionLabel->setWordWrap(true);
    InstructionLabel->setAlignment(Qt::AlignJustify | Qt::AlignTop);
    VLineLabel = new QLabel(this);
    VLineLabel->setObjectName(QStringLiteral("VLineLabel"));
    VLineLabel->setFixedWidth(1);
    VLineLabel->setScaledContents(true);
    VLineLabel->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Vline.png"))));

    auto* pane = BareGridLayout();
    pane->setContentsMargins(Scaled(20), 0, Scaled(20), 0);
    pane->addWidget(LostVolumePixmapLabel, 0, 0);
    pane->addWidget(LostPartitionLabel, 1, 0);
    pane->setRowMinimumHeight(1, Scaled(50));
    pane->addWidget(InstructionLabel, 2, 0);
    pane->setRowStretch(2, 1);
    auto* line = BareGridLayout();
    line->setContentsMargins(0, 0, Scaled(10), 0);
    line->addWidget(VLineLabel, 0, 0);
    LeftPaneLayout = BareGridLayout();
    LeftPaneLayout->addLayout(pane, 0, 0);
    LeftPaneLayout->addLayout(line, 0, 1);
}

void SearchLostPartition::CreatePageHeadingLayout()
{
    HeadingLabel = TextLabel(tr("Select Hard Drive to Search Lost Partition"), this,
                             KitFont(QStringLiteral("Segoe UI"), 18), QColor(0, 0, 0), QColor(120, 120, 120));
    HeadingLabel->setObjectName(QStringLiteral("HeadingLabel"));
    const bool longer = Lang(German) || Lang(French) || Lang(Italian) || Lang(Spanish);
    HeadingLabel->setFixedHeight(Scaled(longer ? 60 : 50));
    HeadingLabel->setAlignment(Qt::AlignCenter);
    HeadingLayout = BareGridLayout();
    HeadingLayout->addWidget(HeadingLabel, 0, 0);
}

// Gives both lists the same behaviour and look. The style sheet is put together in one string
// because setStyleSheet replaces the previous sheet: a second call with only part of the rules
// would lose the others.
void SearchLostPartition::StyleTree(QTreeWidget* tree)
{
    tree->setFocusPolicy(Qt::StrongFocus);
    tree->setAutoFillBackground(true);
    tree->setFrameShape(QFrame::StyledPanel);
    tree->setFrameShadow(QFrame::Plain);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setAlternatingRowColors(true);
    tree->setRootIsDecorated(false);
    tree->setIconSize(ScaledSize(20, 20));
    QString look;
    const ImageSet set = CurrentImageSet();
    // The header and check box rules name pictures from the current image set, so they are left
    // out when there is none; the scroll bar and selection rules are added in either case.
    if (set != ImageSet::None) {
        // The header height follows the picture set: 20 pixels for Dpi96, 25 for Dpi120 and 30 for
        // any other set.
        const int height = set == ImageSet::Dpi96 ? 20 : set == ImageSet::Dpi120 ? 25 : 30;
        // The first arg call fills %1 and %2 with the two arrow pictures in one step, and the
        // second puts the height into %3, the lowest place marker left. Changing the numbering
        // means changing both calls.
        look += QStringLiteral("QHeaderView::down-arrow { image: url(%1); }QHeaderView::up-arrow { image: url(%2);}"
                               "QHeaderView::section{border: 1px;height: %3px; margin: 1px;background:rgb(255,255,255);}")
                    .arg(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_down_arrow.png")),
                         SetImage(QStringLiteral(":/images/Resources/96-DPI/img_up_arrow.png")))
                    .arg(height);
        look += QStringLiteral("QTreeView::indicator:checked {image: url(%1);}QTreeView::indicator:unchecked {image: "
                               "url(%2);}QTreeView::indicator:indeterminate {image: url(%3);}")
                    .arg(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_SelectCheckBox.png")),
                         SetImage(QStringLiteral(":/images/Resources/96-DPI/img_UnSelectCheckBox.png")),
                         SetImage(QStringLiteral(":/images/Resources/96-DPI/img_PartiallyCheckBox.png")));
    }
    look += App().ScrollBarStyleSheet;
    look += QStringLiteral("QTreeWidget::item:pressed,QTreeWidget::item:selected{background-color:#3399FF;}");
    tree->setStyleSheet(look);
}

void SearchLostPartition::CreateDiskLayout()
{
    const QFont caption = KitFont(QStringLiteral("Segoe UI Semibold"), 10);
    SelectDriveLabel = TextLabel(tr("Select Drive"), this, caption, QColor(10, 10, 10), QColor(118, 116, 108));
    SelectDriveLabel->setObjectName(QStringLiteral("SelectDriveLabel"));
    DiskTreeWidget = new QTreeWidget(this);
    DiskTreeWidget->setObjectName(QStringLiteral("DiskTreeWidget"));
    DiskTreeWidget->setColumnCount(6);
    DiskTreeWidget->setHeaderLabels({QStringLiteral("\t\t") + tr("Physical Drive"), QStringLiteral("ID"),
                                     QStringLiteral("   ") + tr("Disk Make"), QStringLiteral("  ") + tr("Type"),
                                     QStringLiteral("  ") + tr("Size"), QStringLiteral("  ") + tr("Disk No")});
    // Column 1 holds the node id as text and is hidden from the user. It is the only link from a
    // row to its DriveNode: GetDiskForSearch reads it back with toInt, so the column must stay at
    // index 1 in AddSourceRow too.
    DiskTreeWidget->setColumnHidden(1, true);
    DiskTreeWidget->setColumnWidth(0, Scaled(Lang(German) || Lang(French) ? 210 : Lang(Spanish) ? 200 : 220));
    DiskTreeWidget->setColumnWidth(2, Scaled(Lang(German) || Lang(French) || Lang(Spanish) ? 115 : 100));
    DiskTreeWidget->setColumnWidth(3, Scaled(80));
    DiskTreeWidget->setColumnWidth(4, Scaled(80));
    DiskTreeWidget->setColumnWidth(5, Scaled(50));
    const QFont header = KitFont(QStringLiteral("Segoe UI"), 9);
    for (int c : {0, 2, 3, 4, 5}) DiskTreeWidget->headerItem()->setFont(c, header);
    for (int c : {2, 3, 4}) DiskTreeWidget->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    StyleTree(DiskTreeWidget);
    DiskTreeWidget->setFixedHeight(Scaled(100));

    SearchButton = new QPushButton(this);
    SearchButton->setObjectName(QStringLiteral("SearchButton"));
    SearchButton->setToolTip(tr("Search"));
    SearchButton->setFixedSize(Scaled(Lang(French) ? 94 : Lang(Japanese) ? 56 : 72), Scaled(17));
    SearchButton->setStyleSheet(
        PageButtonLook(QStringLiteral(":/images/SearchLostVolume/96-DPI/img_SearchLostVolume.png"),
                       QStringLiteral(":/images/SearchLostVolume/96-DPI/img_SearchLostVolumeDisable.png")));

    auto* top = BareGridLayout();
    top->addWidget(SelectDriveLabel, 0, 0);
    top->setColumnStretch(1, 1);
    top->setContentsMargins(0, 0, 0, 10);
    auto* list = BareGridLayout();
    list->addWidget(DiskTreeWidget, 0, 0);
    list->setRowMinimumHeight(0, Scaled(100));
    list->setRowStretch(0, 1);
    auto* button = BareGridLayout();
    button->setColumnStretch(0, 1);
    button->addWidget(SearchButton, 0, 1);
    button->setContentsMargins(0, Scaled(5), 0, 0);
    DiskLayout = BareGridLayout();
    DiskLayout->addLayout(top, 0, 0);
    DiskLayout->addLayout(list, 1, 0);
    DiskLayout->addLayout(button, 2, 0);
    DiskLayout->setRowStretch(1, 1);
    DiskLayout->setContentsMargins(Scaled(30), Scaled(20), Scaled(40), 0);
}

void SearchLostPartition::CreateFoundVolumeLayout()
{
    const QFont caption = KitFont(QStringLiteral("Segoe UI Semibold"), 10);
    SelectPartitionLabel = TextLabel(tr("Select Partition"), this, caption, QColor(10, 10, 10), QColor(118, 116, 108));
    SelectPartitionLabel->setObjectName(QStringLiteral("SelectPartitionLabel"));
    PartitionTreeWidget = new QTreeWidget(this);
    PartitionTreeWidget->setObjectName(QStringLiteral("PartitionTreeWidget"));
    PartitionTreeWidget->setColumnCount(7);
    PartitionTreeWidget->setHeaderLabels(
        {QStringLiteral("\t\t") + tr("Partitions"), QStringLiteral("ID"), QStringLiteral("   ") + tr("Label"),
         QStringLiteral("  ") + tr("Type"), QStringLiteral("  ") + tr("Size"), QStringLiteral("  ") + tr("File System"),
         QStringLiteral("  ") + tr("Start Sector")});
    // As in the disk list, the hidden column 1 carries the node id, which GetLostVolumeForRecovery
    // reads when a row is clicked or scanned.
    PartitionTreeWidget->setColumnHidden(1, true);
    PartitionTreeWidget->setColumnWidth(0, Scaled(130));
    PartitionTreeWidget->setColumnWidth(2, Scaled(Lang(German) ? 90 : 70));
    PartitionTreeWidget->setColumnWidth(3, Scaled(70));
    PartitionTreeWidget->setColumnWidth(4, Scaled(80));
    PartitionTreeWidget->setColumnWidth(5, Scaled(Lang(French) ? 110 : Lang(Spanish) ? 115 : 80));
    PartitionTreeWidget->setColumnWidth(6, Scaled(80));
    const QFont header = KitFont(QStringLiteral("Segoe UI"), 9);
    for (int c : {0, 2, 3, 4, 5, 6}) PartitionTreeWidget->headerItem()->setFont(c, header);
    for (int c : {2, 3, 4}) PartitionTreeWidget->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    StyleTree(PartitionTreeWidget);
    PartitionTreeWidget->setMinimumHeight(Scaled(100));

    DeepScanHintLabel = TextLabel(tr("If you can't find the Partition above, please click on 'Deep Scan'"), this,
                                  KitFont(QStringLiteral("Segoe UI"), 9), QColor(10, 10, 10), QColor(118, 116, 108));
    DeepScanHintLabel->setObjectName(QStringLiteral("DeepScanHintLabel"));
    DeepScanHintLabel->setWordWrap(true);
    DeepScanHintLabel->setFixedSize(Scaled(Lang(Japanese) ? 420 : 400), Scaled(36));
    DeepScanButton = new QPushButton(this);
    DeepScanButton->setObjectName(QStringLiteral("DeepScanButton"));
    DeepScanButton->setToolTip(tr("Deep Scan"));
    DeepScanButton->setFixedSize(Scaled(Lang(French) ? 137 : Lang(Spanish) ? 150 : Lang(Japanese) ? 137 : 95),
                                 Scaled(21));
    DeepScanButton->setStyleSheet(
        PageButtonLook(QStringLiteral(":/images/SearchLostVolume/96-DPI/img_LostVolumeDeepScan.png"),
                       QStringLiteral(":/images/SearchLostVolume/96-DPI/img_LostVolumeDeepScanDisable.png")));
    DeepScanButton->setEnabled(false);

    auto* top = BareGridLayout();
    top->addWidget(SelectPartitionLabel, 0, 0);
    top->setColumnStretch(1, 1);
    top->setContentsMargins(0, 0, 0, Scaled(10));
    auto* list = BareGridLayout();
    list->addWidget(PartitionTreeWidget, 0, 0);
    list->setRowMinimumHeight(0, Scaled(100));
    list->setRowStretch(0, 1);
    auto* deep = BareGridLayout();
    deep->setRowMinimumHeight(0, Scaled(5));
    deep->addWidget(DeepScanHintLabel, 1, 0);
    deep->setColumnStretch(1, 1);
    deep->addWidget(DeepScanButton, 1, 2);
    FoundVolumeLayout = BareGridLayout();
    FoundVolumeLayout->addLayout(top, 0, 0);
    FoundVolumeLayout->addLayout(list, 1, 0);
    FoundVolumeLayout->addLayout(deep, 2, 0);
    FoundVolumeLayout->setRowStretch(1, 1);
    FoundVolumeLayout->setContentsMargins(Scaled(30), Scaled(20), Scaled(40), 0);
}

void SearchLostPartition::CreateProgressLayout()
{
    const QFont font = KitFont(QStringLiteral("Segoe UI"), 9);
    SearchStatusLabel = TextLabel(tr("Searching Selected Drive"), this, font, QColor(10, 10, 10), QColor(118, 116, 108));
    SearchStatusLabel->setObjectName(QStringLiteral("SearchStatusLabel"));
    PercentLabel = TextLabel(QStringLiteral("0% ") + tr("Completed"), this, font, QColor(10, 10, 10),
                             QColor(118, 116, 108));
    PercentLabel->setObjectName(QStringLiteral("PercentLabel"));
    SearchProgressBar = new QProgressBar(this);
    SearchProgressBar->setObjectName(QStringLiteral("SearchProgressBar"));
    SearchProgressBar->setMaximum(100);
    SearchProgressBar->setValue(60);
    // The percentage is written to PercentLabel by OnProgressValue, so the bar's own text is
    // switched off. The maximum and value set here are replaced when a run reports its range.
    SearchProgressBar->setTextVisible(false);
    SearchProgressBar->setFixedHeight(Scaled(17));
    SearchProgressBar->setStyleSheet(
        QStringLiteral("QProgressBar:horizontal{border: 1px solid gray; border-radius: 3px; background: "
                       "white;padding: 0px;}QProgressBar::chunk:horizontal{background-color: "
                       "rgb(1,169,26);margin-right: 0px;width: 1px}"));
    StopButton = new QPushButton(this);
    StopButton->setObjectName(QStringLiteral("StopButton"));
    StopButton->setToolTip(tr("Stop"));
    StopButton->setFixedSize(ScaledSize(17, 17));
    const QString stop = QStringLiteral(":/images/SearchLostVolume/96-DPI/img_StopSearchVolume.png");
    StopButton->setStyleSheet(PageButtonLook(stop, stop));
    // The progress area takes part in the layout but stays hidden until
    // OnInitQuickSearchLostVolume shows it; EndSearch hides the same four widgets again.
    for (QWidget* w : {static_cast<QWidget*>(SearchStatusLabel), static_cast<QWidget*>(PercentLabel),
                       static_cast<QWidget*>(SearchProgressBar), static_cast<QWidget*>(StopButton)})
        w->hide();

    auto* text = BareGridLayout();
    text->addWidget(SearchStatusLabel, 0, 0);
    text->setColumnStretch(1, 1);
    text->addWidget(PercentLabel, 0, 2);
    text->setColumnMinimumWidth(3, Scaled(25));
    text->setContentsMargins(0, 0, 0, Scaled(5));
    auto* bar = BareGridLayout();
    bar->addWidget(SearchProgressBar, 0, 0);
    bar->setColumnStretch(0, 1);
    bar->addWidget(StopButton, 0, 1);
    bar->setHorizontalSpacing(10);
    ProgressLayout = BareGridLayout();
    ProgressLayout->addLayout(text, 0, 0);
    ProgressLayout->addLayout(bar, 1, 0);
    ProgressLayout->setContentsMargins(Scaled(30), Scaled(20), Scaled(40), 0);
}

void SearchLostPartition::AssemblePageLayout()
{
    // The frame's looks are applied before its rows are placed, and InstallPageFrame receives the
    // layout only when it is complete.
    ApplyFrameLooks();
    ContentLayout = BareGridLayout();
    ContentLayout->addLayout(HeadingLayout, 0, 0);
    // The source list keeps its height; the found volumes take what the
    // progress area and the deep-scan hint leave, so nothing is squeezed
    // when they come and go.
    ContentLayout->addLayout(DiskLayout, 1, 0);
    ContentLayout->addLayout(FoundVolumeLayout, 2, 0);
    ContentLayout->addLayout(ProgressLayout, 3, 0, Qt::AlignTop);
    ContentLayout->setRowStretch(2, 1);
    ContentLayout->setRowMinimumHeight(4, Scaled(20));
    BodyLayout = BareGridLayout();
    BodyLayout->addLayout(LeftPaneLayout, 0, 0);
    BodyLayout->addLayout(ContentLayout, 0, 1);
    BodyLayout->setColumnStretch(1, 1);
    PageLayout = BareGridLayout();
    PageLayout->addLayout(TitleRowLayout, 0, 0);
    PageLayout->addLayout(ToolBarRowLayout, 1, 0);
    PageLayout->addLayout(BodyLayout, 2, 0);
    PageLayout->setRowStretch(3, 1);
    PageLayout->addLayout(BottomLayout, 4, 0);
    InstallPageFrame(PageLayout);
}

void SearchLostPartition::ConnectSignals()
{
    ConnectFrameSignals();
    connect(ScanButton, &QPushButton::clicked, this, &SearchLostPartition::OnScan);
    connect(StopButton, &QPushButton::clicked, this, &SearchLostPartition::OnStop);
    // The device notices come from the splash object, so they reach the page only if that object
    // exists when the page is built. UniqueConnection keeps one notice from starting
    // OnDriveRefresh twice through a repeated connection.
    if (QWaitClass* splash = WaitDialogInstance) {
        connect(splash, &QWaitClass::DriveArrived_SearchPartition_page, this, &SearchLostPartition::OnDriveRefresh,
                Qt::UniqueConnection);
        connect(splash, &QWaitClass::DriveRemoved_SearchPartition_page, this, &SearchLostPartition::OnDriveRefresh,
                Qt::UniqueConnection);
    }
    connect(SearchButton, &QPushButton::clicked, this, &SearchLostPartition::OnQuickSearchLostVolume);
    connect(DeepScanButton, &QPushButton::clicked, this, &SearchLostPartition::OnDeepSearchLostVolume);
    connect(DiskTreeWidget, &QTreeWidget::itemClicked, this, &SearchLostPartition::GetDiskForSearch);
    connect(DiskTreeWidget, &QTreeWidget::itemSelectionChanged, this, &SearchLostPartition::OnSourceSelectionChanged);
    connect(PartitionTreeWidget, &QTreeWidget::itemClicked, this, &SearchLostPartition::GetLostVolumeForRecovery);
    // The engine's signals come from its thread: queued, in order.
    connect(&SearchThread, &ThreadForSearchVolume::AddSearchDrive, this, &SearchLostPartition::OnAddSearchDrive,
            Qt::QueuedConnection);
    connect(&SearchThread, &ThreadForSearchVolume::ProcessInfo, this, &SearchLostPartition::OnProcessInfo,
            Qt::QueuedConnection);
    connect(&SearchThread, &ThreadForSearchVolume::SetProgressValue, this, &SearchLostPartition::OnProgressValue,
            Qt::QueuedConnection);
    connect(&SearchThread, &ThreadForSearchVolume::SetMaxProgressValue, this,
            &SearchLostPartition::OnMaxProgressValue, Qt::QueuedConnection);
    connect(&SearchThread, &ThreadForSearchVolume::InitQuickSearchLostVolume, this,
            &SearchLostPartition::OnInitQuickSearchLostVolume, Qt::QueuedConnection);
    connect(&SearchThread, &ThreadForSearchVolume::FinishQuickSearchLostVolume, this,
            &SearchLostPartition::OnFinishQuickSearchLostVolume, Qt::QueuedConnection);
    connect(&SearchThread, &ThreadForSearchVolume::InitDeepSearchLostVolume, this,
            &SearchLostPartition::OnInitDeepSearchLostVolume, Qt::QueuedConnection);
    connect(&SearchThread, &ThreadForSearchVolume::FinishDeepSearchLostVolume, this,
            &SearchLostPartition::OnFinishDeepSearchLostVolume, Qt::QueuedConnection);
    // Drops every connection made to this action so far, including any from ConnectFrameSignals,
    // so that a click runs this page's save and nothing else. It must stay after
    // ConnectFrameSignals and before the connect that follows.
    disconnect(SaveScanAction, nullptr, nullptr, nullptr);
    connect(SaveScanAction, &QAction::triggered, this, &SearchLostPartition::OnSaveScanWindow);
    connect(&LoadThread, &QThreadLoad::OnRefreshing, this, &SearchLostPartition::OnDriveRefreshingStart,
            Qt::QueuedConnection);
    connect(&LoadThread, &QThreadLoad::OnLoading, this, &SearchLostPartition::OnDriveRefreshingEnd,
            Qt::QueuedConnection);
    // Carries out a reload that was asked for while LoadThread was still running. OnDriveRefresh
    // only sets reloadAgain_ in that case, since a running thread cannot be started again. The
    // flag is cleared before the start, so several requests during one run lead to a single
    // further reload.
    connect(&LoadThread, &QThread::finished, this, [this] {
        if (!reloadAgain_) return;
        reloadAgain_ = false;
        LoadThread.start(QThread::InheritPriority);
    });
}

// ---------------------------------------------------------------- sources

QString SearchLostPartition::VendorFromModel(const QString& model)
{
    // Only the first two characters are compared, and the case counts: "ST1000" matches the first
    // entry, while "st1000" matches nothing and gives "HardDrive". So does a model with fewer than
    // two characters.
    const QString prefix = model.left(2);
    if (prefix.size() < 2) return QStringLiteral("HardDrive");
    if (prefix == QLatin1String("ST")) return QStringLiteral("Seagate");
    if (prefix == QLatin1String("WD")) return QStringLiteral("Western Digital");
    if (prefix == QLatin1String("HT")) return QStringLiteral("Hitachi");
    if (prefix == QLatin1String("MH")) return QStringLiteral("Fujitsu");
    for (const char* samsung : {"SP", "SV", "HD", "HA", "HS"})
        if (prefix == QLatin1String(samsung)) return QStringLiteral("Samsung");
    return QStringLiteral("HardDrive");
}

// Puts the widgets and flags back to the state before a search. It clears the rows of found
// volumes but leaves their nodes in the drive list; ForgetFoundVolumes or DeleteLostVolumes is
// needed where those must go as well.
void SearchLostPartition::ResetSearchPage()
{
    SearchButton->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(SearchStatusLabel), static_cast<QWidget*>(PercentLabel),
                       static_cast<QWidget*>(SearchProgressBar), static_cast<QWidget*>(StopButton)})
        w->hide();
    PartitionTreeWidget->clear();
    // No search has run for the page as it opens ("Search Failed" or
    // "Partitions Found" belonged to the last one).
    SelectPartitionLabel->setText(tr("Select Partition"));
    SelectPartitionLabel->show();
    PartitionTreeWidget->show();
    SelectPartitionLabel->setEnabled(false);
    PartitionTreeWidget->setEnabled(false);
    DeepScanHintLabel->hide();
    DeepScanButton->hide();
    ScanButton->setEnabled(false);
    SaveScanAction->setEnabled(false);
    UpdateSaveScanIcons();
    GlobalApp& g = App();
    g.LostVolumeScanSaved = 0;
    g.LostVolumeListLoaded = 0;
}

// In image mode the rows are taken from the image nodes already in the drive list, so nothing is
// rebuilt. Otherwise the physical disks are enumerated anew first. SearchInImage is kept because
// StartSearch passes it on to the engine.
void SearchLostPartition::RefreshDiskLists(int image)
{
    SearchInImage = image != 0;
    if (SearchInImage) {
        FillImageList();
        return;
    }
    {
        // The builder lives in a block of its own and is gone before FillPhysicalDiskList takes
        // the drive list lock.
        CCreateDiskDriveList builder;
        builder.BuildDriveList();
    }
    FillPhysicalDiskList();
}

// The texts must follow the six columns of DiskTreeWidget, with the node id as the second. An
// empty id, as FillSearchHistory passes, makes a row that cannot be chosen as a source.
void SearchLostPartition::AddSourceRow(const QStringList& texts, bool removable)
{
    auto* item = new QTreeWidgetItem(DiskTreeWidget, texts);
    item->setIcon(0, QIcon(SetImage(removable ? QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_External.png")
                                              : QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_Drive.png"))));
    const QFont font = KitFont(QStringLiteral("Segoe UI"), 9);
    for (int c = 0; c <= 5; ++c) item->setFont(c, font);
    for (int c : {2, 3, 4}) item->setTextAlignment(c, Qt::AlignCenter);
}

void SearchLostPartition::FillPhysicalDiskList()
{
    HeadingLabel->setText(tr("Select Hard Drive to Search Lost Partition"));
    DiskTreeWidget->clear();
    DiskTreeWidget->setIconSize(ScaledSize(20, 20));
    GlobalApp& g = App();
    QMutexLocker lock(&DriveListLock());
    // -1 means that no source is chosen. The next row picked then counts as a first choice, so
    // GetDiskForSearch enables Search without throwing away any found volumes.
    if (g.DriveList) g.LostPartitionSelectedDisk = -1;
    int number = 0, removable = 0;
    for (DriveNode* n = g.DriveList; n; n = n->NextNode) {
        if (n->NodeType != NodeFixedDisk && n->NodeType != NodeRemovableDisk) continue;
        const DriveRecord* rec = n->NodeRecord.get();
        QString name, make;
        if (n->NodeType == NodeFixedDisk) {
            // Model and serial stay empty when the record or its DiskInfo is missing, and the name
            // is built from what there is. Model "ABC" with serial "123" gives "ABC (123)"; with
            // neither, the row reads "(Untitled Disk)" in the current translation and the make is
            // "HardDrive".
            QString model, serial;
            if (rec && rec->DiskInfo) {
                model = rec->DiskInfo->Model();
                serial = rec->DiskInfo->Serial();
            }
            if (serial.isEmpty()) serial = tr("Untitled Disk");
            name = model.isEmpty() ? QStringLiteral("(") + serial + QLatin1Char(')')
                                   : model + QStringLiteral(" (") + serial + QLatin1Char(')');
            make = VendorFromModel(model);
        } else {
            // Removable drives have a count of their own from 0, while the last column numbers all
            // rows from 1. With one fixed disk followed by two removable ones, the latter are
            // "Drive 0" and "Drive 1" in rows 2 and 3.
            name = QStringLiteral("Drive %1").arg(removable++);
            make = QStringLiteral("--");
        }
        // The names stay in the node: later pages and saved files show them.
        n->NodeName = FitField(name, FieldUnits::NodeName);
        const QString size = rec ? rec->DiskSizeText : QString();
        n->NodeSize = SizeBytes(size);
        AddSourceRow({name, QString::number(n->NodeId), make,
                      n->NodeType == NodeFixedDisk ? tr("Physical Drive") : tr("Removable Drive"),
                      QString::fromLocal8Bit(n->NodeSize), QString::number(++number)},
                     n->NodeType == NodeRemovableDisk);
    }
}

// Lists the image nodes by path. Unlike the physical list it changes no node: path and size are
// shown as the node already holds them.
void SearchLostPartition::FillImageList()
{
    HeadingLabel->setText(tr("Select Image to Search Lost Partition"));
    DiskTreeWidget->clear();
    DiskTreeWidget->setIconSize(ScaledSize(20, 20));
    GlobalApp& g = App();
    QMutexLocker lock(&DriveListLock());
    if (g.DriveList) g.LostPartitionSelectedDisk = -1;
    int number = 0;
    for (DriveNode* n = g.DriveList; n; n = n->NextNode) {
        if (n->NodeType != NodeImageDisk && n->NodeType != NodeImageRemovable) continue;
        AddSourceRow({n->NodePath, QString::number(n->NodeId), QStringLiteral("--"), tr("Disk Image"),
                      QString::fromLocal8Bit(n->NodeSize), QString::number(++number)},
                     false);
    }
}

void SearchLostPartition::FillRaidDiskList(int image)
{
    SearchInImage = image != 0;
    HeadingLabel->setText(tr("Select RAID Disk to Search Lost Partition"));
    DiskTreeWidget->clear();
    DiskTreeWidget->setIconSize(ScaledSize(20, 20));
    GlobalApp& g = App();
    QMutexLocker lock(&DriveListLock());
    if (g.DriveList) g.LostPartitionSelectedDisk = -1;
    const int level = g.Raid.Config.RaidLevel;
    // Levels 0, 5 and 6 get a name such as "RAID 5"; for any other value the name is left empty
    // and the row is still listed.
    const QString name = level == 0 || level == 5 || level == 6 ? QStringLiteral("RAID %1").arg(level) : QString();
    int number = 0;
    for (DriveNode* n = g.DriveList; n; n = n->NextNode) {
        if (n->NodeType != NodeRaidDisk) continue;
        AddSourceRow({name, QString::number(n->NodeId), tr("Virtual Drive"), tr("Physical Disk"),
                      n->NodeRecord ? n->NodeRecord->DiskSizeText : QString(), QString::number(++number)},
                     false);
    }
}

// Makes the clicked row's node the current drive. A row with a new id replaces the source and, if
// one was chosen before, discards its found volumes. The row already chosen only switches back
// from a selected found volume to its disk. Search is enabled in the first case alone, so picking
// the same source again after a search does not turn it on.
void SearchLostPartition::GetDiskForSearch(QTreeWidgetItem* item, int)
{
    GlobalApp& g = App();
    // While the list is rebuilt the rows name nodes of the list going away.
    if (!item || g.WorkerBusy() || g.LostVolumeListLoaded || reloadActive_) return;
    bool ok = false;
    // The row of a loaded result has an empty id, so the conversion fails and the click does
    // nothing.
    const int id = item->text(1).toInt(&ok);
    if (!ok) return;
    QMutexLocker lock(&DriveListLock());
    if (g.LostPartitionSelectedDisk == -1 || g.LostPartitionSelectedDisk != id) {
        // Cleared before the lookup: if the id no longer names a source, no drive is current and
        // Search stays off, and the previous source is not searched by mistake.
        g.CurrentDrive = nullptr;
        SearchButton->setEnabled(false);
        if (DriveNode* node = FindNode(id, IsSourceKind)) {
            // The volumes listed were found on the source chosen before:
            // they go with it, so that nothing listed or scanned belongs to
            // another drive than the one highlighted.
            const bool otherSource = g.LostPartitionSelectedDisk != -1;
            g.CurrentDrive = node;
            g.LostPartitionSelectedDisk = id;
            SearchButton->setEnabled(true);
            if (otherSource) {
                // The lock is given up first because ForgetFoundVolumes takes it again in
                // DeleteLostVolumes. The node pointer is not used after this point.
                lock.unlock();
                ForgetFoundVolumes();
            }
        }
        return;
    }
    // The chosen source again: back from a found volume to the disk.
    if (!PartitionTreeWidget->selectedItems().isEmpty()) {
        g.CurrentDrive = nullptr;
        g.CurrentDrive = FindNode(g.LostPartitionSelectedDisk, IsSourceKind);
    }
}

// Removes the found volumes from the drive list and from the page together, so no row is left
// whose id has lost its node. The caller must not hold DriveListLock(). The saved flag is cleared
// too, as the next results will not have been written yet.
void SearchLostPartition::ForgetFoundVolumes()
{
    DeleteLostVolumes();
    PartitionTreeWidget->clear();
    SelectPartitionLabel->setText(tr("Select Partition"));
    SelectPartitionLabel->setEnabled(false);
    PartitionTreeWidget->setEnabled(false);
    DeepScanHintLabel->hide();
    DeepScanButton->setEnabled(false);
    DeepScanButton->hide();
    ScanButton->setEnabled(false);
    SaveScanAction->setEnabled(false);
    UpdateSaveScanIcons();
    App().LostVolumeScanSaved = 0;
}

void SearchLostPartition::OnSourceSelectionChanged()
{
    // A source highlighted by the keyboard is chosen as a clicked one is.
    const QList<QTreeWidgetItem*> selected = DiskTreeWidget->selectedItems();
    // Clearing the list also changes the selection, with no row left selected; that case ends
    // here.
    if (selected.size() != 1) return;
    bool ok = false;
    const int id = selected.first()->text(1).toInt(&ok);
    // A mouse click raises both this signal and itemClicked. Comparing the id keeps this path to
    // real changes, so a change to the row already chosen does nothing here.
    if (ok && id != App().LostPartitionSelectedDisk) GetDiskForSearch(selected.first(), 0);
}

// Unlinks every found volume under the lock and frees them after it is released. CurrentDrive and
// DriveListCursor are cleared if they point to a removed node, since they would otherwise dangle.
// The rows in PartitionTreeWidget are not touched: callers that stay on the page must clear them
// as well.
void SearchLostPartition::DeleteLostVolumes()
{
    GlobalApp& g = App();
    std::vector<DriveNode*> gone;
    {
        QMutexLocker lock(&DriveListLock());
        // link points to the pointer that leads to the current node, so the head needs no special
        // case. With disk, lost 1, lost 2, disk 2, link stays on the first disk's NextNode while
        // both lost nodes are cut out, and then moves on, leaving disk, disk 2.
        DriveNode** link = &g.DriveList;
        while (DriveNode* n = *link) {
            if (IsLostVolumeKind(n->NodeType)) {
                *link = n->NextNode;
                // Cut off from its successor, so that FreeDriveList is later given a list of one
                // node and cannot reach nodes that are still in use.
                n->NextNode = nullptr;
                if (g.CurrentDrive == n) g.CurrentDrive = nullptr;
                if (g.DriveListCursor == n) g.DriveListCursor = nullptr;
                gone.push_back(n);
            } else {
                link = &n->NextNode;
            }
        }
    }
    for (DriveNode* n : gone) FreeDriveList(n);
}

// Asks the drive list and not the tree, so it also answers for volumes whose rows have been
// cleared. Takes the lock itself; do not call it with the lock held.
bool SearchLostPartition::LostVolumesExist()
{
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode)
        if (IsLostVolumeKind(n->NodeType)) return true;
    return false;
}

// ---------------------------------------------------------------- the search

void SearchLostPartition::SetFrameEntriesEnabled(bool enabled)
{
    for (QPushButton* b : {BackButton, HomeButton, AboutButton, SettingsButton, FlatMenuButton, ResumeMenuButton})
        if (b) b->setEnabled(enabled);
}

// Starts a quick or a deep run on the highlighted source. A quick search begins afresh and deletes
// earlier finds, while a deep search keeps them and adds to them. The page itself changes later,
// when the engine's Init signal arrives.
void SearchLostPartition::StartSearch(bool deep)
{
    GlobalApp& g = App();
    if (g.WorkerBusy() || reloadActive_) return;
    if (!deep) DeleteLostVolumes();
    const QList<QTreeWidgetItem*> selected = DiskTreeWidget->selectedItems();
    if (selected.isEmpty()) return;
    QTreeWidgetItem* first = selected.first();
    for (int i = 0; i < DiskTreeWidget->topLevelItemCount(); ++i)
        if (DiskTreeWidget->topLevelItem(i)->isSelected()) {
            first = DiskTreeWidget->topLevelItem(i);
            break;
        }
    // Sets CurrentDrive to the source again, as the last click may have been on a found volume. It
    // can leave CurrentDrive null if the node has gone, which the test under the lock below
    // catches.
    GetDiskForSearch(first, 0);
    {
        QMutexLocker lock(&DriveListLock());
        if (!g.CurrentDrive) return;
    }
    // The rows are cleared after GetDiskForSearch on purpose: it looks at the selection in this
    // list to know that it must go back from a found volume to the disk. DeleteLostVolumes may
    // have set CurrentDrive to null by then, so clearing earlier would make the search return
    // without starting.
    if (!deep) PartitionTreeWidget->clear();
    // Keeps the user from leaving the page during a run. EndSearch enables the entries again when
    // the Finish signal arrives.
    SetFrameEntriesEnabled(false);
    if (!SearchThread.StartSearch(deep, SearchInImage)) {
        // Nothing was started (a run still going, or nothing to read).
        SetFrameEntriesEnabled(true);
    }
}

void SearchLostPartition::OnQuickSearchLostVolume()
{
    StartSearch(false);
}

void SearchLostPartition::OnDeepSearchLostVolume()
{
    StartSearch(true);
}

void SearchLostPartition::OnInitQuickSearchLostVolume()
{
    // No row can be newly selected while the thread reads the source. The clicks themselves are
    // also refused, by the WorkerBusy tests in the two click handlers, and EndSearch restores
    // single selection.
    DiskTreeWidget->setSelectionMode(QAbstractItemView::NoSelection);
    PartitionTreeWidget->setSelectionMode(QAbstractItemView::NoSelection);
    SelectPartitionLabel->setText(tr("Searching Partitions"));
    SelectPartitionLabel->setEnabled(true);
    PartitionTreeWidget->setEnabled(true);
    PercentLabel->setText(QStringLiteral("0% ") + tr("Completed"));
    for (QWidget* w : {static_cast<QWidget*>(SearchStatusLabel), static_cast<QWidget*>(PercentLabel),
                       static_cast<QWidget*>(SearchProgressBar), static_cast<QWidget*>(StopButton)})
        w->show();
    SearchButton->setEnabled(false);
    DeepScanButton->setEnabled(false);
    ScanButton->setEnabled(false);
}

void SearchLostPartition::OnInitDeepSearchLostVolume()
{
    OnInitQuickSearchLostVolume();
}

void SearchLostPartition::OnProcessInfo(const QString& text)
{
    SearchStatusLabel->setText(text);
}

void SearchLostPartition::OnMaxProgressValue(ulong value)
{
    // The unclamped maximum is kept for the percentage, while the bar, which takes an int, gets at
    // most INT_MAX. The reset drops the position left by an earlier phase or run.
    progressMax_ = value;
    SearchProgressBar->reset();
    SearchProgressBar->setMaximum(int(std::min<ulong>(value, INT_MAX)));
}

void SearchLostPartition::OnProgressValue(ulong value)
{
    const std::uint32_t max = std::uint32_t(progressMax_);
    // A maximum of 0, as before the first range has been reported, gives 0 percent and avoids a
    // division by zero. Value 50 of 200 gives 5000 / 200 = 25; fractions are cut off.
    const std::uint32_t percent = max ? std::uint32_t(std::uint32_t(value) * 100u) / max : 0;
    PercentLabel->setText(QString::number(percent) + QStringLiteral("% ") + tr("Completed"));
    SearchProgressBar->setValue(int(std::min<ulong>(value, INT_MAX)));
}

// The search goes on while the question is open, so its state has to be looked at again after the
// answer. Acceptance alone is not enough: the Yes button must be the one checked.
void SearchLostPartition::OnStop()
{
    ExtendedMessageDlg box(this);
    WriteQuestion(box, tr("Scanning process cannot be resumed from the current stage."),
                  tr("Do you wish to abort the scanning process?"));
    box.ProceedButton->hide();
    box.CancelButton->hide();
    box.NoButton->setStyleSheet(MediumButtonActiveLook());
    box.YesButton->setStyleSheet(MediumButtonLook());
    if (RunQuestion(box) != QDialog::Accepted || !box.YesButton->isChecked()) return;
    GlobalApp& g = App();
    if (!g.WorkerBusy()) return;  // ended meanwhile: the next worker must not start stopped
    g.RequestStop();
    // The run can also end between the test above and the request. The request is then withdrawn,
    // as it would otherwise remain set and stop the next worker at its first poll.
    if (!g.WorkerBusy()) g.WithdrawStopRequest();
}

// Gives one sentence on what could not be read, or an empty text when there is nothing to tell.
// The order of the tests counts: a run stopped before the source was opened is no failure, and a
// size of 0 must be caught before the comparison, where 0 >= 0 would report "None of the 0
// sectors".
QString SearchLostPartition::ReadProblemText(const ThreadForSearchVolume::Report& report)
{
    if (report.stopped && !report.opened) return {};
    if (!report.opened) return tr("The source could not be opened for reading. Nothing was searched.");
    if (report.sectorsSearched == 0) return tr("The source holds no sectors. Nothing was searched.");
    if (report.unreadableSectors >= report.sectorsSearched)
        return tr("None of the %1 sectors of the source could be read. Nothing was searched.")
            .arg(report.sectorsSearched);
    if (report.unreadableSectors == 0) return {};
    return tr("%1 of the %2 sectors of the source could not be read: a volume on them cannot be found.")
        .arg(report.unreadableSectors)
        .arg(report.sectorsSearched);
}

// Both kinds of search end here. The report is copied first and decides what is offered next:
// after a quick search that read something, the deep search is shown; after a deep one its button
// stays visible but disabled; when nothing was read it is hidden.
void SearchLostPartition::EndSearch(bool deep)
{
    const ThreadForSearchVolume::Report report = SearchThread.LastReport();
    // Nothing of the source was read: a deeper search would read nothing
    // either, and no list of partitions was made.
    const bool nothingRead = report.opened ? report.unreadableSectors >= report.sectorsSearched : !report.stopped;
    DiskTreeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    PartitionTreeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    SelectPartitionLabel->setText(nothingRead ? tr("Search Failed") : tr("Partitions Found"));
    for (QWidget* w : {static_cast<QWidget*>(SearchStatusLabel), static_cast<QWidget*>(PercentLabel),
                       static_cast<QWidget*>(SearchProgressBar), static_cast<QWidget*>(StopButton)})
        w->hide();
    // Search stays off for the source just searched. GetDiskForSearch turns it on when a row with
    // another id is picked, or any source after a refill has reset the chosen id to -1.
    SearchButton->setEnabled(false);
    if (!deep && !nothingRead) {
        DeepScanHintLabel->show();
        DeepScanButton->setEnabled(true);
        DeepScanButton->show();
    } else {
        DeepScanHintLabel->hide();
        DeepScanButton->setEnabled(false);
        if (nothingRead) DeepScanButton->hide();
    }
    ScanButton->setEnabled(false);
    SetFrameEntriesEnabled(true);
    // Also true after a stopped run, or after a deep run that added nothing to the quick finds:
    // whatever is in the list can be saved.
    if (LostVolumesExist()) {
        SaveScanAction->setEnabled(true);
        UpdateSaveScanIcons();
    }
    // The page shows its end first; then the user is told what could not
    // be read, and that a search that ran to its end found nothing (a small
    // source is searched in a blink: the list alone would not say that it
    // was; after a quick search the hint beside Deep Scan says what next).
    QStringList told;
    if (const QString problem = ReadProblemText(report); !problem.isEmpty()) told << problem;
    // "Nothing found" is said only if the run read something and was not stopped. A deep search
    // that finds nothing new stays silent while rows of the quick search are still listed.
    if (!nothingRead && !report.stopped && PartitionTreeWidget->topLevelItemCount() == 0)
        told << (deep ? tr("No lost partition was found by the deep search.")
                      : tr("No lost partition was found by the quick search."));
    if (!told.isEmpty()) ShowSmallMessage(told.join(QLatin1Char('\n')), 3, this);
}

void SearchLostPartition::OnFinishQuickSearchLostVolume()
{
    EndSearch(false);
}

void SearchLostPartition::OnFinishDeepSearchLostVolume()
{
    EndSearch(true);
}

// ---------------------------------------------------------------- found volumes

void SearchLostPartition::OnAddSearchDrive(quint16 nodeId, const QString& name, quint16, quint8)
{
    // The texts are copied under the lock and the row is built from them after it is released, so
    // no pointer into the drive list is held while the widget is changed.
    QStringList texts;
    {
        QMutexLocker lock(&DriveListLock());
        // The signal is queued and carries an id, so the node may have been removed before it is
        // handled here. No row is added in that case.
        DriveNode* node = FindNode(nodeId, IsListedFindKind);
        if (!node || !node->NodeRecord) return;
        // Sets the upper four bits to 1 and keeps the lower four as they are: 0x23 becomes 0x13.
        node->NodeFlags = std::uint8_t((node->NodeFlags & 0x0F) | 0x10);
        const DriveRecord& rec = *node->NodeRecord;
        texts = {name,
                 QString::number(node->NodeId),
                 tr("Local Disk"),
                 tr("FIXED"),
                 QString::fromLocal8Bit(SizeBytes(rec.VolumeSizeText)),
                 QString::fromLocal8Bit(SizeBytes(rec.FileSystemName)),
                 QString::number(rec.StartSector)};
    }
    auto* item = new QTreeWidgetItem(PartitionTreeWidget, texts);
    item->setIcon(0, QIcon(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_Drive.png"))));
    item->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 1; c <= 6; ++c) item->setTextAlignment(c, Qt::AlignCenter);
}

// Adds the row for a volume read from a saved file; OnAddSearchDrive does the same for a live
// find. The name comes from the record's VolumeRoot, as there is no signal to bring it. The caller
// must hold DriveListLock(), because the node belongs to the drive list.
void SearchLostPartition::FillFoundVolumeTree(const DriveNode& node)
{
    if (!IsLostVolumeKind(node.NodeType) || !node.NodeRecord) return;
    const DriveRecord& rec = *node.NodeRecord;
    auto* item = new QTreeWidgetItem(
        PartitionTreeWidget,
        QStringList{rec.VolumeRoot, QString::number(node.NodeId),
                    tr("Local Disk"), tr("FIXED"), QString::fromLocal8Bit(SizeBytes(rec.VolumeSizeText)),
                    QString::fromLocal8Bit(SizeBytes(rec.FileSystemName)), QString::number(rec.StartSector)});
    item->setIcon(0, QIcon(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_Drive.png"))));
    item->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 1; c <= 6; ++c) item->setTextAlignment(c, Qt::AlignCenter);
}

void SearchLostPartition::GetLostVolumeForRecovery(QTreeWidgetItem* item, int)
{
    GlobalApp& g = App();
    if (!item || g.WorkerBusy()) return;
    QMutexLocker lock(&DriveListLock());
    // Cleared before the row is examined, so a row that names no scannable volume leaves no drive
    // current and Scan off. This also holds for the listed kinds that IsLostVolumeKind does not
    // accept.
    g.CurrentDrive = nullptr;
    ScanButton->setEnabled(false);
    bool ok = false;
    const int id = item->text(1).toInt(&ok);
    if (!ok) return;
    if (DriveNode* node = FindNode(id, IsLostVolumeKind)) {
        g.CurrentDrive = node;
        ScanButton->setEnabled(true);
    }
}

void SearchLostPartition::OnScan()
{
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < PartitionTreeWidget->topLevelItemCount() && !row; ++i)
        if (PartitionTreeWidget->topLevelItem(i)->isSelected()) row = PartitionTreeWidget->topLevelItem(i);
    if (!row) return;
    // The row is applied again because a click on the source after choosing the volume has moved
    // CurrentDrive back to the disk. Without it the scan would run over the whole disk instead of
    // the selected volume.
    GetLostVolumeForRecovery(row, 0);
    GlobalApp& g = App();
    {
        QMutexLocker lock(&DriveListLock());
        if (!g.CurrentDrive) return;
    }
    g.BuildSelectedExtensionList();
    QWidget* window = RecreateResultsWindow(this);
    auto* results = AsService<ScanResultsService>(window);
    // The page stays visible when there is no results window or it offers no scan service. The
    // message is held back while a worker is busy.
    if (!window || !results) {
        if (!App().WorkerBusy()) ShowNotAvailable();
        return;
    }
    CloseFlatMenu();
    hide();
    g.DiscSourceFlag = 0;
    results->StartScan();
    window->show();
    if (auto* frame = qobject_cast<PageWindowFrame*>(window)) frame->OpenFlatMenu();
}

// ---------------------------------------------------------------- saving

QString SearchLostPartition::DefaultSaveName(const QDateTime& when)
{
    QString name = tr("Lost Volumes Scan Information") + QStringLiteral(" (") + when.date().toString(Qt::TextDate) +
                   QLatin1Char(' ') + when.time().toString(Qt::TextDate) + QLatin1Char(')');
    // Windows does not allow colons in file names, and the time text contains them: 10:30:00
    // becomes 10-30-00.
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    return name;
}

void SearchLostPartition::OnSaveScanWindow()
{
    // Does nothing when the result has been written already. Tag 4 means save and stay: the
    // volumes remain listed and the page remains open.
    if (LostVolumesExist() && !App().LostVolumeScanSaved) SaveLostVolumeScanInfo(4);
}

// Returns true only when the file was written; false, after a cancelled dialog or a failed write,
// tells the caller to stay. The tag says what follows: 1 (closing), 2 (Back) and 3 (Home) delete
// the volumes, 2 also hides the page and emits OnGoBack, and any other value keeps everything as
// it is.
bool SearchLostPartition::SaveLostVolumeScanInfo(int tag)
{
    GlobalApp& g = App();
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // A desktop folder that is unknown or does not exist is replaced by the home folder, so the
    // dialog opens in a usable place.
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    const QString proposed = folder + QLatin1Char('/') + DefaultSaveName(QDateTime::currentDateTime());
    const QString caption = tr("Brisnel Kelvarinthos Windows Scan");
    QString path;
    if (const SavePathChooser& choose = CurrentChooser()) {
        path = choose(this, caption, proposed);
    } else {
        QFileDialog::Options options;
        if (g.UsePdfHelp || Lang(German) || Lang(French) || Lang(Italian) || Lang(Spanish) || Lang(Chinese))
            options |= QFileDialog::DontUseNativeDialog;
        path = QFileDialog::getSaveFileName(this, caption, proposed, QString(), nullptr, options);
    }
    if (path.isEmpty()) return false;

    QString error;
    if (!SaveLostVolumeScanFile(path, &error)) {
        ShowSmallMessage(tr("Lost Volumes Scan Information could not be saved.") + QLatin1Char(' ') + error, 2);
        return false;
    }
    g.LostVolumeScanSaved = 1;
    AddLostVolumeScanToHistory(path);
    // Comes after the write, because the saved file is made from the nodes deleted here. After a
    // failed write this point is not reached and the result is still in memory.
    if (tag >= 1 && tag <= 3) DeleteLostVolumes();
    SaveScanAction->setEnabled(false);
    UpdateSaveScanIcons();
    ShowSmallMessage(tr("Lost Volumes Scan Information is saved successfully."), 2);
    if (tag == 2) {
        CloseFlatMenu();
        hide();
        emit OnGoBack();
    }
    return true;
}

// ---------------------------------------------------------------- a loaded result

bool SearchLostPartition::LoadLostVolumeScanInfo(const QString& path)
{
    GlobalApp& g = App();
    if (g.WorkerBusy()) return false;
    // The file is read before the page is changed, so an unreadable file leaves the lists and
    // flags of this page as they were.
    const LostVolumeLoadResult result = LoadLostVolumeScanFile(path);
    if (!result.ok) {
        ShowSmallMessage(result.error, 2);
        return false;
    }
    SaveScanAction->setEnabled(false);
    UpdateSaveScanIcons();
    // From here on GetDiskForSearch ignores clicks on the source row, and Back and Home take their
    // paths for a loaded result.
    g.LostVolumeListLoaded = 1;
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
        g.LostPartitionSelectedDisk = -1;
    }
    for (QWidget* w : {static_cast<QWidget*>(SearchStatusLabel), static_cast<QWidget*>(PercentLabel),
                       static_cast<QWidget*>(SearchProgressBar), static_cast<QWidget*>(StopButton),
                       static_cast<QWidget*>(DeepScanHintLabel)})
        w->hide();
    ScanButton->setEnabled(false);
    // Must run before the volume rows are added, since it clears both lists.
    FillSearchHistory(result.source.description, result.source.kind, QString::fromLocal8Bit(result.source.sizeText));
    {
        QMutexLocker lock(&DriveListLock());
        // Only the ids returned by the loader are listed, each looked up again in the drive list;
        // an id without a matching lost volume is skipped.
        for (std::uint16_t id : result.listedIds)
            if (const DriveNode* node = FindNode(id, IsLostVolumeKind)) FillFoundVolumeTree(*node);
    }
    SelectPartitionLabel->setText(tr("Partitions Found"));
    SelectPartitionLabel->setEnabled(true);
    // The result is already in a file, so leaving the page does not ask to save it.
    g.LostVolumeScanSaved = 1;
    return true;
}

// Shows the source of a loaded result as a single row for information. Its id is empty, so it
// cannot be chosen or searched, and Search and Deep Scan are off. For a kind not named below, type
// and make stay empty.
void SearchLostPartition::FillSearchHistory(const QString& name, quint8 kind, const QString& size)
{
    HeadingLabel->setText(tr("Searched Lost Partition History"));
    SearchButton->setEnabled(false);
    DeepScanButton->setEnabled(false);
    DiskTreeWidget->setEnabled(true);
    PartitionTreeWidget->setEnabled(true);
    DiskTreeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    PartitionTreeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    DiskTreeWidget->clear();
    PartitionTreeWidget->clear();
    QString type, make;
    if (kind == NodeFixedDisk) {
        type = tr("Physical Drive");
        make = VendorFromModel(name);
    } else if (kind == NodeRemovableDisk) {
        type = tr("Removable Drive");
    } else if (kind == NodeImageDisk || kind == NodeImageRemovable) {
        type = tr("Disk Image");
    }
    AddSourceRow({name, QString(), make, type, size, QStringLiteral("1")}, kind == NodeRemovableDisk);
}

// ---------------------------------------------------------------- leaving

int SearchLostPartition::AskSaveQuestion()
{
    ExtendedMessageDlg box(this);
    WriteQuestion(box, tr("Save Scan Information for Lost Volumes?"),
                  tr("Click Yes if you wish to resume recovery at a later stage."));
    box.ProceedButton->hide();
    box.YesButton->setStyleSheet(MediumButtonActiveLook());
    box.NoButton->setStyleSheet(MediumButtonLook());
    box.CancelButton->setStyleSheet(MediumButtonLook());
    // Accepted is returned for Yes and for No, so the checked button tells them apart. The result
    // is 0 to save, 1 to discard and 2 to stay; a dialog left in any other way, or accepted with
    // neither button checked, means stay.
    if (RunQuestion(box) != QDialog::Accepted) return 2;
    if (box.YesButton->isChecked()) return 0;
    if (box.NoButton->isChecked()) return 1;
    return 2;
}

void SearchLostPartition::RebuildDriveListBehindDialog()
{
    RebuildDriveListBehind(RefreshDialog);
}

// An unsaved result is asked about first. With Yes, SaveLostVolumeScanInfo(2) deletes the volumes,
// hides the page and emits OnGoBack itself, so nothing more may follow here. No and the case with
// nothing to save share the steps at the end, while a loaded result goes back through
// OnGoResumeBack after the drive list has been rebuilt.
void SearchLostPartition::OnBack()
{
    GlobalApp& g = App();
    if (g.WorkerBusy()) return;
    if (LostVolumesExist() && !g.LostVolumeScanSaved) {
        switch (AskSaveQuestion()) {
        case 0: SaveLostVolumeScanInfo(2); return;  // leaves only when the file was written
        case 1: break;
        default: return;
        }
    } else if (g.LostVolumeScanSaved && g.LostVolumeListLoaded) {
        DeleteLostVolumes();
        RebuildDriveListBehindDialog();
        CloseFlatMenu();
        g.LostVolumeListLoaded = 0;
        hide();
        emit OnGoResumeBack();
        return;
    }
    DeleteLostVolumes();
    CloseFlatMenu();
    g.LostVolumeListLoaded = 0;
    hide();
    emit OnGoBack();
}

bool SearchLostPartition::ImagesOrRaidListed() const
{
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode)
        if (n->NodeType == NodeImageDisk || n->NodeType == NodeImageRemovable || n->NodeType == NodeRaidDisk)
            return true;
    return false;
}

// Discards the finds, ends RAID and image mode and shows the home window. It does not rebuild the
// drive list; RefreshDrives does that first where it is needed. If HomeWindow is null or of
// another type the cast gives null, and the page is hidden without another one being shown.
void SearchLostPartition::GoHomeDirectly()
{
    GlobalApp& g = App();
    DeleteLostVolumes();
    CloseFlatMenu();
    g.LostVolumeListLoaded = 0;
    hide();
    g.RaidMode = 0;
    g.ImageMode = 0;
    if (auto* home = qobject_cast<PageWindowFrame*>(g.HomeWindow)) {
        home->show();
        home->OpenFlatMenu();
    }
}

void SearchLostPartition::RefreshDrives()
{
    DeleteLostVolumes();
    RebuildDriveListBehindDialog();
    GoHomeDirectly();
}

// The drive list is rebuilt on the way home only if an image or a RAID disk is in it; with
// physical disks alone the existing list is kept.
void SearchLostPartition::LeaveToHome()
{
    if (ImagesOrRaidListed()) RefreshDrives();
    else GoHomeDirectly();
}

void SearchLostPartition::OnHome()
{
    GlobalApp& g = App();
    if (g.WorkerBusy()) return;
    if (LostVolumesExist() && !g.LostVolumeScanSaved) {
        switch (AskSaveQuestion()) {
        case 0:
            // A cancelled dialog or a failed write keeps the result here.
            if (!SaveLostVolumeScanInfo(3)) return;
            break;
        case 1: break;
        default: return;
        }
        LeaveToHome();
        return;
    }
    if (g.LostVolumeScanSaved && g.LostVolumeListLoaded) {
        RefreshDrives();
        return;
    }
    LeaveToHome();
}

void SearchLostPartition::OnThisPage()
{
    show();
    OpenFlatMenu();
}

// Closing is refused while a worker is busy. With unsaved finds the save question takes the place
// of the closing question, so the user is asked once. Each refusal has to call ignore() on the
// event, as Qt would otherwise close the window.
void SearchLostPartition::closeEvent(QCloseEvent* event)
{
    GlobalApp& g = App();
    if (g.WorkerBusy()) {
        event->ignore();
        return;
    }
    if (LostVolumesExist() && !g.LostVolumeScanSaved) {
        switch (AskSaveQuestion()) {
        case 0:
            // Saving with tag 1 deletes the volumes once they are written. A cancelled dialog or a
            // failed write keeps the window open with its result.
            if (!SaveLostVolumeScanInfo(1)) {
                event->ignore();
                return;
            }
            break;
        case 1:
            DeleteLostVolumes();
            CloseFlatMenu();
            g.LostVolumeListLoaded = 0;
            break;
        default: event->ignore(); return;
        }
        RunCloseStep(event);
        return;
    }
    ExtendedMessageDlg box(this);
    WriteQuestion(box, tr("Do you want to close Brisnel Kelvarinthos Windows ?"), QString());
    box.ProceedButton->hide();
    box.CancelButton->hide();
    box.YesButton->setStyleSheet(MediumButtonLook());
    box.NoButton->setStyleSheet(MediumButtonLook());
    if (RunQuestion(box) != QDialog::Accepted || !box.YesButton->isChecked()) {
        event->ignore();
        return;
    }
    RunCloseStep(event);
}

void SearchLostPartition::RunCloseStep(QCloseEvent* event)
{
    PageWindowFrame::closeEvent(event);
}

// ---------------------------------------------------------------- device changes

void SearchLostPartition::OnDriveRefresh()
{
    // Source clicks and Search stay off until the list is refilled.
    reloadActive_ = true;
    DiskTreeWidget->setEnabled(false);
    SearchButton->setEnabled(false);
    // A reload in progress may already have passed the device that has just changed, so it is not
    // enough: the request is noted and the finished handler in ConnectSignals starts another one.
    if (LoadThread.isRunning()) {
        reloadAgain_ = true;
        return;
    }
    LoadThread.start(QThread::InheritPriority);
}

void SearchLostPartition::OnDriveRefreshingStart() {}

void SearchLostPartition::OnDriveRefreshingEnd()
{
    if (reloadAgain_) return;  // another reload follows; its end refills the list
    // After a device change the page shows physical disks, whatever was listed before, so the next
    // search must not run in image mode.
    SearchInImage = false;
    FillPhysicalDiskList();
    ResetSearchPage();
    // Lifted only after the rows have been rebuilt. Until then a row could still carry an id from
    // the old list, and GetDiskForSearch would look it up in the new one.
    reloadActive_ = false;
    DiskTreeWidget->setEnabled(true);
}

// ---------------------------------------------------------------- registration

void RegisterLostPartitionPage()
{
    // Each call makes a new page without a parent; its constructor enters it in
    // App().LostPartitionPageInstance.
    Services().LostPartitionPage = [] { return new SearchLostPartition(nullptr); };
}
