// The drive buttons of the drive-selection page: which volumes and discs
// get one, the list height, names, free-space texts, usage bars and the
// pictures of fixed, removable and optical drives.

#include <QLabel>
#include <QListWidget>
#include <QTemporaryFile>
#include <QtTest>

#include "PagesTestSupport.h"
#include "ui/kit/KitScale.h"
#include "ui/pages/DriveButtons.h"
#include "ui/pages/DriveListWindow.h"

namespace {

// Reads the bar back from the label's palette, the Active group's Button brush, so nothing has to
// be rendered. A plain brush has no gradient and gives an empty list, which is why tests check for
// 320 stops before indexing.
QList<QGradientStop> BarStops(const CustomDriveButton* button)
{
    const QBrush brush = button->UsageBarLabel->palette().brush(QPalette::Active, QPalette::Button);
    if (!brush.gradient()) return {};
    return brush.gradient()->stops();
}

// Sets the free space that the next FillDriveList turns into a bar and text; buttons already built
// keep what they show. A failed QVERIFY here leaves only this helper, and the calling test runs
// on.
void SetFree(const QString& root, std::uint64_t freeBytes)
{
    DriveNode* node = pagetest::NodeByRoot(root);
    QVERIFY(node);
    // Taken only after NodeByRoot has returned, because that function takes the same lock itself.
    QMutexLocker lock(&DriveListLock());
    node->NodeRecord->FreeBytes = freeBytes;
}

}  // namespace

// Each test, and each data row, gets a new machine, page and message catcher from init(), while
// the settings object lasts for the whole run. Tests fill the page themselves, since most first
// change the drive list, the optical drives or the scale, and FillDriveList has to come after such
// changes.
class TestDriveButtons : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // Qt Test pairs a slot with its _data slot by name and runs it once per row, with init() and
    // cleanup() around each row.
    void listHeightByButtonCount_data();
    void listHeightByButtonCount();
    void onlyVolumesWithAFileSystemGetButtons();
    void volumeButtonTextsAndNodeWriteBack();
    void usedStops_data();
    void usedStops();
    void gradientStops();
    void barsOfFixedAndRemovableVolumes();
    void freeSpaceAboveTotalIsClampedAndLaterButtonsFollow();
    void unknownFreeSpaceShowsNoBar();
    void japaneseFreeSpaceText();
    void opticalButtons();
    void noOpticalInformationMeansVolumesOnly();
    void picturesBetweenImageSets();
    void longVolumeNameKeepsTheDeviceName();
    void clickSendsTheButtonId();

private:
    DriveListWindow* page_ = nullptr;
    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
};

void TestDriveButtons::initTestCase()
{
    settings_ = new ScratchSettings;
}

// The environment variable and the drive list are process-wide, so they are reset here. The
// optical description is replaced by an empty one, not by null.
void TestDriveButtons::cleanupTestCase()
{
    pagetest::ForgetMachine();
    pagetest::UseOpticalDrives({});
    delete settings_;
}

void TestDriveButtons::init()
{
    // The multi-argument arg() fills all three places in one pass, so a percent sign in a media
    // path is not taken for a place marker. The machine gives seven buttons: four on disk0, two on
    // disk1 and one on disk2.
    pagetest::UseMachine(QStringLiteral("disk0=%1,disk1=%2:removable,disk2=%3")
                             .arg(pagetest::Media("dl-mbr.img"), pagetest::Media("dl-stick.img"),
                                  pagetest::Media("dl-whole.img")));
    page_ = new DriveListWindow;
    // Polls from a timer, so a message box that appears unexpectedly is answered instead of
    // blocking the test.
    messages_ = new pagetest::MessageCatcher;
}

void TestDriveButtons::cleanup()
{
    delete page_;
    page_ = nullptr;
    delete messages_;
    messages_ = nullptr;
    // Done here as well as in the test that sets a flag, because a failed comparison leaves that
    // test early and the flag would change the texts in later ones.
    App().LanguageFlags.fill(0);
}

