// The drive-selection page: the rules that keep one choice checked, the
// deep-scan switch, what Scan does for each choice (drive, Desktop, My
// Documents, a chosen folder, an optical drive, the other tools), volumes
// it cannot read, an empty drive list, the walk back from the next page,
// and the drive-list reload.

#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>
#include <fcntl.h>

#include "PagesTestSupport.h"
#include "ui/kit/HelpViewer.h"
#include "ui/kit/HoverButtons.h"
#include "ui/kit/SlidingSwitches.h"
#include "ui/pages/DriveButtons.h"
#include "ui/pages/DriveListWindow.h"
#include "ui/pages/Locations.h"

namespace {

// The tests compare these with the collected message texts as whole strings, so a change of
// wording on the page has to be repeated here.
const QString kChooseMessage =
    QStringLiteral("Choose the location you want to check for deleted & lost data before selecting the 'Scan' button.");
const QString kNotAvailable = QStringLiteral("This feature is not available yet.");
const QString kNotRecognised = QStringLiteral("The file system of this volume is not recognised. Choose another drive.");
const QString kNotOnADrive = QStringLiteral("The chosen location does not lie on a drive that can be scanned.");
const QString kDiscNotOpened = QStringLiteral("The disc drive could not be opened for reading.");

}  // namespace

// The results window as the scan start sees it.
class FakeResults : public PageWindowFrame, public ScanResultsService {
    Q_OBJECT
public:
    // The page creates this window itself through Services().ResultsWindow, so a test never gets
    // the pointer from a call. The constructor therefore records it in the static members, where
    // the tests look for it after Scan.
    FakeResults() : PageWindowFrame(FramePage::Results)
    {
        CreateWidgetsLayout();
        ConnectFrameSignals();
        ++made;
        last = this;
    }
    void StartScan() override { ++quickScans; }
    void StartDeepScan() override { ++deepScans; }
    void SetupScanningPage() override { ++setups; }
    void TearDownPage() override { ++teardowns; }
    // Tests call this to go back from the results. It hides the window before it emits OnGoBack,
    // and the drive page is then expected to be visible again.
    void OnBack() override
    {
        hide();
        emit OnGoBack();
    }

    // These count per window, not per test. After a second scan the new window starts from zero,
    // so a repeated deep scan still shows deepScans as 1 while made has risen to 2.
    int quickScans = 0, deepScans = 0, setups = 0, teardowns = 0;
    // Counts windows across instances, and init() sets it back to 0 for each test. A value of 0
    // after a click on Scan shows that no results window was even constructed.
    static inline int made = 0;
    // The QPointer turns null when the newest window is deleted. Making another window overwrites
    // it, so a test that still needs the earlier one must keep its own QPointer.
    static inline QPointer<FakeResults> last;

signals:
    void OnGoBack();
};

// The lost-partition search page as the drive-selection page sees it.
class FakeLostPartition : public PageWindowFrame, public LostPartitionService {
    Q_OBJECT
public:
    FakeLostPartition() : PageWindowFrame(FramePage::LostPartition)
    {
        CreateWidgetsLayout();
        ConnectFrameSignals();
    }
    void ResetSearchPage() override { calls << QStringLiteral("reset"); }
    void RefreshDiskLists(int flag) override { calls << QStringLiteral("refresh %1").arg(flag); }
    void OnBack() override
    {
        hide();
        emit OnGoBack();
    }
    // A single list for both calls keeps their order as well as their arguments, so a test can
    // require the reset to come before the refresh.
    QStringList calls;

signals:
    void OnGoBack();
};

// Qt Test runs the private slots as tests: initTestCase() and cleanupTestCase() once, init() and
// cleanup() around each test function and each data row. A slot whose name ends in _data only
// supplies rows for the test of the same name.
class TestDrivePage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void pageTexts();
    void oneChoiceAtATime();
    void clickingACheckedChoiceUnchecksOnlyIt();
    void volumeWithoutKnownFileSystemGetsADeepScan();
    void deepScanSwitchFixedOnForARawVolume();
    void unreadableVolumeIsRefusedWithTheReason();
    void emptyDriveListSaysWhy_data();
    void emptyDriveListSaysWhy();
    void chooseLocationAsksForAFolder();
    void deepScanSwitchRules();
    void noDeepScanAreaWithoutTheSetting();
    void helpSaysWhenTheDeepScanSwitchShows();

    void scanWithNothingCheckedChangesNothing();
    void scanOfADrive();
    void deepScanOfADrive();
    void scanOfDesktopAndDocuments_data();
    void scanOfDesktopAndDocuments();
    void scanOfAChosenFolder();
    void folderOnNoListedDriveStartsNothing();
    void desktopOnAVolumeWithoutKnownFileSystem();
    void opticalButtonOpensTheDeviceReadOnly();
    void opticalDriveThatDoesNotOpenStartsNothing();
    void chosenFolderOnAnOpticalDrive();
    void withoutResultsWindowNothingStarts();
    void newScanReplacesTheResultsWindow();
    void backFromResultsWalksBack();
    void cannotFindDriveHandsOver();
    void raidDialogRunsEachTime();
    void diskImagesCloseKeepsThePage();

    void reloadDisablesDriveChoiceUntilRebuilt();
    void buttonOfAnOlderListSelectsNothingElse();

