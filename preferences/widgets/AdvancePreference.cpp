/*
 * Builds the page for adding signatures and for editing the listed file types. On the Add tab two
 * radio buttons decide which of two panels is visible, and AddHeader passes the request on to that
 * panel. On the Edit tab a click in the table stores SelectedTypeId and SelectedRow, and the size
 * and remove handlers act on these, so their buttons start disabled and are disabled again after a
 * change. Changes go through a HeaderEditor, after which the table is patched or refilled.
 */
#include "preferences/widgets/AdvancePreference.h"

#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>

#include "devices/GlobalApp.h"
#include "preferences/SignatureDatabase.h"
#include "preferences/widgets/AddHeaderPanels.h"
#include "preferences/widgets/FileListSettings.h"
#include "preferences/widgets/PrefsCommon.h"
#include "preferences/widgets/QPreferencesMainWindow.h"
#include "scanners/raw/HeaderList.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"

AdvancePreference::AdvancePreference(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AdvancePreferenceWdgt"));
    SetScaledFixedSize(this, 473, 388);
    AddHeaderTopLabel = new QLabel(tr("<html><head/><body><p>Add/Edit Header:</p></body></html>"), this);
    AddHeaderTopLabel->setObjectName(QStringLiteral("AddHeaderTopLabel"));
    QFont bold = KitFont(QStringLiteral("Segoe UI"), 10);
    bold.setBold(true);
    AddHeaderTopLabel->setFont(bold);
    SetPageTextColour(AddHeaderTopLabel);
    SetScaledGeometry(AddHeaderTopLabel, 20, 13, 131, 16);

    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    SetScaledGeometry(tabWidget, 10, 40, 451, 331);
    AddHeaderTab = new QWidget;
    AddHeaderTab->setObjectName(QStringLiteral("AddHeaderTab"));
    EditHeaderTab = new QWidget;
    EditHeaderTab->setObjectName(QStringLiteral("EditHeaderTab"));
    tabWidget->addTab(AddHeaderTab, tr("Add Header"));
    tabWidget->addTab(EditHeaderTab, tr("Edit Header"));

    DonotKnowRadioButton = new QRadioButton(tr("I don't know how to add header"), AddHeaderTab);
    DonotKnowRadioButton->setObjectName(QStringLiteral("DonotKnowRadioButton"));
    SetScaledGeometry(DonotKnowRadioButton, 20, 20, 240, 20);
    KnowRadioButton = new QRadioButton(tr("I know how to add header"), AddHeaderTab);
    KnowRadioButton->setObjectName(QStringLiteral("KnowRadioButton"));
    SetScaledGeometry(KnowRadioButton, 20, 47, 200, 20);
    label_5 = new QLabel(AddHeaderTab);
    label_5->setObjectName(QStringLiteral("label_5"));
    label_5->setPixmap(QPixmap(QStringLiteral(":/images/img_MainPageLine.png")));
    label_5->setScaledContents(true);
    SetScaledGeometry(label_5, 10, 70, 430, 10);
    frame = new QFrame(AddHeaderTab);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    SetScaledGeometry(frame, 10, 82, 425, 210);
    // Both panels lie at the same place in the frame, so no more than one may be visible at a
    // time; the slots that show one hide the other first.
    ManualPanel = new ManuallyAddHeaderWdgt(frame);
    LearningPanel = new AddHeaderAdvancedWdgt(frame);

    label = new QLabel(tr("Using 'Edit Size' button, edit the average size of a file type if listed here. Not applicable to "
                          "file types that support exact file size recovery.\nYou can delete user defined file types "
                          "using 'Remove' button."),
                       EditHeaderTab);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    label->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    SetPageTextColour(label);
    SetScaledGeometry(label, 20, 7, 411, 61);
    tableWidget = new QTableWidget(EditHeaderTab);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    SetScaledGeometry(tableWidget, 20, 74, 411, 171);
    tableWidget->setColumnCount(4);
    tableWidget->setColumnWidth(0, Scaled(222));
    tableWidget->setColumnWidth(1, Scaled(85));
    tableWidget->setColumnWidth(2, Scaled(99));
    // Column 3 holds the type id as text. It is hidden from the user but read back by
    // OnItemSelectionChanged, so it must be filled for each row.
    tableWidget->setColumnHidden(3, true);
    tableWidget->verticalHeader()->hide();
    tableWidget->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    tableWidget->setIconSize(QSize(Scaled(16), Scaled(16)));
    tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setStyleSheet(QStringLiteral("QTableWidget::item:selected{background-color:#3399FF;}"));
    NewSizeLabel = new QLabel(tr("Put New Average Size"), EditHeaderTab);
    NewSizeLabel->setObjectName(QStringLiteral("NewSizeLabel"));
    NewSizeLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    SetScaledGeometry(NewSizeLabel, 20, 249, 141, 16);
    NewSizelineEdit = new QLineEdit(EditHeaderTab);
    NewSizelineEdit->setObjectName(QStringLiteral("NewSizelineEdit"));
    SetScaledGeometry(NewSizelineEdit, 20, 270, 61, 20);
    NewSizeComboBox = new QComboBox(EditHeaderTab);
    NewSizeComboBox->setObjectName(QStringLiteral("NewSizeComboBox"));
    NewSizeComboBox->addItems({QStringLiteral("KB"), QStringLiteral("MB")});
    SetScaledGeometry(NewSizeComboBox, 90, 270, 64, 20);
    EditSizeButton = new QPushButton(tr("Edit Size"), EditHeaderTab);
    EditSizeButton->setObjectName(QStringLiteral("EditSizeButton"));
    SetScaledGeometry(EditSizeButton, 245, 263, 90, 23);
    RemoveButton = new QPushButton(tr("Remove"), EditHeaderTab);
    RemoveButton->setObjectName(QStringLiteral("RemoveButton"));
    SetScaledGeometry(RemoveButton, 341, 263, 90, 23);
    for (QPushButton* b : {EditSizeButton, RemoveButton}) {
        b->setStyleSheet(MediumButtonLook());
        b->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
        b->setFocusPolicy(Qt::NoFocus);
    }

    connect(tableWidget, &QTableWidget::itemClicked, this, &AdvancePreference::OnItemSelectionChanged);
    connect(EditSizeButton, &QPushButton::clicked, this, &AdvancePreference::OnEditSize);
    connect(RemoveButton, &QPushButton::clicked, this, &AdvancePreference::OnRemoveHeaderListEntry);
    connect(this, &AdvancePreference::EditHeaderListSize, this, &AdvancePreference::AppendSizeInHeader);
    connect(tabWidget, &QTabWidget::currentChanged, this, &AdvancePreference::OnTabWidgetClicked);
    // Unlike toggled, clicked is not emitted by setChecked, so the two slots can set both buttons
    // without calling each other.
    connect(DonotKnowRadioButton, &QRadioButton::clicked, this, &AdvancePreference::OnShowDontKnowWidget);
    connect(KnowRadioButton, &QRadioButton::clicked, this, &AdvancePreference::OnShowKnowWidget);

    DonotKnowRadioButton->setChecked(true);
    ManualPanel->hide();
    EditSizeButton->setEnabled(false);
    RemoveButton->setEnabled(false);
    HideNewSizeWidgets();
    // Tab 0 is already current, so this emits no currentChanged. The header table therefore stays
    // empty until the user opens the Edit tab.
    tabWidget->setCurrentIndex(0);
}