void TestDriveButtons::listHeightByButtonCount_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("height");
    const QString mbr = pagetest::Media("dl-mbr.img");
    const QString stick = pagetest::Media("dl-stick.img");
    const QString whole = pagetest::Media("dl-whole.img");
    // The rows stand on both sides of each step in height: up to three buttons need 64, four to
    // six need 128, and seven need 192. The images add up to the counts, with dl-mbr giving four
    // buttons, dl-stick two and dl-whole one.
    QTest::newRow("one") << QStringLiteral("disk0=%1").arg(whole) << 1 << 64;
    QTest::newRow("three") << QStringLiteral("disk0=%1:removable,disk1=%2").arg(stick, whole) << 3 << 64;
    QTest::newRow("four") << QStringLiteral("disk0=%1").arg(mbr) << 4 << 128;
    QTest::newRow("six") << QStringLiteral("disk0=%1,disk1=%2:removable").arg(mbr, stick) << 6 << 128;
    QTest::newRow("seven") << QStringLiteral("disk0=%1,disk1=%2:removable,disk2=%3").arg(mbr, stick, whole) << 7 << 192;
}

void TestDriveButtons::listHeightByButtonCount()
{
    QFETCH(QString, map);
    QFETCH(int, buttons);
    QFETCH(int, height);
    // Replaces the machine that init() set up; the page, which already exists, picks up the new
    // list on the next fill.
    pagetest::UseMachine(map);
    page_->FillDriveList();
    QCOMPARE(page_->DriveButtonList->count(), buttons);
    QCOMPARE(page_->DriveButtonList->height(), height);
    {
        ScaleGuard guard(1.25f);
        // Filled again because the height is set during the fill. At 1.25 the heights become 80,
        // 160 and 240, all whole numbers, so the cast to int loses nothing.
        page_->FillDriveList();
        QCOMPARE(page_->DriveButtonList->height(), int(height * 1.25f));
    }
}

void TestDriveButtons::onlyVolumesWithAFileSystemGetButtons()
{
    page_->FillDriveList();
    // Disks (kinds 0 and 4), the RAW volume and the Linux partitions are
    // in the list but get no button.
    QVERIFY(pagetest::CountNodes(NodeFixedDisk) > 0);
    // These counts show that the nodes exist, so their absence from the names below comes from the
    // page's choice and not from an empty list.
    QVERIFY(pagetest::CountNodes(NodeRemovableDisk) > 0);
    QVERIFY(pagetest::CountNodes(NodeLinuxVolume) > 0);
    QStringList names;
    for (CustomDriveButton* b : page_->DriveButtons()) names << b->NameLabel->text();
    // Buttons follow the order of the drive list. Other tests rely on these positions: 0 is
    // disk0p1, 1 is disk0p2, 4 is the stick's first volume and 6 is disk2, whose file system has
    // no partition number in its root.
    QCOMPARE(names, (QStringList{"DLFAT32 (disk0p1)", "DLNTFS (disk0p2)", "LINUXROOT (disk0p5)", "DLFAT16 (disk0p6)",
                                 "STICK (disk1p1)", "STICKLNX (disk1p2)", "WHOLEFAT (disk2)"}));
    for (CustomDriveButton* b : page_->DriveButtons()) {
        QVERIFY(b->isCheckable());
        QVERIFY(!b->isChecked());
        QCOMPARE(int(b->IsOptical), 0);
        QCOMPARE(page_->DriveButtonList->item(0)->sizeHint(), QSize(250, 58));
    }
    QCOMPARE(page_->DriveButtonList->spacing(), 5);
    QCOMPARE(page_->DriveButtonList->movement(), QListView::Static);
}