private:
    void MakePage();
    CustomDriveButton* Button(const QString& name) const;
    void ResolveFolders(QHash<QString, QString> devices);

    ScratchSettings* settings_ = nullptr;
    // Owned by the fixture. A test that needs other settings, services or disks at construction
    // deletes it and calls MakePage() again; cleanup() deletes whichever page is current.
    DriveListWindow* page_ = nullptr;
    // Made anew in init(), so every test starts with an empty list of messages and can compare the
    // whole list, not just the last text.
    pagetest::MessageCatcher* messages_ = nullptr;
    QTemporaryDir scratch_;
};

void TestDrivePage::initTestCase()
{
    // One settings object serves the whole run. cleanup() empties it after each test, so a
    // DeepScanSlider value written by one test does not reach the next page.
    settings_ = new ScratchSettings;
    QVERIFY(scratch_.isValid());
}

void TestDrivePage::cleanupTestCase()
{
    pagetest::ForgetMachine();
    pagetest::UseOpticalDrives({});
    delete settings_;
}

// The machine and the service makers have to be in place before MakePage(), because the page is
// filled from them. The App() fields are shared by the whole program and outlive a page, so they
// are put back to their start values here.
void TestDrivePage::init()
{
    // Each entry of the map gives a disk name and its image file, and a suffix such as
    // ":removable" marks the kind of disk. Volumes are then found by roots such as disk0p1 or
    // disk1p1.
    pagetest::UseMachine(QStringLiteral("disk0=%1,disk1=%2:removable")
                             .arg(pagetest::Media("dl-mbr.img"), pagetest::Media("dl-stick.img")));
    pagetest::UseOpticalDrives({});
    Services() = ServiceMakers{};
    Services().ResultsWindow = [] { return new FakeResults; };
    FakeResults::made = 0;
    messages_ = new pagetest::MessageCatcher;
    App().DeepScanRequested = 0;
    App().DiscSourceFlag = 0;
    App().ScanLocationKind = 0;
    App().ScanLocationPath.clear();
    MakePage();
}

// Undoes what the test left in the shared state. The windows are deleted through the App()
// pointers, and these are set to null so that the next test does not meet a dangling one.
void TestDrivePage::cleanup()
{
    delete page_;
    page_ = nullptr;
    delete App().ResultsWindow;
    App().ResultsWindow = nullptr;
    delete App().LostPartitionPage;
    App().LostPartitionPage = nullptr;
    Services() = ServiceMakers{};
    SetFolderDeviceResolver({});
    // A handle of -1 means that nothing is open. Setting it back to -1 after the close matters,
    // since the system may give the same number to another file, which a later cleanup would then
    // close.
    if (App().VolumeHandle >= 0) ::close(App().VolumeHandle);
    App().VolumeHandle = -1;
    settings_->Clear();
    delete messages_;
    messages_ = nullptr;
}

// Any earlier page must have been deleted by the caller, because page_ is simply overwritten.
// Settings and service makers that the page reads while it is built must be set before this call.
void TestDrivePage::MakePage()
{
    page_ = new DriveListWindow;
    App().DriveListPage = page_;
    page_->show();
    // Calls the handler for the end of a reload directly, so the drive buttons exist as soon as
    // MakePage() returns and the tests need not wait.
    page_->OnDriveRefreshingEnd();
}

// Finds a button by the start of its label, so "DLFAT32" is enough although the label goes on with
// the root in brackets, as in "STICK (disk1p1)". The first match wins and no match gives null. The
// pointer is good only until the list is filled again, since that makes new buttons.
CustomDriveButton* TestDrivePage::Button(const QString& name) const
{
    for (CustomDriveButton* b : page_->DriveButtons())
        if (b->NameLabel->text().startsWith(name)) return b;
    return nullptr;
}

// The lambda holds its own copy of the table, because the page calls it long after this function
// has returned. A folder missing from the table yields an empty string, which stands for a folder
// on no known device.
void TestDrivePage::ResolveFolders(QHash<QString, QString> devices)
{
    SetFolderDeviceResolver([devices](const QString& folder) { return devices.value(folder); });
}

// ---- Selection

void TestDrivePage::pageTexts()
{
    QCOMPARE(page_->DesktopButton->TitleLabel->text(), QStringLiteral("Desktop"));
    QCOMPARE(page_->CannotFindDriveButton->TitleLabel->text(), QStringLiteral("Can't Find Drive"));
    QCOMPARE(page_->CannotFindDriveButton->DescriptionLabel->text(), QStringLiteral("Recover Lost Partition"));
    QCOMPARE(page_->RaidRecoveryButton->DescriptionLabel->text(), QStringLiteral("Recover data from RAID drives"));
    QVERIFY(page_->HeadingLabel->text().contains(QStringLiteral("Select Location")));
    QVERIFY(page_->HeadingLabel->text().contains(QStringLiteral("From Where You Wish To Recover Data")));
    QCOMPARE(page_->size(), QSize(880, 620));
    QCOMPARE(page_->ScanButton->size(), QSize(117, 32));
    // MakePage() sets App().DriveListPage only, so this second pointer has to come from the page's
    // own code.
    QCOMPARE(App().DriveListPageInstance, page_);
}

