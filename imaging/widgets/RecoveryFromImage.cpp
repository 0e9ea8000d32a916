/*
 * Shows remembered and added image files in a tree and makes the clicked row the current source.
 * Each row carries its own path, list kind and, for volumes, start sector as text in hidden
 * columns, and the click handler reads them back from there. Loading, adding and removing all end
 * in that same handler when a row is selected, so the details panel, SelectedImagePath and the
 * Scan button follow the selection. ListedImagePaths records what the last load listed and must be
 * emptied before the next one. Leaving by Back or Home first runs the shared leave step.
 */
#include "imaging/widgets/RecoveryFromImage.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMutexLocker>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "imaging/ImageHistory.h"
#include "imaging/ImageSource.h"
#include "imaging/widgets/ImagingParts.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/pages/PageParts.h"

namespace {

// These numbers are also the positions of the header labels, and the font loops run from 0 to
// KindColumn, so a reordering affects both.
enum Column { NameColumn = 0, StartColumn = 1, SizeColumn = 2, KindColumn = 3, PathColumn = 4, SpareColumn = 5 };
// Positions in App().LanguageFlags; the values must match the order used there.
enum LanguageFlag { German = 0, French = 1, Italian = 2, Spanish = 3, Japanese = 4, Chinese = 5 };

// One chooser serves every page of this class. It starts empty, which makes chooseFile fall back
// to the file dialog.
RecoveryFromImage::FileChooser& fileChooser()
{
    static RecoveryFromImage::FileChooser chooser;
    return chooser;
}

QString chooseFile(QWidget* parent, const QString& caption, const QString& folder)
{
    if (fileChooser()) return fileChooser()(parent, caption, folder);
    const auto& flags = App().LanguageFlags;
    QFileDialog::Options options;
    // With one of these flags set, Qt's own dialog is used instead of the platform's.
    if (App().UsePdfHelp || flags[German] || flags[French] || flags[Italian] || flags[Spanish] || flags[Chinese])
        options |= QFileDialog::DontUseNativeDialog;
    return QFileDialog::getOpenFileName(parent, caption, folder, QString(), nullptr, options);
}

// The grid has no parent, so each caller has to nest it in another layout or install it on a
// widget.
QGridLayout* bareGrid()
{
    auto* g = new QGridLayout;
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
    return g;
}

QTreeWidgetItem* firstSelected(QTreeWidget* tree)
{
    QTreeWidgetItemIterator it(tree, QTreeWidgetItemIterator::Selected);
    // The iterator yields null when no row is selected, so callers must test the result.
    return *it;
}

}  // namespace

// The parts are built first because the page grid takes their layouts; signals are connected once
// the tree and buttons exist.
RecoveryFromImage::RecoveryFromImage(QWidget* parent) : PageWindowFrame(FramePage::RecoveryFromImage, parent)
{
    setObjectName(QStringLiteral("RecoveryFromImageWindow"));
    setMinimumSize(880, 620);
    setMaximumSize(880, 620);
    MakePageWhite(this);
    App().RecoveryFromImageInstance = this;
    // This replaces the unscaled minimum and maximum set above with the scaled size.
    setFixedSize(ScaledSize(880, 620));

    CreateWidgetsLayout();
    BuildBottomRow();
    const auto& flags = App().LanguageFlags;
    // German and Spanish get a wider text column. Both widths are non-zero, so the explanation
    // uses the smaller font in either case.
    QGridLayout* left = MakeImagingLeftPane(
        this, flags[German] || flags[Spanish] ? 210 : 190, tr("Recovery from Image"),
        tr("All existing drive images that have been found are listed here. ") +
            tr("To begin recovering your data from any of the images, please select the desired image file from "
               "the 'Image Name' section and click on 'Scan' to begin the data recovery process."));
    left->setColumnMinimumWidth(0, Scaled(230));
    BuildDetailsPanel();
    BuildListPanel();
    ApplyFrameLooks();

    auto* separator = new QLabel(this);
    separator->setFixedHeight(1);
    separator->setScaledContents(true);
    separator->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Line.png"))));

    QGridLayout* right = bareGrid();
    right->setContentsMargins(Scaled(20), Scaled(15), Scaled(20), Scaled(5));
    right->setVerticalSpacing(Scaled(10));
    right->addLayout(detailsLayout_, 0, 0);
    right->addWidget(separator, 1, 0);
    right->addWidget(ListPanel, 2, 0);
    right->setRowStretch(2, 1);

    QGridLayout* page = bareGrid();
    page->addLayout(TitleRowLayout, 0, 0, 1, 2);
    page->addLayout(ToolBarRowLayout, 1, 0, 1, 2);
    page->addLayout(left, 2, 0);
    page->addLayout(right, 2, 1);
    page->setRowStretch(2, 1);
    page->setColumnStretch(1, 1);
    page->addLayout(bottomLayout_, 3, 0, 1, 2);
    // The two left pane labels are kept out of the black text here because they get their own grey
    // just below.
    InkLabels(InstallPageFrame(page), {findChild<QWidget*>(QStringLiteral("CreateImageDescription")),
                                       findChild<QWidget*>(QStringLiteral("CreateImageTitle"))});

    // Heading and explanation in the same dark grey.
    for (const char* name : {"CreateImageTitle", "CreateImageDescription"}) {
        if (auto* label = findChild<QLabel*>(QString::fromLatin1(name))) {
            QPalette p = label->palette();
            for (auto group : {QPalette::Active, QPalette::Inactive})
                p.setColor(group, QPalette::WindowText, QColor(80, 80, 80));
            // The disabled state has a separate, lighter grey, so it is set outside the loop over
            // the other two groups.
            p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
            label->setPalette(p);
        }
    }

    ConnectSignals();
    // Scan stays off until a row has been picked and its details could be read.
    ScanButton->setEnabled(false);
    setWindowFlags(Qt::FramelessWindowHint);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    CentreOnScreen(this);
}

