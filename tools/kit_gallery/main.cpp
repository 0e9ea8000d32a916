// Draws the interface kit's windows into PNG files.
//
//   kit_gallery OUT_DIR
//
// Runs itself once per screen DPI (96, 106, 110, 120, 130, 144 and 192,
// through QT_FONT_DPI), so that fonts and UiScale grow together as on a
// real screen of that DPI, and writes OUT_DIR/<dpi>dpi/<window>.png. The
// DPIs between the picture sets show the next larger set drawn down to the
// scale.

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "saving/widgets/QSavingProgress.h"
#include "saving/widgets/SavingDialogs.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/HelpViewer.h"
#include "ui/kit/HoverButtons.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/LabDialogs.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/NoticeDialogs.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/kit/ResultTrees.h"
#include "ui/kit/RoundGauges.h"
#include "ui/kit/SearchBox.h"
#include "ui/kit/SlidingSwitches.h"
#include "ui/kit/SpanSlider.h"

namespace {

// A page with the frame and an empty content area, as the pages build it.
class GalleryPage : public PageWindowFrame {
public:
    // Builds the page in a fixed order: the base class makes its widgets in CreateWidgetsLayout(),
    // the looks and signals follow, and only then do TitleRowLayout and ToolBarRowLayout go into
    // the grid above the caption.
    GalleryPage(FramePage page, const QString& caption) : PageWindowFrame(page)
    {
        setFixedSize(ScaledSize(800, 560));
        QPalette palette = this->palette();
        // Each colour group is set, so the page is white whether or not its window is the active
        // one at the moment it is drawn.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setBrush(group, QPalette::Window, Qt::white);
            palette.setBrush(group, QPalette::Base, Qt::white);
        }
        setPalette(palette);
        setAutoFillBackground(true);
        CreateWidgetsLayout();
        auto* content = new QLabel(caption, this);
        content->setAlignment(Qt::AlignCenter);
        content->setFont(KitFont(QStringLiteral("Segoe UI"), 18));
        ApplyFrameLooks();
        ConnectFrameSignals();
        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        grid->addLayout(TitleRowLayout, 0, 0);
        grid->addLayout(ToolBarRowLayout, 1, 0);
        grid->addWidget(content, 2, 0);
        // Row 2 takes all the spare height, which keeps the title and tool bar rows at the top at
        // their own height.
        grid->setRowStretch(2, 1);
        auto* frame = new QFrame;
        frame->setFrameShape(QFrame::Box);
        frame->setFrameShadow(QFrame::Plain);
        // A plain box frame draws its line in the WindowText colour, so this palette entry is what
        // makes the border grey.
        QPalette framePalette = frame->palette();
        framePalette.setBrush(QPalette::WindowText, QColor(150, 150, 150));
        frame->setPalette(framePalette);
        frame->setLayout(grid);
        // The window takes ownership of the frame here, and the frame already owns the grid and
        // the caption through its layout, so nothing needs deleting by hand.
        setCentralWidget(frame);
        // Changing the flags of a visible window hides it in Qt, so this is done before Save()
        // shows the page.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    }

