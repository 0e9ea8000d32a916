// Start-up: the splash window's form and its way to the home window, the
// routing of device changes to the page on screen, the quiet period of the
// device monitor, the choice of translators and what a second copy says.

#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include "tests/ui/pages/PagesTestSupport.h"
#include "ui/kit/HoverButtons.h"
#include "ui/pages/DriveListWindow.h"
#include "ui/pages/MainWindow.h"
#include "ui/startup/DeviceMonitor.h"
#include "ui/startup/SingleInstance.h"
#include "ui/startup/Translations.h"
#include "ui/startup/WaitDialog.h"

namespace {

// A page that takes device changes, as the splash sees it.
QWidget* ShownPage()
{
    // The caller owns the page. It is shown at once because the splash passes device changes only
    // to a visible page.
    auto* page = new QWidget;
    page->show();
    return page;
}

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void splashForm();
    void splashLeadsToTheHomeWindow();
    void deviceChangesGoToThePageOnScreen();
    void lostPartitionPageTakesChangesOnlyWhenFree_data();
    void lostPartitionPageTakesChangesOnlyWhenFree();
    void monitorToldOncePerBurst();
    void monitorIgnoresOtherActions();
    void translatorNames_data();
    void translatorNames();
    void missingTranslationsAreNoError();
    void secondCopySaysSoInTheKitsBox();

private:
    ScratchSettings* settings_ = nullptr;
};

void TestStartup::initTestCase()
{
    settings_ = new ScratchSettings;
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("dl-mbr.img")));
}

void TestStartup::cleanupTestCase()
{
    pagetest::ForgetMachine();
    delete settings_;
}

void TestStartup::splashForm()
{
    // Written before the splash is built, because its constructor reads the text. The second
    // splash, built after the settings are cleared, falls back to the default line.
    OpenProgramSettings()->setValue(QStringLiteral("CopyrightText"), QStringLiteral("(c) Somebody"));
    QWaitClass splash;
    QCOMPARE(WaitDialogInstance, &splash);
    QCOMPARE(splash.objectName(), QStringLiteral("WaitDlg"));
    QCOMPARE(splash.windowTitle(), QStringLiteral("Brisnel Kelvarinthos Windows"));
    QCOMPARE(App().UiScale, 1.0f);  // the offscreen screen has 96 DPI
    QCOMPARE(splash.size(), QSize(500, 300));
    QCOMPARE(splash.ProgressLabel->geometry(), QRect(195, 167, 284, 16));
    QCOMPARE(splash.CopyrightLabel->geometry(), QRect(25, 269, 361, 16));
    QCOMPARE(splash.CopyrightLabel->text(), QStringLiteral("(c) Somebody"));
    QCOMPARE(splash.CopyrightLabel->font().pointSize(), 7);
    QVERIFY(!splash.SplashLabel->pixmap().isNull());
    QVERIFY(splash.windowFlags().testFlag(Qt::SplashScreen));
    // The window starts fully transparent and FadeInTimer, already running, brings it up.
    QCOMPARE(splash.windowOpacity(), 0.0);
    QVERIFY(splash.FadeInTimer->isActive());

    settings_->Clear();
    QWaitClass plain;
    QVERIFY(plain.CopyrightLabel->text().startsWith(QStringLiteral("Copyright")));
}