void AdvancePreference::HideNewSizeWidgets()
{
    NewSizeLabel->hide();
    NewSizelineEdit->hide();
    NewSizeComboBox->hide();
}

bool AdvancePreference::AddHeader()
{
    if (KnowRadioButton->isChecked()) return ManualPanel->AddHeader();
    if (DonotKnowRadioButton->isChecked()) return LearningPanel->AddHeader();
    return false;
}

// Brings the Add tab back to its starting state and discards both typed fields and collected
// samples. Checking one radio button unchecks the other, since Qt makes radio buttons with the
// same parent exclusive.
void AdvancePreference::ResetAddPanels()
{
    DonotKnowRadioButton->setChecked(true);
    ManualPanel->hide();
    ManualPanel->ClearFields();
    LearningPanel->OnReset();
    LearningPanel->show();
}

// User-defined types (builtIn 0) pass first, whatever their id or row. A built-in type needs a
// non-zero ownRow and an id from the fixed set: id 40 with ownRow 3 is listed, id 40 with ownRow 0
// is not, and a built-in id 100 is refused even with a row.
bool AdvancePreference::ListedForEditing(std::uint8_t id, std::uint8_t builtIn, std::uint32_t ownRow)
{
    if (builtIn == 0) return true;
    if (ownRow == 0) return false;
    switch (id) {
    case 21: case 40: case 70: case 83: case 85: case 96: case 101:
        return true;
    default:
        return id >= 175 && id <= 236;
    }
}

