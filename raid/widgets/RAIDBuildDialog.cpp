/*
 * Lets the user describe a RAID set and starts its reconstruction: disks move from a source list
 * to an ordered member list, and start sector, block size and parity order are either given or
 * marked as unknown with candidates ticked. The widgets hold the input. CollectInput reads it as
 * text and PrepareRaidConfig turns it into a configuration, either a private one that the layout
 * preview draws or the application's own one for the build. Slots that change members, parity or
 * level redraw the preview. OnBuildRaid checks the member count, prepares the configuration,
 * confirms large searches and hands over to RAIDProcessDialog.
 */
#include "raid/widgets/RAIDBuildDialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLocale>
#include <QMutexLocker>
#include <cmath>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "raid/RaidCandidates.h"
#include "raid/widgets/RAIDProcessDialog.h"
#include "raid/widgets/RaidLooks.h"
#include "ui/kit/FramelessWindow.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/pages/PageParts.h"

namespace {

// Upper bound for the rows of the start sector list, presets included. FillRaidParameterLists puts
// in 9, so 23 more can be typed in before OnAddSector refuses.
constexpr int kMaxStartSectors = 32;

// The combo boxes get their last entry from this function and the slots compare the chosen text
// with it, so both sides must keep using it. The context is spelled out because a free function
// has no tr() of the dialog.
QString dontKnow() { return QCoreApplication::translate("RAIDBuildDialog", "Don't know..."); }
QString kb() { return QCoreApplication::translate("RAIDBuildDialog", "KB"); }

// The make column of a fixed disk: model and serial, "Untitled Disk" for an
// empty serial, "--" when the disk was not identified.
QString makeText(const DriveRecord& rec)
{
    if (!rec.DiskInfo) return QStringLiteral("--");
    const QString model = rec.DiskInfo->Model().trimmed();
    QString serial = rec.DiskInfo->Serial().trimmed();
    if (serial.isEmpty()) serial = QCoreApplication::translate("RAIDBuildDialog", "Untitled Disk");
    // Without a model only the serial in brackets remains, so a disk with neither shows as
    // "(Untitled Disk)" in an untranslated run.
    return model.isEmpty() ? QStringLiteral("(%1)").arg(serial) : QStringLiteral("%1 (%2)").arg(model, serial);
}

// Appends a row that can be ticked but not edited, and starts it unticked. Passing the list to the
// constructor both adds the item and makes the tree its owner.
QTreeWidgetItem* tickEntry(QTreeWidget* list, const QString& text)
{
    auto* item = new QTreeWidgetItem(list, QStringList{text});
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(0, Qt::Unchecked);
    return item;
}

// Returns the texts of the ticked rows in list order, or an empty list when nothing is ticked.
QStringList tickedTexts(const QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->checkState(0) == Qt::Checked) out << list->topLevelItem(i)->text(0);
    return out;
}

}  // namespace

// Member rows carry the editable flag for the whole row, so this delegate decides which cell
// really opens. Returning null for every column but 4, the RAID start sector, keeps the name, make
// and size read-only. The validator is a child of the editor and goes with it.
QWidget* EditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (index.column() != 4) return nullptr;
    auto* editor = new QLineEdit(parent);
    editor->setValidator(new QIntValidator(editor));
    return editor;
}