void TestStartup::splashLeadsToTheHomeWindow()
{
    // Both start with the opposite of what start-up has to leave, 0 and 1, so the checks at the
    // end prove that they were set.
    App().SaveZipEnabled = 1;
    App().SaveRecoveryOption = 0;
    auto* splash = new QWaitClass;
    splash->DevicesLoadThread.StartDelayMs = 0;
    // Empties the drive list, so that finding disk0p1 later proves the worker has built it.
    InstallDriveList(nullptr, 0);
    QSignalSpy disabled(splash, &QWaitClass::WidgetDisable);
    splash->show();
    QVERIFY(!HomeWindowCreated);

    // Fade in (about 2 s), load, fade out (about 1.5 s).
    QTRY_VERIFY_WITH_TIMEOUT(splash->SplashMovie != nullptr, 10000);
    // The movie is made only when the fade-in is over, so the window is fully opaque by now and
    // WidgetDisable has been sent once.
    QCOMPARE(splash->windowOpacity(), 1.0);
    QCOMPARE(disabled.size(), 1);
    QVERIFY(splash->SplashMovie->isValid());
    QTRY_VERIFY_WITH_TIMEOUT(HomeWindowCreated, 20000);
    QVERIFY(!splash->isVisible());

    auto* home = qobject_cast<MainWindow*>(App().HomeWindow);
    QVERIFY(home);
    QVERIFY(home->isVisible());
    // The categories are unchecked in a newly built MainWindow, so start-up must have selected
    // them before showing it.
    QVERIFY(home->AllDataButton->isChecked() && home->VideosButton->isChecked());
    QVERIFY(home->NextButton->isEnabled());
    QVERIFY(home->FlatMenuButton->isChecked());
    QCOMPARE(int(App().SaveZipEnabled), 0);
    QCOMPARE(int(App().SaveRecoveryOption), 1);
    // The worker built the drive list before the home window was made.
    QVERIFY(pagetest::NodeByRoot(QStringLiteral("disk0p1")));
    QVERIFY(qobject_cast<DriveListWindow*>(App().DriveListPage));

    // The home window and the drive page are separate objects held by globals. Both are deleted
    // and their globals cleared, and HomeWindowCreated is set back, so that later tests start as
    // if no home window had been made.
    delete home;
    App().HomeWindow = nullptr;
    delete App().DriveListPage;
    App().DriveListPage = nullptr;
    delete splash;
    HomeWindowCreated = false;
}

void TestStartup::deviceChangesGoToThePageOnScreen()
{
    QWaitClass splash;
    // Stops the fade-in, so that the start-up sequence does not run on while the test drives the
    // slots by hand.
    splash.FadeInTimer->stop();
    QSignalSpy driveArrived(&splash, &QWaitClass::DriveArrived_DriveListWindow_Page);
    QSignalSpy driveRemoved(&splash, &QWaitClass::DriveRemoved_DriveListWindow_Page);
    QSignalSpy imageArrived(&splash, &QWaitClass::DriveArrived_CreateImage_page);
    QSignalSpy lostArrived(&splash, &QWaitClass::DriveArrived_SearchPartition_page);

    // No page on screen: nothing is told.
    splash.OnDevicesArrived();
    splash.OnVolumesRemoved();
    QCOMPARE(driveArrived.size() + driveRemoved.size() + imageArrived.size() + lostArrived.size(), 0);

    std::unique_ptr<QWidget> drivePage(ShownPage());
    // The global only borrows the page. The unique_ptr owns it, so the global is cleared before
    // the page is destroyed.
    App().DriveListPage = drivePage.get();
    splash.OnDevicesArrived();
    QCOMPARE(driveArrived.size(), 1);
    splash.OnVolumesRemoved();
    QCOMPARE(driveRemoved.size(), 1);
    // The global still points to the page, so the count staying at 1 shows that visibility decides
    // and not just the pointer.
    drivePage->hide();
    splash.OnDevicesArrived();
    QCOMPARE(driveArrived.size(), 1);

    std::unique_ptr<QWidget> imagePage(ShownPage());
    App().CreateImagePage = imagePage.get();
    // The drive page is set but hidden and the image page is visible, so only the image page's
    // signal is sent.
    splash.OnDevicesArrived();
    QCOMPARE(imageArrived.size(), 1);
    QCOMPARE(lostArrived.size(), 0);
    App().DriveListPage = nullptr;
    App().CreateImagePage = nullptr;

    // The monitor's bursts reach the routing.
    std::unique_ptr<QWidget> shown(ShownPage());
    App().DriveListPage = shown.get();
    // Shortens the quiet period so that the single event below is passed on quickly; the count
    // then goes from 1 to 2.
    splash.Devices->DebounceMs = 10;
    splash.Devices->NoteEvent(QStringLiteral("add"));
    QTRY_COMPARE(driveArrived.size(), 2);
    App().DriveListPage = nullptr;
}

