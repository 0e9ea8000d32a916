// The way from the drive-selection page into recovery from an image: the
// "Select Option" chooser over its veil, and the recovery-from-image page
// on images made by the program's own imaging from disks made by sfdisk,
// mkfs.fat and mkntfs: the list from the settings, Add, Remove, Reset, what
// a click makes the source, what Scan does, and Back (also from the
// lost-partition search, which two pages open in turn).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "devices/Settings.h"
#include "imaging/ImageCopy.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageList.h"
#include "imaging/widgets/ImageChoice.h"
#include "imaging/widgets/RecoveryFromImage.h"
#include "lostpartition/widgets/SearchLostPartition.h"
#include "tests/ui/pages/PagesTestSupport.h"
#include "ui/kit/HoverButtons.h"
#include "ui/pages/DriveListWindow.h"

namespace {

const QString kNotAvailable = QStringLiteral("This feature is not available yet.");

QStringList TopLevelTexts(QTreeWidget* tree, int column = 0)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(column);
    return texts;
}

QStringList ChildTexts(QTreeWidgetItem* item, int column)
{
    QStringList texts;
    for (int i = 0; item && i < item->childCount(); ++i) texts << item->child(i)->text(column);
    return texts;
}

// The "Imaging" list of the info settings as the program stores it: an INI
// file under a fresh settings root.
void WriteImagingList(const QString& root, const QStringList& paths)
{
    RedirectSettings(root);
    QDir().mkpath(root + QStringLiteral("/user/Gravlin"));
    QFile ini(root + QStringLiteral("/user/Gravlin/BrisnelKelvarinthosWindowsInfo.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray text = "[Imaging]\n";
    for (int i = 0; i < paths.size(); ++i) text += QStringLiteral("%1\\Imaging=%2\n").arg(i + 1).arg(paths[i]).toUtf8();
    text += "size=" + QByteArray::number(paths.size()) + "\n";
    ini.write(text);
}

}  // namespace

class FakeResults : public PageWindowFrame, public ScanResultsService {
    Q_OBJECT
public:
    FakeResults() : PageWindowFrame(FramePage::Results)
    {
        CreateWidgetsLayout();
        ConnectFrameSignals();
    }
    void StartScan() override
    {
        ++scans;
        QMutexLocker lock(&DriveListLock());
        const DriveNode* n = App().CurrentDrive;
        scannedKind = n ? n->NodeType : 0xFF;
        scannedStart = n && n->NodeRecord ? n->NodeRecord->StartSector : ~0ull;
        scannedImageMode = App().ImageMode;
    }
    void StartDeepScan() override {}
    void SetupScanningPage() override {}
    void TearDownPage() override {}
    int scans = 0;
    int scannedKind = -1;
    std::uint64_t scannedStart = 0;
    int scannedImageMode = -1;

signals:
    void OnGoBack();
};

class FakeLostPartition : public PageWindowFrame, public LostPartitionService {
    Q_OBJECT
public:
    FakeLostPartition() : PageWindowFrame(FramePage::LostPartition)
    {
        CreateWidgetsLayout();
        ConnectFrameSignals();
    }
    void ResetSearchPage() override { calls << QStringLiteral("reset"); }
    void RefreshDiskLists(int flag) override
    {
        calls << QStringLiteral("refresh %1").arg(flag);
        QMutexLocker lock(&DriveListLock());
        sourceKind = App().CurrentDrive ? App().CurrentDrive->NodeType : 0xFF;
    }
    QStringList calls;
    int sourceKind = -1;

signals:
    void OnGoBack();
};

class TestRecoveryFromImage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void chooserLooksAndAnswers();
    void drivePageRunsTheChooser();
    void chooserIsCentredOnThePageEachTime();
    void listFromSettings_data();
    void listFromSettings();
    void diskImageRowsAndPicks();
    void addRemoveAndReset();
    void damagedImagesAreRefused();
    void scanAndBack();
    void searchBackReturnsToItsLastOpenerOnly();

private:
    QString MakeImage(const QString& name, bool volume, std::uint64_t volumeStart = 0);

    QTemporaryDir out_;
    QTemporaryDir settingsRoots_;
    int root_ = 0;
    QString disk_, gpt_, volume_, whole_;
    pagetest::MessageCatcher* messages_ = nullptr;
    RecoveryFromImage* page_ = nullptr;
};