// Rebuilds the table in the order of FileOrder. Rows are numbered anew, so a SelectedRow from
// before the call may point to another type; both callers disable the edit and remove buttons
// beforehand, and a new click sets the selection again.
void AdvancePreference::FillHeaderTable()
{
    tableWidget->setRowCount(0);
    // Besides the cells, clear removes the column titles, which is why they are set again at the
    // end of the method. The number of columns stays.
    tableWidget->clear();
    const auto item = [](const QString& text) {
        auto* it = new QTableWidgetItem(text);
        it->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        it->setSizeHint(QSize(Scaled(24), Scaled(24)));
        return it;
    };
    for (const HeaderRecord& r : App().Headers().FileOrder) {
        if (!ListedForEditing(r.TypeId, r.BuiltIn, r.OwnRow)) continue;
        // Skipped records take no row, so the row comes from the current count and not from the
        // position in FileOrder.
        const int row = tableWidget->rowCount();
        tableWidget->insertRow(row);
        QTableWidgetItem* type = item(QString::fromLatin1(r.Description.data(), qsizetype(r.Description.size())));
        type->setIcon(FileListSettings::IconForFileType(r.TypeId));
        tableWidget->setItem(row, 0, type);
        tableWidget->setItem(row, 1, item(QString::fromLatin1(r.TypeText.data(), qsizetype(r.TypeText.size()))));
        tableWidget->setItem(row, 2, item(QString::number(r.SizeKb)));
        tableWidget->setItem(row, 3, item(QString::number(r.TypeId)));
    }
    tableWidget->setHorizontalHeaderLabels({tr("File Type"), tr("Extension"), tr("Size(KB)"), tr("Id")});
}

// Takes the size from the current header list and not from the table cell; the first record with
// the clicked id decides. A matching record enables Remove only if it is user-defined.
void AdvancePreference::OnItemSelectionChanged(QTableWidgetItem* clicked)
{
    if (!clicked) return;
    SelectedTypeId = 0;
    SelectedRow = clicked->row();
    if (QTableWidgetItem* id = tableWidget->item(SelectedRow, 3)) SelectedTypeId = id->text().toInt();
    std::uint32_t size = 0;
    for (const HeaderRecord& r : App().Headers().FileOrder)
        if (r.TypeId == SelectedTypeId) {
            size = r.SizeKb;
            RemoveButton->setEnabled(r.BuiltIn == 0);
            break;
        }
    HideNewSizeWidgets();
    EditSizeButton->setEnabled(true);
    // The record holds its size in KB, so the unit box goes to KB together with the number; left
    // at MB from an earlier edit, the same number would mean a far larger size.
    NewSizelineEdit->setText(QString::number(size));
    NewSizeComboBox->setCurrentIndex(0);
    NewSizeLabel->show();
    NewSizelineEdit->show();
    NewSizeComboBox->show();
}

