/*
 * Lays out five collapsible groups of file types and keeps three things in step: the signature
 * records in App().Headers().FileOrder, the tables that list them and the group tick boxes. The
 * constructor builds empty tables; FillAllTables then copies the records in, opens Photo and works
 * out the group boxes, so it needs the records loaded. Clicks travel the other way: a row's tick
 * goes to its record and then up to the group box, while a group box's tick goes down to records
 * and rows. One table at most stays open, and ContainerHeight moves by GroupExpandStep with each
 * opening or closing.
 */
#include "preferences/widgets/FileListSettings.h"

#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "devices/GlobalApp.h"
#include "preferences/widgets/PrefsCommon.h"
#include "scanners/raw/HeaderList.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

namespace {

// Fixed data of one group. The name becomes the prefix of the widgets' object names, column0 is an
// unscaled width, and recordGroups holds the HeaderRecord::Group numbers shown under this heading.
struct GroupLook {
    const char* name;
    const char* image;
    int column0;
    std::vector<std::uint8_t> recordGroups;
};

const std::array<GroupLook, FileListSettings::GroupCount>& looks()
{
    // Indexed by PageGroup, so the entries must stay in the enum's order. Each record group from 1
    // to 8 stands in exactly one entry; a number listed twice would show its types under two
    // headings.
    static const std::array<GroupLook, FileListSettings::GroupCount> l = {{
        {"Photo", "img_PhotoGroup.png", 224, {3, 5, 6}},
        {"Document", "img_DocumentGroup.png", 224, {2}},
        {"Archive", "img_ArchiveGroup.png", 235, {7}},
        {"Application", "img_ApplicationGroup.png", 224, {1}},
        {"Text", "img_TextMiscGroup.png", 235, {4, 8}},
    }};
    return l;
}

// Builds the ticked, unticked and partial picture rules for one indicator selector. Without an
// image set it returns an empty string, which leaves the indicator to Qt's own drawing.
QString indicatorRules(const QString& selector)
{
    if (CurrentImageSet() == ImageSet::None) return {};
    return selector + QStringLiteral(":checked {image: url(") + SetImage(QStringLiteral(":/images/Resources/96-DPI/img_SelectCheckBox.png")) +
           QStringLiteral(");}") + selector + QStringLiteral(":unchecked {image: url(") +
           SetImage(QStringLiteral(":/images/Resources/96-DPI/img_UnSelectCheckBox.png")) + QStringLiteral(");}") + selector +
           QStringLiteral(":indeterminate {image: url(") +
           SetImage(QStringLiteral(":/images/Resources/96-DPI/img_PartiallyCheckBox.png")) + QStringLiteral(");}");
}

}  // namespace