void TestRecoveryFromImage::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(out_.isValid() && settingsRoots_.isValid());
    WriteImagingList(settingsRoots_.filePath(QStringLiteral("first")), {});
    pagetest::UseMachine(QStringLiteral("disk0=%1,disk1=%2,disk2=%3")
                             .arg(pagetest::Media("il-mbr.img"), pagetest::Media("il-gpt.img"),
                                  pagetest::Media("il-ntfs2.img")));
    disk_ = MakeImage(QStringLiteral("disk.img"), false);
    volume_ = MakeImage(QStringLiteral("vol.img"), true, 28672);
    QVERIFY(!disk_.isEmpty() && !volume_.isEmpty());
    // The other two disks, each as disk 0.
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("il-gpt.img")));
    gpt_ = MakeImage(QStringLiteral("gpt.img"), false);
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("il-ntfs2.img")));
    whole_ = MakeImage(QStringLiteral("whole.img"), false);
    QVERIFY(!gpt_.isEmpty() && !whole_.isEmpty());
}

void TestRecoveryFromImage::cleanupTestCase()
{
    pagetest::ForgetMachine();
}

void TestRecoveryFromImage::init()
{
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("il-mbr.img")));
    Services() = ServiceMakers{};
    App().ImageMode = 0;
    App().RaidMode = 0;
    App().UiScale = 1.0f;
    messages_ = new pagetest::MessageCatcher;
    RecoveryFromImage::SetFileChooser({});
}

void TestRecoveryFromImage::cleanup()
{
    delete page_;
    page_ = nullptr;
    delete App().ResultsWindow;
    App().ResultsWindow = nullptr;
    delete App().LostPartitionPage;
    App().LostPartitionPage = nullptr;
    Services() = ServiceMakers{};
    delete messages_;
    messages_ = nullptr;
    App().UiScale = 1.0f;
}

// An image made by the engine's imaging run, of disk 0 or of its volume
// that starts at volumeStart.
QString TestRecoveryFromImage::MakeImage(const QString& name, bool volume, std::uint64_t volumeStart)
{
    ImagingRequest request;
    {
        QMutexLocker lock(&DriveListLock());
        for (const DriveNode* n = App().DriveList; n; n = n->NextNode) {
            const bool match = volume ? n->NodeType == NodeVolume && n->NodeRecord->StartSector == volumeStart
                                      : n->NodeType == NodeFixedDisk && n->NodeRecord->DiskDriveId == 0x80;
            if (!match) continue;
            DescribeImagingSource(*n, request.Source, nullptr);
            ImagingSectorBounds(*n, request.Start, request.End);
        }
    }
    request.Path = out_.filePath(name);
    QFile::remove(request.Path);
    const ImagingOutcome outcome = RunImaging(request);
    return outcome.Result == ImagingOutcome::Status::Completed ? request.Path : QString();
}

// ---- The chooser