void TestStartup::lostPartitionPageTakesChangesOnlyWhenFree_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("lostVolumes");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("told");
    // The rows follow one rule: the page is told when no worker is busy, no list was loaded from a
    // file, and any lost volumes found have been saved.
    QTest::newRow("free") << false << false << false << false << true;
    QTest::newRow("worker busy") << true << false << false << false << false;
    QTest::newRow("unsaved lost volumes") << false << true << false << false << false;
    QTest::newRow("saved lost volumes") << false << true << true << false << true;
    QTest::newRow("volumes from a scan file") << false << false << false << true << false;
}

void TestStartup::lostPartitionPageTakesChangesOnlyWhenFree()
{
    QFETCH(bool, busy);
    QFETCH(bool, lostVolumes);
    QFETCH(bool, saved);
    QFETCH(bool, loaded);
    QFETCH(bool, told);
    // Run again for each row, because a row may add a lost volume to the drive list.
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("dl-mbr.img")));
    if (lostVolumes) {
        std::vector<std::unique_ptr<DriveNode>> nodes;
        auto node = std::make_unique<DriveNode>();
        // This node type marks the volume as found by a scan, which is what the saved flag then
        // decides about.
        node->NodeType = NodeLostDeep;
        node->NodeRecord = DriveRecord::MakeVolume();
        nodes.push_back(std::move(node));
        AppendDriveNodes(std::move(nodes), true);
    }
    if (busy) App().SetWorkerStarted();
    App().LostVolumeScanSaved = saved ? 1 : 0;
    App().LostVolumeListLoaded = loaded ? 1 : 0;

    QWaitClass splash;
    splash.FadeInTimer->stop();
    QSignalSpy arrived(&splash, &QWaitClass::DriveArrived_SearchPartition_page);
    QSignalSpy removed(&splash, &QWaitClass::DriveRemoved_SearchPartition_page);
    std::unique_ptr<QWidget> page(ShownPage());
    App().LostPartitionPage = page.get();
    splash.OnDevicesArrived();
    splash.OnVolumesRemoved();
    // The globals are put back before the comparisons, because a failing QCOMPARE returns at once
    // and would leave them set for the next row.
    App().LostPartitionPage = nullptr;
    App().SetWorkerEnded();
    App().LostVolumeScanSaved = 0;
    App().LostVolumeListLoaded = 0;
    QCOMPARE(arrived.size(), told ? 1 : 0);
    QCOMPARE(removed.size(), told ? 1 : 0);
}

void TestStartup::monitorToldOncePerBurst()
{
    DeviceMonitor monitor;
    monitor.DebounceMs = 50;
    QSignalSpy arrived(&monitor, &DeviceMonitor::DevicesArrived);
    QSignalSpy removed(&monitor, &DeviceMonitor::VolumesRemoved);
    // A stick with partitions: the disk and each partition are added.
    for (const char* action : {"add", "add", "change", "add"}) monitor.NoteEvent(QLatin1String(action));
    QTRY_COMPARE(arrived.size(), 1);
    // Waits three quiet periods of 50 ms, long enough for a wrongly repeated signal to show up.
    QTest::qWait(150);
    QCOMPARE(arrived.size(), 1);
    QCOMPARE(removed.size(), 0);

    monitor.NoteEvent(QStringLiteral("remove"));
    monitor.NoteEvent(QStringLiteral("remove"));
    QTRY_COMPARE(removed.size(), 1);
    QCOMPARE(arrived.size(), 1);

    // Opposite actions within one burst do not cancel each other out: removal and arrival are each
    // reported once.
    monitor.NoteEvent(QStringLiteral("remove"));
    monitor.NoteEvent(QStringLiteral("add"));
    QTRY_COMPARE(removed.size(), 2);
    QTRY_COMPARE(arrived.size(), 2);
}

