// The page frame: sizes and pictures per scale, the menu strip per page,
// the sliding flat menu, help, the frame's slots and the close path with
// its consultation prompt and session reset; and the frameless dragging
// that every page and dialog shares.

#include <QAction>
#include <QFile>
#include <QGridLayout>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocument>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <xcb/xcb.h>
#include <cstdlib>

#include "KitTestSupport.h"
#include "ui/kit/FramelessWindow.h"
#include "ui/kit/HelpViewer.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/LabDialogs.h"
#include "ui/kit/PageWindowFrame.h"

// Builds page frames through a small subclass and checks what a user would meet: sizes, pictures,
// menu, help, closing and dragging. Shared state sits in App() and a scratch settings store, both
// set up again around every test, so a test sets scale, language, lab and worker flags before it
// constructs a page. The slide tests stop the page's timer and call its tick slot by hand, except
// one that runs on the real clock. The close tests register plain objects as the long-lived pages
// and look at which survive. Modal prompts are answered by a handler installed before the call
// that opens them. FramePage becomes a meta type here because the data tables carry it in typed
// columns.
Q_DECLARE_METATYPE(FramePage)

namespace {

// A page as the program's pages build it: frame, style step, signals.
class TestPage : public PageWindowFrame {
    Q_OBJECT
public:
    // Everything scaled is computed while this runs, so the wanted UiScale, LabService and
    // language flags must be in App() before a TestPage is constructed.
    explicit TestPage(FramePage page) : PageWindowFrame(page)
    {
        // The title and toolbar rows placed in the grid below belong to the frame, so its build
        // steps run before the grid takes them.
        CreateWidgetsLayout();
        ApplyFrameLooks();
        ConnectFrameSignals();
        auto* central = new QWidget;
        auto* grid = new QGridLayout(central);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        grid->addLayout(TitleRowLayout, 0, 0);
        grid->addLayout(ToolBarRowLayout, 1, 0);
        // The empty third row takes all spare height, which keeps the title and toolbar rows at
        // the top at their own heights.
        grid->setRowStretch(2, 1);
        setCentralWidget(central);
        // Changing window flags hides a widget that is already on screen, so this belongs in the
        // constructor, ahead of any show().
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        resize(Scaled(800), Scaled(600));
    }
    int backs = 0;
    int homes = 0;
    // These overrides only count, so a click can be checked without leaving the page.
    void OnBack() override { ++backs; }
    void OnHome() override { ++homes; }

    // Gives one flag per menu entry, in strip order. isHidden() is asked rather than isVisible()
    // because it does not depend on the parents: entries can be counted on a page that was never
    // shown.
    QList<bool> Shown() const
    {
        QList<bool> shown;
        for (QWidget* entry : MenuEntries()) shown.append(!entry->isHidden());
        return shown;
    }
    int ShownCount() const { return static_cast<int>(Shown().count(true)); }
};

// Stands in for the preferences window; records what the frame calls.
class FakePreferences : public QWidget {
    Q_OBJECT
public:
    // Names in call order, so a test can check the sequence as well as the set of calls.
    QStringList calls;
public slots:
    // The frame cannot know this local class, so it can reach these slots only by name through the
    // meta-object system. Renaming one would break the tests without a compile error.
    void ShowSettings() { calls << QStringLiteral("ShowSettings"); }
    void OnResumeRecoveryOptions() { calls << QStringLiteral("OnResumeRecoveryOptions"); }
    void SetResumeRecoveryMode() { calls << QStringLiteral("SetResumeRecoveryMode"); }
};

// The long-lived pages a session reset deletes, registered as the home
// window would register them.
struct RegisteredPages {
    // A QPointer turns null by itself when its object is deleted, so a test can ask which pages
    // outlived a reset without touching freed memory.
    QPointer<QObject> home = new QObject;
    QPointer<QObject> drives = new QObject;
    QPointer<QObject> createImage = new QObject;
    QPointer<QObject> lostPartition = new QObject;
    RegisteredPages()
    {
        GlobalApp& g = App();
        g.HomeWindow = home;
        g.DriveListPage = drives;
        g.CreateImagePage = createImage;
        g.LostPartitionPage = lostPartition;
    }
    // Deletes through the global pointers and not through the members. A reset must therefore null
    // the global of each page it deletes, or that page would be deleted twice; for a global
    // already null, the delete does nothing.
    ~RegisteredPages()
    {
        GlobalApp& g = App();
        for (QObject** p : {&g.HomeWindow, &g.DriveListPage, &g.CreateImagePage, &g.LostPartitionPage}) {
            delete *p;
            *p = nullptr;
        }
    }
};

// Delivers the event straight to the widget given, with no hit testing and no real pointer. The
// caller must keep the two button arguments consistent: a press lists its own button among those
// held, a release no longer does, and a move has no button of its own. The global position is
// worked out from where the window is at that moment.
void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

}  // namespace

// QtTest calls the private slots by name, in the order declared. A slot ending in _data runs first
// and fills the table for its namesake, which then runs once per row.
class TestPageFrame : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this pair around every test function and, for the table tests, around every row.
    void init();
    void cleanup();

    void sizesAndPicturesAtScale125();
    void picturesBetweenTheSets_data();
    void picturesBetweenTheSets();
    void maximizeOnlyWhereThePageCanGrow();
    void helpOpensCentredOnItsPage_data();
    void helpOpensCentredOnItsPage();
    void menuStripPerPage_data();
    void menuStripPerPage();
    void labServicesTitle();
    void resumeMenu();
    void menuSlidesOpenOneEntryEveryTwoTicks();
    void reversedRestartClosesFromTheRight();
    void homeWindowWithLabServicesOpensInEightSlots();
    void chineseFlagSkipsHelpSlot();
    void slideRunsOnItsTimer();
    void helpContextPerPage_data();
    void helpContextPerPage();
    void helpPagesHaveText();
    void frameButtonsReachTheirSlots();
    void pageShownAgainAfterAMinimise();
    void pageShownAgainStartsNormalOnX11();
    void preferencesAndResume();
    void labServicesOpensTheOffer();
    void closeWithoutConsultationResetsAndEnds();
    void closeWithConsultationTickedStoresAndResets();
    void consultationClosedBySystemKeepsThePage();
    void imagingPageRefusesCloseWhileBusy();
    void windowManagerCloseTakesTheSamePath();
    void titleAreaAtScale125();
    void dragByTitleArea();

