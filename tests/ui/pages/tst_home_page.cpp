// The home page: the category rules and the flags Next writes, the
// long-lived objects it makes, its sizes per scale, and the walk to the
// drive-selection page and back.

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <array>

#include "PagesTestSupport.h"
#include "ui/kit/HoverButtons.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/SlidingSwitches.h"
#include "ui/pages/DriveListWindow.h"
#include "ui/pages/MainWindow.h"

using Flags = std::array<std::uint8_t, 8>;
// QTest::addColumn<Flags>() and QFETCH carry the array inside a QVariant, which needs it declared
// as a metatype. The macro is given the alias because the comma in the std::array type would split
// its arguments.
Q_DECLARE_METATYPE(Flags)

class TestHomePage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstViewHasEverythingChecked();
    void flagsWritten_data();
    void flagsWritten();
    void allDataChecksAndUnchecksTheOthers();
    void singleCategoriesDriveAllData();
    void nextDisabledWithNothingChosen();
    void nextWithNothingCheckedChangesNothing();
    void nextHandsOverAndBackWalksBack();
    void homeEntryWalksBackToo();
    void deepScanAreaHiddenAfterNext();
    void longLivedObjectsMadeByTheirMakers();
    void sizesAtScale_data();
    void sizesAtScale();
    void photosButtonUsesOnePictureName();
    void settingsWithoutPreferencesSaysNotAvailable();
    void aboutWithoutAboutWindowSaysNotAvailable();

private:
    void MakeHome();
    // The position in this list is the button index that the rows of flagsWritten_data() use, so
    // the order must not change without them.
    QList<CustomButton*> Categories() const;

    ScratchSettings* settings_ = nullptr;
    // Rebuilt for each test by init(). A test that needs other settings, makers or another scale
    // deletes it together with App().DriveListPage and calls MakeHome() again.
    MainWindow* home_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
};

void TestHomePage::initTestCase()
{
    // Made before the first page, since pages read settings while they are being built.
    settings_ = new ScratchSettings;
    // The signature database written beside the program.
    App().HeaderFilePath = QStringLiteral(QT_TESTCASE_BUILDDIR "/../HeaderFile32.cfg");
    // The drive page lists what this image holds; nextHandsOverAndBackWalksBack() counts on its
    // four volumes.
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("dl-mbr.img")));
}

void TestHomePage::cleanupTestCase()
{
    pagetest::ForgetMachine();
    delete settings_;
}

void TestHomePage::init()
{
    messages_ = new pagetest::MessageCatcher;
    // With no makers set, building the home page makes the drive page and leaves the other global
    // pages and scanners null.
    Services() = ServiceMakers{};
    MakeHome();
}

void TestHomePage::cleanup()
{
    // The drive page, the other pages and the scanners are reached through App() and outlive the
    // home page, so each is deleted by itself. Their globals are set to null, or the next test
    // would start with dangling pointers.
    delete home_;
    home_ = nullptr;
    delete App().DriveListPage;
    App().DriveListPage = nullptr;
    // The loop goes over the addresses of the globals, so that each object is deleted and its
    // global cleared in one step. Most tests leave these null, and deleting null does nothing.
    for (QObject** p : {&App().ResultsWindow, &App().LostPartitionPage, &App().CreateImagePage,
                        &App().PreferencesWindow, &App().NtfsScanner, &App().FatScanner, &App().ExFatScanner}) {
        delete *p;
        *p = nullptr;
    }
    Services() = ServiceMakers{};
    // Drops what a test wrote, such as the DeepScanSlider setting, which would otherwise shape the
    // drive page of the next test.
    settings_->Clear();
    delete messages_;
    messages_ = nullptr;
}

// The MainWindow constructor also makes the drive page and runs the makers in Services().
// Settings, makers and scale therefore have to be in place before this call; changes made
// afterwards do not reach the pages already built.
void TestHomePage::MakeHome()
{
    home_ = new MainWindow(nullptr);
    App().HomeWindow = home_;
}