// The order of the calls matters. setupUi creates the widgets that all later steps touch, and
// geometry is scaled before the central frame's size is frozen. CreateTitleBar must come before
// CreateFrameLayout, which places the TitleLayout it builds. The lists are filled before
// InitConnections draws the first preview.
RAIDBuildDialog::RAIDBuildDialog(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);
    App().Ldm.LdmVolumeMode = 0;

    setFixedSize(ScaledSize(895, 588));
    for (QWidget* w : {static_cast<QWidget*>(frame), static_cast<QWidget*>(CentralFrame),
                       static_cast<QWidget*>(RaidTabWidget), static_cast<QWidget*>(BoundryFrame),
                       static_cast<QWidget*>(Label1), static_cast<QWidget*>(SourceDiskTreeWidget),
                       static_cast<QWidget*>(Label3), static_cast<QWidget*>(MapTableWidget),
                       static_cast<QWidget*>(AddButton), static_cast<QWidget*>(RemoveButton),
                       static_cast<QWidget*>(Label2), static_cast<QWidget*>(DiskOrderDiskTreeWidget),
                       static_cast<QWidget*>(UpButton), static_cast<QWidget*>(DownButton),
                       static_cast<QWidget*>(DontKnowCheckBox), static_cast<QWidget*>(ParametersGroupBox),
                       static_cast<QWidget*>(SectorGroupBox), static_cast<QWidget*>(SectorTreeWidget),
                       static_cast<QWidget*>(NotListedLabel), static_cast<QWidget*>(SectorLineEdit),
                       static_cast<QWidget*>(AddSectorButton), static_cast<QWidget*>(StripGroupBox),
                       static_cast<QWidget*>(SelectBlockSizeComboBox), static_cast<QWidget*>(SelectBlockSizeLabel),
                       static_cast<QWidget*>(SelectBlockSizeTreeWidget), static_cast<QWidget*>(RotationGroupBox),
                       static_cast<QWidget*>(ParityOrderComboBox), static_cast<QWidget*>(SelectParityOrderLabel),
                       static_cast<QWidget*>(SelectParityOrderTreeWidget),
                       static_cast<QWidget*>(SelectParityRepLabel), static_cast<QWidget*>(SelectParityRepComboxBox),
                       static_cast<QWidget*>(Raid6TypeLabel), static_cast<QWidget*>(Raid6ComboBox),
                       static_cast<QWidget*>(BuildRaidButton)})
        ScaleFormGeometry(w);
    // Pins the size just scaled, because CreateFrameLayout later puts this frame into a grid
    // layout that could otherwise resize it and break the fixed positions inside.
    CentralFrame->setFixedSize(CentralFrame->size());

    const QFont ui9 = KitFont(QStringLiteral("Segoe UI"), 9);
    for (QWidget* w : {static_cast<QWidget*>(RaidTabWidget), static_cast<QWidget*>(DontKnowCheckBox),
                       static_cast<QWidget*>(ParametersGroupBox), static_cast<QWidget*>(SectorGroupBox),
                       static_cast<QWidget*>(StripGroupBox), static_cast<QWidget*>(RotationGroupBox),
                       static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label3),
                       static_cast<QWidget*>(SelectBlockSizeLabel), static_cast<QWidget*>(SelectParityOrderLabel),
                       static_cast<QWidget*>(SelectParityRepLabel), static_cast<QWidget*>(Raid6TypeLabel),
                       static_cast<QWidget*>(BuildRaidButton), static_cast<QWidget*>(AddSectorButton)})
        w->setFont(ui9);
    NotListedLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 8));

    ApplyImages();
    MapTableWidget->setBackgroundRole(QPalette::Dark);
    MapTableWidget->setAutoFillBackground(true);
    SectorLineEdit->setValidator(new QIntValidator(SectorLineEdit));

    CreateTitleBar();
    InitDiskLists();
    InitConnections();
    CreateFrameLayout();
    CentreOnScreen(this);
    // Entry k of the list is 2^k KB, so index 6 preselects 64 KB. A change from code does not emit
    // textActivated, so OnComboBlocksize does not run and BlockSizeUnknown is left as it was.
    SelectBlockSizeComboBox->setCurrentIndex(6);
}

RAIDBuildDialog::~RAIDBuildDialog() = default;

void RAIDBuildDialog::ApplyImages()
{
    DontKnowCheckBox->setStyleSheet(CheckBoxLook());
    BuildRaidButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Raid/96-DPI/img_BuildRAID.png")));
    // The hover picture is passed for the third state as well, so these buttons need only two
    // images.
    auto twoState = [](const char* normal, const char* hover) {
        return ThreeStateLook(QString::fromLatin1(normal), QString::fromLatin1(hover), QString::fromLatin1(hover));
    };
    UpButton->setStyleSheet(twoState(":/images/Raid/96-DPI/img_Up.png", ":/images/Raid/96-DPI/img_UpHover.png"));
    DownButton->setStyleSheet(twoState(":/images/Raid/96-DPI/img_Down.png", ":/images/Raid/96-DPI/img_DownHover.png"));
    AddButton->setStyleSheet(twoState(":/images/Raid/96-DPI/img_Add.png", ":/images/Raid/96-DPI/img_AddHover.png"));
    RemoveButton->setStyleSheet(
        twoState(":/images/Raid/96-DPI/img_Remove.png", ":/images/Raid/96-DPI/img_RemoveHover.png"));
    AddSectorButton->setStyleSheet(MediumButtonLook());
    for (QPushButton* b : {UpButton, DownButton, AddButton, RemoveButton})
        b->setToolTip(b == UpButton     ? tr("Move the member up")
                      : b == DownButton ? tr("Move the member down")
                      : b == AddButton  ? tr("Add the disk to the members")
                                        : tr("Remove the member"));
}

void RAIDBuildDialog::CreateTitleBar()
{
    // The helper returns the layout and also hands back the close button through the pointer, so
    // the connect below has to follow it.
    TitleLayout = BuildRaidDialogTitle(this, tr("RAID Reconstruction"), &CloseButton);
    connect(CloseButton, &QPushButton::clicked, this, &RAIDBuildDialog::OnClose);
}