void TestRecoveryFromImage::chooserLooksAndAnswers()
{
    App().UiScale = 1.5f;
    QWidget owner;
    CreateImagePopUpWidget chooser(&owner);
    QCOMPARE(chooser.size(), QSize(675, 321));
    QCOMPARE(chooser.NextButton->width(), 175);
    QCOMPARE(chooser.windowModality(), Qt::ApplicationModal);
    QVERIFY(chooser.IsCreateImageChecked() && !chooser.IsRecoverFromImageChecked());

    // The pair behaves as radio buttons; a click on the selected one keeps it.
    chooser.RecoverFromImageButton->click();
    QVERIFY(chooser.IsRecoverFromImageChecked() && !chooser.IsCreateImageChecked());
    chooser.RecoverFromImageButton->click();
    QVERIFY(chooser.IsRecoverFromImageChecked() && !chooser.IsCreateImageChecked());
    // Opened again, "Create Image" is selected and the lower buttons are not.
    chooser.NextButton->setChecked(true);
    chooser.OnCreateImageButtonSelect();
    QVERIFY(chooser.IsCreateImageChecked() && !chooser.IsRecoverFromImageChecked() && !chooser.IsNextChecked());

    struct Answer {
        const char* name;
        std::function<void(CreateImagePopUpWidget&)> act;
        bool next, close;
    } answers[] = {
        {"Next", [](CreateImagePopUpWidget& c) { c.NextButton->click(); }, true, false},
        {"Close", [](CreateImagePopUpWidget& c) { c.CloseButton->click(); }, false, true},
        {"Escape", [](CreateImagePopUpWidget& c) { QTest::keyClick(&c, Qt::Key_Escape); }, false, true},
    };
    for (const Answer& a : answers) {
        chooser.OnCreateImageButtonSelect();
        WhenModal([&a](QWidget* modal) { a.act(*static_cast<CreateImagePopUpWidget*>(modal)); });
        QCOMPARE(chooser.exec(), int(QDialog::Accepted));
        QCOMPARE(chooser.IsNextChecked(), a.next);
        QCOMPARE(chooser.CloseButton->isChecked(), a.close);
    }
}

