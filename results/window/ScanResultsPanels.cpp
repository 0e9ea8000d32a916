// The results window's panes: the result trees, the bottom bar and the
// right pane with the preview switch, the preview frame, the progress
// panel, the status panel and the phase message.
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "devices/GlobalApp.h"
#include "results/window/ScanResults.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/ResultTrees.h"
#include "ui/kit/SearchBox.h"
#include "ui/kit/SlidingSwitches.h"

namespace {

// Builds the widgets of the results window and nests them in grids: the folder tree and file list,
// the bottom bar, and the right pane that stacks switch bar, preview, phase message, progress and
// list. The steps share widgets through members, so order matters. CreateResultTrees makes
// FileList and CreateDeepScanArea makes SmallGraphLine, and both must run before
// CreateScanProgressPanel, which places them in PageGrid. RecoverButton and DeepScanButton are
// used here without being made, so they must exist before CreateDeepScanArea. The anonymous
// helpers supply the grids, palettes, style sheets and language tests.
enum LanguageFlag { German = 0, French = 1, Italian = 2, Spanish = 3, Japanese = 4, Chinese = 5 };

// The enumerator is the index into LanguageFlags, so the order of LanguageFlag has to match that
// array. Each flag is tested on its own, which is why the callers chain their tests and the first
// match decides.
bool Language(int flag)
{
    return App().LanguageFlags[std::size_t(flag)] != 0;
}

// With a parent the grid becomes that widget's layout at once, so a widget can be passed here only
// once. Without a parent the caller has to add the grid to another layout, which then owns it.
QGridLayout* BareGrid(QWidget* parent = nullptr)
{
    auto* grid = parent ? new QGridLayout(parent) : new QGridLayout;
    // A new layout takes its margins and spacing from the style. Clearing both leaves the gaps to
    // the minimum widths and heights that the callers set row by row and column by column.
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

// Window text (1, 1, 1), (118, 116, 108) when disabled.
QPalette DarkPalette(QPalette palette)
{
    // The palette came in by value, so the caller's own palette is unchanged until the result is
    // passed to setPalette.
    palette.setBrush(QPalette::Active, QPalette::WindowText, QColor(1, 1, 1));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(1, 1, 1));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    return palette;
}

// Window text (70, 70, 70), (120, 120, 120) when disabled.
QPalette GreyPalette(QPalette palette)
{
    // Inactive gets the same colour as Active, so the text does not change when the window loses
    // focus.
    palette.setBrush(QPalette::Active, QPalette::WindowText, QColor(70, 70, 70));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(70, 70, 70));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    return palette;
}

// The tree views' check boxes in the chosen picture set, then the scroll
// bars and the selection colour.
QString TreeStyleSheet(bool withHeader)
{
    QString sheet;
    // With an empty folder name the header and check box rules are left out, and the sheet holds
    // just the scroll bars and the selection colour.
    const QString folder = ImageSetFolder(CurrentImageSet());
    if (!folder.isEmpty()) {
        // The header height follows the folder: 20px for 96-DPI, 25px for 120-DPI and 30px for any
        // other. The folder tree passes false because its header is hidden.
        if (withHeader)
            sheet += QStringLiteral(
                         "QHeaderView::section{background-color: rgb(185,185,185);border: 0px;height: %1px; margin: "
                         "1px;background:rgb(185,185,185);}")
                         .arg(folder == QLatin1String("96-DPI") ? 20 : folder == QLatin1String("120-DPI") ? 25 : 30);
        // Between the picture sets the indicator is given the scaled size,
        // so the larger set's picture is drawn down to it.
        const QSize box = ScaledPictureSize(QStringLiteral(":/images/Resources/96-DPI/img_UnSelectCheckBox.png"));
        // An invalid size would write negative numbers into the sheet. Without this rule the
        // indicators still get their pictures, at the style's own size.
        if (box.isValid())
            sheet += QStringLiteral("QTreeView::indicator {width: %1px; height: %2px;}").arg(box.width()).arg(box.height());
        // One arg call replaces every %1, so the three pictures come from the same folder.
        sheet += QStringLiteral("QTreeView::indicator:checked {image: url(:/images/Resources/%1/img_SelectCheckBox.png);}"
                                "QTreeView::indicator:unchecked {image: url(:/images/Resources/%1/img_UnSelectCheckBox.png);}"
                                "QTreeView::indicator:indeterminate {image: "
                                "url(:/images/Resources/%1/img_PartiallyCheckBox.png);}")
                     .arg(folder);
    }
    // The scroll bar sheet is shared through App(), so it is joined to the tree's rules here: a
    // widget holds one style sheet, and a second setStyleSheet call would replace the first.
    return sheet + App().ScrollBarStyleSheet +
           QStringLiteral("QTreeView::item:pressed,QTreeView::item:selected{background-color:#3399FF;}");
}

}  // namespace

// ---- Result trees