QList<CustomButton*> TestHomePage::Categories() const
{
    // Index 0 is All Data and 1 to 6 are the single categories: office, folders, e-mails, photos,
    // audio, videos.
    return {home_->AllDataButton, home_->OfficeDocumentsButton, home_->FoldersButton, home_->EmailsButton,
            home_->PhotosButton,  home_->AudiosButton,          home_->VideosButton};
}

void TestHomePage::firstViewHasEverythingChecked()
{
    // A newly built page has nothing checked; the full selection comes from the separate call to
    // SelectAllCategories().
    for (CustomButton* b : Categories()) QVERIFY(!b->isChecked());
    home_->SelectAllCategories();
    for (CustomButton* b : Categories()) QVERIFY(b->isChecked());
    QVERIFY(home_->NextButton->isEnabled());
    QCOMPARE(home_->HeadingLabel->text(), QStringLiteral("Select What To Recover"));
    QCOMPARE(home_->PhotosButton->TitleLabel->text(), QStringLiteral("Photos"));
    QCOMPARE(home_->PhotosButton->DescriptionLabel->text(), QStringLiteral("Such as JPG, PNG, BMP etc"));
    QCOMPARE(home_->windowTitle(), QStringLiteral("Brisnel Kelvarinthos Windows"));
    QCOMPARE(App().HomeWindowInstance, home_);
}

void TestHomePage::flagsWritten_data()
{
    // Buttons to click after unchecking everything, in the order all data,
    // office, folders, e-mails, photos, audio, videos.
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<Flags>("flags");
    // The flag bytes do not follow the button order throughout: e-mails are button 3 but byte 4,
    // and photos are button 4 but byte 5. Byte 3 is 0 in each row.
    QTest::newRow("folders only") << QList<int>{2} << Flags{0, 0, 1, 0, 0, 0, 0, 0};
    QTest::newRow("all data") << QList<int>{0} << Flags{1, 1, 1, 0, 1, 1, 1, 1};
    QTest::newRow("audio and videos: byte 6 videos, byte 7 audio") << QList<int>{5, 6} << Flags{0, 0, 0, 0, 0, 0, 1, 1};
    QTest::newRow("office and e-mails") << QList<int>{1, 3} << Flags{0, 1, 0, 0, 1, 0, 0, 0};
    QTest::newRow("photos only") << QList<int>{4} << Flags{0, 0, 0, 0, 0, 1, 0, 0};
    // No row entry clicks button 0 here. The sixth single category switches All Data on by itself,
    // so byte 0 is 1 and the result equals that of the "all data" row.
    QTest::newRow("six singles make all data") << QList<int>{1, 2, 3, 4, 5, 6} << Flags{1, 1, 1, 0, 1, 1, 1, 1};
}

void TestHomePage::flagsWritten()
{
    QFETCH(QList<int>, clicks);
    QFETCH(Flags, flags);
    // Selecting everything first gives the next click a known effect: All Data is checked, so
    // clicking it clears all seven buttons.
    home_->SelectAllCategories();
    home_->AllDataButton->click();  // everything off
    // 9 is a value no row expects, so a byte that StoreRecoveryCategories() failed to write would
    // show up in the comparison.
    App().RecoveryCategoryFlags.fill(9);
    for (int index : clicks) Categories()[index]->click();
    QVERIFY(home_->StoreRecoveryCategories());
    QCOMPARE(App().RecoveryCategoryFlags, flags);
}

void TestHomePage::allDataChecksAndUnchecksTheOthers()
{
    home_->SelectAllCategories();
    home_->AllDataButton->click();
    for (CustomButton* b : Categories()) QVERIFY(!b->isChecked());
    QVERIFY(!home_->NextButton->isEnabled());
    // The same button works both ways: from the cleared state this click checks all seven again
    // and enables Next.
    home_->AllDataButton->click();
    for (CustomButton* b : Categories()) QVERIFY(b->isChecked());
    QVERIFY(home_->NextButton->isEnabled());
}