private:
    // Owned here: created in init(), deleted in cleanup(), and null between tests.
    ScratchSettings* settings_ = nullptr;
};

// Puts every global that the tests change back to a known value, so that no result depends on
// which test ran before.
void TestPageFrame::init()
{
    settings_ = new ScratchSettings;
    GlobalApp& g = App();
    g.UiScale = 1.0f;
    g.LabService = 0;
    g.CompanyLogo = 0;
    g.LanguageFlags.fill(0);
    g.SetWorkerEnded();
    g.TitleDragActive = false;
}

// A failed check returns from the test at once and skips the test's own tidying, so the globals
// are restored here as well.
void TestPageFrame::cleanup()
{
    delete settings_;
    settings_ = nullptr;
    App().UiScale = 1.0f;
    App().LanguageFlags.fill(0);
    App().LabService = 0;
    App().CompanyLogo = 0;
    App().SetWorkerEnded();
    // A test points this at a widget on its own stack, which is gone by now; the pointer must not
    // outlive it.
    App().PreferencesWindow = nullptr;
}

void TestPageFrame::sizesAndPicturesAtScale125()
{
    // The guard comes before the page because the page takes its sizes while it is being built.
    ScaleGuard scale(1.25f);
    App().LabService = 1;
    App().CompanyLogo = 1;
    TestPage page(FramePage::DriveList);
    // Scaled sizes are cut down, not rounded: a 45 x 29 button gives 56.25 x 36.25 and so 56 x 36.
    QCOMPARE(page.MinimizeButton->size(), QSize(56, 36));
    QCOMPARE(page.MaximizeButton->size(), QSize(56, 36));
    QCOMPARE(page.CloseButton->size(), QSize(56, 36));
    // Three buttons of 56 fill the 168 exactly; scaling the holder's width apart from the buttons
    // could leave a gap of a pixel or two.
    QCOMPARE(page.ButtonsHolder->size(), QSize(168, 37));
    QCOMPARE(page.LogoHolder->size(), QSize(168, 37));
    QCOMPARE(page.SmallLogo->size(), QSize(20, 20));
    QCOMPARE(page.TitleLabel->size(), QSize(451, 37));
    QCOMPARE(page.FlatMenuButton->size(), QSize(25, 25));
    QCOMPARE(page.BackButton->size(), QSize(25, 25));
    QCOMPARE(page.ToggleHolder->size(), QSize(50, 50));
    QCOMPARE(page.LeftEndPiece->size(), QSize(8, 50));
    QCOMPARE(page.GapPiece->size(), QSize(6, 50));
    QCOMPARE(page.ToolBarFiller->height(), 50);
    QCOMPARE(page.MenuStrip->size(), QSize(382, 50));  // 306 x 1.25
    QCOMPARE(page.CompanyLogoHolder->size(), QSize(180, 50));
    QCOMPARE(page.CompanyLogoButton->size(), QSize(140, 32));
    QCOMPARE(page.MenuSeparators.size(), 4);
    // A separator is 2 x 27 unscaled; 2.5 x 33.75 is cut to 2 x 33.
    for (QLabel* separator : page.MenuSeparators) QCOMPARE(separator->size(), QSize(2, 33));

    QVERIFY(page.MinimizeButton->styleSheet().contains(QLatin1String(":/images/Resources/120-DPI/img_TitleMinimizePressed.png")));
    QVERIFY(page.CloseButton->styleSheet().contains(QLatin1String(":/images/Resources/120-DPI/img_TitleCloseHover.png")));
    QVERIFY(page.BackButton->styleSheet().contains(QLatin1String(":/images/Resources/120-DPI/img_BackDisable.png")));
    QVERIFY(page.ResumeMenuButton->styleSheet().contains(QLatin1String("QPushButton::menu-indicator{image:none;}")));
    QVERIFY(page.LabServicesButton->styleSheet().contains(QLatin1String(":/images/Services/120-DPI/img_LabServiceHover.png")));
    // On this page the lab entry has no disabled picture at all, unlike the results window checked
    // at the end.
    QVERIFY(!page.LabServicesButton->styleSheet().contains(QLatin1String("disabled")));
    // The picture has exactly the label's size, so the separator needs no stretching, while the
    // toolbar pieces do get stretched.
    QCOMPARE(page.MenuSeparators[0]->pixmap().size(), QSize(2, 33));
    QCOMPARE(page.SmallLogo->pixmap().size(), QSize(20, 20));
    QVERIFY(page.ToggleHolder->hasScaledContents());
    QVERIFY(!page.MenuSeparators[1]->hasScaledContents());
    QCOMPARE(page.TitleLabel->text(), QStringLiteral("Brisnel Kelvarinthos Windows"));
    QCOMPARE(page.TitleLabel->font().pointSize(), 10);

    // The results window draws its toolbar dark and its lab entry greys out.
    TestPage results(FramePage::Results);
    // QImage counts two images of different formats as unequal even when they look the same, so
    // the expected picture is first converted to the format the label holds.
    QCOMPARE(results.ToggleHolder->pixmap().toImage(),
             QImage(QStringLiteral(":/images/Resources/120-DPI/img_DarkToolBarStrip.png")).convertToFormat(
                 results.ToggleHolder->pixmap().toImage().format()));
    QVERIFY(results.LabServicesButton->styleSheet().contains(QLatin1String(":/images/Services/120-DPI/img_LabServiceDisabled.png")));
}

void TestPageFrame::picturesBetweenTheSets_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QSize>("minimize");
    QTest::addColumn<QSize>("separator");
    // This row and the next differ by less than half a percent in scale and still by a pixel in
    // height: 29 x 106/96 is 32.02 and gives 32, while 29 x 1.1 is 31.9 and gives 31.
    QTest::newRow("106 DPI") << 106.0f / 96.0f << "120-DPI" << QSize(49, 32) << QSize(2, 29);
    QTest::newRow("1.1") << 1.1f << "120-DPI" << QSize(49, 31) << QSize(2, 29);
    QTest::newRow("130 DPI") << 130.0f / 96.0f << "144-DPI" << QSize(60, 39) << QSize(2, 36);
    // Twice the base size still takes its pictures from the 144 folder, and the controls double
    // exactly: 45 x 29 becomes 90 x 58.
    QTest::newRow("192 DPI") << 2.0f << "144-DPI" << QSize(90, 58) << QSize(4, 54);
}