FileListSettings::FileListSettings(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FileListSettings"));
    // Truncated once and then reused both as the table height and as the step for ContainerHeight,
    // so opening and closing cancel out exactly. At a scale of 1.25, 237.5 becomes 237 in both
    // places.
    GroupExpandStep = int(190 * App().UiScale);
    SetScaledFixedSize(this, 420, 471);
    QPalette bg = palette();
    for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        bg.setColor(g, QPalette::Base, QColor(253, 253, 253));
        bg.setColor(g, QPalette::Window, QColor(253, 253, 253));
    }
    setPalette(bg);
    setAutoFillBackground(true);

    GroupScrollArea = new QScrollArea(this);
    GroupScrollArea->setObjectName(QStringLiteral("GroupScrollArea"));
    GroupScrollArea->setFrameShape(QFrame::NoFrame);
    GroupScrollArea->setFocusPolicy(Qt::StrongFocus);
    SetScaledGeometry(GroupScrollArea, 5, 5, 410, 419);
    // Created without a parent because setWidget() at the end of the constructor hands it to the
    // scroll area, which then owns it.
    GroupContainer = new QWidget;
    GroupContainer->setObjectName(QStringLiteral("GroupContainer"));

    InformationFrame = new QFrame(GroupContainer);
    InformationFrame->setObjectName(QStringLiteral("InformationFrame"));
    SetScaledFixedSize(InformationFrame, 410, 69);
    FileListHeadingLabel = new QLabel(tr("File List:"), InformationFrame);
    FileListHeadingLabel->setObjectName(QStringLiteral("FileListHeadingLabel"));
    QFont bold = KitFont(QStringLiteral("Segoe UI"), 10);
    bold.setBold(true);
    FileListHeadingLabel->setFont(bold);
    SetScaledGeometry(FileListHeadingLabel, 3, 7, 121, 16);
    InformationLabel = new QLabel(tr("<html><head/><body><p>For faster scanning and better recovery results, select "
                                     "only those file types that are to be recovered.</p></body></html>"),
                                  InformationFrame);
    InformationLabel->setObjectName(QStringLiteral("InformationLabel"));
    InformationLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    InformationLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    InformationLabel->setWordWrap(true);
    SetScaledGeometry(InformationLabel, 3, 26, 401, 41);
    SetPageTextColour(FileListHeadingLabel);
    SetPageTextColour(InformationLabel);

    auto* outer = new QVBoxLayout(GroupContainer);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(InformationFrame);
    const QString expandLook =
        CurrentImageSet() == ImageSet::None
            ? QString()
            : QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:checked { border-image: url(%2);}")
                  .arg(SetImage(QStringLiteral(":/images/Preferences/96-DPI/img_FileListAdd.png")),
                       SetImage(QStringLiteral(":/images/Preferences/96-DPI/img_FileListExpand.png")));
    const QString tableLook = indicatorRules(QStringLiteral("QTableView::indicator")) +
                              QStringLiteral("QTableWidget::item:pressed,QTableWidget::item:selected{background-color:#3399FF;}");
    const QStringList labels = {tr("File Type"), tr("Extension"), tr("Size(KB)"), tr("Id")};
    for (int i = 0; i < GroupCount; ++i) {
        const GroupLook& look = looks()[std::size_t(i)];
        Group& g = Groups[std::size_t(i)];
        g.recordGroups = look.recordGroups;
        const QString name = QString::fromLatin1(look.name);
        g.frame = new QFrame(GroupContainer);
        g.frame->setObjectName(name + QStringLiteral("Frame"));
        SetScaledFixedSize(g.frame, 410, 31);
        g.title = new QLabel(g.frame);
        g.title->setObjectName(name + QStringLiteral("GroupLabel"));
        SetScaledGeometry(g.title, 0, 0, 410, 31);
        g.title->setPixmap(SetPixmap(QStringLiteral(":/images/Preferences/96-DPI/") + QLatin1String(look.image)));
        g.check = new QCheckBox(g.frame);
        g.check->setObjectName(name + QStringLiteral("CheckBox"));
        SetScaledGeometry(g.check, 7, 6, 20, 20);
        g.check->setStyleSheet(indicatorRules(QStringLiteral("QCheckBox::indicator")));
        g.expand = new QPushButton(g.frame);
        g.expand->setObjectName(name + QStringLiteral("GroupButton"));
        g.expand->setCheckable(true);
        SetScaledGeometry(g.expand, 30, 9, 15, 15);
        g.expand->setStyleSheet(expandLook);
        g.table = new QTableWidget(GroupContainer);
        g.table->setObjectName(name + QStringLiteral("Table"));
        g.table->setFixedSize(g.frame->width(), GroupExpandStep);
        g.table->setFocusPolicy(Qt::StrongFocus);
        g.table->setSelectionMode(QAbstractItemView::SingleSelection);
        g.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        g.table->setColumnCount(4);
        g.table->setHorizontalHeaderLabels(labels);
        g.table->setColumnWidth(0, Scaled(look.column0));
        g.table->setColumnWidth(1, Scaled(85));
        g.table->setColumnWidth(2, Scaled(85));
        // The hidden fourth column carries the type id as text; OnItemClicked reads it back to
        // learn which record a row stands for.
        g.table->setColumnHidden(3, true);
        g.table->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
        g.table->horizontalHeader()->hide();
        g.table->verticalHeader()->hide();
        g.table->setIconSize(QSize(Scaled(16), Scaled(16)));
        g.table->setStyleSheet(tableLook);
        g.table->hide();
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        box->addWidget(g.frame);
        box->addWidget(g.table);
        outer->addLayout(box);
        // A copy for the lambdas to capture by value, since they run long after the loop variable
        // is gone.
        const PageGroup pg = PageGroup(i);
        connect(g.expand, &QPushButton::clicked, this, [this, pg] { OnGroupButtonClicked(pg); });
        // clicked() comes from the user only, not from setCheckState(), so the boxes can be
        // updated from code without running OnGroupChecked and overwriting the records.
        connect(g.check, &QCheckBox::clicked, this, [this, pg](bool on) { OnGroupChecked(pg, on); });
        // For one click QTableWidget emits itemClicked before cellClicked. OnCellClicked depends
        // on that order, as it uses the clickedTypeId that OnItemClicked has just stored.
        connect(g.table, &QTableWidget::itemClicked, this, [this, pg](QTableWidgetItem* it) { OnItemClicked(pg, it); });
        connect(g.table, &QTableWidget::cellClicked, this, [this, pg](int r, int c) { OnCellClicked(pg, r, c); });
        g.check->setChecked(true);
    }
    outer->addStretch(1);
    ResizeContainer();
    GroupScrollArea->setWidget(GroupContainer);
}