// Styles the two disk lists and the tick lists, then fills them. Both disk lists share the meaning
// of columns 0 to 3, which lets rows move between them by copying texts. The member list has a
// fifth column for the start sector.
void RAIDBuildDialog::InitDiskLists()
{
    const QString listLook = RaidListStyleSheet();
    for (QTreeWidget* tree : {SourceDiskTreeWidget, DiskOrderDiskTreeWidget}) {
        tree->setFocusPolicy(Qt::StrongFocus);
        tree->setAutoFillBackground(true);
        tree->setFrameShape(QFrame::StyledPanel);
        tree->setFrameShadow(QFrame::Plain);
        tree->setStyleSheet(listLook);
        tree->setAlternatingRowColors(true);
        tree->setSelectionMode(QAbstractItemView::SingleSelection);
        tree->setRootIsDecorated(false);
    }
    for (QTreeWidget* tick : {SectorTreeWidget, SelectBlockSizeTreeWidget, SelectParityOrderTreeWidget}) {
        tick->setStyleSheet(listLook);
        tick->setAlternatingRowColors(false);
        tick->setRootIsDecorated(false);
    }
    MapTableWidget->setStyleSheet(App().ScrollBarStyleSheet);
    for (QComboBox* combo : {SelectBlockSizeComboBox, ParityOrderComboBox, SelectParityRepComboxBox, Raid6ComboBox})
        combo->setStyleSheet(App().ScrollBarStyleSheet);

    SourceDiskTreeWidget->setColumnCount(4);
    DiskOrderDiskTreeWidget->setColumnCount(5);
    const QStringList headers{QStringLiteral("  ") + tr("Disk No"), tr("ID"), QStringLiteral("   ") + tr("Disk Make"),
                              QStringLiteral("\t\t") + tr("Total Sector"),
                              QStringLiteral("\t\t") + tr("RAID Start Sector")};
    // The source list takes the first four headers only, since a start sector belongs to a disk
    // once it is a member.
    SourceDiskTreeWidget->setHeaderLabels(headers.mid(0, 4));
    DiskOrderDiskTreeWidget->setHeaderLabels(headers);
    const QFont ui9 = KitFont(QStringLiteral("Segoe UI"), 9);
    for (QTreeWidget* tree : {SourceDiskTreeWidget, DiskOrderDiskTreeWidget}) {
        // Column 1 stays in the model but is hidden. Rows fill it with an empty text, and code
        // that addresses cells by number must keep counting it: make is 2, total sectors 3, start
        // sector 4.
        tree->setColumnHidden(1, true);
        // "Missing or" beside its icon and "Corrupt/Bad RAID Disk1" show whole.
        tree->setColumnWidth(0, Scaled(85));
        tree->setColumnWidth(2, Scaled(142));
        tree->setColumnWidth(3, Scaled(100));
        QTreeWidgetItem* header = tree->headerItem();
        for (int c = 0; c < tree->columnCount(); ++c) {
            header->setFont(c, ui9);
            if (c >= 2) header->setTextAlignment(c, Qt::AlignCenter);
        }
    }
    // These two widths override the common ones set in the loop, so they have to come after it.
    SourceDiskTreeWidget->setColumnWidth(3, Scaled(73));
    DiskOrderDiskTreeWidget->setColumnWidth(0, Scaled(95));
    FillMemberDiskTable(5);
    FillRaidParameterLists();
}

// Wires the slots and puts the dialog into its starting state, RAID level 5 with no members. The
// combo boxes use textActivated, which fires for a user's choice and not for changes made by code,
// so refilling a list or setting an index does not run the slots.
void RAIDBuildDialog::InitConnections()
{
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    connect(SelectBlockSizeComboBox, &QComboBox::textActivated, this, &RAIDBuildDialog::OnComboBlocksize);
    connect(ParityOrderComboBox, &QComboBox::textActivated, this, &RAIDBuildDialog::OnComboParityorder);
    connect(SelectParityRepComboxBox, &QComboBox::textActivated, this, &RAIDBuildDialog::OneCmbParityRpt);
    connect(BuildRaidButton, &QPushButton::clicked, this, &RAIDBuildDialog::OnBuildRaid);
    connect(AddButton, &QPushButton::clicked, this, &RAIDBuildDialog::OnAddDrive);
    connect(RemoveButton, &QPushButton::clicked, this, &RAIDBuildDialog::OnRemoveDrive);
    connect(UpButton, &QPushButton::clicked, this, &RAIDBuildDialog::OnUpDisk);
    connect(DownButton, &QPushButton::clicked, this, &RAIDBuildDialog::OnDownDisk);
    connect(AddSectorButton, &QPushButton::clicked, this, &RAIDBuildDialog::OnAddSector);
    connect(DontKnowCheckBox, &QCheckBox::stateChanged, this, &RAIDBuildDialog::OnRaidSectorCheckBox);
    // A view does not take ownership of its delegate, so the tree is given as parent to have the
    // delegate deleted with it.
    DiskOrderDiskTreeWidget->setItemDelegate(new EditorDelegate(DiskOrderDiskTreeWidget));
    // The tab is selected before currentChanged is connected at the end of this method.
    // OnTabWidgetClicked therefore does not run for it, and the lines below set by hand what it
    // would: the RAID 6 widgets, the parity boxes, the level, the disk list and the preview.
    RaidTabWidget->setCurrentIndex(1);
    Raid6TypeLabel->hide();
    Raid6ComboBox->hide();
    ParityOrderComboBox->setEnabled(true);
    SelectParityRepComboxBox->setEnabled(true);
    SelectedRaidLevel = 5;
    FillMemberDiskTable(5);
    DiskOrderDiskTreeWidget->clear();
    RefreshRaidLayoutPreview();
    connect(RaidTabWidget, &QTabWidget::currentChanged, this, &RAIDBuildDialog::OnTabWidgetClicked);
}