void TestRecoveryFromImage::drivePageRunsTheChooser()
{
    WriteImagingList(settingsRoots_.filePath(QString::number(++root_)), {disk_});
    RegisterImageRecoveryPages();
    DriveListWindow drivePage;
    App().DriveListPage = &drivePage;
    drivePage.show();
    auto* veil = drivePage.ImageVeil;
    auto* chooser = dynamic_cast<CreateImagePopUpWidget*>(drivePage.ImageChoicePopup);
    auto* recovery = dynamic_cast<RecoveryFromImage*>(drivePage.ImageRecoveryPage);
    QVERIFY(veil && chooser && recovery);
    page_ = recovery;

    // Escape: the chooser and the veil go, the page stays.
    bool veilUp = false;
    drivePage.RecoverFromDiskImagesButton->click();
    WhenModal([&](QWidget* modal) {
        veilUp = veil->isVisible() && veil->size() == drivePage.size();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    drivePage.ScanButton->click();
    QVERIFY(veilUp);
    QVERIFY(!veil->isVisible() && !chooser->isVisible());
    QVERIFY(drivePage.isVisible() && !recovery->isVisible());

    // "Recover from Existing Image", Next: the page with the listed image.
    WhenModal([](QWidget* modal) {
        auto* c = static_cast<CreateImagePopUpWidget*>(modal);
        c->RecoverFromImageButton->click();
        c->NextButton->click();
    });
    drivePage.ScanButton->click();
    QVERIFY(!veil->isVisible());
    QVERIFY(recovery->isVisible() && !drivePage.isVisible());
    QCOMPARE(TopLevelTexts(recovery->ImageTree), QStringList{"disk.img"});
    QVERIFY(recovery->ScanButton->isEnabled());

    // Back: the drive page again, the machine's drives, image mode off;
    // the next opening shows "Create Image" selected.
    recovery->OnBack();
    QVERIFY(drivePage.isVisible() && !recovery->isVisible());
    QCOMPARE(int(App().ImageMode), 0);
    QVERIFY(pagetest::CountNodes(NodeFixedDisk) > 0);
    chooser->OnRecoverFromImageButtonSelect();
    bool createSelected = false;
    WhenModal([&](QWidget* modal) {
        auto* c = static_cast<CreateImagePopUpWidget*>(modal);
        createSelected = c->IsCreateImageChecked() && !c->IsRecoverFromImageChecked();
        c->CloseButton->click();
    });
    drivePage.ScanButton->click();
    QVERIFY(createSelected);
    App().DriveListPage = nullptr;
    page_ = nullptr;  // the drive page deletes it
}

// The chooser opens centred on the drive page, also the second time, when
// the page has moved since.
void TestRecoveryFromImage::chooserIsCentredOnThePageEachTime()
{
    RegisterImageRecoveryPages();
    DriveListWindow drivePage;
    App().DriveListPage = &drivePage;
    drivePage.show();
    QVERIFY(drivePage.ImageChoicePopup);
    drivePage.RecoverFromDiskImagesButton->click();
    for (const QPoint at : {QPoint(0, 0), QPoint(-120, -70), QPoint(0, 0)}) {
        drivePage.move(at);
        QPoint centre;
        WhenModal([&](QWidget* modal) {
            centre = modal->geometry().center();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        drivePage.ScanButton->click();
        QCOMPARE(centre, drivePage.geometry().center());
    }
    App().DriveListPage = nullptr;
}

// ---- The list from the settings

void TestRecoveryFromImage::listFromSettings_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("kinds");

    // Copies that fail one check each.
    const QString upper = out_.filePath(QStringLiteral("DISK.IMG"));
    QFile::remove(upper);
    QFile::copy(disk_, upper);
    const QString badSignature = out_.filePath(QStringLiteral("badsig.img"));
    QFile::remove(badSignature);
    QFile::copy(disk_, badSignature);
    {
        QFile f(badSignature);
        f.open(QIODevice::ReadWrite);
        f.seek(f.size() - 512 + 136);
        f.write("X");
    }
    // A well-formed optical image (kind 8).
    const QString optical = out_.filePath(QStringLiteral("disc.img"));
    {
        QFile f(optical);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray(4 * 2048, 'D'));
        f.write(QByteArray(int(ImageRecordBytes(ImageKindOptical)), '\0'));
        const auto footer = SerializeImageFooter(ImageKindOptical, 16, QStringLiteral("DISC"), 0, 0,
                                                 QStringLiteral("2024/1/2 Tue 03:04:05"));
        f.write(reinterpret_cast<const char*>(footer.data()), footer.size());
    }
    ImageInfo info;
    QCOMPARE(ReadImageInfo(optical, info), ImageCheck::Ok);  // refused for its kind only
    const QString missing = out_.filePath(QStringLiteral("gone.img"));

    QTest::newRow("empty") << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("same path twice") << QStringList{disk_, disk_} << QStringList{"disk.img"} << QStringList{"6"};
    QTest::newRow("missing file") << QStringList{missing, volume_} << QStringList{"vol.img"} << QStringList{"5"};
    QTest::newRow(".IMG name") << QStringList{upper} << QStringList{} << QStringList{};
    QTest::newRow("wrong signature") << QStringList{badSignature, disk_} << QStringList{"disk.img"} << QStringList{"6"};
    QTest::newRow("optical image") << QStringList{optical} << QStringList{} << QStringList{};
    QTest::newRow("volume then disk") << QStringList{volume_, disk_} << QStringList{"vol.img", "disk.img"}
                                      << QStringList{"5", "6"};
}

void TestRecoveryFromImage::listFromSettings()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, kinds);
    WriteImagingList(settingsRoots_.filePath(QString::number(++root_)), paths);
    page_ = new RecoveryFromImage;
    page_->show();
    page_->ReloadImageList();
    QTreeWidget* tree = page_->ImageTree;
    QCOMPARE(TopLevelTexts(tree), rows);
    QCOMPARE(TopLevelTexts(tree, 3), kinds);
    QVERIFY(messages_->Texts().isEmpty());
    if (rows.isEmpty()) {
        QVERIFY(!page_->ScanButton->isEnabled());
        return;
    }
    // The first row is picked: its image is the only node, in image mode.
    QVERIFY(tree->topLevelItem(0)->isSelected());
    QVERIFY(page_->ScanButton->isEnabled());
    QCOMPARE(page_->SelectedImagePath, tree->topLevelItem(0)->text(4));
    {
        QMutexLocker lock(&DriveListLock());
        QVERIFY(App().DriveList && !App().DriveList->NextNode);
        QCOMPARE(App().CurrentDrive, App().DriveList);
        QCOMPARE(App().DriveList->NodeId, 257);
        QCOMPARE(App().NextDriveId, 258);
    }
    QCOMPARE(int(App().ImageMode), 1);
    QCOMPARE(App().ImagePath, page_->SelectedImagePath);
    QCOMPARE(page_->Value1->text(), page_->SelectedImagePath);
    // A volume image has no volume rows.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(3) == QLatin1String("5")) QCOMPARE(tree->topLevelItem(i)->childCount(), 0);
}