void TestDrivePage::oneChoiceAtATime()
{
    page_->DesktopButton->click();
    QVERIFY(page_->DesktopButton->isChecked());
    CustomDriveButton* fat32 = Button(QStringLiteral("DLFAT32"));
    fat32->click();
    QVERIFY(fat32->isChecked());
    QVERIFY(!page_->DesktopButton->isChecked());
    // CurrentDrive changes with the click on a volume, before Scan. The comparison is between node
    // pointers, so an equal copy of the node would not pass.
    QCOMPARE(App().CurrentDrive, pagetest::NodeByRoot(QStringLiteral("disk0p1")));

    CustomDriveButton* ntfs = Button(QStringLiteral("DLNTFS"));
    ntfs->click();
    QVERIFY(!fat32->isChecked());
    QCOMPARE(App().CurrentDrive, pagetest::NodeByRoot(QStringLiteral("disk0p2")));

    page_->RaidRecoveryButton->click();
    QVERIFY(!ntfs->isChecked());
    QVERIFY(page_->RaidRecoveryButton->isChecked());
    page_->MyDocumentsButton->click();
    QVERIFY(!page_->RaidRecoveryButton->isChecked());
    QVERIFY(page_->MyDocumentsButton->isChecked());
    // OnScan sets the source; the choice alone leaves it.
    QCOMPARE(App().CurrentDrive, pagetest::NodeByRoot(QStringLiteral("disk0p2")));
}

// The first click on Can't Find Drive checks it and unchecks the volume; the second unchecks it
// and leaves no choice at all. CurrentDrive still points at disk0p1 afterwards, so it alone does
// not tell whether a volume is checked.
void TestDrivePage::clickingACheckedChoiceUnchecksOnlyIt()
{
    CustomDriveButton* fat32 = Button(QStringLiteral("DLFAT32"));
    fat32->click();
    page_->CannotFindDriveButton->click();
    page_->CannotFindDriveButton->click();
    QVERIFY(!page_->CannotFindDriveButton->isChecked());
    // The casts give the braced list a single element type, without which the range-for could not
    // deduce it.
    for (QPushButton* b : {static_cast<QPushButton*>(page_->DesktopButton), static_cast<QPushButton*>(page_->RaidRecoveryButton)})
        QVERIFY(!b->isChecked());
    QCOMPARE(App().CurrentDrive, pagetest::NodeByRoot(QStringLiteral("disk0p1")));
}

// Clicking such a volume rewrites its node record: FsCode goes from 0 to FsCodeFat and the subtype
// becomes FsSubRaw. Scan must then take the deep path by the volume itself, even though
// DeepScanRequested is still 0.
void TestDrivePage::volumeWithoutKnownFileSystemGetsADeepScan()
{
    DriveNode* node = pagetest::NodeByRoot(QStringLiteral("disk0p5"));
    QCOMPARE(int(node->NodeRecord->FsCode), 0);  // ext4: no file system the program reads
    CustomDriveButton* ext4 = Button(QStringLiteral("LINUXROOT"));
    QVERIFY(ext4);
    ext4->click();
    // Said first: what such a scan can give back.
    QCOMPARE(messages_->Texts().size(), 1);
    QVERIFY2(messages_->Last().contains(QLatin1String("only files found by their signatures can be recovered, "
                                                        "without their names or folders")),
             qPrintable(messages_->Last()));
    QVERIFY(ext4->isChecked());
    QCOMPARE(App().CurrentDrive, node);
    // What the scan start reads: a raw volume, scanned by the FAT worker.
    QCOMPARE(int(node->NodeRecord->FsSubtype), int(FsSubRaw));
    QCOMPARE(int(node->NodeRecord->FsCode), int(FsCodeFat));

    // Scan starts a deep scan although the switch asked for none.
    QCOMPARE(int(App().DeepScanRequested), 0);
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts().size(), 1);
    QCOMPARE(FakeResults::last->deepScans, 1);
    QCOMPARE(FakeResults::last->quickScans, 0);
    QCOMPARE(App().CurrentDrive, node);

    // Chosen again: the same offer, and still a deep scan.
    page_->OnThisPage();
    // The choice survived the return to the page, so the first click unchecks the button and the
    // second checks it again. Only the checking brings the message, which is why the count goes
    // from 1 to 2 and not to 3.
    ext4->click();
    ext4->click();
    QCOMPARE(messages_->Texts().size(), 2);
    page_->ScanButton->click();
    QCOMPARE(FakeResults::last->deepScans, 1);
    QCOMPARE(FakeResults::made, 2);

    // A volume with a file system still gets the quick scan.
    page_->OnThisPage();
    Button(QStringLiteral("DLFAT32"))->click();
    page_->ScanButton->click();
    QCOMPARE(FakeResults::last->quickScans, 1);
    QCOMPARE(FakeResults::last->deepScans, 0);
}

// The switch stands at 100 when on and at 0 when off, and DeepScanRequested follows as 1 or 0. The
// raw volume forces it on and locks it; the next choice must both unlock it and clear the request,
// or a normal volume would get a deep scan.
void TestDrivePage::deepScanSwitchFixedOnForARawVolume()
{
    // The setting takes effect when a page is built, so the page from init() has to be replaced
    // after the value is written.
    delete page_;
    OpenProgramSettings()->setValue(QStringLiteral("DeepScanSlider"), true);
    MakePage();
    Button(QStringLiteral("LINUXROOT"))->click();
    QVERIFY(!page_->DeepScanArea->isHidden());
    QCOMPARE(page_->DeepScanSlider->value(), 100);
    QCOMPARE(int(App().DeepScanRequested), 1);
    QVERIFY(!page_->DeepScanSlider->isEnabled());
    // Another volume gives the switch back, off.
    Button(QStringLiteral("DLNTFS"))->click();
    QVERIFY(page_->DeepScanSlider->isEnabled());
    QCOMPARE(page_->DeepScanSlider->value(), 0);
    QCOMPARE(int(App().DeepScanRequested), 0);
    page_->ScanButton->click();
    QCOMPARE(FakeResults::last->quickScans, 1);
    // So does a common location.
    page_->OnThisPage();
    Button(QStringLiteral("LINUXROOT"))->click();
    page_->DesktopButton->click();
    QVERIFY(page_->DeepScanSlider->isEnabled());
    QCOMPARE(int(App().DeepScanRequested), 0);
}