void TestPageFrame::picturesBetweenTheSets()
{
    // Title buttons, menu entries and strips show the next larger set,
    // sized by the scale; no control is left a blank box.
    QFETCH(float, scale);
    QFETCH(QString, folder);
    QFETCH(QSize, minimize);
    QFETCH(QSize, separator);
    // The scale stays in force until the guard leaves scope at the end of the row, so the page is
    // built and measured under it.
    ScaleGuard guard(scale);
    TestPage page(FramePage::DriveList);
    const QString set = QStringLiteral(":/images/Resources/%1/").arg(folder);
    QVERIFY(page.MinimizeButton->styleSheet().contains(set + QStringLiteral("img_TitleMinimize.png")));
    // The maximise button is looked up by its disabled picture, which is the one this page shows.
    QVERIFY(page.MaximizeButton->styleSheet().contains(set + QStringLiteral("img_TitleMaximizeDisable.png")));
    QVERIFY(page.CloseButton->styleSheet().contains(set + QStringLiteral("img_TitleClose.png")));
    QVERIFY(page.BackButton->styleSheet().contains(set + QStringLiteral("img_Back.png")));
    QVERIFY(page.FlatMenuButton->styleSheet().contains(set + QStringLiteral("img_Menu.png")));
    QCOMPARE(page.MinimizeButton->size(), minimize);
    // A picture of another size than its label would be cropped or leave a margin, so the two must
    // match at every scale in the table.
    QCOMPARE(page.SmallLogo->pixmap().size(), page.SmallLogo->size());
    QVERIFY(!page.ToggleHolder->pixmap().isNull());
    QVERIFY(!page.LogoHolder->pixmap().isNull());
    QCOMPARE(page.MenuSeparators[0]->pixmap().size(), separator);
    QCOMPARE(page.MenuSeparators[0]->size(), separator);
}

void TestPageFrame::maximizeOnlyWhereThePageCanGrow()
{
    TestPage fixed(FramePage::DriveList);
    // A fixed size makes minimum and maximum equal, which leaves nothing to maximise into. The
    // second page below sets only a minimum and so can still grow.
    fixed.setFixedSize(ScaledSize(880, 620));
    fixed.show();
    QVERIFY(!fixed.MaximizeButton->isEnabled());
    QVERIFY(fixed.MaximizeButton->styleSheet().contains(
        QLatin1String("QPushButton:disabled { border-image: url(:/images/Resources/96-DPI/img_TitleMaximizeDisable.png);}")));
    QVERIFY(fixed.MinimizeButton->isEnabled());
    QVERIFY(fixed.CloseButton->isEnabled());
    // A page that can be resized (the results window) keeps it.
    TestPage growing(FramePage::Results);
    growing.setMinimumSize(ScaledSize(880, 620));
    growing.show();
    QVERIFY(growing.MaximizeButton->isEnabled());
}

void TestPageFrame::helpOpensCentredOnItsPage_data()
{
    QTest::addColumn<QPoint>("pagePos");
    // Two positions on the screen show that the viewer follows the page and is not simply centred
    // on the screen.
    QTest::newRow("left") << QPoint(10, 40);
    QTest::newRow("right") << QPoint(600, 200);
}