void TestStartup::monitorIgnoresOtherActions()
{
    DeviceMonitor monitor;
    monitor.DebounceMs = 10;
    QSignalSpy arrived(&monitor, &DeviceMonitor::DevicesArrived);
    QSignalSpy removed(&monitor, &DeviceMonitor::VolumesRemoved);
    // Only some actions count as a device coming or going; these two and an empty action must
    // start no quiet period.
    monitor.NoteEvent(QStringLiteral("bind"));
    monitor.NoteEvent(QStringLiteral("unbind"));
    monitor.NoteEvent(QString());
    // Eight times the 10 ms quiet period, so a signal still on its way would have arrived.
    QTest::qWait(80);
    QCOMPARE(arrived.size() + removed.size(), 0);
}

void TestStartup::translatorNames_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("names");
    // English needs no catalogue for Qt's own texts, so it has one name where the other languages
    // have two. An unknown language is treated as English.
    QTest::newRow("English") << "English" << QStringList{"Gravlin_English"};
    QTest::newRow("unknown name") << "Klingon" << QStringList{"Gravlin_English"};
    QTest::newRow("German") << "German" << QStringList{"qt_de", "Gravlin_German"};
    // The lower-case spelling shows that the language name is matched without regard to case.
    QTest::newRow("French") << "french" << QStringList{"qt_fr", "Gravlin_French"};
    QTest::newRow("Italian") << "Italian" << QStringList{"qt_it", "Gravlin_Italian"};
    QTest::newRow("Spanish") << "Spanish" << QStringList{"qt_es", "Gravlin_Spanish"};
    QTest::newRow("Japanese") << "Japanese" << QStringList{"qt_ja", "Gravlin_Japanese"};
    QTest::newRow("Chinese") << "Chinese" << QStringList{"qt_zh_CN", "Gravlin_Chinese"};
}

void TestStartup::translatorNames()
{
    QFETCH(QString, language);
    QFETCH(QStringList, names);
    QCOMPARE(TranslatorNames(LanguageFlagsFor(language)), names);
    // An earlier flag wins over later ones.
    LanguageFlagArray flags{};
    // Index 1 stands for French, as the expected names show; the flag at index 5 is set as well
    // and must be ignored.
    flags[1] = flags[5] = 1;
    QCOMPARE(TranslatorNames(flags), (QStringList{"qt_fr", "Gravlin_French"}));
}

void TestStartup::missingTranslationsAreNoError()
{
    QTemporaryDir empty;
    const auto translators = InstallTranslators(*qApp, LanguageFlagsFor(QStringLiteral("German")), empty.path());
    // German asks for two files and neither exists in the empty folder. Both translators are
    // returned all the same, just empty, and texts then stay as written in the source.
    QCOMPARE(translators.size(), std::size_t(2));
    for (const auto& t : translators) QVERIFY(t->isEmpty());
    QCOMPARE(QCoreApplication::translate("DriveListWindow", "Deep Scan"), QStringLiteral("Deep Scan"));
    QCOMPARE(TranslationFolder(QStringLiteral("/opt/bk")), QStringLiteral("/opt/bk/Translation"));
}

void TestStartup::secondCopySaysSoInTheKitsBox()
{
    pagetest::MessageCatcher messages;
    TellAlreadyRunning(false);
    // With the argument false the message goes to the kit's box, where the catcher picks it up.
    QCOMPARE(messages.Texts(), QStringList{AlreadyRunningMessage()});
    QCOMPARE(AlreadyRunningMessage(), QStringLiteral("Brisnel Kelvarinthos Windows already running. Cannot start more "
                                                     "than one instance of the application."));
    // Without a screen only standard error hears of it: no box waits.
    TellAlreadyRunning(true);
    // The catcher keeps counting across both calls, so a total of 1 means that the second call
    // opened no box.
    QCOMPARE(messages.Texts().size(), 1);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