RecoveryFromImage::~RecoveryFromImage()
{
    // Another page may have registered itself since; clearing the pointer without this test would
    // drop that newer page.
    if (App().RecoveryFromImageInstance == this) App().RecoveryFromImageInstance = nullptr;
}

void RecoveryFromImage::SetFileChooser(FileChooser chooser)
{
    // Takes effect for all pages at the next Add. Passing an empty function brings the file dialog
    // back.
    fileChooser() = std::move(chooser);
}

// ---- Construction

void RecoveryFromImage::BuildDetailsPanel()
{
    DrivePicture = new QLabel(this);
    DrivePicture->setObjectName(QStringLiteral("DrivePicture"));
    DrivePicture->setFixedSize(ScaledSize(64, 64));
    DrivePicture->setScaledContents(true);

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
        // The fixed width keeps a long image path from widening the panel.
        l->setFixedWidth(Scaled(380));
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Plain text shows a path as it is, even if it contains characters that Qt would otherwise
        // take for markup.
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    Caption1 = caption("Caption1", tr("Image Location:"));
    Caption2 = caption("Caption2", tr("Image Created On:"));
    Caption3 = caption("Caption3", tr("Image Type:"));
    Value1 = value("Value1");
    Value2 = value("Value2");
    Value3 = value("Value3");

    QGridLayout* rows = bareGrid();
    rows->setHorizontalSpacing(Scaled(6));
    rows->setVerticalSpacing(Scaled(4));
    rows->addWidget(Caption1, 0, 0);
    rows->addWidget(Value1, 0, 1);
    rows->addWidget(Caption2, 1, 0);
    rows->addWidget(Value2, 1, 1);
    rows->addWidget(Caption3, 2, 0);
    rows->addWidget(Value3, 2, 1);
    // The empty third column takes the spare width, so captions and values stay together on the
    // left.
    rows->setColumnStretch(2, 1);

    detailsLayout_ = bareGrid();
    detailsLayout_->setHorizontalSpacing(Scaled(15));
    detailsLayout_->addWidget(DrivePicture, 0, 0, Qt::AlignVCenter);
    detailsLayout_->addLayout(rows, 0, 1);
    detailsLayout_->setColumnStretch(1, 1);
}