void TestPageFrame::helpOpensCentredOnItsPage()
{
    QFETCH(QPoint, pagePos);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a viewer closed earlier is gone
    TestPage page(FramePage::DriveList);
    page.move(pagePos);
    page.show();
    // The page must really be on screen first, since the expected place is worked out from its
    // frame geometry.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.OpenHelp();
    HelpViewer* viewer = ShowHelp(page.HelpContext());
    const QRect area = page.screen()->availableGeometry();
    // The expected place comes from the viewer's own size, the page's frame and the free screen
    // area, so the test holds on any screen size.
    const QRect placed = CentredWithin(viewer->size(), page.frameGeometry(), area);
    QCOMPARE(viewer->pos(), placed.topLeft());
    // The viewer must lie wholly within the free area, unless it is larger than that area in one
    // direction and cannot fit.
    QVERIFY(area.contains(QRect(viewer->pos(), viewer->size())) || viewer->width() > area.width() ||
            viewer->height() > area.height());
    viewer->close();
    // Deletes the closed viewer now and not at some later event loop, so the next row starts with
    // a new one placed for its own page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestPageFrame::menuStripPerPage_data()
{
    QTest::addColumn<FramePage>("page");
    QTest::addColumn<bool>("lab");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<bool>("helpPlaced");

    // One line per page stands for four table rows, the combinations of lab services and Chinese.
    struct Row {
        const char* name;
        FramePage page;
        // The help entry accounts for 20 of the width and the lab entry for 30: on the home page
        // 210 falls to 190 without help, rises to 240 with lab, and is 220 with both changes.
        int widths[4];  // plain, Chinese, lab, lab + Chinese
        int entries;    // without lab
        bool helpAlways;
    };
    // The raid page keeps its help entry in Chinese, so its widths do not change between the first
    // and second, or the third and fourth, columns.
    const Row rows[] = {
        {"home", FramePage::Home, {210, 190, 240, 220}, 7, false},
        {"drives", FramePage::DriveList, {276, 256, 306, 286}, 10, false},
        {"results", FramePage::Results, {276, 256, 306, 286}, 10, false},
        {"lost", FramePage::LostPartition, {276, 256, 306, 286}, 10, false},
        {"create", FramePage::CreateImage, {256, 236, 286, 266}, 9, false},
        {"imaging", FramePage::CreatingImage, {256, 236, 286, 266}, 9, false},
        {"fromimage", FramePage::RecoveryFromImage, {256, 236, 286, 266}, 9, false},
        {"raid", FramePage::Raid, {256, 256, 286, 286}, 9, true},
    };
    for (const Row& r : rows) {
        // The upper bit of v is lab and the lower bit Chinese, in the order of the widths array.
        // For the drives page, v = 3 gives lab and Chinese, width 286, 10 + 1 = 11 entries and
        // help not placed.
        for (int v = 0; v < 4; ++v) {
            const bool lab = v >= 2;
            const bool chinese = v % 2 == 1;
            QTest::addRow("%s lab=%d chinese=%d", r.name, lab, chinese)
                << r.page << lab << chinese << r.widths[v] << r.entries + (lab ? 1 : 0) << (!chinese || r.helpAlways);
        }
    }
}

void TestPageFrame::menuStripPerPage()
{
    QFETCH(FramePage, page);
    QFETCH(bool, lab);
    QFETCH(bool, chinese);
    QFETCH(int, width);
    QFETCH(int, slotCount);
    QFETCH(bool, helpPlaced);
    App().LabService = lab ? 1 : 0;
    // Language flag 5 is the Chinese one. Like the lab flag it is set before the page exists,
    // since the strip is composed during the build.
    App().LanguageFlags[5] = chinese ? 1 : 0;
    TestPage p(page);
    QCOMPARE(p.MenuStrip->width(), width);
    QCOMPARE(p.MenuEntries().size(), slotCount);
    // Without lab services the button is not merely hidden but never created, so its pointer is
    // null; code that uses it has to check.
    QCOMPARE(p.LabServicesButton != nullptr, lab);
    QCOMPARE(p.MenuEntries().contains(p.LabServicesButton), lab);
    // Every strip begins and ends with a separator.
    QVERIFY(qobject_cast<QLabel*>(p.MenuEntries().first()));
    QVERIFY(qobject_cast<QLabel*>(p.MenuEntries().last()));
    auto* grid = qobject_cast<QGridLayout*>(p.MenuStrip->layout());
    QVERIFY(grid);
    // indexOf() answers -1 for a widget that is not in the layout.
    QCOMPARE(grid->indexOf(p.HelpButton) >= 0, helpPlaced);
    // A help button that is left out is still listed by MenuEntries(), so the list is then one
    // longer than the grid. Code that walks the entries must not take each for a placed one.
    QCOMPARE(grid->count(), slotCount - (helpPlaced ? 0 : 1));
    // Closed after the build.
    QVERIFY(!p.FlatMenuButton->isChecked());
    QCOMPARE(p.ShownCount(), 0);
    // The timer is created by the first slide, so it must not be used before the menu has been
    // opened or closed once.
    QCOMPARE(p.SlideTimer, nullptr);
}

void TestPageFrame::labServicesTitle()
{
    App().LabService = 1;
    {
        TestPage page(FramePage::Home);
        QCOMPARE(page.LabServicesButton->toolTip(), QStringLiteral("Brisnel Laboratory Services"));
        TestPage raid(FramePage::Raid);
        // With no title in the settings the raid page falls back to another name than the other
        // pages.
        QCOMPARE(raid.LabServicesButton->toolTip(), QStringLiteral("Gravlin Laboratory Services"));
    }
    // A title of blanks counts as set and is shown as it stands, neither trimmed nor replaced by
    // the built-in one. It is written before the page is built, because the tooltip is filled in
    // then.
    OpenMachineSettings()->setValue(QStringLiteral("LabTitle"), QStringLiteral("   "));
    TestPage spaces(FramePage::Home);
    QCOMPARE(spaces.LabServicesButton->toolTip(), QStringLiteral("   "));
    OpenMachineSettings()->setValue(QStringLiteral("LabTitle"), QStringLiteral("Data Lab"));
    TestPage named(FramePage::DriveList);
    QCOMPARE(named.LabServicesButton->toolTip(), QStringLiteral("Data Lab"));
}

void TestPageFrame::resumeMenu()
{
    TestPage page(FramePage::DriveList);
    QVERIFY(page.ResumeMenuButton);
    QCOMPARE(page.ResumeMenuButton->menu(), page.ResumeMenu);
    const QList<QAction*> actions = page.ResumeMenu->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[0], page.SaveScanAction);
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2], page.ResumeScanAction);
    QCOMPARE(page.SaveScanAction->text(), QStringLiteral("Save Scan"));
    // Resume is available from the start, but saving is not, as a page just built has no scan to
    // save.
    QVERIFY(!page.SaveScanAction->isEnabled());
    QVERIFY(page.ResumeScanAction->isEnabled());
    QVERIFY(!page.SaveScanAction->icon().isNull());

    TestPage create(FramePage::CreateImage);
    // Entries that a page does not offer are null pointers, not disabled buttons.
    QCOMPARE(create.ResumeMenuButton, nullptr);
    QVERIFY(!create.MenuEntries().isEmpty());
    TestPage home(FramePage::Home);
    QCOMPARE(home.BackButton, nullptr);
    QCOMPARE(home.HomeButton, nullptr);
}

void TestPageFrame::menuSlidesOpenOneEntryEveryTwoTicks()
{
    App().LabService = 1;
    TestPage page(FramePage::DriveList);  // 11 slots
    const int n = static_cast<int>(page.MenuEntries().size());
    QCOMPARE(n, 11);
    page.OpenFlatMenu();
    QVERIFY(page.FlatMenuButton->isChecked());
    QVERIFY(page.SlideTimer && page.SlideTimer->isActive());
    QCOMPARE(page.SlideTimer->interval(), 15);
    // With the timer stopped, progress depends on the number of calls alone, and a slow machine
    // cannot change the result.
    page.SlideTimer->stop();  // the test drives the ticks itself
    for (int tick = 1; tick <= 25; ++tick) {
        page.OnToolBarTimerSlot();
        // Two ticks open one slot: tick 5 gives 2 entries and tick 22 gives all 11. Ticks 23 to 25
        // run past the end and must change nothing.
        const int expected = qMin(tick / 2, n);
        QCOMPARE(page.ShownCount(), expected);
        // Shown from the left.
        const QList<bool> shown = page.Shown();
        // The count alone would accept entries opening in any order, so each position is checked
        // as well.
        for (int i = 0; i < n; ++i) QCOMPARE(shown[i], i < expected);
    }
    QVERIFY(page.SlideProgress >= 1.0f);
}