// Filling works in both directions: the button takes its id and texts from the node, and the node
// ends up with the displayed name and the size text. The node is looked up after the fill to check
// the second part.
void TestDriveButtons::volumeButtonTextsAndNodeWriteBack()
{
    page_->FillDriveList();
    DriveNode* node = pagetest::NodeByRoot(QStringLiteral("disk0p2"));
    QVERIFY(node);
    CustomDriveButton* ntfs = page_->DriveButtons().at(1);
    QCOMPARE(ntfs->GetButtonId(), QString::number(node->NodeId));
    QCOMPARE(ntfs->NameLabel->text(), QStringLiteral("DLNTFS (disk0p2)"));
    QCOMPARE(node->NodeName, QStringLiteral("DLNTFS (disk0p2)"));
    QCOMPARE(node->NodeSize, node->NodeRecord->VolumeSizeText.toLatin1());
    QCOMPARE(ntfs->NameLabel->font().pointSize(), 9);
    QCOMPARE(ntfs->FreeSpaceLabel->font().pointSize(), 9);
    QCOMPARE(ntfs->size(), QSize(250, 58));
    QCOMPARE(ntfs->IconLabel->width(), 32);
}

void TestDriveButtons::usedStops_data()
{
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("free");
    QTest::addColumn<int>("stops");
    QTest::newRow("half used") << quint64(1000) << quint64(500) << 160;
    QTest::newRow("all used") << quint64(1000) << quint64(0) << 320;
    QTest::newRow("nothing used") << quint64(1000) << quint64(1000) << 0;
    // Free space above the total must count as nothing used; an unsigned subtraction would
    // otherwise wrap to a huge used size.
    QTest::newRow("free above total") << quint64(1000) << quint64(5000) << 0;
    QTest::newRow("no total") << quint64(0) << quint64(0) << 0;
    // The share is cut to whole percents before it is scaled: 667 of 1000 used is 66 %, and 320 *
    // 66 / 100 is 211.2, so 211. Scaling directly would give 213.
    QTest::newRow("whole percents") << quint64(1000) << quint64(333) << 211;  // 66 % of 320
    QTest::newRow("16 TiB, one byte free") << (quint64(1) << 44) << quint64(1) << 316;  // 99 %
    // Multiplying this total by 100 does not fit in 64 bits, so the row catches a percent
    // calculation that overflows.
    QTest::newRow("largest sizes") << ~quint64(0) << quint64(0) << 320;
}

void TestDriveButtons::usedStops()
{
    QFETCH(quint64, total);
    QFETCH(quint64, free);
    QFETCH(int, stops);
    QCOMPARE(UsedStops(total, free), stops);
}

void TestDriveButtons::gradientStops()
{
    const QGradientStops stops = UsageGradient(160, kFixedBarColour).stops();
    QCOMPARE(stops.size(), 320);
    // The used part covers stops 0 to 159 and white begins at 160, with no blended stop between
    // them.
    QCOMPARE(stops.at(159).second, kFixedBarColour);
    QCOMPARE(stops.at(160).second, QColor(Qt::white));
    QCOMPARE(stops.first().first, 0.0);
    // Stop positions are the index divided by 320, so stop 160 lies at one half; the tolerance
    // allows for floating-point rounding.
    QVERIFY(qAbs(stops.at(160).first - 0.5) < 1e-5);
    const QGradientStops full = UsageGradient(320, kRemovableBarColour).stops();
    for (const QGradientStop& stop : full) QCOMPARE(stop.second, kRemovableBarColour);
}