// ---- Disk images: their volumes, and picking one

void TestRecoveryFromImage::diskImageRowsAndPicks()
{
    WriteImagingList(settingsRoots_.filePath(QString::number(++root_)), {disk_, gpt_, whole_});
    page_ = new RecoveryFromImage;
    page_->show();
    page_->ReloadImageList();
    QTreeWidget* tree = page_->ImageTree;
    QCOMPARE(TopLevelTexts(tree), (QStringList{"disk.img", "gpt.img", "whole.img"}));
    QCOMPARE(tree->topLevelItem(0)->text(2), FormatImageFileSize(QFileInfo(disk_).size()));

    // The MBR disk: FAT12, FAT16, and the logical NTFS volumes at their EBR
    // plus the entry's start; the Linux entry between them is not listed.
    struct Expect {
        int row;
        QStringList names, starts, sizes;
    } expects[] = {
        {0, {"IMG_Volume 1", "IMG_Volume 2", "IMG_Volume 3", "IMG_Volume 4"}, {"2048", "10240", "28672", "45056"},
         {"4 MB", "8 MB", "4 MB", "4 MB"}},
        {1, {"IMG_Volume 1", "IMG_Volume 2"}, {"6144", "14336"}, {"4 MB", "4 MB"}},  // GPT, Linux data left out
        {2, {"IMG_Volume 1"}, {"0"}, {"8 MB"}},  // whole-disk NTFS, 2 sectors a cluster
    };
    for (const Expect& e : expects) {
        QTreeWidgetItem* image = tree->topLevelItem(e.row);
        QCOMPARE(ChildTexts(image, 0), e.names);
        QCOMPARE(ChildTexts(image, 1), e.starts);
        QCOMPARE(ChildTexts(image, 2), e.sizes);
        QCOMPARE(ChildTexts(image, 3), QStringList(e.names.size(), QStringLiteral("7")));
        QVERIFY(image->isExpanded());
    }

    // Every volume row can be picked: its kind-10 node, of the same name,
    // becomes CurrentDrive with the volume's sectors as the range.
    for (const Expect& e : expects) {
        QTreeWidgetItem* image = tree->topLevelItem(e.row);
        for (int i = 0; i < image->childCount(); ++i) {
            QTreeWidgetItem* row = image->child(i);
            tree->setCurrentItem(row);
            page_->OnImageClicked(row, 0);
            QVERIFY2(page_->ScanButton->isEnabled(), qPrintable(row->text(0)));
            QMutexLocker lock(&DriveListLock());
            const DriveNode* n = App().CurrentDrive;
            QVERIFY(n && n->NodeRecord);
            QCOMPARE(int(n->NodeType), int(NodeImagePartition));
            QCOMPARE(n->NodeName, row->text(0));
            QCOMPARE(n->NodeRecord->StartSector, row->text(1).toULongLong());
            QCOMPARE(App().SectorRange[0], n->NodeRecord->StartSector);
            QCOMPARE(App().SectorRange[1], n->NodeRecord->EndSector);
            QCOMPARE(int(App().ImageMode), 1);
            QCOMPARE(App().ImagePath, image->text(4));
        }
    }
    QTreeWidgetItem* ntfs = tree->topLevelItem(0)->child(2);
    page_->OnImageClicked(ntfs, 0);
    QCOMPARE(page_->Caption1->text(), QStringLiteral("Local Disk Size:"));
    QCOMPARE(page_->Caption2->text(), QStringLiteral("File System:"));
    QCOMPARE(page_->Value2->text(), QStringLiteral("NTFS"));
    QCOMPARE(page_->Value3->text(), QStringLiteral("Local Disk in Disk Image"));

    // A whole image again: one node, the image's captions.
    page_->OnImageClicked(tree->topLevelItem(1), 0);
    QCOMPARE(page_->Caption1->text(), QStringLiteral("Image Location:"));
    QCOMPARE(page_->Value3->text(), QStringLiteral("Physical Disk Image "));
    QCOMPARE(App().SectorRange, (std::array<std::uint64_t, 4>{0, 32768, 0, 32768}));
}