    void ShowAllEntries()
    {
        // Puts the page in its open state; call it before Save(), which draws whatever is visible.
        // Entries are shown one by one in addition to checking the button. The one exception is
        // HelpButton, which is passed over when LanguageFlags[5] is set; with the flag clear it is
        // shown like the rest.
        FlatMenuButton->setChecked(true);
        for (QWidget* entry : MenuEntries())
            if (!(entry == HelpButton && App().LanguageFlags[5])) entry->show();
    }
};

// A white panel of a fixed scaled size for widgets that are not windows.
QWidget* Panel(int width, int height)
{
    // The panel has no parent, so the caller owns it and must delete it. Widgets created with the
    // panel as parent are deleted along with it.
    auto* panel = new QWidget;
    panel->setFixedSize(ScaledSize(width, height));
    QPalette palette = panel->palette();
    palette.setBrush(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    return panel;
}

// A gauge as the pages set one up.
template <typename Gauge>
Gauge* PageGauge(QWidget* parent, QRect rect, QColor colour, double value)
{
    // The parent owns the gauge, so callers may drop the returned pointer. The rectangle is used
    // as given: any scaling of its numbers is up to the caller.
    auto* gauge = new Gauge(parent);
    gauge->setGeometry(rect);
    gauge->setStartAngle(-135);
    gauge->setDecimalPlaces(0);
    // Three stops of the same colour turn the gradient into one flat colour along the whole scale.
    gauge->setGradientStops({{0.0, colour}, {0.5, colour}, {1.0, colour}});
    gauge->setMaximum(100);
    gauge->setValue(value);
    return gauge;
}

// Shows the widget, lets Qt settle it, renders it to dir/name.png and hides it again. It hides
// rather than closes or deletes, so a caller can change the same widget and save it a second time
// under another name. The folder must already exist. A picture that cannot be written is reported
// on stderr and drawing goes on.
void Save(QWidget* w, const QString& dir, const QString& name)
{
    w->show();
    // Showing a widget posts layout, resize and paint events, and handling these can post more.
    // Several rounds let the layout settle before the widget is grabbed.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!w->grab().save(path)) std::fprintf(stderr, "kit_gallery: cannot write %s\n", qPrintable(path));
    w->hide();
}

// Draws all windows for one DPI, one block per group, so that most windows are destroyed before
// the next group is built. The blocks share the GlobalApp object, and several change its fields
// first; a new block should therefore set the state it depends on and put it back afterwards.
int DrawAll(const QString& dir)
{
    GlobalApp& g = App();
    // The scale is set before the first window is built, because the sizes and positions below are
    // scaled once, when each window is set up.
    g.UiScale = UiScaleForScreen(QGuiApplication::primaryScreen());
    std::printf("kit_gallery: %s at UiScale %g\n", qPrintable(dir), static_cast<double>(g.UiScale));
    // mkpath() also creates missing parent folders and accepts a folder that exists. It has to
    // come before the first Save(), since writing an image does not create folders.
    QDir().mkpath(dir);

    // Settings in a folder of their own, with the laboratory values set.
    RedirectSettings(dir + QStringLiteral("/settings"));
    {
        // The inner block lets go of the settings handle before any window is built.
        auto s = OpenProgramSettings();
        s->setValue(QStringLiteral("LabConsultationNo"), QStringLiteral("+1 555 0100"));
    }

    // Both flags are set before the next two pages are constructed. They go to 0 ahead of the home
    // page, and all later windows are drawn with them at 0.
    g.LabService = 1;
    g.CompanyLogo = 1;
    {
        GalleryPage page(FramePage::DriveList, QStringLiteral("Drive-selection page"));
        page.ShowAllEntries();
        Save(&page, dir, QStringLiteral("frame-drivelist-open"));
    }
    {
        GalleryPage page(FramePage::Results, QStringLiteral("Results window"));
        page.ShowAllEntries();
        Save(&page, dir, QStringLiteral("frame-results-open"));
    }
    g.LabService = 0;
    g.CompanyLogo = 0;
    {
        GalleryPage page(FramePage::Home, QStringLiteral("Home page"));
        // One page gives both pictures, and the closed one has to come first: ShowAllEntries()
        // opens the menu and nothing here closes it again.
        Save(&page, dir, QStringLiteral("frame-home-closed"));
        page.ShowAllEntries();
        Save(&page, dir, QStringLiteral("frame-home-open"));
    }
    {
        ExtendedSmallMessageDlg box;
        WriteSmallMessage(box, QStringLiteral("Please select a drive or a location to scan."), 1);
        Save(&box, dir, QStringLiteral("message-small"));
    }
    {
        ExtendedMediumMessageDlg box;
        WriteMediumMessage(box, QStringLiteral("No file selected for recovery"),
                           QStringLiteral("Check the files and folders you want to recover, then press Recover."));
        Save(&box, dir, QStringLiteral("message-medium"));
    }
    {
        ExtendedMessageDlg box;
        box.ProceedButton->setText(QStringLiteral("Replace Signature"));
        // textCursor() returns a copy of the cursor, but inserting through it edits the document
        // itself, so the cursor need not be set back. The new block puts the question in a
        // paragraph of its own.
        QTextCursor cursor = box.textEdit->textCursor();
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("This extension already exists. Do you want to replace its signature?"));
        Save(&box, dir, QStringLiteral("message-question-all"));
    }
    {
        ExtendedMessageDlg box;
        // The same dialog class serves the shorter question: two buttons are hidden before it is
        // shown, leaving the others.
        box.ProceedButton->setVisible(false);
        box.CancelButton->setVisible(false);
        QTextCursor cursor = box.textEdit->textCursor();
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("Do you wish to abort the scanning process?"));
        Save(&box, dir, QStringLiteral("message-question-yesno"));
    }
    {
        LabServiceDlg dialog;
        Save(&dialog, dir, QStringLiteral("lab-service"));
    }
    {
        LabConsultDlg prompt;
        WriteConsultationMessage(prompt.textEdit, "MainWindow");
        prompt.checkBox->setChecked(true);
        Save(&prompt, dir, QStringLiteral("lab-consult"));
    }
    {
        // The panel lives on the stack and is the parent of the buttons and switches made with
        // new, so they are deleted when this block ends.
        QWidget panel;
        panel.setFixedSize(ScaledSize(560, 180));
        QPalette palette = panel.palette();
        palette.setBrush(QPalette::Window, Qt::white);
        panel.setPalette(palette);
        panel.setAutoFillBackground(true);
        // The rule names QPushButton, so the border stays on the button itself. A sheet without a
        // selector would also reach the labels inside and frame each of them.
        const QString look = QStringLiteral("QPushButton{border: 1px solid #AEB8C6; border-radius: 3px; background: #F5F7FA;}");
        auto* a = new CustomButton(&panel);
        a->TitleLabel->setText(QStringLiteral("Photos"));
        a->DescriptionLabel->setText(QStringLiteral("Such as JPG, PNG, BMP etc"));
        a->setStyleSheet(look);
        a->move(Scaled(10), Scaled(10));
        auto* b = new CustomOptionButton(&panel);
        b->TitleLabel->setText(QStringLiteral("Recover Lost Partition"));
        b->DescriptionLabel->setText(QStringLiteral("Can't Find Drive"));
        b->setStyleSheet(look);
        b->move(Scaled(285), Scaled(10));
        auto* c = new CustomTopButton(&panel);
        c->TitleLabel->setText(QStringLiteral("Desktop"));
        c->setStyleSheet(look);
        c->move(Scaled(10), Scaled(80));
        auto* off = new DeepScanSwitch(&panel);
        auto* on = new PreviewSwitch(&panel);
        // The casts give both list entries one type; the loop could not deduce a list from two
        // different pointer types.
        for (SlidingSwitch* s : {static_cast<SlidingSwitch*>(off), static_cast<SlidingSwitch*>(on)}) {
            // The range comes before the values set below. A Qt slider starts with the range 0 to
            // 99, in which a value of 100 would be cut to 99.
            s->setRange(0, 100);
            s->setOrientation(Qt::Horizontal);
            s->setFixedSize(SwitchSize());
            s->setStyleSheet(SwitchStyleSheet());
        }
        // The two ends of the range, 0 and 100, show a switch in each of its resting positions.
        off->setValue(0);
        on->setValue(100);
        off->move(Scaled(300), Scaled(90));
        on->move(Scaled(360), Scaled(90));
        Save(&panel, dir, QStringLiteral("buttons-and-switches"));
    }
    {
        // One viewer gives both help pictures. Save() only hides it, so ShowContext() can change
        // its page before it is shown again, and close() comes after the second picture.
        HelpViewer* viewer = ShowHelp(11);
        Save(viewer, dir, QStringLiteral("help-results"));
        viewer->ShowContext(2);
        Save(viewer, dir, QStringLiteral("help-start"));
        viewer->close();
    }
    {
        SwitchToDeepScanDialog notice;
        // The animation is started before the picture is taken and stopped before the dialog goes
        // out of scope.
        notice.StartBusyAnimation();
        Save(&notice, dir, QStringLiteral("deep-scan-notice"));
        notice.StopBusyAnimation();
    }
    {
        // Made with new and ended with close(), where the notice above sits on the stack. The
        // pointer is not used after close().
        auto* summary = new MsgInfoDlg;
        summary->DataFoundLabel->setText(QStringLiteral("12,345 Files (4.56 GB) found in 1,234 Folders"));
        summary->DeepScanInfoLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
        summary->DeepScanInfoLabel->setAlignment(Qt::AlignCenter);
        summary->DeepScanInfoLabel->setText(QStringLiteral("Not found what you were looking for? Try a Deep Scan."));
        Save(summary, dir, QStringLiteral("scan-summary"));
        summary->close();
    }
    {
        auto* notice = new QMessageDialog;
        Save(notice, dir, QStringLiteral("partial-preview-notice"));
        notice->close();
    }
    {
        FileMask mask;
        mask.progressBar->setMaximum(100);
        mask.progressBar->setValue(40);
        mask.SearchLabel->setText(QStringLiteral("Filtering files..."));
        mask.StartBusyAnimation();
        Save(&mask, dir, QStringLiteral("busy-deleted-list"));
        ProgressDlg progress;
        progress.TitleLabel->setText(QStringLiteral("Refreshing"));
        // Two of three steps done draws the bar at about 67 percent.
        progress.progressBar->setMaximum(3);
        progress.progressBar->setValue(2);
        progress.InfoLabel->setText(QStringLiteral("Refreshing drive list, Please wait..."));
        progress.StartBusyAnimation();
        Save(&progress, dir, QStringLiteral("busy-refreshing"));
    }
    {
        // The smart pointer deletes the panel at the end of the block, and the three gauges go
        // with it as its children.
        std::unique_ptr<QWidget> panel(Panel(620, 240));
        g.CurrentPhase = 2;
        PageGauge<QCreateImageGraph>(panel.get(), QRect(Scaled(10), Scaled(15), 210, 210), QColor(35, 199, 104), 42);
        g.SetScanRunning(true, false);
        PageGauge<QScanningGraph>(panel.get(), QRect(Scaled(240), Scaled(15), 210, 210), QColor(1, 169, 26), 100);
        PageGauge<QScanningSmallGraph>(panel.get(), QRect(Scaled(460), Scaled(40), 150, 150), QColor(1, 169, 26), 7);
        Save(panel.get(), dir, QStringLiteral("gauges-phase2"));
        // The gauges themselves are left alone between the two pictures. Only the shared state
        // changes, and showing the panel again repaints them from it, so the second picture
        // depends on these assignments coming before Save().
        g.CurrentPhase = 6;
        g.SetScanRunning(false, true);
        g.TreeBuildStarted = 1;
        Save(panel.get(), dir, QStringLiteral("gauges-phase6-completed"));
        // Takes the shared state out of the completed phase, so that the windows drawn after this
        // block do not see a finished scan.
        g.CurrentPhase = 2;
        g.SetScanRunning(false, false);
        g.TreeBuildStarted = 0;
    }
    {
        std::unique_ptr<QWidget> panel(Panel(420, 150));
        // The path can be empty, in which case the boxes below get no border sheet instead of one
        // with an empty url().
        const QString border = SetImage(QStringLiteral(":/images/RecoverPage/96-DPI/img_SearchBoundry.png"));
        CustomSearchWidget* boxes[3];
        for (int i = 0; i < 3; ++i) {
            boxes[i] = new CustomSearchWidget(panel.get());
            boxes[i]->setFixedSize(ScaledSize(150, 21));
            // Named by class, so that the box's own children keep their looks.
            if (!border.isEmpty())
                boxes[i]->setStyleSheet(QStringLiteral("CustomSearchWidget{border-image: url(%1);}").arg(border));
            // The boxes stand 35 units apart: the third is at 10 + 35 * 2 = 80 and, being 21 high,
            // ends at 101 in a panel of 150.
            boxes[i]->move(Scaled(10), Scaled(10 + 35 * i));
        }
        // The first box stays empty, the second holds a wildcard pattern, and the third holds
        // plain text with its find-next button showing, so each box is in a different state.
        boxes[1]->EditLine->setText(QStringLiteral("*.jpg"));
        boxes[2]->EditLine->setText(QStringLiteral("report"));
        boxes[2]->ShowFindNextBtn();
        auto* slider = new QxtSpanSlider(panel.get());
        slider->setOrientation(Qt::Horizontal);
        slider->setGeometry(Scaled(190), Scaled(20), Scaled(220), Scaled(30));
        // On both sliders a range call follows the initial span; keep that order when changing the
        // numbers.
        slider->SetInitialSpan(200, 700);
        slider->setRange(0, 1000);
        auto* upper = new QxtSpanSlider(panel.get());
        upper->setOrientation(Qt::Horizontal);
        upper->setGeometry(Scaled(190), Scaled(70), Scaled(220), Scaled(30));
        // These limits need the 64-bit calls: 7814037167 is above the largest 32-bit value,
        // 4294967295. The span starts at 3000000000, about 38 percent of the way along, and runs
        // to the end of the range.
        upper->SetRange64(0, 7814037167ull);
        upper->SetInitialSpan64(3000000000ull, 7814037167ull);
        upper->SetRange64(0, 7814037167ull);
        Save(panel.get(), dir, QStringLiteral("search-box-and-span-slider"));
    }
    {
        // The saving dialogs, as a save shows them.
        QSavingMainWindow destination;
        destination.DestinationLineEdit->setText(QStringLiteral("/home/user/Recovered"));
        destination.StartRecoveryButton->setEnabled(true);
        Save(&destination, dir, QStringLiteral("saving-destination"));
        SavingSettingsWindow options;
        options.LoadZipOptions();
        options.LoadRecoveryOption();
        options.LoadFilterList();
        Save(&options, dir, QStringLiteral("saving-options-zip"));
        // Tabs count from zero, so this is the third one. The zip picture is saved first because
        // the same window is changed from here on.
        options.AdvancedTabWidget->setCurrentIndex(2);
        // The entry is picked before AddFilterFileToList() is called, so that the call finds a
        // selection in the combo box.
        options.AddFilterComboBox->setCurrentIndex(5);
        options.AddFilterFileToList();
        Save(&options, dir, QStringLiteral("saving-options-filter"));
        // The dialogs below receive pointers to these answer variables. Each variable is declared
        // before the dialogs that use it, so it outlives them. The dialogs are only shown, never
        // run, and the answers are not read.
        SavingAnswerer::ClashAnswer clash;
        FileExistDlg exists(QStringLiteral("Holiday photo 2019.jpg"), QStringLiteral("Copy1_Holiday photo 2019.jpg"), &clash);
        Save(&exists, dir, QStringLiteral("saving-name-clash"));
        int answer = -1, forAll = 0;
        AbortSaving stop(QStringLiteral("report.doc"), &answer);
        Save(&stop, dir, QStringLiteral("saving-stop"));
        QInfoDlg readError(&answer, &forAll,
                           QStringLiteral("Cannot read sectors 5120-6143.\nFile: Track 02.wav\nContinue keeps zeros there."));
        Save(&readError, dir, QStringLiteral("saving-read-error"));
        QSavingProgress progress;
        progress.SetMsg1(QStringLiteral("Saving Files..."));
        // The bars stand part way: 45 of 120 is 37.5 percent for the main one, and 60 of 100 is 60
        // percent for the second.
        progress.SetMainRange(120);
        progress.SetMainValue(45);
        progress.SetMsg2(QStringLiteral("Folder: #Root/Pictures/2019/Holidays in the mountains/Day three/Evening"));
        progress.SetMsg3(QStringLiteral("File: Holiday photo 2019.jpg"));
        progress.SetTempRange(100);
        progress.SetTempValue(60);
        progress.prgBarTemp->show();
        Save(&progress, dir, QStringLiteral("saving-progress"));
        progress.Finish();
    }
    {
        // The splitter is on the stack. The tree and the list start without a parent and become
        // its children through addWidget(), so they must not be deleted separately.
        MacSplitter splitter(Qt::Horizontal);
        splitter.setFixedSize(ScaledSize(760, 300));
        QString checkLook;
        // Without an image folder the sheet stays empty and the check boxes keep the style's own
        // look, rather than pointing at images with no path.
        if (!ImageSetFolder(CurrentImageSet()).isEmpty())
            checkLook = QStringLiteral("QTreeView::indicator:checked {image: url(%1);}QTreeView::indicator:unchecked "
                                       "{image: url(%2);}QTreeView::indicator:indeterminate {image: url(%3);}")
                            .arg(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_SelectCheckBox.png")),
                                 SetImage(QStringLiteral(":/images/Resources/96-DPI/img_UnSelectCheckBox.png")),
                                 SetImage(QStringLiteral(":/images/Resources/96-DPI/img_PartiallyCheckBox.png")));
        const QString common = g.ScrollBarStyleSheet +
                               QStringLiteral("QTreeWidget::item:pressed,QTreeWidget::item:selected,"
                                              "QTreeView::item:selected{background-color:#3399FF;}");

        auto* tree = new MyLeftTreeWidget;
        tree->setHeaderHidden(true);
        tree->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
        tree->setFrameShape(QFrame::NoFrame);
        tree->setMinimumWidth(Scaled(255));
        // Only column 0 stays visible, whatever number of columns the model has.
        for (int c = 1; c < FolderTreeModel::kColumnCount; ++c) tree->setColumnHidden(c, true);
        std::vector<TreeChange> changes;
        // The names and parents are parallel arrays, and the loop bound of 6 has to match both. A
        // parent is given by its position: "2024" is node 3 with parent 1, "Photos", whose parent
        // is 0, "Data (E:)". Parents stand before their children in the list.
        const char* const names[] = {"Data (E:)", "Photos", "2023", "2024", "Documents", "Lost Folder"};
        const std::uint32_t parents[] = {kNoTreeNode, 0, 1, 1, 0, 0};
        for (std::uint32_t n = 0; n < 6; ++n) {
            TreeChange c;
            c.node = n;
            c.parentNode = parents[n];
            c.id = n + 1;
            c.icon = n == 5 ? TreeIcon::FolderDeleted : TreeIcon::Folder;
            c.name = QString::fromLatin1(names[n]);
            changes.push_back(c);
        }
        tree->Model()->ApplyTreeChanges(changes);
        // These are plain field writes that do not spread to other nodes, so the marks are made to
        // agree by hand: with "2023" unchecked, both "Photos" and the drive above it become partly
        // checked. The nodes exist only once ApplyTreeChanges() has run.
        tree->Model()->NodeOfStoreNode(2)->check = Qt::Unchecked;
        tree->Model()->NodeOfStoreNode(1)->check = Qt::PartiallyChecked;
        tree->Model()->NodeOfStoreNode(0)->check = Qt::PartiallyChecked;
        tree->expandAll();
        // setStyleSheet() replaces the whole sheet, so the check box part and the common part are
        // joined into one string.
        tree->setStyleSheet(checkLook + common);
        tree->setCurrentIndex(tree->Model()->IndexOf(tree->Model()->NodeOfStoreNode(3)));

        auto* list = new MyRightTreeWidget;
        auto* header = new CustomHeader;
        list->setHeader(header);
        list->setAlternatingRowColors(true);
        list->setRootIsDecorated(false);
        list->setTextElideMode(Qt::ElideMiddle);
        FileListModel* m = list->Model();
        const char* const captions[] = {"File Name", "Type", "ID", "ParentID", "Size", "Reserved1", "Reserved2",
                                        "Creation Date", "Modification Date"};
        for (int c = 0; c < 9; ++c)
            m->setHeaderData(c, Qt::Horizontal,
                             (c == 0 ? QStringLiteral("           ") : QStringLiteral(" ")) + QString::fromLatin1(captions[c]));
        // Of the nine captioned columns this leaves 0, 1, 4, 7 and 8: name, type, size and the two
        // dates.
        for (int c : {2, 3, 5, 6, 9, 10, 11, 12, 13, 14}) list->setColumnHidden(c, true);
        list->setColumnWidth(0, Scaled(200));
        list->setColumnWidth(1, Scaled(90));
        list->setColumnWidth(4, Scaled(80));
        list->setColumnWidth(7, Scaled(150));
        // AddIcon() gives back a number, and each row stores that number instead of an icon of its
        // own.
        const std::uint16_t folderIcon = m->AddIcon(QIcon(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Folder.png"))));
        const std::uint16_t deletedIcon =
            m->AddIcon(QIcon(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_FolderDeleted.png"))));
        std::vector<MyRightTreeWidgetItem> rows;
        // The sizes are 3 MB, 5 GB, 24 KB and 1 GB in binary units, with 0 for folders. 5368709120
        // does not fit in 32 bits, hence the 64-bit field.
        const struct {
            const char* name;
            std::uint64_t size;
            MyRightTreeWidgetItem::Kind kind;
            int check;
        } sample[] = {{"Holiday", 0, MyRightTreeWidgetItem::Kind::Folder, Qt::Checked},
                      {"old scans", 0, MyRightTreeWidgetItem::Kind::DeletedFolder, Qt::PartiallyChecked},
                      {"IMG_0001.JPG", 3145728, MyRightTreeWidgetItem::Kind::File, Qt::Checked},
                      {"img_0002.jpg", 5368709120ull, MyRightTreeWidgetItem::Kind::DeletedFile, Qt::Unchecked},
                      {"_thumbs.db", 24576, MyRightTreeWidgetItem::Kind::File, Qt::Checked},
                      {"Report 2024 with a rather long name for the column.docx", 1073741824ull,
                       MyRightTreeWidgetItem::Kind::File, Qt::Checked}};
        // Gives each row its own date: row n falls in month n, on day 3n at hour 3n, so the sixth
        // is 18 June at 18:07. This holds for up to seven rows; an eighth would ask for hour 24.
        int day = 1;
        for (const auto& e : sample) {
            MyRightTreeWidgetItem row;
            row.name = QString::fromLatin1(e.name);
            row.size = e.size;
            row.kind = e.kind;
            row.check = std::uint8_t(e.check);
            row.mark = row.check;
            // Files of both kinds get icon number 0; only the two folder kinds use the icons added
            // above.
            row.icon = e.kind == MyRightTreeWidgetItem::Kind::Folder          ? folderIcon
                       : e.kind == MyRightTreeWidgetItem::Kind::DeletedFolder ? deletedIcon
                                                                              : 0;
            SystemTime t;
            t.wYear = 2024;
            t.wMonth = std::uint16_t(day);
            t.wDay = std::uint16_t(day * 3);
            t.wHour = std::uint16_t(day * 3);
            t.wMinute = 7;
            row.created = MyRightTreeWidgetItem::DateValue(t);
            // Only the Folder kind goes without a modification date. The deleted folder keeps one,
            // equal to its creation date.
            row.modified = e.kind == MyRightTreeWidgetItem::Kind::Folder ? MyRightTreeWidgetItem::kNoDate : row.created;
            ++day;
            rows.push_back(row);
        }
        m->SetRowSizeHint(ScaledSize(18, 18));
        list->setIconSize(ScaledSize(16, 16));
        list->setSortingEnabled(true);
        // The sort column and direction are chosen before the rows are added.
        header->setSortIndicator(FileListModel::SizeColumn, Qt::AscendingOrder);
        // The rows are moved into the model, so the vector must not be used after this line.
        m->AppendRows(std::move(rows));
        header->selectAllBox->setCheckState(Qt::PartiallyChecked);
        list->setStyleSheet(checkLook + common);
        // The Rows flag widens the selection from one cell to the whole row. Index 3 is valid only
        // after the rows have been added.
        list->selectionModel()->select(m->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

        splitter.addWidget(tree);
        splitter.addWidget(list);
        splitter.setChildrenCollapsible(false);
        // The tree was added first and so has index 0. With stretch 0 it keeps its width while the
        // list takes the remaining space.
        splitter.setStretchFactor(0, 0);
        splitter.setStretchFactor(1, 1);
        // The two widths add up to the splitter's 760 units, and the tree's share equals its
        // minimum width of 255.
        splitter.setSizes({Scaled(255), Scaled(505)});
        Save(&splitter, dir, QStringLiteral("result-panes"));
    }
    return 0;
}

// Printed on stdout for a help request and on stderr for wrong arguments. The DPI list is repeated
// in the loop in main(), so change both together.
const char kUsage[] =
    "usage: kit_gallery OUT_DIR\n"
    "Draws the interface kit's windows at 96, 106, 110, 120, 130, 144 and 192 DPI into\n"
    "OUT_DIR/<dpi>dpi/<window>.png.\n";

}  // namespace

// Works in two roles. Called with OUT_DIR, it starts one child process per DPI and draws nothing
// itself; called as "--one DPI OUT_DIR", it is such a child and draws one set. The parent returns
// 0 when all children succeed, 1 when at least one fails and 2 for wrong arguments. "--one" with
// another number of arguments falls through to the usage error, as it starts with a dash.
int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--one") {
        // Qt reads its scaling settings while the application object is built, so this has to come
        // before it.
        DisableQtDisplayScaling();
        QApplication app(argc, argv);
        InstallFontSubstitutions();
        // With OUT_DIR "out" and DPI "96" the folder is out/96dpi.
        return DrawAll(QString::fromLocal8Bit(argv[3]) + QLatin1Char('/') + QString::fromLocal8Bit(argv[2]) +
                       QStringLiteral("dpi"));
    }
    // A missing argument becomes an empty string, which the check below rejects in the same way as
    // an empty folder name.
    const QByteArray first = argc >= 2 ? QByteArray(argv[1]) : QByteArray();
    if (first == "--help" || first == "-h") {
        std::printf("%s", kUsage);
        return 0;
    }
    // Anything else that looks like an option is a mistake, not a folder name.
    if (argc != 2 || first.isEmpty() || first.startsWith('-')) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    // The parent only starts processes and waits for them, so it needs no GUI application and no
    // display.
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const char* dpi : {"96", "106", "110", "120", "130", "144", "192"}) {
        QProcess child;
        // The variable goes into a copy of the environment, so each child sees its own DPI and
        // this process is left unchanged.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_FONT_DPI"), QString::fromLatin1(dpi));
        child.setProcessEnvironment(env);
        // The children's messages go straight to this program's own output instead of being held
        // in the QProcess object.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The program starts itself under the name it was called by. The arguments go as a list,
        // so a folder name with spaces needs no quoting.
        child.start(QString::fromLocal8Bit(argv[0]),
                    {QStringLiteral("--one"), QString::fromLatin1(dpi), QString::fromLocal8Bit(argv[1])});
        // The children run one after another, each with up to two minutes. A child that cannot be
        // started also makes waitForFinished() return false. A failure is counted and the
        // remaining DPIs are still drawn; a child that is still running is killed when its
        // QProcess is destroyed.
        if (!child.waitForFinished(120000) || child.exitCode() != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