// The range is checked before an editor is made. A refused number or a failed write returns early
// and leaves the size field open, so the user can try again. The table shows the new size only
// after the editor reports success.
void AdvancePreference::OnEditSize()
{
    const std::uint64_t sizeKb = SizeTextToKb(NewSizelineEdit->text(), NewSizeComboBox->currentIndex() == 1);
    if (!AverageSizeInRange(sizeKb)) {
        ShowSmallMessage(tr("Please enter file size between 1 KB and 2048 MB"), 1);
        show();
        return;
    }
    GlobalApp& g = App();
    HeaderEditor editor(g.Headers(), g.HeaderFilePath, UserHeaderFilePath());
    const HeaderEdit edit = editor.ChangeSize(std::uint8_t(SelectedTypeId), sizeKb);
    if (!edit.ok) {
        ShowMediumMessage(tr("The size was not changed."), edit.message);
        return;
    }
    // AppendSizeInHeader runs within this emit, while SelectedRow still names the edited row.
    emit EditHeaderListSize(ulong(sizeKb));
    tableWidget->clearSelection();
    EditSizeButton->setEnabled(false);
    RemoveButton->setEnabled(false);
    HideNewSizeWidgets();
}

// Replaces just the size cell of the edited row, which spares a refill. The range test skips a row
// number that is not in the table, and setItem deletes the cell it replaces.
void AdvancePreference::AppendSizeInHeader(ulong size)
{
    if (SelectedRow >= 0 && SelectedRow < tableWidget->rowCount()) {
        auto* cell = new QTableWidgetItem(QString::number(size));
        cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        tableWidget->setItem(SelectedRow, 2, cell);
    }
    tableWidget->clearSelection();
    EditSizeButton->setEnabled(false);
}

// The steps after the message run on failure as well: the table is read afresh from the header
// list, so it shows what is there now, and both buttons stay off until the next click.
void AdvancePreference::OnRemoveHeaderListEntry()
{
    GlobalApp& g = App();
    HeaderEditor editor(g.Headers(), g.HeaderFilePath, UserHeaderFilePath());
    const HeaderEdit edit = editor.Remove(std::uint8_t(SelectedTypeId));
    if (!edit.ok) ShowMediumMessage(tr("The file type was not removed."), edit.message);
    tableWidget->clearSelection();
    HideNewSizeWidgets();
    EditSizeButton->setEnabled(false);
    RemoveButton->setEnabled(false);
    if (PreferencesWindowInstance) PreferencesWindowInstance->HideAddHeaderButton();
    FillHeaderTable();
}

// The learning panel is emptied before it is shown, so samples gathered before a detour to the
// manual panel are gone.
void AdvancePreference::OnShowDontKnowWidget()
{
    DonotKnowRadioButton->setChecked(true);
    KnowRadioButton->setChecked(false);
    ManualPanel->hide();
    LearningPanel->OnReset();
    LearningPanel->show();
}

void AdvancePreference::OnShowKnowWidget()
{
    KnowRadioButton->setChecked(true);
    DonotKnowRadioButton->setChecked(false);
    LearningPanel->hide();
    ManualPanel->ClearFields();
    ManualPanel->show();
}

// The window's Add button goes with tab 0 alone. For the other tab the old selection is dropped
// first, since its rows are about to be replaced, and the table is rebuilt on each visit so that
// signatures added meanwhile can appear.
void AdvancePreference::OnTabWidgetClicked(int index)
{
    if (index == 0) {
        if (PreferencesWindowInstance) PreferencesWindowInstance->ShowAddHeaderButton();
        return;
    }
    HideNewSizeWidgets();
    EditSizeButton->setEnabled(false);
    RemoveButton->setEnabled(false);
    tableWidget->clearSelection();
    if (PreferencesWindowInstance) PreferencesWindowInstance->HideAddHeaderButton();
    FillHeaderTable();
}