void RAIDBuildDialog::CreateFrameLayout()
{
    // The layouts are created without a parent. addLayout and setLayout pass them to the outer
    // layout and to the frame, which then own them. The title goes in row 0 and the content in row
    // 1.
    CentralLayout = new QGridLayout;
    CentralLayout->setContentsMargins(0, 0, 0, 0);
    CentralLayout->setSpacing(0);
    CentralLayout->addWidget(CentralFrame, 0, 0);
    OuterLayout = new QGridLayout;
    OuterLayout->setContentsMargins(0, 0, 0, 0);
    OuterLayout->setSpacing(0);
    OuterLayout->addLayout(TitleLayout, 0, 0);
    OuterLayout->addLayout(CentralLayout, 1, 0);
    frame->setLayout(OuterLayout);
}

// Gives a row its drive icon, font and alignment. The caller passes the column count of the list
// the row is in, 4 for the source list and 5 for the members; the hidden column 1 is skipped.
void RAIDBuildDialog::DecorateRow(QTreeWidgetItem* item, int columns) const
{
    const QFont ui9 = KitFont(QStringLiteral("Segoe UI"), 9);
    item->setIcon(0, QIcon(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_Drive.png"))));
    for (int c = 0; c < columns; ++c) {
        if (c == 1) continue;
        item->setFont(c, ui9);
        if (c >= 2) item->setTextAlignment(c, Qt::AlignCenter);
    }
}

// Rebuilds the source list from the placeholders and the fixed disks present. It does not look at
// the member list, so callers clear that as well; otherwise a disk could be listed on both sides.
void RAIDBuildDialog::FillMemberDiskTable(int level)
{
    SourceDiskTreeWidget->clear();
    SourceDiskTreeWidget->setIconSize(ScaledSize(16, 16));
    auto addRow = [this](const QString& name, const QString& make, const QString& sectors) {
        auto* item = new QTreeWidgetItem(SourceDiskTreeWidget, QStringList{name, QString(), make, sectors});
        DecorateRow(item, 4);
    };
    const QString placeholder = RaidPlaceholderName();
    // A placeholder stands in for a lost member so that the order of the others stays complete.
    // RAID 5 survives the loss of one disk and RAID 6 of two, hence one row or two, and none for
    // other levels.
    if (level == 5) addRow(placeholder, tr("Corrupt/Bad RAID Disk"), QStringLiteral("0"));
    if (level == 6) {
        addRow(placeholder, tr("Corrupt/Bad RAID Disk1"), QStringLiteral("0"));
        addRow(placeholder, tr("Corrupt/Bad RAID Disk2"), QStringLiteral("0"));
    }
    // The lock is held until the method returns, because the loop follows NextNode pointers and
    // reads records that must not change meanwhile.
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode) {
        if (n->NodeType != NodeFixedDisk || !n->NodeRecord) continue;
        const DriveRecord& rec = *n->NodeRecord;
        // Fixed disks are numbered from 0x80 in the BIOS manner, so subtracting it gives the
        // number shown: 0x80 becomes 0 and 0x82 becomes 2.
        addRow(RaidDiskWord() + QStringLiteral(" %1").arg(int(rec.DiskDriveId) - 0x80), makeText(rec),
               QString::number(rec.DiskSectors));
    }
}

// Fills each choice twice, as combo box entries for a known value and as tick rows for a search,
// and hides the tick rows until the value is declared unknown.
void RAIDBuildDialog::FillRaidParameterLists()
{
    SelectBlockSizeComboBox->clear();
    SelectBlockSizeTreeWidget->clear();
    // Doubling from 1 to 4096 gives 13 sizes at indices 0 to 12, and "Don't know..." follows at
    // index 13. The constructor's default index relies on this order.
    for (int k = 1; k <= 4096; k *= 2) {
        const QString text = QStringLiteral("%1 %2").arg(k).arg(kb());
        SelectBlockSizeComboBox->addItem(text);
        tickEntry(SelectBlockSizeTreeWidget, text);
    }
    SelectBlockSizeComboBox->addItem(dontKnow());
    SelectBlockSizeTreeWidget->hide();
    SelectBlockSizeLabel->hide();

    SectorTreeWidget->clear();
    // The usual starts of partitioning tools, and 2048: the 1 MiB alignment
    // of Linux tools, also where Linux md keeps the data on small members.
    for (const char* s : {"0", "63", "127", "255", "511", "1023", "1088", "2047", "2048"})
        tickEntry(SectorTreeWidget, QString::fromLatin1(s));

    ParityOrderComboBox->clear();
    SelectParityOrderTreeWidget->clear();
    // Both widgets take the names in the same order, because CollectInput identifies a ticked
    // parity order by its row and not by its text.
    for (const QString& name : RaidParityOrderLongNames()) {
        ParityOrderComboBox->addItem(name);
        tickEntry(SelectParityOrderTreeWidget, name);
    }
    ParityOrderComboBox->addItem(dontKnow());
    SelectParityOrderTreeWidget->hide();
    SelectParityOrderLabel->hide();

    SectorGroupBox->show();
    NotListedLabel->hide();
    SectorTreeWidget->hide();
    SectorLineEdit->hide();
    AddSectorButton->hide();
    AddSectorButton->setEnabled(true);
    // Matches the start sector widgets hidden just above; the flag and their visibility are
    // changed together here and in OnRaidSectorCheckBox.
    StartSectorUnknown = 0;

    Raid6ComboBox->clear();
    Raid6ComboBox->addItem(tr("Raid 6 - Reed Solomon"));
    SelectParityRepComboxBox->clear();
    for (int r = 1; r <= 32; ++r) SelectParityRepComboxBox->addItem(QString::number(r));
}

// Takes a snapshot of the widgets without checking or converting the texts; FillRaidConfig judges
// them. Members are listed in the order shown, which is the disk order of the set.
RaidBuildInput RAIDBuildDialog::CollectInput() const
{
    RaidBuildInput in;
    in.TabIndex = RaidTabWidget->currentIndex();
    in.ParityRepeatText = SelectParityRepComboxBox->currentText();
    for (int i = 0; i < DiskOrderDiskTreeWidget->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = DiskOrderDiskTreeWidget->topLevelItem(i);
        // Columns 0, 3 and 4 are the disk name, its total sectors and the start sector within it.
        in.Members.push_back({row->text(0), row->text(3), row->text(4)});
    }
    in.BlockSizeText = SelectBlockSizeComboBox->currentText();
    in.ParityOrderIndex = ParityOrderComboBox->currentIndex();
    in.StartSectorUnknown = StartSectorUnknown;
    in.BlockSizeUnknown = BlockSizeUnknown;
    in.ParityOrderUnknown = ParityOrderUnknown;
    // Ticks stay in a list after it is hidden, so each list is read only while its flag says the
    // value is unknown. Stale ticks thus stay out of the input.
    if (BlockSizeUnknown) in.TickedBlockSizes = tickedTexts(SelectBlockSizeTreeWidget);
    if (StartSectorUnknown) in.TickedStartSectors = tickedTexts(SectorTreeWidget);
    // Parity orders are passed as numbers counted from 1: ticks on the first and third rows give 1
    // and 3.
    if (ParityOrderUnknown)
        for (int i = 0; i < SelectParityOrderTreeWidget->topLevelItemCount(); ++i)
            if (SelectParityOrderTreeWidget->topLevelItem(i)->checkState(0) == Qt::Checked)
                in.TickedParityOrders.push_back(i + 1);
    return in;
}

// Turns the current input into a configuration and reports whether that succeeded. A preview call
// works silently on previewState_, while a build call fills the application's configuration and
// may show a message.
bool RAIDBuildDialog::PrepareRaidConfig(bool forPreview)
{
    // One unknown value is enough for a search: if only the block size is unknown,
    // ParametersUnknown is 1 and ProcessMode 2. With everything given both are 0. The mode is
    // later passed to RAIDProcessDialog.
    ParametersUnknown = StartSectorUnknown || BlockSizeUnknown || ParityOrderUnknown ? 1 : 0;
    ProcessMode = ParametersUnknown ? 2 : 0;
    const RaidBuildInput input = CollectInput();
    if (forPreview) {
        // The preview draws from a configuration of its own: the one in use
        // (a RAID set being read from the recovery page) stays as it is.
        previewState_ = std::make_unique<RaidState>();
        return FillRaidConfig(*previewState_, input, ParametersUnknown, true) == RaidFillStatus::Ok;
    }
    App().Raid.DiskListChanged = 0;
    // Tells OnBuildRaid whether the user has already seen a message. A status that fails without a
    // text of its own leaves it 0, and OnBuildRaid then shows the general one, so a failure brings
    // up one message and not two.
    ParameterMessageShown = 0;
    const RaidFillStatus status = FillRaidConfig(input, ParametersUnknown, false);
    const QString message = RaidFillMessage(status);
    if (!message.isEmpty()) {
        ParameterMessageShown = 1;
        ShowSmallMessage(message, 2);
    }
    return status == RaidFillStatus::Ok;
}

// Empties the table first and draws only if there is something to draw, so an early return leaves
// a blank area with hidden headers. SelectedRaidLevel and the member list must be up to date
// before the call.
void RAIDBuildDialog::RefreshRaidLayoutPreview()
{
    MapTableWidget->horizontalHeader()->hide();
    MapTableWidget->verticalHeader()->hide();
    MapTableWidget->clearSelection();
    // Drops every connection made from the table's signals, so anything connected to them
    // elsewhere would have to be connected again after each refresh.
    MapTableWidget->disconnect();
    MapTableWidget->clearContents();
    MapTableWidget->setRowCount(0);
    MapTableWidget->clear();
    // A minimum of 0 marks a level that gets no preview. Otherwise the grid waits until enough
    // members are in the list.
    const int minimum = RaidPreviewMinimumMembers(SelectedRaidLevel);
    if (minimum == 0 || DiskOrderDiskTreeWidget->topLevelItemCount() < minimum) return;
    const bool prepared = PrepareRaidConfig(true);
    // An unknown parity order or a configuration that could not be filled still gives a grid,
    // drawn with question marks in place of a real layout.
    DrawRaidLayoutPreview(ParityOrderUnknown || !prepared);
}

// Draws one column for each member and one row for each stripe row. If the layout is not given, a
// sketch of ParityRepeat times MemberCount rows is made up; otherwise the rows come from the
// prepared layout, whose flat list holds n entries for each stripe row.
void RAIDBuildDialog::DrawRaidLayoutPreview(bool layoutNotGiven)
{
    if (!previewState_) return;
    const RaidState& state = *previewState_;
    const int n = state.Config.MemberCount;
    // Preparation may have failed before any member was set. Leaving here also protects the
    // divisions by the member count below.
    if (n <= 0) return;
    const int r = state.Config.ParityRepeat;
    PreviewColumnCount = n;
    PreviewRowCount = layoutNotGiven ? r * n : state.Layout.Size() / n;
    MapTableWidget->horizontalHeader()->show();
    MapTableWidget->verticalHeader()->show();
    MapTableWidget->setRowCount(PreviewRowCount);
    MapTableWidget->setColumnCount(PreviewColumnCount);
    const double columnWidth = std::ceil(double(MapTableWidget->width() - 39) / PreviewColumnCount);
    // A layout with fewer entries than members gives no rows, so the division is guarded.
    const double rowHeight = PreviewRowCount ? std::ceil(double(MapTableWidget->height() - 38) / PreviewRowCount) : 0;

    QStringList headers;
    for (int c = 0; c < n; ++c) {
        // Both -1 and -2 stand for a missing disk, so two absent members can be told apart by
        // number when entries are matched by disk below.
        const std::int32_t disk = state.Config.Members[std::size_t(c)].Disk;
        headers << (disk == -1 || disk == -2 ? tr("Missing") : tr("Disk") + QStringLiteral(" %1").arg(disk));
    }
    MapTableWidget->setHorizontalHeaderLabels(headers);

    const QFont cellFont = KitFont(QStringLiteral("Segoe UI"), 9);
    const auto& rows = state.Layout.Rows();
    int counter = 1;
    // Fallback text for cells without a matching entry. It starts as the first label of the layout
    // and then follows the last cell drawn, across row ends too.
    QString previous = rows.empty() ? QString() : rows.front().LabelText();
    for (int row = 0; row < PreviewRowCount; ++row) {
        for (int col = 0; col < n; ++col) {
            QString text;
            if (layoutNotGiven) {
                // The question mark moves one column to the right with each row and starts over
                // after n rows, while the counter numbers the other cells. Three members with
                // repeat 1 give "? 1 2", "3 ? 4" and "5 6 ?".
                text = col == row % n ? QStringLiteral("?") : QString::number(counter++);
            } else {
                // The first entry of this stripe row or later on the column's
                // disk; the next columns' disks when there is none.
                bool found = false;
                for (int k = col; k < n && !found; ++k) {
                    const std::int32_t disk = state.Config.Members[std::size_t(k)].Disk;
                    // The entries of a stripe row begin at row times n, so with 3 members row 2
                    // starts at entry 6. The scan is not stopped at the end of that stripe row and
                    // may take a label from a later one.
                    for (std::size_t i = std::size_t(row) * std::size_t(n); i < rows.size(); ++i)
                        if (rows[i].Disk == disk) {
                            text = rows[i].LabelText();
                            found = true;
                            break;
                        }
                }
                if (!found) text = previous;
                previous = text;
            }
            auto* item = new QTableWidgetItem(text);
            item->setFont(cellFont);
            item->setTextAlignment(Qt::AlignCenter);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // Only the exact label "P" gets the parity colours; other labels except "?" keep the
            // table's default look.
            if (text == QLatin1String("P")) {
                item->setForeground(QColor(255, 0, 0));
                item->setBackground(QColor(100, 200, 100));
            } else if (text == QLatin1String("?")) {
                item->setForeground(QColor(255, 0, 0));
            }
            MapTableWidget->setItem(row, col, item);
        }
    }
    QHeaderView* horizontal = MapTableWidget->horizontalHeader();
    horizontal->setSectionResizeMode(QHeaderView::Fixed);
    // The computed width fills the table, but narrow columns are raised to 50. A table 700 wide
    // with 20 members gives ceil(661 / 20) = 34, so 50 is used and the table scrolls. Rows are
    // treated the same way with 25 as the least height.
    horizontal->setDefaultSectionSize(std::max(50, int(columnWidth)));
    QHeaderView* vertical = MapTableWidget->verticalHeader();
    vertical->setSectionResizeMode(QHeaderView::Fixed);
    vertical->setDefaultSectionSize(std::max(25, int(rowHeight)));
}

// ---- Slots

void RAIDBuildDialog::OnTabWidgetClicked(int index)
{
    const int level = RaidLevelOfTab(index);
    if (level >= 0) {
        const bool raid6 = level == 6;
        Raid6TypeLabel->setVisible(raid6);
        Raid6ComboBox->setVisible(raid6);
        if (raid6) Raid6ComboBox->setCurrentIndex(0);
        // RAID 0 has no parity, so its order and repeat cannot be chosen.
        ParityOrderComboBox->setEnabled(level != 0);
        SelectParityRepComboxBox->setEnabled(level != 0);
        SelectedRaidLevel = std::uint8_t(level);
        FillMemberDiskTable(level);
    }
    DiskOrderDiskTreeWidget->clear();
    RefreshRaidLayoutPreview();
}

// Shows the tick list only for "Don't know..." and keeps the flag in step with it, since
// CollectInput relies on the flag. Returning to a known size hides the list but keeps its ticks
// for the next time.
void RAIDBuildDialog::OnComboBlocksize(const QString& text)
{
    const bool unknown = text.compare(dontKnow(), Qt::CaseInsensitive) == 0;
    SelectBlockSizeLabel->setVisible(unknown);
    SelectBlockSizeTreeWidget->setVisible(unknown);
    BlockSizeUnknown = unknown ? 1 : 0;
}

// Works like OnComboBlocksize but also redraws, because an unknown parity order changes the
// preview from a real layout to the sketch with question marks.
void RAIDBuildDialog::OnComboParityorder(const QString& text)
{
    const bool unknown = text.compare(dontKnow(), Qt::CaseInsensitive) == 0;
    SelectParityOrderLabel->setVisible(unknown);
    SelectParityOrderTreeWidget->setVisible(unknown);
    ParityOrderUnknown = unknown ? 1 : 0;
    RefreshRaidLayoutPreview();
}

void RAIDBuildDialog::OneCmbParityRpt(const QString&) { RefreshRaidLayoutPreview(); }

// Reveals the start sector candidates and the field for adding more while the box is ticked. The
// start sectors typed into the member rows are kept and are still collected.
void RAIDBuildDialog::OnRaidSectorCheckBox(int state)
{
    SectorGroupBox->show();
    const bool unknown = state == Qt::Checked;
    for (QWidget* w : {static_cast<QWidget*>(NotListedLabel), static_cast<QWidget*>(SectorTreeWidget),
                       static_cast<QWidget*>(SectorLineEdit), static_cast<QWidget*>(AddSectorButton)})
        w->setVisible(unknown);
    AddSectorButton->setEnabled(true);
    StartSectorUnknown = unknown ? 1 : 0;
}

// Returns the first selected row, which is the only one since the lists allow single selection, or
// null when none is selected. The index is written only on success, so callers must test the
// pointer before using it.
QTreeWidgetItem* RAIDBuildDialog::SelectedRow(QTreeWidget* tree, int* index) const
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->isSelected()) {
            if (index) *index = i;
            return tree->topLevelItem(i);
        }
    return nullptr;
}