void ScanResults::CreateResultTrees()
{
    // With tracking on, the window gets mouse moves even while no button is pressed.
    setMouseTracking(true);
    BusyDialog = new ProgressDlg(this);
    BusyDialog->setObjectName(QStringLiteral("BusyDialog"));
    BusyDialog->hide();

    MakeFolderTree();

    FileList = new MyRightTreeWidget(this);
    FileList->setObjectName(QStringLiteral("FileList"));
    FileListHeader = new CustomHeader(FileList);
    // The header is replaced before columns are hidden or sized, because the view keeps those
    // settings in its header and a later replacement would lose them.
    FileList->setHeader(FileListHeader);
    FileList->setFrameShape(QFrame::Box);
    FileList->setFrameShadow(QFrame::Plain);
    FileList->setAutoFillBackground(true);
    FileList->setAlternatingRowColors(true);
    FileList->setTextElideMode(Qt::ElideMiddle);
    FileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FileList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FileListHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < FileListModel::kColumnCount; ++column) {
        // Five columns are visible: name, type, size, creation date and modification date. The
        // others, such as the IDs and the date data, stay in the model but out of sight.
        const bool shown = column == 0 || column == 1 || column == 4 || column == 7 || column == 8;
        FileList->setColumnHidden(column, !shown);
    }
    // The captions stand in column order and must follow the model's column numbers. An extra
    // entry fails to compile, while a missing one at the end leaves an empty caption. The leading
    // spaces set a caption off from the edge of its section.
    const QString captions[FileListModel::kColumnCount] = {
        QStringLiteral("           ") + tr("File Name"), u' ' + tr("Type"), QStringLiteral("ID"),
        QStringLiteral("ParentID"), u' ' + tr("Size"), tr("Reserved1"), tr("Reserved2"),
        u' ' + tr("Creation Date"), u' ' + tr("Modification Date"), tr("Reserved3"), tr("Reserved4"),
        tr("Reserved5"), tr("Creation Date Data"), tr("Modification Date Data"), tr("Reserved6")};
    for (int column = 0; column < FileListModel::kColumnCount; ++column)
        FileList->Model()->setHeaderData(column, Qt::Horizontal, captions[column]);
    // Turning sorting on sorts at once by whatever the header indicates, so the next line names
    // the column and direction explicitly: by name, ascending.
    FileList->setSortingEnabled(true);
    FileList->sortByColumn(0, Qt::AscendingOrder);
    QPalette frame;
    // A plain box frame is drawn in the WindowText colour, so this role sets the list's light grey
    // border.
    frame.setBrush(QPalette::Active, QPalette::WindowText, QColor(213, 213, 213));
    frame.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(213, 213, 213));
    frame.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    FileList->setPalette(frame);
    // The style sheet goes on before the columns are fitted, since the fit asks the style for
    // margins and the header for its size hints.
    FileList->setStyleSheet(TreeStyleSheet(true));
    FitFileListColumns();
}

// Sizes the columns from sample texts instead of from rows, so it works on an empty list and the
// widths do not jump while files are being found. The header, captions and style sheet must
// already be in place.
void ScanResults::FitFileListColumns()
{
    const FileListModel* m = FileList->Model();
    // The cells are measured in the model's row font, which need not be the widget's font.
    const QFontMetrics metrics(m->RowFont());
    // The text of a cell sits between the margins the style keeps inside a
    // cell, with a little air.
    const int margins =
        2 * (FileList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FileList) + 1) + Scaled(4);
    // The width is the larger of the caption's hint and the longest text plus margins. With a hint
    // of 60, texts of 50 and 70 and margins of 10, the column becomes 80 wide. A caption is
    // therefore not cut even when its texts are short.
    const auto fit = [&](int column, const QStringList& texts) {
        int width = FileListHeader->sectionSizeHint(column);
        for (const QString& text : texts) width = std::max(width, metrics.horizontalAdvance(text) + margins);
        FileList->setColumnWidth(column, width);
    };
    using Kind = MyRightTreeWidgetItem::Kind;
    // The type column can be measured in full, by running the four kinds through KindText, which
    // also picks up longer words in a translation.
    QStringList kinds;
    for (Kind kind : {Kind::File, Kind::DeletedFile, Kind::Folder, Kind::DeletedFolder})
        kinds << MyRightTreeWidgetItem::KindText(kind);
    fit(FileListModel::TypeColumn, kinds);
    // The longest size texts: four digits before the point.
    fit(FileListModel::SizeColumn, {m->SizeText((std::uint64_t(1) << 20) - 1), m->SizeText((std::uint64_t(1) << 30) - 1),
                                    m->SizeText((std::uint64_t(10000) << 30) - 1)});
    // Every month's name, in the morning and in the afternoon.
    QStringList dates;
    // Twelve months at two hours give 24 sample texts. Measuring each one is needed because month
    // names differ in width from font to font and language to language.
    for (std::uint16_t month = 1; month <= 12; ++month)
        for (std::uint16_t hour : {0, 12}) {
            // Day 28 exists in every month, February included, so each sample is a valid date.
            // Hours 0 and 12 cover both halves of the day, and day and minute have two digits to
            // give a wide text. The samples go through DateValue and DateText, so a change of date
            // format changes the column width too.
            SystemTime t{};
            t.wYear = 2024;
            t.wMonth = month;
            t.wDay = 28;
            t.wHour = hour;
            t.wMinute = 58;
            dates << MyRightTreeWidgetItem::DateText(MyRightTreeWidgetItem::DateValue(t));
        }
    // Both date columns take the same samples and differ in width only if a caption is wider than
    // the longest date.
    fit(FileListModel::CreatedColumn, dates);
    fit(FileListModel::ModifiedColumn, dates);
    // The name takes the rest of the list's width (in place of a stretching
    // last column), and the room the window gains when it is maximised. It
    // never goes below its own width: names are what the user reads the list
    // by, so where the window is too narrow for every column the list scrolls
    // sideways rather than cutting each name to a few letters.
    FileList->setColumnWidth(FileListModel::NameColumn, Scaled(200));
    FileList->SetFillColumn(FileListModel::NameColumn, Scaled(200));
}