void TestHomePage::singleCategoriesDriveAllData()
{
    home_->SelectAllCategories();
    // Taking one category out of a full selection also takes All Data out, while the other five
    // stay checked and keep Next enabled.
    home_->PhotosButton->click();
    QVERIFY(!home_->PhotosButton->isChecked());
    QVERIFY(!home_->AllDataButton->isChecked());
    QVERIFY(home_->NextButton->isEnabled());
    QVERIFY(home_->AudiosButton->isChecked());
    // Photos was the only category missing, so checking it completes the six and All Data follows.
    home_->PhotosButton->click();
    QVERIFY(home_->AllDataButton->isChecked());
}

void TestHomePage::nextDisabledWithNothingChosen()
{
    home_->SelectAllCategories();
    home_->AllDataButton->click();
    home_->FoldersButton->click();
    QVERIFY(home_->NextButton->isEnabled());
    home_->FoldersButton->click();  // the last one off
    QVERIFY(!home_->NextButton->isEnabled());
    // With nothing checked the call returns false, yet the flags still end as eight zeros, so no
    // earlier choice is left in them.
    QVERIFY(!home_->StoreRecoveryCategories());
    // The extra parentheses keep the commas between the braces from being read as further macro
    // arguments.
    QCOMPARE(App().RecoveryCategoryFlags, (Flags{0, 0, 0, 0, 0, 0, 0, 0}));
}

void TestHomePage::nextWithNothingCheckedChangesNothing()
{
    home_->show();
    // The slot is called directly, so the result does not hang on whether the button is enabled.
    // SelectAllCategories() has not run, so no category is checked and the page must stay.
    home_->OnNextButonClicked();
    QVERIFY(home_->isVisible());
    auto* drivePage = qobject_cast<DriveListWindow*>(App().DriveListPage);
    // The drive page already exists, since it was made along with the home page; only its being
    // hidden shows that no hand-over took place.
    QVERIFY(drivePage && !drivePage->isVisible());
}

void TestHomePage::nextHandsOverAndBackWalksBack()
{
    home_->SelectAllCategories();
    // Clears the full selection, so that the next click leaves e-mails as the only category and
    // byte 4 as the only flag set.
    home_->AllDataButton->click();
    home_->EmailsButton->click();
    home_->show();
    home_->NextButton->click();
    QCOMPARE(App().RecoveryCategoryFlags, (Flags{0, 0, 0, 0, 1, 0, 0, 0}));
    QVERIFY(!home_->isVisible());
    // The menu button is checked on the page being shown and unchecked on the page being left; the
    // walk back below reverses this.
    QVERIFY(!home_->FlatMenuButton->isChecked());

    auto* drivePage = qobject_cast<DriveListWindow*>(App().DriveListPage);
    QVERIFY(drivePage);
    QVERIFY(drivePage->isVisible());
    QVERIFY(drivePage->FlatMenuButton->isChecked());
    // The drive buttons were made from the current list: four volumes.
    QCOMPARE(drivePage->DriveButtonList->count(), 4);

    drivePage->OnBack();
    QVERIFY(!drivePage->isVisible());
    QVERIFY(home_->isVisible());
    QVERIFY(home_->FlatMenuButton->isChecked());
    // The categories keep their states across the walk.
    QVERIFY(home_->EmailsButton->isChecked());
    // Photos still being off shows that coming back does not select everything again.
    QVERIFY(!home_->PhotosButton->isChecked());
}

void TestHomePage::homeEntryWalksBackToo()
{
    home_->SelectAllCategories();
    home_->show();
    home_->OnNextButonClicked();
    auto* drivePage = qobject_cast<DriveListWindow*>(App().DriveListPage);
    QVERIFY(drivePage->isVisible());
    // The Home entry has to do the same as OnBack(): hide the drive page and show the existing
    // home page.
    drivePage->HomeButton->click();
    QVERIFY(!drivePage->isVisible());
    QVERIFY(home_->isVisible());
}