// ---- Add, Remove, Reset

void TestRecoveryFromImage::addRemoveAndReset()
{
    WriteImagingList(settingsRoots_.filePath(QString::number(++root_)), {disk_, volume_});
    page_ = new RecoveryFromImage;
    page_->show();
    page_->ReloadImageList();
    QTreeWidget* tree = page_->ImageTree;
    const auto rowCount = [tree] {
        int n = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) ++n;
        return n;
    };
    const int listed = rowCount();
    QCOMPARE(listed, 2 + 4);

    QString answer;
    int asked = 0;
    QString folder, caption;
    RecoveryFromImage::SetFileChooser([&](QWidget*, const QString& title, const QString& start) {
        ++asked;
        folder = start;
        caption = title;
        return answer;
    });
    // A listed disk image (also the path its volume rows carry), a listed
    // volume image, a cancelled dialog: nothing. A file that is no image of
    // this program (a raw disk image, an ISO): nothing added, and the user
    // is told why and what can be added.
    const QString text = out_.filePath(QStringLiteral("notes.img"));
    {
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(4096, 'n'));
    }
    const QString iso = out_.filePath(QStringLiteral("disc.iso"));
    QFile::remove(iso);
    QVERIFY(QFile::copy(text, iso));
    const QString accepted = QStringLiteral("Only disk and volume images made with \"Create Image\" can be added.");
    const struct {
        QString path;
        QString told;
    } adds[] = {
        {disk_, {}},
        {volume_, {}},
        {QString(), {}},
        {text, QStringLiteral("notes.img cannot be added: no image signature.\n") + accepted},
        {iso, QStringLiteral("disc.iso cannot be added: name does not end in .img.\n") + accepted},
    };
    for (const auto& add : adds) {
        messages_->Clear();
        answer = add.path;
        page_->AddButton->click();
        QCOMPARE(rowCount(), listed);
        QCOMPARE(messages_->Texts(), add.told.isEmpty() ? QStringList() : QStringList{add.told});
    }
    QCOMPARE(asked, 5);
    QCOMPARE(caption, QStringLiteral("Open File"));
    QCOMPARE(folder, QDir::homePath());

    // A new disk image: its row and volumes, picked.
    answer = gpt_;
    page_->AddButton->click();
    QCOMPARE(TopLevelTexts(tree), (QStringList{"disk.img", "vol.img", "gpt.img"}));
    QTreeWidgetItem* added = tree->topLevelItem(2);
    QCOMPARE(added->childCount(), 2);
    QVERIFY(added->isSelected());
    QCOMPARE(page_->SelectedImagePath, gpt_);
    QCOMPARE(App().ImagePath, gpt_);
    QVERIFY(page_->ScanButton->isEnabled());

    // Remove of the selected row while another is selected too: that one
    // is shown. The settings list keeps the image.
    tree->clearSelection();
    tree->topLevelItem(0)->child(2)->setSelected(true);  // disk.img's NTFS volume
    tree->topLevelItem(1)->setSelected(true);           // vol.img
    page_->RemoveButton->click();
    QCOMPARE(tree->topLevelItem(0)->childCount(), 3);
    QCOMPARE(page_->SelectedImagePath, volume_);
    QCOMPARE(page_->Value3->text(), QStringLiteral("Local Disk Image "));
    QVERIFY(page_->ScanButton->isEnabled());

    // Reset: the added image goes, the settings' images come back, the first picked.
    page_->ResetButton->click();
    QCOMPARE(TopLevelTexts(tree), (QStringList{"disk.img", "vol.img"}));
    QCOMPARE(tree->topLevelItem(0)->childCount(), 4);
    QCOMPARE(page_->SelectedImagePath, disk_);
    QVERIFY(tree->topLevelItem(0)->isSelected());

    // Removing every row: Scan disabled, the values cleared.
    while (tree->topLevelItemCount()) {
        tree->setCurrentItem(tree->topLevelItem(0));
        page_->RemoveButton->click();
    }
    QVERIFY(!page_->ScanButton->isEnabled());
    QVERIFY(page_->Value1->text().isEmpty() && page_->Value2->text().isEmpty() && page_->Value3->text().isEmpty());
}