// Builds the folder tree with one visible column and no header, plus a note that can be shown in
// its place. Called from CreateResultTrees, which does nothing more to the tree.
void ScanResults::MakeFolderTree()
{
    FolderTree = new MyLeftTreeWidget(this);
    FolderTree->setObjectName(QStringLiteral("FolderTree"));
    FolderTree->setFrameShape(QFrame::NoFrame);
    FolderTree->setFrameShadow(QFrame::Plain);
    FolderTree->setAutoFillBackground(true);
    FolderTree->header()->hide();
    // Starts at 1 because column 0 carries the visible tree. The hidden columns remain readable
    // through the model.
    for (int column = 1; column < FolderTreeModel::kColumnCount; ++column) FolderTree->setColumnHidden(column, true);
    // The column is far wider than the tree's minimum of Scaled(255), so deeply nested folders
    // keep room for their names and the tree scrolls sideways.
    FolderTree->setColumnWidth(0, Scaled(700));
    QPalette white = FolderTree->palette();
    // The base colour is set for the disabled group too, so the tree stays white while it is
    // disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        white.setBrush(group, QPalette::Base, QColor(255, 255, 255));
    FolderTree->setPalette(white);
    FolderTree->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    FolderTree->setTextElideMode(Qt::ElideMiddle);
    FolderTree->setMinimumWidth(Scaled(255));
    FolderTree->setFocusPolicy(Qt::StrongFocus);
    FolderTree->setStyleSheet(TreeStyleSheet(false));
    FolderTreeNote = new QLabel(tr("No deleted data found..."), FolderTree);
    FolderTreeNote->setObjectName(QStringLiteral("FolderTreeNote"));
    FolderTreeNote->setAlignment(Qt::AlignCenter);
    FolderTreeNote->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    // The grid is installed on the tree itself and has one cell, so the note spreads over the tree
    // and its centred text stays in the middle at any size.
    QGridLayout* noteGrid = BareGrid(FolderTree);
    noteGrid->addWidget(FolderTreeNote, 0, 0);
    // The note starts hidden and has to be shown explicitly, for it covers the tree's contents.
    FolderTreeNote->hide();
}

// ---- Bottom bar