void TestHomePage::deepScanAreaHiddenAfterNext()
{
    // The drive page offers the switch only when the setting was on when
    // it was made.
    delete home_;
    delete App().DriveListPage;
    App().DriveListPage = nullptr;
    // Written before MakeHome(), because the drive page decides while it is built whether
    // DeepScanArea exists; the page made by init() was built without the setting.
    OpenProgramSettings()->setValue(QStringLiteral("DeepScanSlider"), true);
    MakeHome();
    auto* drivePage = qobject_cast<DriveListWindow*>(App().DriveListPage);
    QVERIFY(drivePage->DeepScanArea);
    // The request and the slider are both put in the "on" state first, so the zeros checked after
    // Next prove a reset and not just untouched defaults.
    App().DeepScanRequested = 1;
    drivePage->DeepScanSlider->setValue(100);
    home_->SelectAllCategories();
    home_->show();
    home_->OnNextButonClicked();
    QVERIFY(drivePage->isVisible());
    QVERIFY(drivePage->DeepScanArea->isHidden());
    QCOMPARE(int(App().DeepScanRequested), 0);
    QCOMPARE(drivePage->DeepScanSlider->value(), 0);
}

void TestHomePage::longLivedObjectsMadeByTheirMakers()
{
    // Without makers only the drive page exists.
    QVERIFY(qobject_cast<DriveListWindow*>(App().DriveListPage));
    QVERIFY(!App().ResultsWindow && !App().LostPartitionPage && !App().CreateImagePage && !App().PreferencesWindow);
    QVERIFY(!App().NtfsScanner && !App().FatScanner && !App().ExFatScanner);

    // The page built by init() ran with empty makers, so it is thrown away and a second one is
    // built once the makers below are set.
    delete home_;
    delete App().DriveListPage;
    App().DriveListPage = nullptr;
    QStringList order;
    // Returns a maker that notes its name in the order list and names its object after it. The
    // name is captured by value because the helper has returned by the time the maker runs. The
    // list is captured by reference, so the makers must not run after this test; cleanup() empties
    // Services() for that reason.
    auto object = [&order](const char* name) {
        return [&order, name]() -> QObject* {
            order << QLatin1String(name);
            auto* o = new QObject;
            o->setObjectName(QLatin1String(name));
            return o;
        };
    };
    auto widget = [&order](const char* name) {
        return [&order, name]() -> QWidget* {
            order << QLatin1String(name);
            auto* w = new QWidget;
            w->setObjectName(QLatin1String(name));
            return w;
        };
    };
    ServiceMakers& makers = Services();
    makers.NtfsScanner = object("ntfs");
    makers.FatScanner = object("fat");
    makers.ExFatScanner = object("exfat");
    makers.ResultsWindow = widget("results");
    makers.LostPartitionPage = widget("lost");
    makers.CreateImagePage = widget("image");
    makers.PreferencesWindow = widget("preferences");
    MakeHome();
    // The three scanners are made before the four pages. The list also shows that each maker runs
    // exactly once.
    QCOMPARE(order, (QStringList{"ntfs", "fat", "exfat", "results", "lost", "image", "preferences"}));
    // The object names tell whether each maker's result was stored in the global that belongs to
    // it.
    QCOMPARE(App().NtfsScanner->objectName(), QStringLiteral("ntfs"));
    QCOMPARE(App().ExFatScanner->objectName(), QStringLiteral("exfat"));
    QCOMPARE(App().ResultsWindow->objectName(), QStringLiteral("results"));
    QCOMPARE(App().PreferencesWindow->objectName(), QStringLiteral("preferences"));
    QVERIFY(!qobject_cast<QWidget*>(App().ResultsWindow)->isVisible());
}