void RAIDBuildDialog::OnAddDrive()
{
    DiskOrderDiskTreeWidget->setIconSize(ScaledSize(16, 16));
    int index = 0;
    // Moves a disk by building a new row from the source texts and then deleting the old one; the
    // pointer is invalid after the delete. The new member goes to the end of the order with start
    // sector 0.
    if (QTreeWidgetItem* source = SelectedRow(SourceDiskTreeWidget, &index)) {
        auto* member = new QTreeWidgetItem(DiskOrderDiskTreeWidget, QStringList{source->text(0), QString(),
                                                                                source->text(2), source->text(3),
                                                                                QStringLiteral("0")});
        DecorateRow(member, 5);
        // The editable flag is needed for the start sector cell to open; EditorDelegate keeps the
        // other cells closed.
        member->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // takeTopLevelItem only detaches the item and gives it to the caller, so it has to be
        // deleted here.
        delete SourceDiskTreeWidget->takeTopLevelItem(index);
        SourceDiskTreeWidget->clearSelection();
    }
    RefreshRaidLayoutPreview();
}

void RAIDBuildDialog::OnRemoveDrive()
{
    SourceDiskTreeWidget->setIconSize(ScaledSize(16, 16));
    int index = 0;
    // The reverse of OnAddDrive, with the row added at the end of the source list and not at its
    // former place. The start sector column is not copied, so an edited value is lost and a disk
    // added again begins at 0.
    if (QTreeWidgetItem* member = SelectedRow(DiskOrderDiskTreeWidget, &index)) {
        auto* row = new QTreeWidgetItem(SourceDiskTreeWidget,
                                        QStringList{member->text(0), QString(), member->text(2), member->text(3)});
        DecorateRow(row, 4);
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        delete DiskOrderDiskTreeWidget->takeTopLevelItem(index);
        DiskOrderDiskTreeWidget->clearSelection();
    }
    RefreshRaidLayoutPreview();
}