void TestPageFrame::reversedRestartClosesFromTheRight()
{
    TestPage page(FramePage::DriveList);  // 10 slots without lab services
    const int n = static_cast<int>(page.MenuEntries().size());
    page.OpenFlatMenu();
    page.SlideTimer->stop();
    for (int tick = 1; tick <= 6; ++tick) page.OnToolBarTimerSlot();  // about 100 ms
    QCOMPARE(page.ShownCount(), 3);

    page.CloseFlatMenu();  // a second click: restart in the closing direction
    // Progress starts again from zero and does not run back from where the opening had got to, so
    // a half-open menu takes a whole slide to close.
    QCOMPARE(page.SlideProgress, 0.0f);
    // Closing starts the timer again, so it has to be stopped a second time.
    page.SlideTimer->stop();
    for (int tick = 1; tick <= 25; ++tick) {
        page.OnToolBarTimerSlot();
        const int k = tick / 2;  // slots reached so far
        // Entries n, n-1, ... are hidden in turn; the first three stay until reached.
        const int expected = qMin(3, n - k);
        QCOMPARE(page.ShownCount(), qMax(0, expected));
    }
    QCOMPARE(page.ShownCount(), 0);
    QVERIFY(!page.SlideTimer->isActive());
}

void TestPageFrame::homeWindowWithLabServicesOpensInEightSlots()
{
    App().LabService = 1;
    TestPage home(FramePage::Home);
    QCOMPARE(home.MenuEntries().size(), 8);
    // A step of 0.05 needs 20 ticks to reach 1. Slots lie 0.1 apart, so each takes two ticks, and
    // the eighth opens at 0.8, before the slide itself is over.
    QCOMPARE(home.SlideStep(), 0.05f);
    QCOMPARE(home.SlotValue(1), 0.1f);
    QCOMPARE(home.SlotValue(9), 0.9f);
    home.OpenFlatMenu();
    home.SlideTimer->stop();
    int fullyOpenAt = 0;
    int stoppedAt = 0;
    // The timer has to be running again, or the slide's own stop could not be seen. The loop below
    // never returns to the event loop, so no real tick gets in between.
    home.SlideTimer->start();  // watch when the slide stops it
    // The limit is two ticks more than the slide should need, so a slide that never stops fails
    // the check below and does not hang the test.
    for (int tick = 1; tick <= 22 && !stoppedAt; ++tick) {
        home.OnToolBarTimerSlot();
        if (!fullyOpenAt && home.ShownCount() == 8) fullyOpenAt = tick;
        if (!home.SlideTimer->isActive()) stoppedAt = tick;
    }
    QCOMPARE(fullyOpenAt, 16);  // 240 ms at 15 ms a tick
    QCOMPARE(stoppedAt, 20);    // 300 ms
}

void TestPageFrame::chineseFlagSkipsHelpSlot()
{
    App().LanguageFlags[5] = 1;
    TestPage page(FramePage::DriveList);
    // Slots count from 1 while the list counts from 0.
    const int helpSlot = static_cast<int>(page.MenuEntries().indexOf(page.HelpButton)) + 1;
    QVERIFY(helpSlot > 1);
    page.OpenFlatMenu();
    page.SlideTimer->stop();
    int shownBefore = 0;
    for (int tick = 1; tick <= 25; ++tick) {
        page.OnToolBarTimerSlot();
        if (tick == 2 * helpSlot - 1) shownBefore = page.ShownCount();
        // The hidden help entry keeps its turn in the slide. If help were slot 4, ticks 7 and 8
        // would both show 3 entries, and the fifth slot would follow at tick 10.
        if (tick == 2 * helpSlot) QCOMPARE(page.ShownCount(), shownBefore);  // the pause
    }
    QVERIFY(page.HelpButton->isHidden());
    // All but help are open at the end: 9 of the 10 entries.
    QCOMPARE(page.ShownCount(), static_cast<int>(page.MenuEntries().size()) - 1);

    TestPage raid(FramePage::Raid);
    raid.OpenFlatMenu();
    raid.SlideTimer->stop();
    for (int tick = 1; tick <= 25; ++tick) raid.OnToolBarTimerSlot();
    QVERIFY(!raid.HelpButton->isHidden());
}