void TestDrivePage::unreadableVolumeIsRefusedWithTheReason()
{
    // The disk goes away after the list was made.
    const QString copy = scratch_.filePath(QStringLiteral("gone.img"));
    // QFile::copy() does not overwrite an existing file, so a copy left from before would make the
    // next line fail.
    QFile::remove(copy);
    QVERIFY(QFile::copy(pagetest::Media("dl-mbr.img"), copy));
    delete page_;
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(copy));
    MakePage();
    CustomDriveButton* fat32 = Button(QStringLiteral("DLFAT32"));
    QVERIFY(fat32);
    // The image is removed only after the buttons exist. The list was read while the disk was
    // there, and the click is the first step that finds it gone.
    QVERIFY(QFile::remove(copy));
    fat32->click();
    QCOMPARE(messages_->Texts(),
             QStringList{QStringLiteral("This drive cannot be read (No such file or directory). Choose another drive.")});
    // The refusal takes the check back and leaves no current drive. Scan then behaves as if
    // nothing had been chosen and asks for a location.
    QVERIFY(!fat32->isChecked());
    QVERIFY(!App().CurrentDrive);
    page_->ScanButton->click();
    QCOMPARE(messages_->Last(), kChooseMessage);
    QCOMPARE(FakeResults::made, 0);
}

void TestDrivePage::emptyDriveListSaysWhy_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<QString>("notice");
    // This row relies on no file of that name lying in the temp directory.
    QTest::newRow("disk that cannot be opened")
        << QStringLiteral("disk0=%1").arg(QDir::temp().filePath(QStringLiteral("no-such-disk.img")))
        << "No drive can be read (disk0: No such file or directory).";
    QTest::newRow("disk without volumes")
        << QStringLiteral("disk0=%1").arg(pagetest::Media("pattern.img"))
        << "No volume that can be scanned was found. To search a disk for lost partitions, choose \"Can't Find "
           "Drive\" below.";
}

void TestDrivePage::emptyDriveListSaysWhy()
{
    QFETCH(QString, map);
    QFETCH(QString, notice);
    pagetest::UseMachine(map);
    // Fills the page that is already open instead of making a new one. The test goes from drives
    // to none and back, so both the notice and the list have to be switched in each direction.
    page_->FillDriveList();
    QCOMPARE(page_->DriveButtonList->count(), 0);
    QVERIFY(page_->DriveButtonList->isHidden());
    QVERIFY(!page_->DriveListNotice->isHidden());
    QCOMPARE(page_->DriveListNotice->text(), notice);
    // Drives to list: the list is back in its place.
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("dl-mbr.img")));
    page_->FillDriveList();
    QVERIFY(page_->DriveListNotice->isHidden());
    QVERIFY(!page_->DriveButtonList->isHidden());
}

void TestDrivePage::chooseLocationAsksForAFolder()
{
    QString caption;
    // The handler must be set before the click, because the folder dialog is modal and click()
    // does not return until it has been closed.
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        caption = dialog->windowTitle();
        dialog->reject();
    });
    page_->ChooseLocationButton->click();
    QCOMPARE(caption, QStringLiteral("Choose Location"));
    // A cancelled dialog leaves neither a checked button nor a path, although the click itself
    // would have checked the button.
    QVERIFY(!page_->ChooseLocationButton->isChecked());
    QVERIFY(page_->ChosenLocationPath.isEmpty());

    const QString folder = scratch_.filePath(QStringLiteral("pick"));
    QVERIFY(QDir().mkpath(folder));
    // Desktop is checked first so that the end of the test can show that an accepted folder takes
    // the check away from it.
    page_->DesktopButton->click();
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        dialog->setDirectory(scratch_.path());
        dialog->selectFile(folder);
        // QFileDialog declares accept() as protected while it is public in QDialog. The call is
        // virtual, so it still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    });
    page_->ChooseLocationButton->click();
    // Canonical paths are compared because the temp directory may be reached through a symbolic
    // link, and the dialog may return the path in another form. The folder must exist for this,
    // since a missing one gives an empty path.
    QCOMPARE(QDir(page_->ChosenLocationPath).canonicalPath(), QDir(folder).canonicalPath());
    QVERIFY(page_->ChooseLocationButton->isChecked());
    QVERIFY(!page_->DesktopButton->isChecked());
}