void RAIDBuildDialog::OnUpDisk()
{
    int p = 0;
    QTreeWidgetItem* row = SelectedRow(DiskOrderDiskTreeWidget, &p);
    // The top row cannot go higher. The order is unchanged, so the preview needs no redraw and
    // only the focus is set back to the list.
    if (row && p == 0) {
        DiskOrderDiskTreeWidget->setFocus();
        return;
    }
    if (row) {
        QTreeWidgetItem* above = DiskOrderDiskTreeWidget->topLevelItem(p - 1);
        // The two rows swap texts and the items stay in place, which is enough because all member
        // rows share the same icon, fonts and flags. All five columns are swapped so the start
        // sector travels with its disk.
        for (int c = 0; c < 5; ++c) {
            const QString text = above->text(c);
            above->setText(c, row->text(c));
            row->setText(c, text);
        }
        DiskOrderDiskTreeWidget->clearSelection();
        // The selection follows the moved disk, so pressing the button again carries it one step
        // further.
        above->setSelected(true);
    }
    DiskOrderDiskTreeWidget->setFocus();
    RefreshRaidLayoutPreview();
}

void RAIDBuildDialog::OnDownDisk()
{
    int p = 0;
    QTreeWidgetItem* row = SelectedRow(DiskOrderDiskTreeWidget, &p);
    // Mirror of the check in OnUpDisk: the last row cannot go lower, so nothing is swapped or
    // redrawn.
    if (row && p == DiskOrderDiskTreeWidget->topLevelItemCount() - 1) {
        DiskOrderDiskTreeWidget->setFocus();
        return;
    }
    if (row) {
        QTreeWidgetItem* below = DiskOrderDiskTreeWidget->topLevelItem(p + 1);
        for (int c = 0; c < 5; ++c) {
            const QString text = below->text(c);
            below->setText(c, row->text(c));
            row->setText(c, text);
        }
        DiskOrderDiskTreeWidget->clearSelection();
        below->setSelected(true);
    }
    DiskOrderDiskTreeWidget->setFocus();
    RefreshRaidLayoutPreview();
}