void TestPageFrame::slideRunsOnItsTimer()
{
    TestPage page(FramePage::CreateImage);
    page.show();
    page.OpenFlatMenu();
    QTRY_COMPARE_WITH_TIMEOUT(page.ShownCount(), static_cast<int>(page.MenuEntries().size()), 5000);
    // All entries are visible before the slide has ended, so the test waits for the timer to stop
    // as well; the click then closes a menu that is at rest.
    QTRY_VERIFY_WITH_TIMEOUT(!page.SlideTimer->isActive(), 5000);
    QTest::mouseClick(page.FlatMenuButton, Qt::LeftButton);
    QVERIFY(!page.FlatMenuButton->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(page.ShownCount(), 0, 5000);
}

void TestPageFrame::helpContextPerPage_data()
{
    QTest::addColumn<FramePage>("page");
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("busy");
    QTest::addColumn<int>("pageId");
    QTest::newRow("home") << FramePage::Home << 2 << 2 << 4;
    QTest::newRow("drives") << FramePage::DriveList << 2 << 2 << 3;
    QTest::newRow("lost") << FramePage::LostPartition << 3 << 3 << 2;
    QTest::newRow("create") << FramePage::CreateImage << 4 << 4 << 5;
    QTest::newRow("imaging") << FramePage::CreatingImage << 4 << 4 << 6;
    QTest::newRow("raid") << FramePage::Raid << 4 << 4 << 5;
    QTest::newRow("fromimage") << FramePage::RecoveryFromImage << 5 << 5 << 7;
    // The results window is the only page whose help depends on the worker: context 11 when idle
    // and 2 while a scan or other work runs.
    QTest::newRow("results") << FramePage::Results << 11 << 2 << 1;
}

void TestPageFrame::helpContextPerPage()
{
    QFETCH(FramePage, page);
    QFETCH(int, idle);
    QFETCH(int, busy);
    QFETCH(int, pageId);
    TestPage p(page);
    QCOMPARE(int(p.SessionPageId()), pageId);
    QCOMPARE(p.HelpContext(), idle);
    p.OpenHelp();
    // Asking for the same context again returns the viewer already open, which gives the test a
    // pointer to it without changing its page.
    HelpViewer* viewer = ShowHelp(idle);  // the one viewer the frame opened
    QCOMPARE(viewer->Browser()->source(), HelpPageUrl(idle));
    QVERIFY(viewer->isVisible());
    App().SetWorkerStarted();
    QCOMPARE(p.HelpContext(), busy);
    // Help asked for while the worker runs must turn the open viewer to the other page, not open a
    // second one; the pointer from above is used to see that.
    QTest::mouseClick(p.HelpButton, Qt::LeftButton);
    QCOMPARE(viewer->Browser()->source(), HelpPageUrl(busy));
    App().SetWorkerEnded();
    viewer->close();
}

void TestPageFrame::helpPagesHaveText()
{
    QSet<QUrl> pages;
    for (int context : {1, 2, 3, 4, 5, 11}) {
        const QUrl url = HelpPageUrl(context);
        QVERIFY2(!pages.contains(url), "each context has its own page");
        pages.insert(url);
        // A qrc address becomes a resource path when its path is put after a colon:
        // qrc:/help/index.html is read as :/help/index.html.
        QFile file(QLatin1Char(':') + url.path());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(url.toString()));
        const QString html = QString::fromUtf8(file.readAll());
        QTextDocument doc;
        doc.setHtml(html);
        // The words are counted in the rendered text, so markup does not help a thin page over the
        // limit.
        QVERIFY2(doc.toPlainText().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size() > 120,
                 qPrintable(url.toString() + QStringLiteral(" says too little")));
    }
    // A context without a page of its own leads to the contents page, so help always has something
    // to open.
    QCOMPARE(HelpPageUrl(99), QUrl(QStringLiteral("qrc:/help/index.html")));
    // Links between the pages lead somewhere.
    HelpViewer* viewer = ShowHelp(99);
    QVERIFY(viewer->Browser()->toPlainText().contains(QLatin1String("Contents")));
    viewer->close();
}

void TestPageFrame::frameButtonsReachTheirSlots()
{
    TestPage page(FramePage::DriveList);
    page.show();
    page.OpenFlatMenu();
    page.SlideTimer->stop();
    // The entries are hidden while the menu is closed, so they are all shown by hand here and the
    // clicks need not wait for the slide.
    for (QWidget* entry : page.MenuEntries()) entry->show();
    QTest::mouseClick(page.BackButton, Qt::LeftButton);
    QTest::mouseClick(page.HomeButton, Qt::LeftButton);
    QCOMPARE(page.backs, 1);
    QCOMPARE(page.homes, 1);
    page.OnMinimized();
    QVERIFY(page.windowState() & Qt::WindowMinimized);
    // Maximise does nothing on the frame's pages.
    page.showNormal();
    const QRect before = page.geometry();
    QTest::mouseClick(page.MaximizeButton, Qt::LeftButton);
    QCOMPARE(page.geometry(), before);
}

// The user minimises a page with its title-bar button, and the program
// moves on while it is minimised (the saved-scan page hides the pages on
// screen); when the road comes back to it, the page is shown, not
// minimised, every time.
void TestPageFrame::pageShownAgainAfterAMinimise()
{
    TestPage page(FramePage::Home);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Several rounds, because a minimised mark left behind by one round would only show in the
    // next.
    for (int round = 0; round < 3; ++round) {
        page.OnMinimized();
        QVERIFY(page.isMinimized());
        page.hide();
        page.show();
        QVERIFY2(!page.isMinimized(), qPrintable(QString::number(round)));
        // The widget and its native window each keep a state, and both must have dropped the
        // minimised flag.
        QVERIFY(!(page.windowHandle()->windowStates() & Qt::WindowMinimized));
    }
}

namespace {

// The X11 interface exists only when Qt runs on the xcb platform; elsewhere this is null and the
// caller skips its test.
xcb_connection_t* X11Connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// WINDOW's ICCCM start state (WM_HINTS): 1 normal, 3 iconic, 0 when the
// hints name none.
quint32 StartState(xcb_connection_t* connection, const QWidget& window)
{
    // The page must have been shown before this, since windowHandle() is null until the native
    // window exists.
    const auto id = xcb_window_t(window.windowHandle()->winId());
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
    quint32 state = 0;
    // The start state is the third 32-bit field, so at least 12 bytes are needed. A failed request
    // gives a null reply and ends as state 0.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
        const auto* fields = static_cast<const quint32*>(xcb_get_property_value(reply));
        // Bit 1 of the first field says whether the state field is filled in; without it the third
        // field means nothing and 0 is returned.
        if (fields[0] & 2) state = fields[2];
    }
    // xcb replies are allocated with malloc and belong to the caller; free() accepts the null of a
    // failed request.
    std::free(reply);
    return state;
}

// What a window manager writes when it minimises (3) or restores (1)
// WINDOW: its WM_STATE.
void WindowManagerSetsState(xcb_connection_t* connection, const QWidget& window, quint32 state)
{
    const char name[] = "WM_STATE";
    // The atom is created if nobody has used the name yet, so this works without a window manager
    // running. The length leaves out the closing zero byte.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    QVERIFY(atom);
    // The second field names an icon window, and zero means there is none.
    const quint32 value[] = {state, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.windowHandle()->winId()), atom->atom,
                        atom->atom, 32, 2, value);
    // xcb only queues requests, so without the flush the change might not have left the program
    // when the caller goes on.
    xcb_flush(connection);
    std::free(atom);
}

}  // namespace