void RecoveryFromImage::BuildListPanel()
{
    ListPanel = new QFrame(this);
    ListPanel->setObjectName(QStringLiteral("ListPanel"));

    ImageTree = new QTreeWidget(ListPanel);
    ImageTree->setObjectName(QStringLiteral("ImageTree"));
    ImageTree->setColumnCount(6);
    ImageTree->setHeaderLabels({QString(19, QLatin1Char(' ')) + tr("Image Name"), QStringLiteral("ID"),
                                QStringLiteral("  ") + tr("Size"), {}, {}, {}});
    // "465.76 GB" needs more than 50 pixels in the installed fonts.
    ImageTree->setColumnWidth(NameColumn, Scaled(450));
    ImageTree->setColumnWidth(SizeColumn, Scaled(90));
    // Hidden columns still keep their text, which is how a row remembers its start sector, kind
    // and path.
    for (int c : {StartColumn, KindColumn, PathColumn, SpareColumn}) ImageTree->setColumnHidden(c, true);
    ImageTree->setSelectionMode(QAbstractItemView::SingleSelection);
    ImageTree->setRootIsDecorated(true);
    ImageTree->setIconSize(QSize(24, 24));
    ImageTree->headerItem()->setFont(NameColumn, KitFont(QStringLiteral("Segoe UI SemiBold"), 10));
    ImageTree->headerItem()->setFont(SizeColumn, KitFont(QStringLiteral("Segoe UI SemiBold"), 10));
    ImageTree->headerItem()->setTextAlignment(SizeColumn, Qt::AlignCenter);
    StyleImagingTree(ImageTree);

    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, ListPanel);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
        b->setFixedSize(ScaledSize(70, 23));
        b->setStyleSheet(MediumButtonLook());
        return b;
    };
    AddButton = button("AddButton", tr("Add"));
    RemoveButton = button("RemoveButton", tr("Remove"));
    ResetButton = button("ResetButton", tr("Reset"));
    if (App().LanguageFlags[Chinese]) ResetButton->setFixedSize(ScaledSize(90, 23));

    auto* buttons = bareGrid();
    buttons->setHorizontalSpacing(Scaled(8));
    buttons->setColumnStretch(0, 1);
    buttons->addWidget(AddButton, 0, 1);
    buttons->addWidget(RemoveButton, 0, 2);
    buttons->addWidget(ResetButton, 0, 3);

    auto* grid = new QGridLayout(ListPanel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(Scaled(8));
    grid->addWidget(ImageTree, 0, 0);
    grid->addLayout(buttons, 1, 0);
    grid->setRowStretch(0, 1);
}

void RecoveryFromImage::BuildBottomRow()
{
    auto* line = new QLabel(this);
    line->setFixedHeight(1);
    line->setScaledContents(true);
    line->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Line.png"))));

    ScanButton = new QPushButton(this);
    ScanButton->setObjectName(QStringLiteral("ScanButton"));
    ScanButton->setFixedSize(ScaledSize(117, 32));
    const QString face = SetImage(QStringLiteral(":/images/RecoverLocation/96-DPI/img_Scan.png"));
    if (!face.isEmpty())
        ScanButton->setStyleSheet(QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:hover{border-image: "
                                                 "url(%1)}QPushButton:pressed{border-image: url(%1)}")
                                      .arg(face));

    bottomLayout_ = bareGrid();
    // A column span of -1 carries the line to the right edge of the grid.
    bottomLayout_->addWidget(line, 0, 0, 1, -1);
    bottomLayout_->setRowMinimumHeight(1, Scaled(60));
    // The stretching first column pushes Scan to the right, and the third column keeps a gap of
    // Scaled(20) beside it.
    bottomLayout_->setColumnStretch(0, 1);
    bottomLayout_->addWidget(ScanButton, 1, 1, Qt::AlignCenter);
    bottomLayout_->setColumnMinimumWidth(2, Scaled(20));
}

void RecoveryFromImage::ConnectSignals()
{
    ConnectFrameSignals();
    // itemClicked comes from mouse clicks, not from setCurrentItem, so code that picks a row
    // itself also calls OnImageClicked.
    connect(ImageTree, &QTreeWidget::itemClicked, this, &RecoveryFromImage::OnImageClicked);
    connect(AddButton, &QPushButton::clicked, this, &RecoveryFromImage::OnAdd);
    connect(RemoveButton, &QPushButton::clicked, this, &RecoveryFromImage::OnRemove);
    connect(ResetButton, &QPushButton::clicked, this, &RecoveryFromImage::OnDefault);
    connect(ScanButton, &QPushButton::clicked, this, &RecoveryFromImage::OnScan);
}

// Caption and value with the same index belong to one line of the panel; the shared image readers
// fill the labels through these pointers.
ImageDetailLabels RecoveryFromImage::details() const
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

// ---- The list

void RecoveryFromImage::ReloadImageList()
{
    ScanButton->setEnabled(false);
    // LoadImageList skips paths found in this list, so without clearing it a second load would
    // leave out the images listed before.
    ListedImagePaths.clear();
    LoadImageList();
    ListPanel->setVisible(true);
}