// Adds a typed start sector to the candidates. Empty input and a text already in the list are
// ignored without a message. The new row starts unticked, so it joins the search only after the
// user ticks it.
void RAIDBuildDialog::OnAddSector()
{
    if (SectorTreeWidget->topLevelItemCount() >= kMaxStartSectors) {
        ShowSmallMessage(tr("Unable to add more sectors.\nMax entries of start sector reached."), 2);
        return;
    }
    const QString text = SectorLineEdit->text();
    if (text.isEmpty()) return;
    for (int i = 0; i < SectorTreeWidget->topLevelItemCount(); ++i)
        if (SectorTreeWidget->topLevelItem(i)->text(0) == text) return;
    tickEntry(SectorTreeWidget, text);
}

// Runs the build in stages, and each of the checks can stop it with the dialog still open: enough
// members, a valid configuration, and the user's consent to a large search. Only then does this
// dialog go and the process dialog start.
void RAIDBuildDialog::OnBuildRaid()
{
    BuildRaidButton->setChecked(false);
    // Placeholder rows count as members here, which is why the message suggests them for failed
    // drives.
    const int n = DiskOrderDiskTreeWidget->topLevelItemCount();
    const int minimum = RaidMinimumMembers(SelectedRaidLevel);
    if (n < minimum) {
        ShowSmallMessage(tr("Select at least %1 Hard Drives to Build RAID!!!\n\nReplace failed drive with 'Missing or "
                            "Corrupt/Bad RAID Disk' entry to complete order.")
                             .arg(minimum),
                         2);
        return;
    }
    GlobalApp& app = App();
    // Earlier results are dropped before the new configuration is prepared, so they are gone even
    // if preparation fails or the user declines the search.
    app.Raid.RaidVolumes.clear();
    if (!PrepareRaidConfig(false)) {
        if (!ParameterMessageShown) ShowSmallMessage(tr("Insufficient or wrong RAID parameters.\n\nPlease retry."), 1);
        return;
    }
    // Only mode 2 tries combinations. The count comes from the candidates that PrepareRaidConfig
    // has just filled in, so the question cannot be asked earlier.
    if (ProcessMode == 2 && !ConfirmLargeRaidSearch(this, CountRaidCandidates(app.Raid.Candidates))) return;
    // A modal run of this dialog ends here; one shown on its own goes.
    if (testAttribute(Qt::WA_DeleteOnClose)) close();
    else hide();
    // It gets no parent, so it outlives this dialog. Reading ProcessMode after close() works
    // because Qt deletes a closed widget later, from the event loop.
    auto* process = new RAIDProcessDialog(ProcessMode, nullptr);
    process->setWindowModality(Qt::ApplicationModal);
    process->show();
    process->StartRaidProcess();
}

void RAIDBuildDialog::OnClose() { close(); }

// Returns true without asking when the count is at or below the limit; above it the user's answer
// is the result.
bool ConfirmLargeRaidSearch(QWidget* parent, std::uint64_t candidates)
{
    if (candidates <= kRaidCandidatesAskAbove) return true;
    // The largest 64-bit value, about 1.8 x 10^19, is not shown as an exact number but worded as
    // "more than 10^19". Other counts are formatted by the default locale, with 1500000 becoming
    // 1,500,000 in an English one.
    const QString count = candidates == UINT64_MAX ? QCoreApplication::translate("RAIDBuildDialog", "more than 10^19")
                                                   : QLocale().toString(qulonglong(candidates));
    return AskRaidQuestion(parent,
                           QCoreApplication::translate("RAIDBuildDialog", "The search has %1 combinations to try.")
                               .arg(count),
                           QCoreApplication::translate("RAIDBuildDialog",
                                                       "It may take a long time. Do you wish to start it?"));
}