void TestDrivePage::deepScanSwitchRules()
{
    delete page_;
    OpenProgramSettings()->setValue(QStringLiteral("DeepScanSlider"), true);
    MakePage();
    QVERIFY(page_->DeepScanArea && page_->DeepScanSlider);
    // Hidden by hand first, so the area showing after the next click is due to the choice of a
    // volume and not to the start state.
    page_->HideDeepScanArea();

    Button(QStringLiteral("DLFAT32"))->click();
    QVERIFY(!page_->DeepScanArea->isHidden());
    page_->DeepScanSlider->setValue(100);
    // Called directly after the value is set, in place of a user's movement of the slider. At 100
    // the request becomes 1.
    page_->OnSetSliderImage();
    QCOMPARE(int(App().DeepScanRequested), 1);
    QCOMPARE(page_->DeepScanArea->height(), 50);

    page_->DesktopButton->click();
    QCOMPARE(int(App().DeepScanRequested), 0);
    QCOMPARE(page_->DeepScanSlider->value(), 0);
    QVERIFY(page_->DeepScanArea->isHidden());

    // An optical drive leaves the area as it is.
    QTemporaryFile device;
    // A QTemporaryFile has no file name until it is opened, and the drive entry below needs the
    // name.
    QVERIFY(device.open());
    pagetest::UseOpticalDrives({{device.fileName(), QStringLiteral("DVD"), QStringLiteral("L"), 1 << 20}});
    page_->FillDriveList();
    // Optical drives are listed after the volumes, so the last button is the disc drive.
    page_->DriveButtons().last()->click();
    QVERIFY(page_->DeepScanArea->isHidden());
}

void TestDrivePage::noDeepScanAreaWithoutTheSetting()
{
    QVERIFY(!page_->DeepScanArea);
    QVERIFY(!page_->DeepScanSlider);
    Button(QStringLiteral("DLFAT32"))->click();
    // Without the setting both slider pointers are null, and these handlers must cope with that
    // and leave the request at 0.
    page_->OnSetSliderImage();
    page_->OnSetSliderInit();
    QCOMPARE(int(App().DeepScanRequested), 0);
}

void TestDrivePage::helpSaysWhenTheDeepScanSwitchShows()
{
    // The page's help names the setting that brings the switch, which the
    // page reads: without it no switch, with it a switch.
    HelpViewer viewer;
    viewer.ShowContext(page_->HelpContext());
    const QString help = viewer.Browser()->toPlainText();
    QVERIFY(help.contains(QLatin1String("DeepScanSlider=true")));
    QVERIFY(help.contains(QLatin1String("Brisnel Kelvarinthos Windows.ini")));
    QVERIFY(!help.contains(QLatin1String("When a volume is selected the Deep Scan switch appears")));
    QVERIFY(!page_->DeepScanArea);
    delete page_;
    OpenProgramSettings()->setValue(QStringLiteral("DeepScanSlider"), true);
    // The leading slash makes this a match of the whole file name. It ties the name given in the
    // help text to the file that the program really opens.
    QVERIFY(OpenProgramSettings()->fileName().endsWith(QLatin1String("/Brisnel Kelvarinthos Windows.ini")));
    MakePage();
    QVERIFY(page_->DeepScanArea);
}

// ---- Scan

void TestDrivePage::scanWithNothingCheckedChangesNothing()
{
    // No scan start writes 7 or 5: the kinds used are 0 for a drive, 1 for My Documents, 2 for
    // Desktop and 3 for a chosen folder, and the disc flag is 0 or 1. Any write by Scan would
    // therefore show.
    App().ScanLocationKind = 7;
    App().DiscSourceFlag = 5;
    App().SelectedExtensionList = {QStringLiteral("SENTINEL")};
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts(), QStringList{kChooseMessage});
    QCOMPARE(int(App().ScanLocationKind), 7);
    QCOMPARE(App().DiscSourceFlag, 5u);
    QCOMPARE(App().SelectedExtensionList, QStringList{QStringLiteral("SENTINEL")});
    QCOMPARE(FakeResults::made, 0);
    QVERIFY(page_->isVisible());
}

void TestDrivePage::scanOfADrive()
{
    // Only the flag at index 5 is set and the extension list is emptied, so JPG in the list
    // afterwards must have been put there by Scan from the flags.
    App().RecoveryCategoryFlags = {0, 0, 0, 0, 0, 1, 0, 0};
    App().SelectedExtensionList.clear();
    Button(QStringLiteral("DLNTFS"))->click();
    page_->ScanButton->click();
    QVERIFY(messages_->Texts().isEmpty());
    QCOMPARE(int(App().ScanLocationKind), 0);
    QCOMPARE(App().DiscSourceFlag, 0u);
    QCOMPARE(App().CurrentDrive, pagetest::NodeByRoot(QStringLiteral("disk0p2")));
    QVERIFY(App().SelectedExtensionList.contains(QStringLiteral("JPG")));
    QVERIFY(FakeResults::last);
    QCOMPARE(App().ResultsWindow, FakeResults::last.data());
    QCOMPARE(FakeResults::last->setups, 1);
    QCOMPARE(FakeResults::last->quickScans, 1);
    QCOMPARE(FakeResults::last->deepScans, 0);
    QVERIFY(FakeResults::last->isVisible());
    // The checked menu button moves with the visible page: set on the results window, cleared on
    // the page that was left.
    QVERIFY(FakeResults::last->FlatMenuButton->isChecked());
    QVERIFY(!page_->isVisible());
    QVERIFY(!page_->FlatMenuButton->isChecked());
}