QTreeWidgetItem* RecoveryFromImage::AddImageRow(const ListableImage& image)
{
    auto* row = new QTreeWidgetItem(ImageTree);
    row->setText(NameColumn, QFileInfo(image.Path).fileName());
    row->setText(PathColumn, image.Path);
    row->setIcon(NameColumn, QIcon(SetImage(QStringLiteral(":/images/CreateImage/96-DPI/img_CreateImageLogo.png"))));
    row->setText(SizeColumn, FormatImageFileSize(image.FileBytes));
    // The kind is stored as a decimal number and turned back with toInt when the row is clicked or
    // scanned.
    row->setText(KindColumn, QString::number(image.ListKind));
    row->setToolTip(NameColumn, image.Path);
    const QFont font = KitFont(QStringLiteral("Segoe UI"), 9);
    for (int c = 0; c <= KindColumn; ++c) row->setFont(c, font);
    row->setSizeHint(NameColumn, QSize(40, 40));
    row->setSizeHint(StartColumn, QSize(40, 40));
    row->setTextAlignment(SizeColumn, Qt::AlignCenter);
    ImageTree->setIconSize(QSize(24, 24));
    return row;
}

// Expects ListedImagePaths to be empty. With no settings, or no usable image among the paths, the
// tree stays empty and nothing is picked.
void RecoveryFromImage::LoadImageList()
{
    ImageTree->clear();
    // What was shown belongs to a source that is not picked any more.
    for (QLabel* value : {Value1, Value2, Value3}) {
        value->clear();
        value->setToolTip(QString());
    }
    DrivePicture->clear();
    QStringList paths;
    if (auto settings = OpenInfoSettings()) paths = RememberedImages(*settings);
    bool first = true;
    for (const QString& path : paths) {
        // A path remembered twice gets one row: for a, b, a where b cannot be listed, only a is
        // shown, once.
        if (IsListedImagePath(path)) continue;
        ListableImage image;
        if (!ListableImageAt(path, image)) continue;
        QTreeWidgetItem* row = AddImageRow(image);
        // The first image that can be listed is picked, which need not be the first one
        // remembered.
        if (first) {
            first = false;
            ImageTree->setCurrentItem(row);
            SelectedImagePath = image.Path;
            SelectedListKind = image.ListKind;
            OnImageClicked(row, 0);
        }
        // Recorded only after the row was made, so the list holds just the paths that this load
        // really showed.
        ListedImagePaths << path;
        if (image.ListKind == ImageListDisk) ListImagePartitions(path);
    }
}

// The disk image's own row must already be in the tree; without it the call does nothing.
void RecoveryFromImage::ListImagePartitions(const QString& path)
{
    QTreeWidgetItem* parent = nullptr;
    // Volume rows carry the same path as their disk image, so the kind has to match too. The
    // search stops at the first hit.
    for (QTreeWidgetItemIterator it(ImageTree); *it && !parent; ++it)
        if ((*it)->text(KindColumn).toInt() == ImageListDisk && (*it)->text(PathColumn) == path) parent = *it;
    if (!parent) return;
    // The icon size applies to the whole tree, not only to the rows added here.
    ImageTree->setIconSize(QSize(25, 25));
    const QIcon icon(SetImage(QStringLiteral(":/images/CreateImage/96-DPI/img_DriveMedium.png")));
    const QFont font = KitFont(QStringLiteral("Segoe UI"), 9);
    const std::vector<ImageVolumeRow> volumes = ListImageVolumes(path);
    for (const ImageVolumeRow& volume : volumes) {
        auto* row = new QTreeWidgetItem(parent);
        row->setText(NameColumn, volume.Name);
        // A volume starting at sector 2048 stores "2048", which OnImageClicked converts back to a
        // 64-bit number to find the volume's details.
        row->setText(StartColumn, QString::number(volume.StartSector));
        row->setText(SizeColumn, FormatPartitionSize(volume.Bytes));
        row->setText(KindColumn, QString::number(ImageListImageVolume));
        row->setText(PathColumn, path);
        row->setIcon(NameColumn, icon);
        for (int c = 0; c <= KindColumn; ++c) row->setFont(c, font);
        row->setSizeHint(NameColumn, QSize(30, 30));
        row->setSizeHint(StartColumn, QSize(30, 30));
        row->setTextAlignment(SizeColumn, Qt::AlignCenter);
    }
    if (!volumes.empty()) parent->setExpanded(true);
}

// Looks at the rows now in the tree, including added ones, and compares the path text exactly.
bool RecoveryFromImage::IsImageListed(const QString& path) const
{
    for (QTreeWidgetItemIterator it(ImageTree); *it; ++it)
        if ((*it)->text(PathColumn) == path) return true;
    return false;
}

// Looks at the record of the last load instead of the tree: Add and Remove leave that record as it
// is.
bool RecoveryFromImage::IsListedImagePath(const QString& path) const
{
    return ListedImagePaths.contains(path);
}

// ---- The picked source

bool RecoveryFromImage::ReadImageFooter(const QString& path)
{
    return ShowImageInfoIn(details(), path);
}