// Computes the size with all tables closed: the heading plus five group bars, at a scale of 1 that
// is 69 + 5 * 31 = 224 high. An open table is not counted, so a caller must close the tables and
// add any open one afterwards.
void FileListSettings::ResizeContainer()
{
    ContainerWidth = Groups[Photo].frame->width();
    ContainerHeight = InformationFrame->height();
    for (const Group& g : Groups) ContainerHeight += g.frame->height();
    GroupContainer->resize(ContainerWidth, ContainerHeight);
}

// Tells whether a record's group number belongs to a page group; Photo, for example, takes 3, 5
// and 6. A number found in no list puts its type in no table.
bool FileListSettings::InGroup(PageGroup group, std::uint8_t recordGroup) const
{
    const auto& rg = Groups[group].recordGroups;
    return std::find(rg.begin(), rg.end(), recordGroup) != rg.end();
}

// Rebuilds one table in two passes: the first sorts the group's type ids by description, the
// second walks that order and adds rows from the matching records. The sort key only decides the
// order; the texts come from the record itself. Records with OwnRow 0 get no row.
void FileListSettings::FillGroupTable(PageGroup group)
{
    const std::vector<HeaderRecord>& rows = App().Headers().FileOrder;
    // Ascending by UTF-16 code unit; an equal key goes in front of the ones there.
    std::multimap<QString, std::uint8_t> byDescription;
    for (const HeaderRecord& r : rows) {
        if (!InGroup(group, r.Group)) continue;
        const QString key = QString::fromLatin1(r.Description.data(), qsizetype(r.Description.size()));
        byDescription.emplace_hint(byDescription.lower_bound(key), key, r.TypeId);
    }
    QTableWidget* table = Groups[group].table;
    table->setRowCount(0);
    // clear() wipes the header labels too but keeps the four columns, which is why the labels are
    // set again at the end.
    table->clear();
    for (const auto& [key, id] : byDescription) {
        for (const HeaderRecord& r : rows) {
            if (r.OwnRow == 0 || !InGroup(group, r.Group) || r.TypeId != id) continue;
            const int row = table->rowCount();
            table->insertRow(row);
            auto* type = new QTableWidgetItem(FileListSettings::IconForFileType(r.TypeId),
                                              QString::fromLatin1(r.Description.data(), qsizetype(r.Description.size())));
            type->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            // Any other Selected value leaves the item without a check state, so no tick box is
            // drawn and UpdateGroupCheckBox counts the row as unticked.
            if (r.Selected == 1) type->setCheckState(Qt::Checked);
            if (r.Selected == 0) type->setCheckState(Qt::Unchecked);
            table->setItem(row, 0, type);
            const auto plain = [](const QString& text) {
                auto* it = new QTableWidgetItem(text);
                it->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
                return it;
            };
            table->setItem(row, 1, plain(QString::fromLatin1(r.TypeText.data(), qsizetype(r.TypeText.size()))));
            table->setItem(row, 2, plain(SizeTextForFileType(r.TypeId, r.SizeKb)));
            table->setItem(row, 3, plain(QString::number(r.TypeId)));
        }
    }
    table->setHorizontalHeaderLabels({tr("File Type"), tr("Extension"), tr("Size(KB)"), tr("Id")});
}

void FileListSettings::FillAllTables()
{
    for (int g = 0; g < GroupCount; ++g) FillGroupTable(PageGroup(g));
    ResizeContainer();
    Groups[Photo].expand->setChecked(true);
    for (int g = 1; g < GroupCount; ++g) Groups[std::size_t(g)].expand->setChecked(false);
    // OnGroupButtonClicked toggles, so every table must be closed first. If Photo were still open
    // from an earlier fill, the next call would close it and subtract a step that ResizeContainer
    // never added.
    for (Group& g : Groups) g.table->hide();
    OnGroupButtonClicked(Photo);
    UpdateGroupCheckBoxes();
}