void TestDrivePage::deepScanOfADrive()
{
    Button(QStringLiteral("STICK (disk1p1)"))->click();
    // Set directly, because the page in this test is built without the setting and has no slider
    // to move.
    App().DeepScanRequested = 1;
    page_->ScanButton->click();
    QCOMPARE(FakeResults::last->deepScans, 1);
    QCOMPARE(FakeResults::last->quickScans, 0);
    QCOMPARE(App().CurrentDrive, pagetest::NodeByRoot(QStringLiteral("disk1p1")));
}

void TestDrivePage::scanOfDesktopAndDocuments_data()
{
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("volume");
    QTest::newRow("Desktop") << true << 2 << "disk0p1";
    QTest::newRow("My Documents") << false << 1 << "disk0p6";
}

void TestDrivePage::scanOfDesktopAndDocuments()
{
    QFETCH(bool, desktop);
    QFETCH(int, kind);
    QFETCH(QString, volume);
    // The device for the documents folder is written in capitals although the volume's root is
    // disk0p6, so the match between the two must ignore case.
    ResolveFolders({{DesktopFolder(), QStringLiteral("disk0p1")}, {DocumentsFolder(), QStringLiteral("DISK0P6")}});
    App().ScanLocationPath = QStringLiteral("untouched");
    // Starts as if a disc had been chosen last. Scan has to put the flag back to 0, while the
    // location path keeps its old text because only a chosen folder writes it.
    App().DiscSourceFlag = 1;
    (desktop ? static_cast<QPushButton*>(page_->DesktopButton) : page_->MyDocumentsButton)->click();
    page_->ScanButton->click();
    QVERIFY(messages_->Texts().isEmpty());
    QCOMPARE(int(App().ScanLocationKind), kind);
    QCOMPARE(App().DiscSourceFlag, 0u);
    QCOMPARE(App().CurrentDrive, pagetest::NodeByRoot(volume));
    QCOMPARE(App().ScanLocationPath, QStringLiteral("untouched"));
    QCOMPARE(FakeResults::last->quickScans, 1);
}

void TestDrivePage::scanOfAChosenFolder()
{
    const QString folder = QStringLiteral("/media/data/photos");
    ResolveFolders({{folder, QStringLiteral("disk1p1")}});
    page_->ChosenLocationPath = folder;
    // setChecked() does not emit clicked(), so the button becomes the choice without opening the
    // folder dialog. The path has to be set by hand for the same reason.
    page_->ChooseLocationButton->setChecked(true);
    page_->ScanButton->click();
    QCOMPARE(int(App().ScanLocationKind), 3);
    QCOMPARE(App().ScanLocationPath, folder);
    QCOMPARE(App().CurrentDrive, pagetest::NodeByRoot(QStringLiteral("disk1p1")));
    QCOMPARE(FakeResults::last->quickScans, 1);
}

void TestDrivePage::folderOnNoListedDriveStartsNothing()
{
    ResolveFolders({});
    page_->ChosenLocationPath = QStringLiteral("/net/share/folder");
    page_->ChooseLocationButton->setChecked(true);
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts(), QStringList{kNotOnADrive});
    QCOMPARE(FakeResults::made, 0);
    QVERIFY(page_->isVisible());
    messages_->Clear();

    // Desktop on a network share: the drive chosen before is not scanned
    // in its place.
    Button(QStringLiteral("DLFAT32"))->click();
    page_->DesktopButton->click();
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts(), QStringList{kNotOnADrive});
    QCOMPARE(FakeResults::made, 0);
}

void TestDrivePage::desktopOnAVolumeWithoutKnownFileSystem()
{
    ResolveFolders({{DesktopFolder(), QStringLiteral("disk0p5")}});
    page_->DesktopButton->click();
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts(), QStringList{kNotRecognised});
    QCOMPARE(FakeResults::made, 0);
    // Unlike a click on the volume's own button, the way through a folder makes no offer of a raw
    // scan, so the node record must stay unchanged.
    QCOMPARE(int(pagetest::NodeByRoot(QStringLiteral("disk0p5"))->NodeRecord->FsCode), 0);
}

void TestDrivePage::opticalButtonOpensTheDeviceReadOnly()
{
    QTemporaryFile device;
    QVERIFY(device.open());
    // Two drives are listed so that the button id can be told from a default: the ids count from
    // "0", and the second drive has "1". Only the second one is a real file that can be opened.
    pagetest::UseOpticalDrives({{QStringLiteral("/dev/sr7"), QStringLiteral("DVD"), QStringLiteral("A"), 1 << 20},
                                {device.fileName(), QStringLiteral("DVD"), QStringLiteral("B"), 2 << 20}});
    page_->FillDriveList();
    // Stands in for a scanner left from an earlier disc. The QPointer shows that the page deleted
    // the object, and the check on App().CdScanner that it also cleared the shared pointer.
    QPointer<QObject> oldScanner = new QObject;
    App().CdScanner = oldScanner;
    CustomDriveButton* disc = page_->DriveButtons().last();
    QCOMPARE(disc->GetButtonId(), QStringLiteral("1"));
    disc->click();
    QCOMPARE(App().DiscSourceFlag, 1u);
    // For a disc the source is held in OpticalInfo and not in CurrentDrive, which has to be null
    // so that no volume chosen earlier is taken for it.
    QVERIFY(!App().CurrentDrive);
    QCOMPARE(App().OpticalInfo->CurrentDrive->DevicePath, device.fileName());
    QVERIFY(App().VolumeHandle >= 0);
    // The mask keeps just the access mode of the flags, so other flags on the handle do not
    // disturb the comparison.
    QCOMPARE(::fcntl(App().VolumeHandle, F_GETFL) & O_ACCMODE, O_RDONLY);
    QVERIFY(!oldScanner);
    QVERIFY(!App().CdScanner);

    App().DeepScanRequested = 1;
    page_->ScanButton->click();
    QVERIFY(messages_->Texts().isEmpty());
    QCOMPARE(int(App().ScanLocationKind), 0);
    QCOMPARE(FakeResults::last->deepScans, 1);
    QCOMPARE(App().DiscSourceFlag, 1u);
}