void TestDriveButtons::barsOfFixedAndRemovableVolumes()
{
    DriveNode* fat32 = pagetest::NodeByRoot(QStringLiteral("disk0p1"));
    const std::uint64_t total = fat32->NodeRecord->SectorCount * 512;
    // The total is a multiple of 512, so the half is exact and gives 50 %, which is 160 of the 320
    // stops.
    SetFree(QStringLiteral("disk0p1"), total / 2);
    // Zero is a known value and means a full volume, unlike free space that is not known at all.
    SetFree(QStringLiteral("disk1p1"), 0);
    page_->FillDriveList();
    const QList<CustomDriveButton*> buttons = page_->DriveButtons();

    CustomDriveButton* fixed = buttons.at(0);
    QList<QGradientStop> stops = BarStops(fixed);
    QCOMPARE(stops.size(), 320);
    QCOMPARE(stops.at(159).second, kFixedBarColour);
    QCOMPARE(stops.at(160).second, QColor(Qt::white));
    QVERIFY(fixed->UsageBarLabel->autoFillBackground());
    QCOMPARE(fixed->FreeSpaceLabel->text(),
             GlobalApp::FormatSize(total / 2) + QStringLiteral(" free of ") + GlobalApp::FormatSize(total));
    // At normal scale the picture comes from the 96-DPI set and must match the file pixel for
    // pixel.
    QCOMPARE(fixed->IconLabel->pixmap().toImage(),
             QPixmap(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_Drive.png")).toImage());

    // A full stick: the whole bar in the removable colour.
    CustomDriveButton* stick = buttons.at(4);
    QCOMPARE(stick->NameLabel->text(), QStringLiteral("STICK (disk1p1)"));
    stops = BarStops(stick);
    QCOMPARE(stops.size(), 320);
    for (const QGradientStop& stop : stops) QCOMPARE(stop.second, kRemovableBarColour);
    QCOMPARE(stick->IconLabel->pixmap().toImage(),
             QPixmap(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_External.png")).toImage());
    QVERIFY(!stick->UsageBarLabel->pixmap().isNull());  // the boundary picture over the bar
    QVERIFY(stick->styleSheet().contains(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayoutChecked.png")));
}

// Three times the total is reported as free. The figure must be cut to the total in both the text
// and the bar, which is then white from end to end.
void TestDriveButtons::freeSpaceAboveTotalIsClampedAndLaterButtonsFollow()
{
    DriveNode* first = pagetest::NodeByRoot(QStringLiteral("disk0p1"));
    const std::uint64_t total = first->NodeRecord->SectorCount * 512;
    SetFree(QStringLiteral("disk0p1"), total * 3);
    page_->FillDriveList();
    const QList<CustomDriveButton*> buttons = page_->DriveButtons();
    QCOMPARE(buttons.size(), 7);
    const QList<QGradientStop> stops = BarStops(buttons.at(0));
    QCOMPARE(stops.size(), 320);
    for (const QGradientStop& stop : stops) QCOMPARE(stop.second, QColor(Qt::white));
    QCOMPARE(buttons.at(0)->FreeSpaceLabel->text(),
             GlobalApp::FormatSize(total) + QStringLiteral(" free of ") + GlobalApp::FormatSize(total));
    // The buttons after it work as usual.
    QSignalSpy clicks(buttons.at(6), &CustomDriveButton::OnItemClicked);
    buttons.at(6)->click();
    QCOMPARE(clicks.size(), 1);
}

void TestDriveButtons::unknownFreeSpaceShowsNoBar()
{
    page_->FillDriveList();
    CustomDriveButton* button = page_->DriveButtons().at(0);
    // Image disks are never mounted: their free space is unknown. No empty
    // bar row, and the figure says what it is.
    QVERIFY(button->UsageBarLabel->isHidden());
    QVERIFY(!button->UsageBarLabel->autoFillBackground());
    QVERIFY(button->UsageBarLabel->pixmap().isNull());
    DriveNode* node = pagetest::NodeByRoot(QStringLiteral("disk0p1"));
    QCOMPARE(button->FreeSpaceLabel->text(), GlobalApp::FormatSize(node->NodeRecord->SectorCount * 512) +
                                                 QStringLiteral(" total"));
    // 41943040 is 40 * 1024 * 1024, and an empty optional stands for unknown free space.
    QCOMPARE(FreeSpaceText(41943040, std::nullopt), QStringLiteral("40 MB total"));
    // Known free space brings the bar back.
    SetFree(QStringLiteral("disk0p1"), 0);
    page_->FillDriveList();
    // The button is fetched again because the refill builds the row anew.
    QVERIFY(!page_->DriveButtons().at(0)->UsageBarLabel->isHidden());
}

void TestDriveButtons::japaneseFreeSpaceText()
{
    // This flag switches to the wording that puts the free size before the total, separated by a
    // slash.
    App().LanguageFlags[4] = 1;
    QCOMPARE(FreeSpaceText(4096, 1024), QStringLiteral("Free space : ") + GlobalApp::FormatSize(1024) +
                                            QLatin1Char('/') + GlobalApp::FormatSize(4096));
    App().LanguageFlags[4] = 0;
    QCOMPARE(FreeSpaceText(4096, 1024), GlobalApp::FormatSize(1024) + QStringLiteral(" free of ") +
                                            GlobalApp::FormatSize(4096));
}

void TestDriveButtons::opticalButtons()
{
    // Three cases: a ready disc whose label has spaces to trim, a drive without a disc, and a
    // blank disc. They are installed after init(), because UseMachine replaces the optical
    // description.
    pagetest::UseOpticalDrives({{QStringLiteral("/dev/sr0"), QStringLiteral("DVD"), QStringLiteral("  HOLIDAY  "),
                                 4700000000ull},
                                {QStringLiteral("/dev/sr1"), QStringLiteral("CD-ROM"), QString(), 0, false},
                                {QStringLiteral("/dev/sr2"), QStringLiteral("CD-ROM"), QStringLiteral("X"), 700000000ull,
                                 true, true}});
    page_->FillDriveList();
    const QList<CustomDriveButton*> buttons = page_->DriveButtons();
    QCOMPARE(buttons.size(), 9);  // seven volumes first, then the two discs
    QCOMPARE(page_->DriveButtonList->height(), 192);
    CustomDriveButton* dvd = buttons.at(7);
    QCOMPARE(int(dvd->IsOptical), 1);
    // An optical button's id is the drive's index in the optical description, not a node id;
    // IsOptical tells the two kinds apart.
    QCOMPARE(dvd->GetButtonId(), QStringLiteral("0"));
    QCOMPARE(dvd->MediaSize, 4700000000ull);
    QCOMPARE(dvd->NameLabel->text(), QStringLiteral("DVD Drive (sr0) HOLIDAY"));
    // The description carries only the disc's size, and the button shows half of it as free:
    // 4700000000 / 2 is 2350000000, which also puts the bar's edge at stop 160.
    QCOMPARE(dvd->FreeSpaceLabel->text(), GlobalApp::FormatSize(2350000000ull) + QStringLiteral(" free of ") +
                                              GlobalApp::FormatSize(4700000000ull));
    const QList<QGradientStop> stops = BarStops(dvd);
    QCOMPARE(stops.at(159).second, kRemovableBarColour);
    QCOMPARE(stops.at(160).second, QColor(Qt::white));
    QCOMPARE(dvd->IconLabel->pixmap().toImage(),
             QPixmap(QStringLiteral(":/images/Resources/96-DPI/img_DriveLayout_DVD.png")).toImage());
    CustomDriveButton* blank = buttons.at(8);
    // The drive without a disc gets no button but keeps index 1, so the blank disc's id is 2
    // although it is only the second optical button. Its label is replaced by the blank-media
    // text.
    QCOMPARE(blank->GetButtonId(), QStringLiteral("2"));
    QCOMPARE(blank->NameLabel->text(), QStringLiteral("CD-ROM Drive (sr2) Blank Media"));
    pagetest::UseOpticalDrives({});
}

// Covers a null description, as opposed to one with no drives in it. The pointer is swapped under
// the lock and the old object is deleted after the lock is released.
void TestDriveButtons::noOpticalInformationMeansVolumesOnly()
{
    CCDInfo* old = nullptr;
    {
        QMutexLocker lock(&DriveListLock());
        old = App().OpticalInfo;
        App().OpticalInfo = nullptr;
    }
    delete old;
    page_->FillDriveList();
    QCOMPARE(page_->DriveButtonList->count(), 7);
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("pattern.img")));
    page_->FillDriveList();
    QCOMPARE(page_->DriveButtonList->count(), 0);
    // With no buttons at all the list still keeps the height of one row.
    QCOMPARE(page_->DriveButtonList->height(), 64);
}

void TestDriveButtons::picturesBetweenImageSets()
{
    // The next larger set, its pictures drawn to the size of the scale.
    ScaleGuard guard(1.1f);
    // Known free space is needed here, since without it the bar label would have no picture to
    // measure.
    SetFree(QStringLiteral("disk0p1"), 0);
    page_->FillDriveList();
    CustomDriveButton* button = page_->DriveButtons().at(0);
    QVERIFY(button->styleSheet().contains(QLatin1String(":/images/Resources/120-DPI/img_DriveLayoutHover.png")));
    QCOMPARE(button->IconLabel->pixmap().size(), QSize(35, 35));
    QCOMPARE(button->IconLabel->width(), 35);
    QCOMPARE(button->UsageBarLabel->pixmap().size(), QSize(198, 17));
    QCOMPARE(BarStops(button).size(), 320);  // the bar itself is drawn
    // Scaled sizes are cut, not rounded: 58 * 1.1 is 63.8 and gives 63, just as the 32-wide icon
    // gives 35 from 35.2.
    QCOMPARE(button->size(), QSize(275, 63));
}

void TestDriveButtons::longVolumeNameKeepsTheDeviceName()
{
    const QString label = QStringLiteral("Photos Backup from Family Vacati");  // as long as a record keeps
    {
        DriveNode* node = pagetest::NodeByRoot(QStringLiteral("disk0p1"));
        QMutexLocker lock(&DriveListLock());
        node->NodeRecord->VolumeLabel = label;
    }
    // Shown before filling, so that the layout gives the name label a real width to shorten the
    // text against.
    page_->show();
    page_->FillDriveList();
    CustomDriveButton* button = page_->DriveButtons().at(0);
    QLabel* name = button->NameLabel;
    // The text is shortened only once events have been processed, so the check is repeated while
    // the event loop runs.
    QTRY_VERIFY(name->text() != label + QStringLiteral(" (disk0p1)"));
    // Only the label part is cut; the ellipsis stands before the device name, which has to stay
    // readable to tell drives apart.
    QVERIFY2(name->text().endsWith(QStringLiteral("\u2026 (disk0p1)")), qPrintable(name->text()));
    QVERIFY(name->text().startsWith(QStringLiteral("Photos Backup")));
    QVERIFY(QFontMetrics(name->font()).horizontalAdvance(name->text()) <= name->contentsRect().width());
    QCOMPARE(name->toolTip(), label + QStringLiteral(" (disk0p1)"));
    // The drive list keeps the whole name.
    QCOMPARE(pagetest::NodeByRoot(QStringLiteral("disk0p1"))->NodeName, label + QStringLiteral(" (disk0p1)"));
    // A short name is left whole.
    QCOMPARE(page_->DriveButtons().at(1)->NameLabel->text(), QStringLiteral("DLNTFS (disk0p2)"));
}

void TestDriveButtons::clickSendsTheButtonId()
{
    page_->FillDriveList();
    CustomDriveButton* button = page_->DriveButtons().at(0);
    // The spy must be connected before the click, as it records only later emissions. Its first
    // entry holds the signal's arguments, the id being the first of them.
    QSignalSpy clicks(button, &CustomDriveButton::OnItemClicked);
    button->click();
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(clicks.first().first().toString(), button->GetButtonId());
}

// Creates the application object and runs the private slots. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestDriveButtons)
#include "tst_drive_buttons.moc"