// On X11 (run on the xcb platform): the user minimises a page with its
// title-bar button, the window manager restores it, the road moves on and
// comes back. Qt marked the page to map iconic when it minimised it and
// never took the mark back, and a window manager maps a window anew as the
// mark says: the page came back minimised and nothing was on screen.
void TestPageFrame::pageShownAgainStartsNormalOnX11()
{
    xcb_connection_t* connection = X11Connection();
    if (!connection) QSKIP("only on the xcb platform");
    TestPage page(FramePage::Home);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    for (int round = 0; round < 3; ++round) {
        page.OnMinimized();
        QCOMPARE(StartState(connection, page), 3u);
        // (Qt reads each change as the window system reports it: one at
        // a time.)
        WindowManagerSetsState(connection, page, 3);
        QGuiApplication::sync();
        QVERIFY(page.isMinimized());
        WindowManagerSetsState(connection, page, 1);
        QGuiApplication::sync();
        // The property change comes back as an event, so the state is polled with the event loop
        // running and not read once.
        QTRY_VERIFY(!page.isMinimized());
        page.hide();
        page.show();
        // Not iconic is all that is required: 1 and 0 both pass, as a window whose hints name no
        // start state is not asked to come up minimised.
        QVERIFY2(StartState(connection, page) != 3u, qPrintable(QString::number(round)));
        QVERIFY(!page.isMinimized());
    }
}

void TestPageFrame::preferencesAndResume()
{
    FakePreferences preferences;
    App().PreferencesWindow = &preferences;
    TestPage page(FramePage::Home);
    page.OnPreferences();
    QCOMPARE(preferences.calls, QStringList{QStringLiteral("ShowSettings")});
    // The fake's slot only records its call, so the window being visible means the frame has shown
    // it itself.
    QVERIFY(preferences.isVisible());
    preferences.hide();
    // The list is emptied so that the second half sees only the calls made by resuming. Those must
    // come in this order, with the settings opened before the recovery options.
    preferences.calls.clear();
    page.ResumeScanAction->trigger();
    QCOMPARE(preferences.calls, (QStringList{QStringLiteral("ShowSettings"), QStringLiteral("OnResumeRecoveryOptions"),
                                             QStringLiteral("SetResumeRecoveryMode")}));
    QVERIFY(preferences.isVisible());
}

void TestPageFrame::labServicesOpensTheOffer()
{
    App().LabService = 1;
    TestPage page(FramePage::DriveList);
    bool sawOffer = false;
    // Installed before the call, as the dialog runs inside OnLabServices(); sawOffer is read as
    // soon as that returns.
    WhenModal([&](QWidget* modal) {
        auto* offer = qobject_cast<LabServiceDlg*>(modal);
        // The page must be the dialog's parent, so that the offer belongs to the window it was
        // opened from.
        sawOffer = offer && offer->parentWidget() == &page;
        if (offer) offer->CancelButton->click();
    });
    page.OnLabServices();
    QVERIFY(sawOffer);
}

void TestPageFrame::closeWithoutConsultationResetsAndEnds()
{
    // Declared before the page so that it is destroyed after it, and the globals stay valid for as
    // long as the page lives.
    RegisteredPages pages;
    TestPage page(FramePage::DriveList);
    page.show();
    QTest::mouseClick(page.CloseButton, Qt::LeftButton);
    QVERIFY(!page.isVisible());
    QVERIFY(TakeExitRequest());
    // The reset kept the drive-selection page (PageId 3) and deleted the others.
    QVERIFY(pages.drives);
    QVERIFY(!pages.home);
    QVERIFY(!pages.createImage);
    QVERIFY(!pages.lostPartition);
    // The kept page must also stay registered, or the program could no longer find it.
    QCOMPARE(App().DriveListPage, pages.drives.data());
}

void TestPageFrame::closeWithConsultationTickedStoresAndResets()
{
    // Both values go to the machine-wide store, as an installation would leave them; the user's
    // own store has no answer yet.
    OpenMachineSettings()->setValue(QStringLiteral("LabConsultation"), true);
    OpenMachineSettings()->setValue(QStringLiteral("LabConsultationNo"), QStringLiteral("0800 123 456"));
    {
        RegisteredPages pages;
        TestPage page(FramePage::CreateImage);
        page.show();
        QString text;
        WhenModal([&](QWidget* modal) {
            auto* prompt = qobject_cast<LabConsultDlg*>(modal);
            QVERIFY(prompt);
            text = prompt->textEdit->toPlainText();
            // The tick counts only together with the Close button; the test that leaves the prompt
            // with reject() covers the other way out.
            prompt->checkBox->setChecked(true);
            prompt->CloseButton->click();
        });
        page.OnClose();
        QVERIFY(TakeExitRequest());
        QCOMPARE(text, QStringLiteral("\nWe also offer in-lab data recovery services where we can recover up to 100% of "
                                      "your data in our Class 100 Clean Room.\n\nFor Free Consultation\nCall Us: 0800 123 456"));
        QVERIFY(!page.isVisible());
        // Each kind of page keeps the registered page with its own session id: the create-image
        // page has id 5, so createImage survives.
        QVERIFY(pages.createImage);  // PageId 5 kept
        QVERIFY(!pages.home);
        QVERIFY(!pages.drives);
        // Stored for the user; the machine-wide value is left as installed.
        QCOMPARE(OpenProgramSettings()->value(QStringLiteral("LabConsultation")).toBool(), false);
        QCOMPARE(OpenMachineSettings()->value(QStringLiteral("LabConsultation")).toBool(), true);
    }
    // The next close ends without a prompt.
    RegisteredPages pages;
    // The user's stored false must win over the machine's true, which is still there from above.
    TestPage page(FramePage::Home);
    page.show();
    bool prompted = false;
    WhenModal([&](QWidget* modal) {
        // The handler also closes a prompt that should not have come, so a failure shows up as a
        // failed check and not as a test that hangs.
        prompted = modal != nullptr;
        if (auto* prompt = qobject_cast<LabConsultDlg*>(modal)) prompt->CloseButton->click();
    });
    page.OnClose();
    QVERIFY(TakeExitRequest());
    QVERIFY(!prompted);
    QVERIFY(!page.isVisible());
    QVERIFY(pages.home);
    QVERIFY(!pages.drives);
}