void TestDrivePage::opticalDriveThatDoesNotOpenStartsNothing()
{
    pagetest::UseOpticalDrives({{scratch_.filePath(QStringLiteral("no-such-device")), QStringLiteral("CD-ROM"),
                                 QStringLiteral("GONE"), 1 << 20}});
    page_->FillDriveList();
    page_->DriveButtons().last()->click();
    // The click marks the source as a disc even when the device does not open; the handle of -1 is
    // what records the failure. Scan has to look at the handle, and the click and Scan together
    // give exactly one message.
    QCOMPARE(App().DiscSourceFlag, 1u);
    QCOMPARE(App().VolumeHandle, -1);
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts(), QStringList{kDiscNotOpened});
    QCOMPARE(FakeResults::made, 0);
    QVERIFY(page_->isVisible());
}

void TestDrivePage::chosenFolderOnAnOpticalDrive()
{
    QTemporaryFile device;
    QVERIFY(device.open());
    pagetest::UseOpticalDrives({{device.fileName(), QStringLiteral("DVD"), QStringLiteral("DISC"), 1 << 20}});
    const QString folder = QStringLiteral("/media/cdrom/pictures");
    // The resolver returns the bare file name while the drive entry holds the full path, so the
    // page must match the two by name. No disc button is clicked here, which means Scan itself has
    // to open the device and drop the old scanner.
    ResolveFolders({{folder, QFileInfo(device.fileName()).fileName()}});
    QPointer<QObject> udf = new QObject;
    App().UdfScanner = udf;
    page_->ChosenLocationPath = folder;
    page_->ChooseLocationButton->setChecked(true);
    page_->ScanButton->click();
    QVERIFY(messages_->Texts().isEmpty());
    QCOMPARE(int(App().ScanLocationKind), 3);
    QCOMPARE(App().DiscSourceFlag, 1u);
    QCOMPARE(App().ScanLocationPath, folder);
    QVERIFY(App().VolumeHandle >= 0);
    QVERIFY(!udf);
    QCOMPARE(FakeResults::last->quickScans, 1);
}

void TestDrivePage::withoutResultsWindowNothingStarts()
{
    // An empty maker means that the program has no such window. Scan must test for this before it
    // calls the maker, and the page has to stay in view.
    Services().ResultsWindow = nullptr;
    Button(QStringLiteral("DLFAT32"))->click();
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts(), QStringList{kNotAvailable});
    QVERIFY(page_->isVisible());
    QVERIFY(!App().ResultsWindow);
}

void TestDrivePage::newScanReplacesTheResultsWindow()
{
    Button(QStringLiteral("DLFAT32"))->click();
    page_->ScanButton->click();
    // Kept separately because the next scan overwrites FakeResults::last.
    QPointer<FakeResults> first = FakeResults::last;
    first->OnBack();
    QVERIFY(page_->isVisible());
    QVERIFY(Button(QStringLiteral("DLFAT32"))->isChecked());  // the choice stays
    page_->ScanButton->click();
    QVERIFY(FakeResults::last != first);
    // The old window can still be read here, since it is only marked for deletion. QTRY_VERIFY
    // below runs the event loop, which carries the deletion out.
    QCOMPARE(first->teardowns, 1);
    QTRY_VERIFY(!first);  // deleted later
    QCOMPARE(App().ResultsWindow, FakeResults::last.data());
}

void TestDrivePage::backFromResultsWalksBack()
{
    Button(QStringLiteral("DLFAT16"))->click();
    page_->ScanButton->click();
    QVERIFY(!page_->isVisible());
    FakeResults::last->OnBack();
    QVERIFY(page_->isVisible());
    QVERIFY(page_->FlatMenuButton->isChecked());
}

void TestDrivePage::cannotFindDriveHandsOver()
{
    page_->CannotFindDriveButton->click();
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts(), QStringList{kNotAvailable});
    QVERIFY(page_->isVisible());

    auto* search = new FakeLostPartition;
    // From here App() holds the page and cleanup() deletes it. The button stays checked after the
    // first refusal, so the second Scan needs no new click.
    App().LostPartitionPage = search;
    App().SelectedExtensionList = {QStringLiteral("SENTINEL")};
    App().DeepScanRequested = 1;
    // The hand-over has to reset the kind from 2 to 0, yet it must not build the extension list,
    // which the sentinel shows.
    App().ScanLocationKind = 2;
    page_->ScanButton->click();
    QCOMPARE(search->calls, (QStringList{"reset", "refresh 0"}));
    QVERIFY(search->isVisible());
    QVERIFY(search->FlatMenuButton->isChecked());
    QVERIFY(!page_->isVisible());
    QCOMPARE(int(App().ScanLocationKind), 0);
    QCOMPARE(App().SelectedExtensionList, QStringList{QStringLiteral("SENTINEL")});
    QCOMPARE(FakeResults::made, 0);

    search->OnBack();
    QVERIFY(page_->isVisible());
}