void TestHomePage::sizesAtScale_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("button");
    QTest::addColumn<QSize>("next");
    QTest::addColumn<QString>("folder");
    QTest::newRow("96 DPI") << 1.0f << QSize(880, 620) << QSize(259, 58) << QSize(117, 32) << "96-DPI";
    // Button sizes are cut down to whole pixels, not rounded: 259 x 1.25 = 323.75 gives 323, 58 x
    // 1.25 = 72.5 gives 72, and 117 x 1.25 = 146.25 gives 146. The window scales without a
    // remainder: 880 x 1.25 = 1100 and 620 x 1.25 = 775.
    QTest::newRow("120 DPI") << 1.25f << QSize(1100, 775) << QSize(323, 72) << QSize(146, 40) << "120-DPI";
    QTest::newRow("144 DPI") << 1.5f << QSize(1320, 930) << QSize(388, 87) << QSize(175, 48) << "144-DPI";
}

void TestHomePage::sizesAtScale()
{
    QFETCH(float, scale);
    QFETCH(QSize, window);
    QFETCH(QSize, button);
    QFETCH(QSize, next);
    QFETCH(QString, folder);
    delete home_;
    delete App().DriveListPage;
    App().DriveListPage = nullptr;
    // Set before MakeHome(), since the page takes its sizes and picture folder from the scale. The
    // page from init() was built before it and cannot be reused.
    ScaleGuard guard(scale);
    MakeHome();
    home_->SelectAllCategories();
    home_->show();
    QCOMPARE(home_->size(), window);
    for (CustomButton* b : Categories()) QCOMPARE(b->size(), button);
    QCOMPARE(home_->NextButton->size(), next);
    QVERIFY(home_->AllDataButton->styleSheet().contains(
        QStringLiteral(":/images/Home/%1/img_AllDataScanChecked.png").arg(folder)));
    // The style sheet names the disabled picture even though Next is enabled here, so this check
    // does not depend on the button's state.
    QVERIFY(home_->NextButton->styleSheet().contains(QStringLiteral(":/images/Resources/%1/img_NextDisable.png").arg(folder)));
    // The three-button rows and the All Data row are equally wide; the gaps
    // between buttons stay 5 pixels at every scale.
    QCOMPARE(home_->FoldersButton->x() - (home_->OfficeDocumentsButton->x() + button.width()), 5);
    // The All Data row reserves 2 x 259 x scale + 10 beside its button,
    // which may differ by a pixel from two scaled buttons and two gaps.
    QVERIFY(qAbs(home_->AllDataButton->x() - home_->OfficeDocumentsButton->x()) <= 1);
    QCOMPARE(home_->PhotosButton->x(), home_->OfficeDocumentsButton->x());
}

void TestHomePage::photosButtonUsesOnePictureName()
{
    const QString look = home_->PhotosButton->styleSheet();
    QVERIFY(look.contains(QStringLiteral("img_PhotosScan.png")));
    // Resource paths are case-sensitive, so a name with a capital C would find no picture.
    QVERIFY(!look.contains(QStringLiteral("img_PhotosSCan")));
    // QPixmap does not report a missing file, it just stays null, so the normal, hover and checked
    // pictures are each loaded to prove that they exist.
    for (const char* picture : {":/images/Home/96-DPI/img_PhotosScan.png", ":/images/Home/96-DPI/img_PhotosScanHover.png",
                                ":/images/Home/96-DPI/img_PhotosScanChecked.png"})
        QVERIFY2(!QPixmap(QLatin1String(picture)).isNull(), picture);
}

void TestHomePage::settingsWithoutPreferencesSaysNotAvailable()
{
    home_->show();
    home_->OpenFlatMenu();
    // init() left the preferences maker empty, so there is no window to open and the button has to
    // answer with a message.
    home_->SettingsButton->click();
    QCOMPARE(messages_->Texts(), QStringList{QStringLiteral("This feature is not available yet.")});
}

void TestHomePage::aboutWithoutAboutWindowSaysNotAvailable()
{
    // The maker is set on the class and not on this page, so it would outlast the test; it is
    // cleared again at the end.
    PageWindowFrame::SetAboutDialogMaker(MakeNotAvailableDialog);
    home_->show();
    home_->AboutButton->click();
    QCOMPARE(messages_->Texts(), QStringList{QStringLiteral("This feature is not available yet.")});
    PageWindowFrame::SetAboutDialogMaker({});
}

// The Q_OBJECT class is defined in this .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