void TestPageFrame::consultationClosedBySystemKeepsThePage()
{
    OpenMachineSettings()->setValue(QStringLiteral("LabConsultation"), true);
    // Three kinds of page, to show that refusing to close does not depend on which page asks.
    for (FramePage kind : {FramePage::RecoveryFromImage, FramePage::CreatingImage, FramePage::Results}) {
        RegisteredPages pages;
        TestPage page(kind);
        page.show();
        WhenModal([](QWidget* modal) {
            QVERIFY(qobject_cast<LabConsultDlg*>(modal));
            static_cast<QDialog*>(modal)->reject();
        });
        page.OnClose();
        QVERIFY(!TakeExitRequest());
        QVERIFY(page.isVisible());
        // No reset may have started: one that ran before the prompt was answered would already
        // have deleted some of these.
        QVERIFY(pages.home && pages.drives && pages.createImage && pages.lostPartition);
        // The test wrote only the machine-wide value, so a true read here shows that no false has
        // been stored over it for the user.
        QCOMPARE(OpenProgramSettings()->value(QStringLiteral("LabConsultation")).toBool(), true);
    }
    // Ticking the box and then leaving the prompt another way stores nothing.
    TestPage page(FramePage::Home);
    page.show();
    WhenModal([](QWidget* modal) {
        auto* prompt = qobject_cast<LabConsultDlg*>(modal);
        prompt->checkBox->setChecked(true);
        prompt->reject();
    });
    page.OnClose();
    QVERIFY(page.isVisible());
    QCOMPARE(OpenProgramSettings()->value(QStringLiteral("LabConsultation")).toBool(), true);
}

void TestPageFrame::imagingPageRefusesCloseWhileBusy()
{
    RegisteredPages pages;
    TestPage page(FramePage::CreatingImage);
    page.show();
    // Work in progress is the only thing different between the two clicks; once the worker has
    // ended, the same button closes the page.
    App().SetWorkerStarted();
    QTest::mouseClick(page.CloseButton, Qt::LeftButton);
    QVERIFY(!TakeExitRequest());
    QVERIFY(page.isVisible());
    QVERIFY(pages.home && pages.drives);
    App().SetWorkerEnded();
    QTest::mouseClick(page.CloseButton, Qt::LeftButton);
    QVERIFY(TakeExitRequest());
    QVERIFY(!page.isVisible());
    QVERIFY(!pages.home && !pages.drives && !pages.createImage && !pages.lostPartition);  // PageId 6 keeps none
}

void TestPageFrame::windowManagerCloseTakesTheSamePath()
{
    OpenMachineSettings()->setValue(QStringLiteral("LabConsultation"), true);
    RegisteredPages pages;
    TestPage page(FramePage::Home);
    page.show();
    // Dismissed by the window manager, prompt left without Close: the page stays.
    WhenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    // close() answers false when the page refuses its close event, which is how the window
    // manager's request is turned down.
    QVERIFY(!page.close());
    QVERIFY(!TakeExitRequest());
    QVERIFY(page.isVisible());
    QVERIFY(pages.drives);
    // With Close: the session ends from the home window (PageId 4).
    WhenModal([](QWidget* modal) { qobject_cast<LabConsultDlg*>(modal)->CloseButton->click(); });
    // The same call now succeeds and must do all that the frame's own button does: end the
    // session, hide the page and reset the others.
    QVERIFY(page.close());
    QVERIFY(TakeExitRequest());
    QVERIFY(!page.isVisible());
    QVERIFY(pages.home);
    QVERIFY(!pages.drives);
}

void TestPageFrame::titleAreaAtScale125()
{
    ScaleGuard scale(1.25f);
    QVERIFY(IsInTitleArea(QPoint(0, 0)));
    // The area is 800 x 30 unscaled, here 1000 x 37 after 37.5 is cut down. The last points inside
    // are therefore x = 999 and y = 36, and the far edges themselves lie outside.
    QVERIFY(IsInTitleArea(QPoint(999, 36)));
    QVERIFY(!IsInTitleArea(QPoint(1000, 0)));
    QVERIFY(!IsInTitleArea(QPoint(0, 37)));
    QVERIFY(!IsInTitleArea(QPoint(-1, 5)));
}

void TestPageFrame::dragByTitleArea()
{
    GlobalApp& g = App();
    TestPage page(FramePage::DriveList);
    page.move(100, 100);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QPoint start = page.pos();

    // A press on the title text (a label) starts a drag; moves follow it.
    const QPoint onTitle = page.TitleLabel->mapTo(&page, QPoint(10, 10));
    QTest::mousePress(page.TitleLabel, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(g.TitleDragActive);
    SendMouse(&page, QEvent::MouseMove, onTitle + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
    // The window moves by exactly the pointer's distance from the press, so the point that was
    // grabbed stays under the pointer.
    QCOMPARE(page.pos(), start + QPoint(40, 25));

    // A right press changes nothing: the drag goes on.
    SendMouse(&page, QEvent::MouseButtonPress, onTitle, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    QVERIFY(g.TitleDragActive);

    // Moving without the left button held does not move the window.
    const QPoint afterDrag = page.pos();
    // The drag is still active at this point, so it is the missing left button alone that must
    // keep the window in place.
    SendMouse(&page, QEvent::MouseMove, onTitle + QPoint(5, 5), Qt::NoButton, Qt::NoButton);
    QCOMPARE(page.pos(), afterDrag);

    // A release anywhere ends the drag.
    SendMouse(&page, QEvent::MouseButtonRelease, onTitle, Qt::LeftButton, Qt::NoButton);
    QVERIFY(!g.TitleDragActive);

    // A press below the title area starts none.
    g.TitleDragActive = true;
    // At scale 1 this is y = 35, five pixels below the last row of the 30-pixel title area.
    const QPoint below(200, Scaled(30) + 5);
    SendMouse(&page, QEvent::MouseButtonPress, below, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(!g.TitleDragActive);
    SendMouse(&page, QEvent::MouseMove, below + QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(page.pos(), afterDrag);

    // The window buttons take their press; no drag starts.
    QTest::mousePress(page.MinimizeButton, Qt::LeftButton);
    QVERIFY(!g.TitleDragActive);
    QTest::mouseRelease(page.MinimizeButton, Qt::LeftButton);
}

// Supplies a main() that creates the QApplication and runs the class. The moc file has to be
// included after it because the Q_OBJECT classes are declared in this source and not in a header.
QTEST_MAIN(TestPageFrame)
#include "tst_page_frame.moc"