void TestDrivePage::raidDialogRunsEachTime()
{
    Services().RaidBuildDialog = [](QWidget* parent) { return new pagetest::FakeDialog(parent); };
    pagetest::FakeDialog::runs = 0;
    page_->RaidRecoveryButton->click();
    page_->ScanButton->click();
    // Scan is clicked again without choosing anew, so the RAID button has to keep its check after
    // the dialog closes.
    page_->ScanButton->click();
    QCOMPARE(pagetest::FakeDialog::runs, 2);
    QVERIFY(page_->isVisible());
    QCOMPARE(int(App().ScanLocationKind), 0);
}

void TestDrivePage::diskImagesCloseKeepsThePage()
{
    page_->RecoverFromDiskImagesButton->click();
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts(), QStringList{kNotAvailable});
    messages_->Clear();

    // The page creates the veil and the popup while it is built, so the makers must be registered
    // before MakePage().
    delete page_;
    Services().ImageVeil = [](QWidget* parent) { return new QDialog(parent); };
    Services().ImageChoicePopup = [](QWidget* parent) { return new pagetest::FakeImageChoice(parent); };
    MakePage();
    auto* choice = dynamic_cast<pagetest::FakeImageChoice*>(page_->ImageChoicePopup);
    QVERIFY(choice);
    // The fake popup looks at this widget while it runs, the only time the veil is up. After Scan
    // returns the veil must be hidden again.
    choice->veil = page_->ImageVeil;
    // The flag at index 7 brings MP3 into the list. Closing the popup does not undo this, because
    // the list is built before the answer is known.
    App().RecoveryCategoryFlags = {0, 0, 0, 0, 0, 0, 0, 1};
    App().SelectedExtensionList.clear();
    page_->RecoverFromDiskImagesButton->click();
    page_->ScanButton->click();
    QCOMPARE(choice->selects, 1);
    QVERIFY(choice->veilShownDuringRun);
    QVERIFY(!page_->ImageVeil->isVisible());
    QVERIFY(page_->isVisible());
    QCOMPARE(int(App().ScanLocationKind), 0);
    QVERIFY(App().SelectedExtensionList.contains(QStringLiteral("MP3")));

    // Next with "Create Image" while imaging does not exist yet.
    choice->answerNext = true;
    // The popup now answers Next instead of Close. With no imaging available the page reports that
    // and stays, and no results window is made.
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts(), QStringList{kNotAvailable});
    QVERIFY(page_->isVisible());
    QCOMPARE(FakeResults::made, 0);
}

// ---- Reload

void TestDrivePage::reloadDisablesDriveChoiceUntilRebuilt()
{
    CustomDriveButton* old = Button(QStringLiteral("DLFAT32"));
    old->click();
    QVERIFY(App().CurrentDrive);
    page_->OnDriveRefresh();
    // The repeated call must not leave the page locked: the wait below ends only when no reload is
    // running and the Scan button is enabled again.
    page_->OnDriveRefresh();  // a second change while the first reload runs
    QVERIFY(page_->ReloadRunning());
    QVERIFY(!page_->ScanButton->isEnabled());
    QVERIFY(!page_->DriveButtonList->isEnabled());
    // The old button still exists here because the event loop has not run since the refresh. After
    // the wait below it must not be used, as the list has been rebuilt.
    QVERIFY(!old->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!page_->ReloadRunning() && page_->ScanButton->isEnabled(), 30000);
    QVERIFY(page_->DriveButtonList->isEnabled());
    QCOMPARE(page_->DriveButtons().size(), 6);
    for (CustomDriveButton* b : page_->DriveButtons()) QVERIFY(!b->isChecked());
    // The new list holds the same volume; the choice made before points at
    // the node of the new list.
    QCOMPARE(App().CurrentDrive, pagetest::NodeByRoot(QStringLiteral("disk0p1")));
}

void TestDrivePage::buttonOfAnOlderListSelectsNothingElse()
{
    pagetest::UseMachine(QStringLiteral("disk0=%1,disk1=%2")
                             .arg(pagetest::Media("dl-mbr.img"), pagetest::Media("dl-whole.img")));
    page_->FillDriveList();
    CustomDriveButton* whole = Button(QStringLiteral("WHOLEFAT"));
    QVERIFY(whole);
    // Another page rebuilds the list with a stick in between: the stick's
    // first volume now has the id the whole-disk volume had.
    pagetest::UseMachine(QStringLiteral("disk0=%1,disk1=%2:removable,disk2=%3")
                             .arg(pagetest::Media("dl-mbr.img"), pagetest::Media("dl-stick.img"),
                                  pagetest::Media("dl-whole.img")));
    // The click has to notice that the node with this button's id is no longer the same volume. It
    // then selects nothing and rebuilds the buttons, so the pointer must not be used after this
    // line.
    whole->click();
    QVERIFY(!App().CurrentDrive);
    QCOMPARE(page_->DriveButtons().size(), 7);  // the buttons were made again
    for (CustomDriveButton* b : page_->DriveButtons()) QVERIFY(!b->isChecked());
}

// Supplies main() with an application object for widget tests. The .moc file below is included
// because classes with Q_OBJECT are declared in this .cpp file itself.
QTEST_MAIN(TestDrivePage)
#include "tst_drive_page.moc"