void ScanResults::CreateDeepScanArea()
{
    StopButton = new QPushButton(this);
    StopButton->setObjectName(QStringLiteral("StopButton"));
    // A border-image is stretched over the whole button, so the fixed size keeps the picture in
    // its proportions.
    StopButton->setFixedSize(ScaledSize(117, 32));
    const QString stop = SetImage(QStringLiteral(":/images/RecoverPage/96-DPI/img_Stop.png"));
    const QString stopOff = SetImage(QStringLiteral(":/images/RecoverPage/96-DPI/img_StopDisable.png"));
    // If no picture is found the sheet stays empty and the button keeps its normal look. The
    // two-argument arg fills %1 and %2 in one pass, so a percent sign inside the first path is not
    // taken for a marker.
    StopButton->setStyleSheet(stop.isEmpty() ? QString()
                                             : QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:hover { "
                                                              "border-image: url(%1)}QPushButton:pressed { border-image: "
                                                              "url(%1);}QPushButton:disabled { border-image: url(%2);}")
                                                   .arg(stop, stopOff));

    const QString line = SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Line.png"));
    BottomLine = new QLabel(this);
    BottomLine->setObjectName(QStringLiteral("BottomLine"));
    // Made without a parent: it gets one when CreateScanProgressPanel puts it in a grid that ends
    // up in RightPane.
    SmallGraphLine = new QLabel;
    SmallGraphLine->setObjectName(QStringLiteral("SmallGraphLine"));
    for (QLabel* l : {BottomLine, SmallGraphLine}) {
        // The height is one real pixel at every scale, and the scaled contents stretch the picture
        // along the full width.
        l->setFixedHeight(1);
        l->setScaledContents(true);
        l->setPixmap(QPixmap(line));
    }
    QGridLayout* lineGrid = BareGrid();
    lineGrid->addWidget(BottomLine, 0, 0);

    SummaryLabel = new QLabel(this);
    SummaryLabel->setObjectName(QStringLiteral("SummaryLabel"));
    SummaryLabel->setWordWrap(true);
    SummaryLabel->setAlignment(Qt::AlignVCenter);
    SummaryLabel->setPalette(DarkPalette(SummaryLabel->palette()));

    DeepScanIcon = new QLabel;
    DeepScanIcon->setObjectName(QStringLiteral("DeepScanIcon"));
    DeepScanIcon->setPixmap(SetPixmap(QStringLiteral(":/images/RecoverPage/96-DPI/img_DeepScanFind.png")));
    DeepScanIcon->setFixedSize(ScaledSize(20, 20));
    DeepScanIcon->setScaledContents(true);
    DeepScanText = new QLabel(tr("Deep Scan"));
    DeepScanText->setObjectName(QStringLiteral("DeepScanText"));
    DeepScanText->setFont(KitFont(QStringLiteral("Segoe UI"), 12));
    DeepScanText->setPalette(DarkPalette(DeepScanText->palette()));
    const QString hint = tr("If you can't find the desired file(s) in the search result above, click on 'Deep Scan' "
                            "to run more thorough scan.");
    // The hint is set on the icon and the caption alike, so it appears over either of them.
    DeepScanIcon->setToolTip(hint);
    DeepScanText->setToolTip(hint);

    int deepWidth = 70;
    // The first language that matches decides: 80 for German and French, 100 for Spanish, 90 for
    // Japanese, otherwise 70. These are unscaled widths that ScaledSize converts.
    if (Language(German) || Language(French))
        deepWidth = 80;
    else if (Language(Spanish))
        deepWidth = 100;
    else if (Language(Japanese))
        deepWidth = 90;
    DeepScanButton->setFixedSize(ScaledSize(deepWidth, 32));
    SummaryLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 10));

    QGridLayout* deepGrid = BareGrid();
    // Replaces the zero spacing from BareGrid, to keep the icon, caption and button slightly
    // apart.
    deepGrid->setSpacing(Scaled(2));
    deepGrid->addWidget(DeepScanIcon, 0, 0, Qt::AlignVCenter);
    deepGrid->addWidget(DeepScanText, 0, 1, Qt::AlignVCenter);
    deepGrid->addWidget(DeepScanButton, 0, 2, Qt::AlignVCenter);

    QGridLayout* controls = BareGrid();
    // Columns 0, 2, 6 and 8 are fixed gaps. Column 1 with the summary and the empty column 4 both
    // have stretch 1, so they share the spare width. That keeps the deep scan group between them
    // and the Stop and Recover buttons at the right edge.
    controls->setColumnMinimumWidth(0, Scaled(20));
    controls->setColumnStretch(0, 0);
    controls->addWidget(SummaryLabel, 0, 1);
    controls->setColumnStretch(1, 1);
    controls->setColumnMinimumWidth(2, Scaled(20));
    controls->setColumnStretch(2, 0);
    controls->addLayout(deepGrid, 0, 3);
    controls->setColumnStretch(4, 1);
    controls->addWidget(StopButton, 0, 5);
    controls->setColumnMinimumWidth(6, Scaled(10));
    controls->setColumnStretch(6, 0);
    controls->addWidget(RecoverButton, 0, 7);
    controls->setColumnMinimumWidth(8, Scaled(20));
    controls->setColumnStretch(8, 0);

    BottomBarGrid = BareGrid();
    BottomBarGrid->addLayout(lineGrid, 0, 0);
    BottomBarGrid->addLayout(controls, 1, 0);
    // The line's row is 1 unscaled pixel to match the fixed height of the line, while the
    // controls' row grows with the scale.
    BottomBarGrid->setRowMinimumHeight(0, 1);
    BottomBarGrid->setRowMinimumHeight(1, Scaled(60));
    BottomBarGrid->setRowStretch(0, 0);
    BottomBarGrid->setRowStretch(1, 0);

    // The bar starts in its scanning state: Stop is visible, while Recover and the deep scan group
    // are hidden.
    StopButton->show();
    RecoverButton->hide();
    DeepScanButton->hide();
    DeepScanIcon->hide();
    DeepScanText->hide();
}

// ---- Right pane