// Toggles one group and closes the others. With Photo open at a scale of 1 the container is 224 +
// 190 = 414 high; a click on Text raises it to 604, and closing Photo brings it back to 414.
void FileListSettings::OnGroupButtonClicked(PageGroup group)
{
    Group& g = Groups[group];
    // isVisibleTo() gives the table's own state even while the page is not on screen; isVisible()
    // would report every table closed then.
    if (g.table->isVisibleTo(this)) {
        ContainerHeight -= GroupExpandStep;
        // A click has already flipped the checkable button, but a call from code has not. Setting
        // the state outright makes the button match the table in both cases.
        g.expand->setChecked(false);
        g.table->hide();
    } else {
        ContainerHeight += GroupExpandStep;
        g.expand->setChecked(true);
        g.table->show();
    }
    GroupContainer->resize(ContainerWidth, ContainerHeight);
    for (int i = 0; i < GroupCount; ++i) {
        Group& other = Groups[std::size_t(i)];
        if (i == group || !other.table->isVisibleTo(this)) continue;
        ContainerHeight -= GroupExpandStep;
        GroupContainer->resize(ContainerWidth, ContainerHeight);
        other.expand->setChecked(false);
        other.table->hide();
    }
}

// Derives the group box from its rows: 0 of 10 ticked gives unticked, 3 of 10 partial, 10 of 10
// ticked. The zero test comes first so that an empty table shows as unticked instead of full.
void FileListSettings::UpdateGroupCheckBox(PageGroup group)
{
    Group& g = Groups[group];
    int checked = 0;
    for (int r = 0; r < g.table->rowCount(); ++r)
        if (g.table->item(r, 0) && g.table->item(r, 0)->checkState() == Qt::Checked) ++checked;
    if (checked == 0)
        g.check->setCheckState(Qt::Unchecked);
    else if (checked < g.table->rowCount())
        g.check->setCheckState(Qt::PartiallyChecked);
    else
        g.check->setCheckState(Qt::Checked);
}

void FileListSettings::UpdateGroupCheckBoxes()
{
    for (int g = 0; g < GroupCount; ++g) UpdateGroupCheckBox(PageGroup(g));
}

void FileListSettings::OnGroupChecked(PageGroup group, bool on)
{
    Group& g = Groups[group];
    // Showing a partial state makes a QCheckBox tri-state, after which a click on an empty box
    // lands on partial with "on" true. Setting the state here turns that into a full tick.
    g.check->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    // Goes through the records and not the rows, so records of the group that have no row are
    // switched as well.
    for (HeaderRecord& r : App().Headers().FileOrder)
        if (InGroup(group, r.Group)) r.Selected = on ? 1 : 0;
    for (int r = 0; r < g.table->rowCount(); ++r)
        if (QTableWidgetItem* it = g.table->item(r, 0)) it->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

void FileListSettings::OnItemClicked(PageGroup group, QTableWidgetItem* item)
{
    if (!item) return;
    Group& g = Groups[group];
    g.clickedTypeId = 0;
    g.table->clearSelection();
    item->setSelected(true);
    const int row = item->row();
    if (QTableWidgetItem* id = g.table->item(row, 3); id && !id->text().isEmpty()) g.clickedTypeId = id->text().toInt();
}

// Stores a row's tick in the first record with the remembered type id, then refreshes the group
// box. Qt flips the tick before it reports the click, so checkState() is already the new value; a
// click beside the tick box just writes the same value again.
void FileListSettings::OnCellClicked(PageGroup group, int row, int column)
{
    if (column != 0) return;
    Group& g = Groups[group];
    QTableWidgetItem* item = g.table->item(row, 0);
    if (!item) return;
    for (HeaderRecord& r : App().Headers().FileOrder) {
        if (r.TypeId != g.clickedTypeId) continue;
        if (item->checkState() == Qt::Checked) r.Selected = 1;
        if (item->checkState() == Qt::Unchecked) r.Selected = 0;
        break;
    }
    UpdateGroupCheckBox(group);
}

// Needs no page object: the click handlers have already put the ticks into the records, so the
// tables are not consulted.
void FileListSettings::RebuildActiveHeaderList()
{
    App().Headers().RebuildActiveHeaderList();
}