// ---- Damaged images

void TestRecoveryFromImage::damagedImagesAreRefused()
{
    const QString copy = out_.filePath(QStringLiteral("copy.img"));
    QFile::remove(copy);
    QVERIFY(QFile::copy(disk_, copy));
    WriteImagingList(settingsRoots_.filePath(QString::number(++root_)), {volume_, copy});
    page_ = new RecoveryFromImage;
    page_->show();
    page_->ReloadImageList();
    QTreeWidget* tree = page_->ImageTree;
    QCOMPARE(TopLevelTexts(tree), (QStringList{"vol.img", "copy.img"}));
    QTreeWidgetItem* row = tree->topLevelItem(1);

    // The footer's signature damaged after listing: refused without a
    // message, nothing picked.
    {
        QFile f(copy);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(f.size() - 512 + 140);
        f.write("?");
    }
    InstallDriveList(nullptr, kFirstVolumeNodeId);
    page_->OnImageClicked(row, 0);
    QVERIFY(!page_->ScanButton->isEnabled());
    QVERIFY(messages_->Texts().isEmpty());
    QCOMPARE(pagetest::CountNodes(NodeImageDisk), 0);
    // A volume row of it: no volume found, nothing to scan.
    page_->OnImageClicked(row->child(0), 0);
    QVERIFY(!page_->ScanButton->isEnabled());
    {
        QMutexLocker lock(&DriveListLock());
        QVERIFY(!App().CurrentDrive);
    }
    // The file gone: "Undefined Image Format".
    QVERIFY(QFile::remove(copy));
    page_->OnImageClicked(row, 0);
    QTRY_COMPARE(messages_->Texts(), QStringList{QStringLiteral("Undefined Image Format")});
    QVERIFY(!page_->ScanButton->isEnabled());
}

// ---- Scan and Back

void TestRecoveryFromImage::scanAndBack()
{
    // The machine's disk is the GPT disk; the images are of the MBR one.
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("il-gpt.img")));
    WriteImagingList(settingsRoots_.filePath(QString::number(++root_)), {disk_, volume_});
    page_ = new RecoveryFromImage;
    page_->show();
    page_->ReloadImageList();
    QTreeWidget* tree = page_->ImageTree;
    QTreeWidgetItem* diskRow = tree->topLevelItem(0);

    // Scan on the disk image: the lost-partition search, or the notice
    // while there is no search page.
    page_->ScanButton->click();
    QCOMPARE(messages_->Texts(), QStringList{kNotAvailable});
    QVERIFY(page_->isVisible());
    messages_->Clear();
    auto* search = new FakeLostPartition;
    App().LostPartitionPage = search;
    page_->ScanButton->click();
    QCOMPARE(search->calls, (QStringList{"reset", "refresh 1"}));
    QCOMPARE(search->sourceKind, int(NodeImageDisk));
    QVERIFY(search->isVisible() && !page_->isVisible());
    emit search->OnGoBack();
    QVERIFY(page_->isVisible());

    // Scan on the NTFS volume inside it: a new results window scans that
    // kind-10 node in image mode.
    Services().ResultsWindow = [] { return new FakeResults; };
    QTreeWidgetItem* ntfs = diskRow->child(2);
    tree->setCurrentItem(ntfs);
    page_->OnImageClicked(ntfs, 0);
    page_->ScanButton->click();
    auto* results = dynamic_cast<FakeResults*>(App().ResultsWindow);
    QVERIFY(results);
    QCOMPARE(results->scans, 1);
    QCOMPARE(results->scannedKind, int(NodeImagePartition));
    QCOMPARE(results->scannedStart, 28672u);
    QCOMPARE(results->scannedImageMode, 1);
    QVERIFY(results->isVisible() && !page_->isVisible());
    emit results->OnGoBack();
    QVERIFY(page_->isVisible());

    // Scan on the volume image: its own node.
    tree->setCurrentItem(tree->topLevelItem(1));
    page_->OnImageClicked(tree->topLevelItem(1), 0);
    page_->ScanButton->click();
    results = dynamic_cast<FakeResults*>(App().ResultsWindow);
    QCOMPARE(results->scannedKind, int(NodeImageVolume));
    emit results->OnGoBack();

    // Back: the machine's drives again, nothing picked, image mode off; a
    // sector read of disk 0 reads the disk, not the image.
    int backs = 0;
    connect(page_, &RecoveryFromImage::OnGoBack, this, [&backs] { ++backs; });
    page_->OnBack();
    QCOMPARE(backs, 1);
    QVERIFY(!page_->isVisible());
    QCOMPARE(int(App().ImageMode), 0);
    QCOMPARE(int(App().RaidMode), 0);
    {
        QMutexLocker lock(&DriveListLock());
        QVERIFY(!App().CurrentDrive);
    }
    QCOMPARE(pagetest::CountNodes(NodeFixedDisk), 1);
    QCOMPARE(pagetest::CountNodes(NodeImagePartition), 0);
    char header[512] = {};
    QCOMPARE(ReadWriteSectors(0x80, 1, header, sizeof header), 1);
    QCOMPARE(QByteArray(header, 8), QByteArray("EFI PART"));
}