void ScanResults::CreateScanProgressPanel()
{
    // Affects nothing but the width of the preview switch's caption below.
    const bool pdfHelp = App().UsePdfHelp != 0;
    // 1. The find box.
    SearchBox = new CustomSearchWidget(this);
    SearchBox->setObjectName(QStringLiteral("SearchBox"));
    SearchBox->setMouseTracking(true);
    SearchBox->setFixedSize(ScaledSize(150, 21));
    const QString border = SetImage(QStringLiteral(":/images/RecoverPage/96-DPI/img_SearchBoundry.png"));
    SearchBox->setStyleSheet(border.isEmpty() ? QString()
                                              : QStringLiteral("CustomSearchWidget{border-image: url(%1);}").arg(border));

    // 2-4. The preview switch with its picture and caption.
    PreviewSwitchIcon = new QLabel(this);
    PreviewSwitchIcon->setObjectName(QStringLiteral("PreviewSwitchIcon"));
    PreviewSwitchIcon->setFixedSize(SwitchSize());
    PreviewSwitchIcon->setScaledContents(true);
    PreviewSwitchText = new QLabel(tr("Turn On Preview"), this);
    PreviewSwitchText->setObjectName(QStringLiteral("PreviewSwitchText"));
    PreviewSwitchText->setFont(KitFont(QStringLiteral("Segoe UI"), 12));
    PreviewSwitchText->setAlignment(Qt::AlignVCenter);
    PreviewSwitchText->setPalette(DarkPalette(PreviewSwitchText->palette()));
    // The caption gets a fixed box for each language, so the switch beside it does not move when
    // the text changes. With pdfHelp German goes from 160 to 170, but Japanese goes down from 160
    // to 130. Italian fixes just the height and lets the text set the width.
    if (Language(German))
        PreviewSwitchText->setFixedSize(ScaledSize(pdfHelp ? 170 : 160, 16));
    else if (Language(French))
        PreviewSwitchText->setFixedSize(ScaledSize(pdfHelp ? 225 : 210, 20));
    else if (Language(Spanish))
        PreviewSwitchText->setFixedSize(ScaledSize(pdfHelp ? 220 : 210, 20));
    else if (Language(Italian))
        PreviewSwitchText->setFixedHeight(Scaled(20));
    else if (Language(Japanese))
        PreviewSwitchText->setFixedSize(ScaledSize(pdfHelp ? 130 : 160, 16));
    else
        PreviewSwitchText->setFixedSize(ScaledSize(pdfHelp ? 130 : 120, 16));
    // The slider is a child of the picture label and takes its size, so it lies exactly over the
    // picture. The label must have its fixed size before this point.
    PreviewSwitchSlider = new PreviewSwitch(PreviewSwitchIcon);
    PreviewSwitchSlider->setObjectName(QStringLiteral("PreviewSwitch"));
    PreviewSwitchSlider->setRange(0, 100);
    PreviewSwitchSlider->setOrientation(Qt::Horizontal);
    PreviewSwitchSlider->setFixedSize(PreviewSwitchIcon->size());
    // The slider value, the shared state and the "Turn On Preview" caption all describe the switch
    // as off, and they have to be changed together.
    PreviewSwitchSlider->setValue(0);
    App().ScanPreviewSwitchState = 0;
    PreviewSwitchIcon->setPixmap(SetPixmap(QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnonPreview.png")));
    PreviewSwitchSlider->setStyleSheet(SwitchStyleSheet());

    // 5-6. The switch bar.
    RightPane = new QFrame(this);
    RightPane->setObjectName(QStringLiteral("RightPane"));
    RightPane->setMinimumWidth(Scaled(500));
    SwitchBar = new QFrame(this);
    SwitchBar->setObjectName(QStringLiteral("SwitchBar"));
    SwitchBar->setFixedHeight(Scaled(20));
    SwitchBarGrid = BareGrid(SwitchBar);
    SwitchBarGrid->setColumnMinimumWidth(0, Scaled(15));
    // Column 0 takes the spare width and so pushes the switch and its caption to the right.
    SwitchBarGrid->setColumnStretch(0, 1);
    SwitchBarGrid->addWidget(PreviewSwitchIcon, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    SwitchBarGrid->setColumnMinimumWidth(2, Scaled(5));
    SwitchBarGrid->setColumnStretch(2, 0);
    SwitchBarGrid->addWidget(PreviewSwitchText, 0, 3, Qt::AlignRight | Qt::AlignVCenter);
    SwitchBarGrid->addWidget(SearchBox, 0, 5);
    SwitchBarGrid->setColumnMinimumWidth(6, Scaled(15));
    SwitchBarGrid->setColumnStretch(6, 0);
    // A hidden widget takes no room in a grid, so the switch stands at the right edge until the
    // search box is shown.
    SearchBox->hide();

    // 7. The preview frame.
    PreviewFrame = new QFrame(this);
    PreviewFrame->setObjectName(QStringLiteral("PreviewFrame"));
    // The height is fixed, so a preview of another size does not shift the rows below the frame.
    PreviewFrame->setFixedHeight(Scaled(240));
    PreviewPlaceholder = new QLabel(this);
    PreviewPlaceholder->setObjectName(QStringLiteral("PreviewPlaceholder"));
    PreviewPlaceholder->setAlignment(Qt::AlignCenter);
    PreviewPlaceholder->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_ClickToPreview.png")));
    PreviewPicture = new QLabel(this);
    PreviewPicture->setObjectName(QStringLiteral("PreviewPicture"));
    PreviewPicture->setAlignment(Qt::AlignCenter);
    PreviewPicture->hide();

    // 8. The document pages of a preview.
    PdfPageBar = new QFrame(this);
    // Despite its name this frame holds the page itself as well as the buttons: the scroll area is
    // its child and fills its top row.
    PdfPageBar->setObjectName(QStringLiteral("PdfPageBar"));
    PdfPreviousButton = new QPushButton(PdfPageBar);
    PdfPreviousButton->setObjectName(QStringLiteral("PdfPreviousButton"));
    PdfPreviousButton->setFixedSize(ScaledSize(24, 24));
    PdfPreviousButton->setStyleSheet(MenuEntryLook(QStringLiteral(":/images/RecoverPage/96-DPI/img_Backward.png"),
                                                   QStringLiteral(":/images/RecoverPage/96-DPI/img_Backward.png"),
                                                   QStringLiteral(":/images/RecoverPage/96-DPI/img_BackwardDisabled.png")));
    PdfNextButton = new QPushButton(PdfPageBar);
    PdfNextButton->setObjectName(QStringLiteral("PdfNextButton"));
    PdfNextButton->setFixedSize(ScaledSize(24, 24));
    PdfNextButton->setStyleSheet(MenuEntryLook(QStringLiteral(":/images/RecoverPage/96-DPI/img_Forward.png"),
                                               QStringLiteral(":/images/RecoverPage/96-DPI/img_Forward.png"),
                                               QStringLiteral(":/images/RecoverPage/96-DPI/img_ForwardDisabled.png")));
    PdfPageLabel = new QLabel(PdfPageBar);
    PdfPageLabel->setObjectName(QStringLiteral("PdfPageLabel"));
    PdfPageLabel->setFixedSize(ScaledSize(60, 24));
    PdfPageLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    PdfPageLabel->setAlignment(Qt::AlignCenter);
    PdfPageLabel->setPalette(DarkPalette(PdfPageLabel->palette()));
    PdfScrollArea = new QScrollArea(PdfPageBar);
    PdfScrollArea->setObjectName(QStringLiteral("PdfScrollArea"));
    PdfScrollArea->setFrameShape(QFrame::NoFrame);
    PdfScrollArea->setFrameShadow(QFrame::Plain);
    PdfPageImage = new QLabel;
    PdfPageImage->setObjectName(QStringLiteral("PdfPageImage"));
    // The image label grows with the scroll area, so a small page can be placed within the whole
    // view instead of staying at its own size in the corner.
    PdfScrollArea->setWidgetResizable(true);
    PdfScrollArea->setWidget(PdfPageImage);
    PdfScrollArea->setAutoFillBackground(true);
    // The QWidget rule reaches the children too, so the viewport and the page label both turn
    // white.
    PdfScrollArea->setStyleSheet(App().ScrollBarStyleSheet + QStringLiteral("QWidget{background-color:white}"));
    QGridLayout* navigation = BareGrid();
    // The outer columns 0 and 6 stretch equally and keep the buttons and the page number centred
    // under the page.
    navigation->setColumnStretch(0, 1);
    navigation->addWidget(PdfPreviousButton, 0, 1);
    navigation->setColumnMinimumWidth(2, Scaled(5));
    navigation->setColumnStretch(2, 0);
    navigation->addWidget(PdfPageLabel, 0, 3);
    navigation->setColumnMinimumWidth(4, Scaled(5));
    navigation->setColumnStretch(4, 0);
    navigation->addWidget(PdfNextButton, 0, 5);
    navigation->setColumnStretch(6, 1);
    QGridLayout* pageBarGrid = BareGrid(PdfPageBar);
    pageBarGrid->addWidget(PdfScrollArea, 0, 0);
    pageBarGrid->setRowMinimumHeight(1, Scaled(5));
    pageBarGrid->addLayout(navigation, 2, 0);
    pageBarGrid->setRowMinimumHeight(3, Scaled(5));
    pageBarGrid->setRowStretch(1, 0);
    pageBarGrid->setRowStretch(3, 0);
    // A child hidden explicitly stays hidden when its parent is shown. Showing PdfPageBar alone
    // would give an empty frame, so the buttons, label, scroll area and image each need their own
    // show call.
    for (QWidget* w : std::initializer_list<QWidget*>{PdfPageBar, PdfPreviousButton, PdfNextButton, PdfPageLabel,
                                                      PdfScrollArea, PdfPageImage})
        w->hide();

    // 9-10. The document preview and the preview frame's grid.
    DocumentPreview = new PreviewTextBrowser(this);
    DocumentPreview->setObjectName(QStringLiteral("DocumentPreview"));
    DocumentPreview->setReadOnly(true);
    DocumentPreview->setFrameShape(QFrame::NoFrame);
    DocumentPreview->setFrameShadow(QFrame::Plain);
    DocumentPreview->setStyleSheet(App().ScrollBarStyleSheet);
    DocumentPreview->hide();
    // The preview widgets stand side by side in one row. Hidden ones take no width, so the one
    // being shown fills the frame, provided the others are hidden first. ShowExtractedMedia relies
    // on this when it adds the player in column 4.
    QGridLayout* previewGrid = BareGrid(PreviewFrame);
    previewGrid->addWidget(PreviewPlaceholder, 0, 0);
    previewGrid->addWidget(PreviewPicture, 0, 1);
    previewGrid->addWidget(DocumentPreview, 0, 2);
    previewGrid->addWidget(PdfPageBar, 0, 3);

    // 11. The progress panel.
    ProgressFrame = new QFrame(this);
    ProgressFrame->setObjectName(QStringLiteral("ProgressFrame"));
    GraphFrame = new QFrame(this);
    GraphFrame->setObjectName(QStringLiteral("GraphFrame"));
    // The two graph frames are sized in plain pixels, 210 here and 150 for the small one, and do
    // not pass through Scaled like the widgets around them.
    GraphFrame->setFixedSize(210, 210);
    ScanProgressTitle = new QLabel(tr("Scan Progress"), this);
    ScanProgressTitle->setObjectName(QStringLiteral("ScanProgressTitle"));
    ScanProgressTitle->setAlignment(Qt::AlignCenter);
    ScanProgressTitle->setFont(KitFont(QStringLiteral("Segoe UI"), 13));
    ScanProgressTitle->setFixedHeight(Scaled(35));
    ScanProgressTitle->setPalette(DarkPalette(ScanProgressTitle->palette()));
    ScanAnimation = new QLabel(this);
    ScanAnimation->setObjectName(QStringLiteral("ScanAnimation"));
    ScanAnimation->setFixedSize(ScaledSize(17, 17));
    ScanAnimation->setAlignment(Qt::AlignCenter);
    ScanAnimation->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_Green.png")));
    // The text is kept twice: App() holds the current phase and ShownPhaseCaption what the label
    // was given. Both start equal.
    App().PhaseText = tr("Phase 1 of 1");
    ShownPhaseCaption = App().PhaseText;
    PhaseLabel = new QLabel(ShownPhaseCaption, this);
    PhaseLabel->setObjectName(QStringLiteral("PhaseLabel"));
    PhaseLabel->setTextFormat(Qt::PlainText);
    PhaseLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PhaseLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 12));
    PhaseLabel->setFixedHeight(Scaled(17));
    PhaseLabel->setPalette(DarkPalette(PhaseLabel->palette()));
    SmallGraphFrame = new QFrame(this);
    SmallGraphFrame->setObjectName(QStringLiteral("SmallGraphFrame"));
    SmallGraphFrame->setFixedSize(150, 150);
    // The large and the small graph frame share the same column of gauges, and the large one is
    // shown at the start.
    SmallGraphFrame->hide();
    QGridLayout* phaseRow = BareGrid();
    // Equal stretch on both sides centres the animation and the caption as a pair.
    phaseRow->setColumnStretch(0, 1);
    phaseRow->addWidget(ScanAnimation, 0, 1);
    phaseRow->setColumnMinimumWidth(2, Scaled(5));
    phaseRow->setColumnStretch(2, 0);
    phaseRow->addWidget(PhaseLabel, 0, 3);
    phaseRow->setColumnStretch(4, 1);
    auto* gauges = new QVBoxLayout;
    gauges->setContentsMargins(0, 0, 0, 0);
    gauges->setSpacing(0);
    gauges->addWidget(ScanProgressTitle);
    gauges->addWidget(GraphFrame, 0, Qt::AlignHCenter);
    gauges->addWidget(SmallGraphFrame, 0, Qt::AlignHCenter);
    gauges->addLayout(phaseRow);

    // 12. The status panel.
    StatusPanel = new QFrame(this);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    QGridLayout* statusGrid = BareGrid(StatusPanel);
    // QT_TR_NOOP just marks the texts for translation. The actual lookup is the tr call in the
    // loop, so captions must be added with the marker or they stay untranslated.
    const char* captions[5] = {QT_TR_NOOP("Looking In:"), QT_TR_NOOP("Scanning Status:"), QT_TR_NOOP("Files Found:"),
                               QT_TR_NOOP("Time Elapsed:"), QT_TR_NOOP("Time Left:")};
    // These are the addresses of the member pointers, which lets the loop store each new label in
    // its own member. The three arrays must keep the same order.
    QLabel** values[5] = {&LookingInValue, &ScanStatusValue, &FilesFoundValue, &TimeElapsedValue, &TimeLeftValue};
    const char* valueNames[5] = {"LookingInValue", "ScanStatusValue", "FilesFoundValue", "TimeElapsedValue",
                                 "TimeLeftValue"};
    for (int i = 0; i < 5; ++i) {
        QLabel* caption = new QLabel(tr(captions[i]), this);
        caption->setObjectName(QStringLiteral("StatusCaption%1").arg(i));
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        caption->setFont(KitFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
        caption->setPalette(GreyPalette(caption->palette()));
        StatusCaptions[i] = caption;
        QLabel* value = new QLabel(this);
        value->setObjectName(QString::fromLatin1(valueNames[i]));
        // Texts from the medium (labels, names) are never read as markup.
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The fixed size keeps the panel still while the values change during a scan.
        value->setFixedSize(ScaledSize(350, 30));
        value->setFont(KitFont(QStringLiteral("Segoe UI"), 11));
        value->setPalette(GreyPalette(value->palette()));
        *values[i] = value;
        // Captions and values use the even rows and the gaps the odd ones. For i = 3 the texts go
        // in row 6 and the gap in row 7; for i = 4 they go in row 8, and no gap follows the last
        // line.
        statusGrid->addWidget(caption, 2 * i, 0);
        statusGrid->addWidget(value, 2 * i, 2);
        if (i < 4) {
            statusGrid->setRowMinimumHeight(2 * i + 1, Scaled(5));
            statusGrid->setRowStretch(2 * i + 1, 0);
        }
    }
    // Gives the first caption the same height as its value, while the other captions keep the
    // height of their text.
    StatusCaptions[0]->setFixedHeight(Scaled(30));
    statusGrid->setColumnMinimumWidth(1, Scaled(10));
    statusGrid->setColumnStretch(1, 0);
    statusGrid->setColumnMinimumWidth(3, Scaled(10));
    statusGrid->setColumnStretch(3, 0);
    // These four values get waiting texts until real ones arrive. LookingInValue stays empty here.
    ShowFitted(ScanStatusValue, tr("Scanning under progress, please wait..."));
    ShowFitted(FilesFoundValue, tr("Scanning for files & folders..."));
    TimeElapsedValue->setText(tr("Calculating..."));
    TimeLeftValue->setText(tr("Calculating..."));

    // 13. The progress frame's grid.
    QGridLayout* progressGrid = BareGrid(ProgressFrame);
    progressGrid->setColumnMinimumWidth(0, Scaled(20));
    progressGrid->setColumnMinimumWidth(2, Scaled(20));
    // The outer columns 0 and 4 stretch equally, so the gauges and the status panel stay together
    // in the middle, with column 2 as the gap between them.
    progressGrid->setColumnStretch(0, 1);
    progressGrid->setColumnStretch(4, 1);
    progressGrid->addLayout(gauges, 0, 1, Qt::AlignVCenter);
    progressGrid->addWidget(StatusPanel, 0, 3, Qt::AlignVCenter);

    // 14-15. The phase message.
    PhaseMessageLabel = new QLabel;
    PhaseMessageLabel->setObjectName(QStringLiteral("PhaseMessageLabel"));
    PhaseMessageLabel->setWordWrap(true);
    // This label reads its text as markup, unlike the status values above, so a "<" in a message
    // can start a tag.
    PhaseMessageLabel->setTextFormat(Qt::RichText);
    // The fixed box keeps the rows below in place when the message changes. Four of the languages
    // get a height of 60 instead of 40, which leaves room for text that wraps onto more lines.
    if (Language(German))
        PhaseMessageLabel->setFixedSize(ScaledSize(535, 60));
    else if (Language(French) || Language(Italian) || Language(Spanish))
        PhaseMessageLabel->setFixedSize(ScaledSize(550, 60));
    else
        PhaseMessageLabel->setFixedSize(ScaledSize(550, 40));
    PhaseMessageLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    PhaseMessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PhaseMessageLabel->setPalette(GreyPalette(PhaseMessageLabel->palette()));
    SetPhaseMessage(tr("Brisnel Kelvarinthos Windows is looking for your recoverable files."),
                    tr("This may take some time depending on the size and condition of your storage media."));
    MessageGrid = BareGrid();
    // A small gap above the message, in unscaled pixels. The side columns stretch equally and
    // centre the message box, though its text is aligned to the left.
    MessageGrid->setRowMinimumHeight(0, 5);
    MessageGrid->setRowStretch(0, 0);
    MessageGrid->addWidget(PhaseMessageLabel, 1, 1);
    MessageGrid->setRowStretch(1, 0);
    MessageGrid->setColumnMinimumWidth(0, Scaled(20));
    MessageGrid->setColumnMinimumWidth(2, Scaled(20));
    MessageGrid->setColumnStretch(0, 1);
    MessageGrid->setColumnStretch(2, 1);

    // 16. The right pane's rows.
    PageGrid = BareGrid(RightPane);
    // The rows in use are 0 for the switch bar, 2 for the preview, 3 for the line, 5 for the
    // message, 6 for the progress and 8 for the file list. The rows between them are left empty as
    // spacers.
    PageGrid->addWidget(SwitchBar, 0, 0);
    PageGrid->addWidget(PreviewFrame, 2, 0);
    QGridLayout* lineGrid = BareGrid();
    lineGrid->addWidget(SmallGraphLine, 0, 0);
    lineGrid->setColumnStretch(0, 1);
    PageGrid->addLayout(lineGrid, 3, 0);
    PageGrid->addLayout(MessageGrid, 5, 0);
    PageGrid->addWidget(ProgressFrame, 6, 0);
    PageGrid->addWidget(FileList, 8, 0);
    // Rows 4 and 7 alone stretch. During the scan they share the spare height, one above the
    // message and one below the progress frame, which centres the two between the switch bar and
    // the bottom edge.
    for (int row = 0; row < 9; ++row) PageGrid->setRowStretch(row, row == 4 || row == 7 ? 1 : 0);

    // 17. What shows at the end of construction.
    SmallGraphFrame->hide();
    SwitchBar->show();
    ProgressFrame->show();
    PreviewFrame->hide();
    FileList->hide();
    SmallGraphLine->hide();
}