// Works on SelectedImagePath, so that has to be set first. Outside image mode nothing happens.
void RecoveryFromImage::SetImageSectorRange()
{
    if (App().ImageMode) SetSectorRangeFromImage(SelectedImagePath);
}

bool RecoveryFromImage::ShowImageVolumeDetails(const QString& path, std::uint64_t start)
{
    return ShowImageVolumeInfoIn(details(), path, start);
}

// The column is ignored, so direct callers pass 0. The selected path and kind are taken from the
// row before the readers run.
void RecoveryFromImage::OnImageClicked(QTreeWidgetItem* item, int)
{
    if (!item) return;
    SelectedImagePath = item->text(PathColumn);
    SelectedListKind = item->text(KindColumn).toInt();
    // Switched off first, so a row of another kind, or one whose details cannot be read, leaves
    // Scan disabled.
    ScanButton->setEnabled(false);
    const QPixmap picture(SetImage(QStringLiteral(":/images/CreateImage/96-DPI/img_DriveMedium.png")));
    if (SelectedListKind == ImageListVolume || SelectedListKind == ImageListDisk) {
        DrivePicture->setPixmap(picture);
        // The footer is read before the sector range is set, and its result alone decides whether
        // Scan becomes available.
        const bool ok = ReadImageFooter(SelectedImagePath);
        SetImageSectorRange();
        ScanButton->setEnabled(ok);
    } else if (SelectedListKind == ImageListImageVolume) {
        DrivePicture->setPixmap(picture);
        ScanButton->setEnabled(ShowImageVolumeDetails(SelectedImagePath, item->text(StartColumn).toULongLong()));
    }
}

// ---- Buttons

void RecoveryFromImage::OnAdd()
{
    const QString path = chooseFile(this, tr("Open File"), QDir::homePath());
    // An empty path means that no file was chosen. A path already in the tree is dropped without a
    // message.
    if (path.isEmpty() || IsImageListed(path)) return;
    ImageTree->clearSelection();
    ListableImage image;
    QString why;
    // On failure the reason lands in why and goes into the message; no row is added.
    if (!ListableImageAt(path, image, &why)) {
        ShowSmallMessage(tr("%1 cannot be added: %2.").arg(QFileInfo(path).fileName(), why) + QLatin1Char('\n') +
                             tr("Only disk and volume images made with \"Create Image\" can be added."),
                         3);
        return;
    }
    QTreeWidgetItem* row = AddImageRow(image);
    SelectedListKind = image.ListKind;
    ImageTree->setCurrentItem(row);
    SelectedImagePath = path;
    // Selecting the row in code sends no click, so the details are filled by this direct call.
    OnImageClicked(row, 0);
    if (image.ListKind == ImageListDisk) ListImagePartitions(path);
}

// Changes only the tree, not the remembered list, so Reset can bring a removed image back.
void RecoveryFromImage::OnRemove()
{
    QTreeWidgetItem* row = firstSelected(ImageTree);
    if (row) delete row;  // an image row takes its volume rows with it
    // If a row is selected after the deletion, it is treated as clicked, so details and Scan match
    // it.
    if (QTreeWidgetItem* next = ImageTree->topLevelItemCount() ? firstSelected(ImageTree) : nullptr) {
        OnImageClicked(next, 0);
        return;
    }
    ScanButton->setEnabled(false);
    for (QLabel* value : {Value1, Value2, Value3}) {
        value->clear();
        value->setToolTip(QString());
    }
}

// Rebuilds the tree from the remembered list, so a row added by hand returns only if its path is
// in that list.
void RecoveryFromImage::OnDefault()
{
    ScanButton->setEnabled(false);
    ImageTree->clear();
    ListedImagePaths.clear();
    LoadImageList();
}

void RecoveryFromImage::OnScan()
{
    QTreeWidgetItem* row = firstSelected(ImageTree);
    // Without a selected row the kind passed on is 0.
    ScanPickedImageRow(this, row ? row->text(KindColumn).toInt() : 0);
}

// ---- Leaving

void RecoveryFromImage::OnThisPage()
{
    show();
    OpenFlatMenu();
}

void RecoveryFromImage::LeavePage()
{
    LeaveImagePage(this);
}

void RecoveryFromImage::OnBack()
{
    // The leave step comes before the signal because directly connected slots run during the emit
    // and should find it done.
    LeavePage();
    emit OnGoBack();
}

void RecoveryFromImage::OnHome()
{
    LeavePage();
    // The cast gives null for a missing home window and for one of another class; then the page is
    // left without showing home.
    if (auto* home = qobject_cast<PageWindowFrame*>(App().HomeWindowInstance)) {
        home->setVisible(true);
        home->OpenFlatMenu();
    }
}