// The lost-partition search opened by "Can't Find Drive", left with Back,
// then opened by the recovery-from-image page for a disk image and left
// with Back: each Back shows the page that opened the search, and that
// page alone.
void TestRecoveryFromImage::searchBackReturnsToItsLastOpenerOnly()
{
    WriteImagingList(settingsRoots_.filePath(QString::number(++root_)), {disk_});
    RegisterImageRecoveryPages();
    DriveListWindow drivePage;
    App().DriveListPage = &drivePage;
    auto* search = new SearchLostPartition;
    App().LostPartitionPage = search;
    auto* recovery = dynamic_cast<RecoveryFromImage*>(drivePage.ImageRecoveryPage);
    QVERIFY(recovery);
    drivePage.show();
    const auto shown = [&] {
        QStringList pages;
        for (QWidget* w : std::initializer_list<QWidget*>{&drivePage, recovery, search})
            if (w->isVisible()) pages << w->metaObject()->className();
        return pages;
    };
    const auto cannotFindDrive = [&] {
        drivePage.CannotFindDriveButton->click();
        drivePage.ScanButton->click();
    };

    cannotFindDrive();
    QCOMPARE(shown(), QStringList{"SearchLostPartition"});
    search->BackButton->click();
    QCOMPARE(shown(), QStringList{"DriveListWindow"});

    WhenModal([](QWidget* modal) {
        auto* c = static_cast<CreateImagePopUpWidget*>(modal);
        c->RecoverFromImageButton->click();
        c->NextButton->click();
    });
    drivePage.RecoverFromDiskImagesButton->click();
    drivePage.ScanButton->click();
    QCOMPARE(shown(), QStringList{"RecoveryFromImage"});
    QVERIFY(recovery->ScanButton->isEnabled());
    recovery->ScanButton->click();  // the disk image: its lost-partition search
    QCOMPARE(shown(), QStringList{"SearchLostPartition"});
    QCOMPARE(search->DiskTreeWidget->topLevelItemCount(), 1);
    search->BackButton->click();
    QCOMPARE(shown(), QStringList{"RecoveryFromImage"});

    // And the other way round: the image page's Back, then the drive
    // page's search again.
    recovery->BackButton->click();
    QCOMPARE(shown(), QStringList{"DriveListWindow"});
    cannotFindDrive();
    QCOMPARE(shown(), QStringList{"SearchLostPartition"});
    search->BackButton->click();
    QCOMPARE(shown(), QStringList{"DriveListWindow"});
    App().DriveListPage = nullptr;  // the drive page deletes the image page
}

QTEST_MAIN(TestRecoveryFromImage)
#include "tst_recovery_from_image.moc"
