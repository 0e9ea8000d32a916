// Saving a scan from the application context and loading it back: the FAT
// and exFAT scanners taken back from a header, the worker's answers, a
// RAID volume refused, and a thousand damaged files refused with the
// previous results left in place.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTemporaryDir>
#include <algorithm>
#include <random>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/FatBoot.h"
#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsRestore.h"
#include "scanstate/SavedScanHistory.h"
#include "scanstate/ScanStateApp.h"
#include "scanstate/ScanStateFile.h"
#include "scanstate/ScanStateFormat.h"
#include "scanstate/ThreadForSavingScanInfo.h"
#include "store/FoundItemStore.h"
#include "tests/support/ScannedItems.h"
#include "tests/support/TestMedia.h"

namespace {

std::vector<std::uint8_t> headerOf(const ScanStateHeader& h)
{
    const auto b = h.Serialize();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// No disks on this machine, as far as the restores can tell.
void noDisks()
{
    SavedScanDisks d;
    d.enumerate = [](std::array<std::uint8_t, 128>& f, std::array<std::uint8_t, 128>& r) {
        f.fill(0);
        r.fill(0);
    };
    d.sectorCount = [](DriveId) { return std::uint64_t(0); };
    d.identity = [](DriveId, DiskInfoBlock& b) {
        b = DiskInfoBlock{};
        return 0;
    };
    SetSavedScanDisks(d);
}

class ScanStateAppTest : public testing::Test {
protected:
    void SetUp() override
    {
        noDisks();
        SetDriveHintReceiver([this](const SourceRefusalNote& r) {
            hints << r.name;
            refusals << r.why;
        });
        SetScanStateClock([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); });
        App().TempFolderPath = temp.path();
    }
    void TearDown() override
    {
        SetDriveHintReceiver({});
        SetSavedScanDisks({});
        SetScanStateClock({});
        GlobalApp& g = App();
        {
            QMutexLocker lock(&DriveListLock());
            g.CurrentDrive = nullptr;
        }
        for (QObject** s : {&g.FatScanner, &g.NtfsScanner, &g.ExFatScanner}) {
            delete *s;
            *s = nullptr;
        }
        g.ImageMode = 0;
        g.SetWorkerEnded();
        g.Store().ClearResults();
        g.TempFolderPath.clear();
    }

    // A quick FAT scan of an image as the scan thread runs it, its scanner
    // left in App().FatScanner and the image as CurrentDrive.
    void scanFatImage(const QString& image)
    {
        GlobalApp& g = App();
        node = std::make_unique<DriveNode>();
        node->NodeType = NodeImageVolume;
        node->NodePath = image;
        auto rec = DriveRecord::MakeVolume();
        rec->SectorCount = QFile(image).size() / 512;
        rec->EndSector = rec->SectorCount;
        rec->HostDriveId = kImageOrRaidDriveId;
        rec->FsCode = FsCodeFat;
        node->NodeRecord = std::move(rec);
        {
            QMutexLocker lock(&DriveListLock());
            g.CurrentDrive = node.get();
        }
        g.ImageMode = 1;
        g.ImagePath = image;
        g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
        g.ScanLocationKind = 0;
        g.ResultsWindow = g.ResultsWindowInstance = nullptr;
        g.Store().ClearResults();
        g.Store().ResetScanSession();
        auto* fat = new CDosPartition;
        fat->SetSwitchPauseIterations(0);
        fat->ResetScanState();
        fat->SetupFromSelectedDrive(1);
        g.SetWorkerStarted();
        fat->QuickScan();
        g.SetWorkerEnded();
        delete g.FatScanner;
        g.FatScanner = fat;
    }

    // The found items as "id parent name" lines, root first.
    static QStringList listing()
    {
        QStringList out;
        const FoundItemStore& s = App().Store();
        for (std::size_t i = 0; i < s.FoundItemListSize(); ++i) {
            const FoundItemRef* r = s.FoundItemListEntry(i);
            out << QStringLiteral("%1 %2 %3").arg(r->Record().Id).arg(r->Record().ParentId).arg(r->NameText());
        }
        return out;
    }

    QTemporaryDir temp;
    QStringList hints;
    QList<SourceRefusal> refusals;
    std::unique_ptr<DriveNode> node;
};

TEST_F(ScanStateAppTest, FatScannerTakesTheHeaderBack)
{
    ScanStateHeader h;
    h.Kind = ScanKindFat;
    h.SourceDriveId = 0x82;
    h.FatLength = 9;
    h.RootCluster = 0;
    h.FatCount = 1;
    h.SectorsPerCluster8 = 4;
    h.FsSubtype = 1;
    h.FatChoice = 1;
    h.FatOffset = 4;
    h.RootDirSectors = 32;
    h.SectorsPerCluster16 = 8;
    h.ReadThroughPath = 1;
    h.VolumeStart = 2048;
    h.VolumeEnd = 2048 + 65536;
    h.VolumeSectors = 65536;
    h.NodeType = NodeImageVolume;
    h.SourcePath = testmedia::path(QStringLiteral("fat-scan16.img"));
    std::vector<std::uint8_t> header = headerOf(h);
    CDosPartition fat;
    ASSERT_EQ(fat.RestoreVolumeFromScanInfo(header.data(), header.size()), 1);
    EXPECT_EQ(fat.SourceDrive, 0x82);
    EXPECT_EQ(fat.FatSectors, 9u);
    EXPECT_EQ(fat.FatCount, 1);
    EXPECT_EQ(fat.SectorsPerCluster, 4);
    EXPECT_EQ(fat.FatType, 1);
    EXPECT_EQ(fat.FatChoice, 1);
    EXPECT_EQ(fat.ReservedSectors, 4u);
    EXPECT_EQ(fat.RootDirSectors, 32u);
    EXPECT_EQ(fat.NtfsSectorsPerCluster, 8);
    EXPECT_EQ(fat.ReadThroughPath, 1);
    EXPECT_EQ(fat.VolumeStart, 2048u);
    EXPECT_EQ(fat.VolumeSectors, 65536u);
    EXPECT_EQ(fat.SourcePath, h.SourcePath);
    EXPECT_EQ(fat.NextEntryId, 2u);
    // One FAT copy: the data area starts after it.
    EXPECT_EQ(fat.MaxCluster, (65536u - (9 + 32 + 4)) / 4 + 2);
    EXPECT_EQ(fat.DataStart(), 4u + 9 + 32);

    // A header that makes no sense gives no cluster count, never a division by zero.
    h.SectorsPerCluster8 = 0;
    header = headerOf(h);
    ASSERT_EQ(fat.RestoreVolumeFromScanInfo(header.data(), header.size()), 1);
    EXPECT_EQ(fat.MaxCluster, 0u);
    h.SectorsPerCluster8 = 1;
    h.VolumeSectors = 10;
    h.FatLength = 0xFFFFFFFF;
    header = headerOf(h);
    ASSERT_EQ(fat.RestoreVolumeFromScanInfo(header.data(), header.size()), 1);
    EXPECT_EQ(fat.MaxCluster, 0u);
    EXPECT_TRUE(hints.isEmpty());

    // A moved image: refused, with its path as the hint.
    h.SourcePath = temp.filePath(QStringLiteral("gone.img"));
    header = headerOf(h);
    EXPECT_EQ(fat.RestoreVolumeFromScanInfo(header.data(), header.size()), 0);
    EXPECT_EQ(hints, QStringList{h.SourcePath});
}

TEST_F(ScanStateAppTest, ExFatScannerTakesTheHeaderBack)
{
    ScanStateHeader h;
    h.Kind = ScanKindExFat;
    h.SourceDriveId = 0x81;
    h.FatLength = 64;
    h.RootCluster = 5;
    h.ClusterMapBytes = 4000;
    h.SectorsPerCluster8 = 2;
    h.FsSubtype = 3;
    h.FatChoice = 0;
    h.FatOffset = 2048;
    h.SectorsPerCluster16 = 8;
    h.VolumeStart = 63;
    h.VolumeEnd = 63 + 131072;
    h.VolumeSectors = 131072;
    h.ClusterCount = 16000;
    h.ExFatVote = 16;
    h.HeapStart = 4096;
    h.NodeType = NodeImageVolume;
    h.NoDisk = 1;
    h.SourcePath = testmedia::path(QStringLiteral("exfat-64m.img"));
    std::vector<std::uint8_t> header = headerOf(h);
    CexFAT ex;
    ASSERT_EQ(ex.RestoreVolumeFromScanInfo(header.data(), header.size()), 1);
    EXPECT_EQ(ex.SourceDriveId, 0x81);
    EXPECT_EQ(ex.FatLength, 64u);
    EXPECT_EQ(ex.RootDirCluster, 5u);
    EXPECT_EQ(ex.ClusterMapBytes, 4000u);
    EXPECT_EQ(ex.FatDirSectorsPerCluster, 2);
    EXPECT_EQ(ex.FatOffset, 2048u);
    EXPECT_EQ(ex.SectorsPerCluster, 8u);
    EXPECT_EQ(ex.VolumeStartSector, 63u);
    EXPECT_EQ(ex.VolumeLength, 131072u);
    EXPECT_EQ(ex.ClusterCount, 16000u);
    EXPECT_EQ(ex.NtfsSectorsPerCluster, 16);
    EXPECT_EQ(ex.HeapStartSector(), 4096u);
    EXPECT_EQ(ex.ClusterToSector(3), 4096u + 8);
    EXPECT_EQ(ex.NextItemId, 5u);

    // A missing disk: the hint names its model and serial number, or
    // "Untitled Disk" without one; a no-disk byte does not stop the search.
    h.NodeType = NodeVolume;
    h.SourcePath.clear();
    h.Model = "Disk One";
    h.Serial = "S1";
    header = headerOf(h);
    EXPECT_EQ(ex.RestoreVolumeFromScanInfo(header.data(), header.size()), 0);
    h.Serial.clear();
    header = headerOf(h);
    EXPECT_EQ(ex.RestoreVolumeFromScanInfo(header.data(), header.size()), 0);
    EXPECT_EQ(hints, (QStringList{QStringLiteral("Disk One (S1)"), QStringLiteral("Disk One (Untitled Disk)")}));
}

TEST_F(ScanStateAppTest, SaveAndLoadGiveTheSameItemsAndFile)
{
    scanFatImage(testmedia::path(QStringLiteral("fat-scan12.img")));
    const QStringList scanned = listing();
    ASSERT_GT(scanned.size(), 10);
    const QString first = temp.filePath(QStringLiteral("a.DAT"));
    QString error;
    ASSERT_TRUE(SaveScanState(first, FsCodeFat, {}, error)) << qPrintable(error);
    EXPECT_EQ(OpenProgramSettings()->value(QStringLiteral("ScanPath")).toString(), first);
    const std::uint32_t entries = App().EntriesFoundCount;

    App().Store().ClearResults();
    ScanStateReporter reporter;
    std::uint32_t maximum = 0;
    reporter.LoadMaximum = [&](std::uint32_t v) { maximum = v; };
    const ScanStateLoadResult r = LoadScanState(first, reporter);
    ASSERT_EQ(r.Outcome, ScanStateLoad::Loaded) << qPrintable(r.Error);
    EXPECT_EQ(listing(), scanned);
    EXPECT_EQ(maximum, entries);
    EXPECT_EQ(App().ScanStateSaved, 1);
    EXPECT_EQ(App().DriveChanged, 1);
    EXPECT_NE(App().FatScanner, nullptr);
    EXPECT_NE(App().NtfsScanner, nullptr);
    EXPECT_NE(App().ExFatScanner, nullptr);

    const QString second = temp.filePath(QStringLiteral("b.DAT"));
    ASSERT_TRUE(SaveScanState(second, ScanStateCodeOfCurrentDrive(), {}, error)) << qPrintable(error);
    EXPECT_EQ(testmedia::readFile(first), testmedia::readFile(second));
}

TEST_F(ScanStateAppTest, WithoutAUsableFatNoCopyIsStoredAndFilesReadContiguously)
{
    scanFatImage(testmedia::path(QStringLiteral("fat-scan12.img")));
    auto* fat = qobject_cast<CDosPartition*>(App().FatScanner);
    ASSERT_TRUE(fat);
    // As the scanner leaves it when neither FAT copy is usable.
    fat->FatChoice = 2;
    fat->FatBuffer.clear();
    const QString path = temp.filePath(QStringLiteral("nofat.DAT"));
    QString error;
    ASSERT_TRUE(SaveScanState(path, FsCodeFat, {}, error)) << qPrintable(error);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ScanStateContents c;
    ASSERT_TRUE(ReadScanStateFile(file, c, error, ScanStateReadMode::Layout)) << qPrintable(error);
    EXPECT_EQ(c.Header.FatChoice, 2);
    for (const ScanStateSection& section : c.Layout) EXPECT_NE(section.name, QStringLiteral("FAT copy"));

    ASSERT_EQ(LoadScanState(path, {}).Outcome, ScanStateLoad::Loaded);
    auto* restored = qobject_cast<CDosPartition*>(App().FatScanner);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->FatChoice, 2);
    EXPECT_TRUE(restored->FatBuffer.empty());
    const FoundItemStore& store = App().Store();
    bool found = false;
    for (std::size_t i = 0; i < store.FoundItemListSize(); ++i) {
        const FoundItemRef* r = store.FoundItemListEntry(i);
        if (r->NameText() != QLatin1String("readme.txt")) continue;
        QByteArray data;
        ASSERT_EQ(restored->ReadItemData(r->Record(), [&](const std::uint8_t* d, std::size_t n) {
            data.append(reinterpret_cast<const char*>(d), qsizetype(n));
            return true;
        }), 1);
        EXPECT_EQ(data, QByteArray("plain text\n"));
        found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(ScanStateAppTest, WorkerRefusesARaidVolumeAndASecondRequest)
{
    scanFatImage(testmedia::path(QStringLiteral("fat-scan12.img")));
    const QString path = temp.filePath(QStringLiteral("raid.DAT"));
    QFile older(path);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("older");
    older.close();
    node->NodeType = NodeRaidVolume;
    App().ScanStateSaved = 1;
    ThreadForSavingScanInfo worker;
    // Recorded on the worker's thread; read after it has ended.
    QStringList status;
    std::vector<uint> aborted, completed;
    QObject::connect(&worker, &ThreadForSavingScanInfo::ScanFileStatus, [&](const QString& t) { status << t; });
    QObject::connect(&worker, &ThreadForSavingScanInfo::AbortProcess, [&](uint tag) { aborted.push_back(tag); });
    QObject::connect(&worker, &ThreadForSavingScanInfo::CompleteProcess, [&](uint tag) { completed.push_back(tag); });
    // The worker is held at its first signal while a second request comes.
    QSemaphore started, release;
    QObject::connect(&worker, &ThreadForSavingScanInfo::SaveScanMaxProgressValue, [&](ulong) {
        started.release();
        release.acquire();
    });
    ASSERT_TRUE(worker.StartTask(path, ThreadForSavingScanInfo::SaveMode, 2));
    started.acquire();
    EXPECT_FALSE(worker.StartTask(path, ThreadForSavingScanInfo::SaveMode, 3));
    release.release();
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_EQ(aborted, std::vector<uint>{2u});
    EXPECT_TRUE(completed.empty());
    ASSERT_EQ(status.size(), 1);
    EXPECT_TRUE(status.at(0).contains(QLatin1String("RAID")));
    EXPECT_EQ(App().ScanStateSaved, 0);
    EXPECT_FALSE(App().WorkerBusy());
    EXPECT_NE(OpenProgramSettings()->value(QStringLiteral("ScanPath")).toString(), path);
    EXPECT_EQ(testmedia::readFile(path), (std::vector<std::uint8_t>{'o', 'l', 'd', 'e', 'r'}));
}

TEST_F(ScanStateAppTest, DamagedFilesLeaveThePreviousResults)
{
    // The previous results: a loaded scan.
    scanFatImage(testmedia::path(QStringLiteral("fat-scan12.img")));
    const QString good = temp.filePath(QStringLiteral("good.DAT"));
    QString error;
    ASSERT_TRUE(SaveScanState(good, FsCodeFat, {}, error)) << qPrintable(error);
    ASSERT_EQ(LoadScanState(good, {}).Outcome, ScanStateLoad::Loaded);
    QStringList previous = listing();
    const std::vector<std::uint8_t> bytes = testmedia::readFile(good);
    ASSERT_GT(bytes.size(), 4096u);

    std::mt19937 random(30);
    const QString damaged = temp.filePath(QStringLiteral("damaged.DAT"));
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
        std::vector<std::uint8_t> b = bytes;
        const int how = int(random() % 10);
        if (how == 0) {
            b.resize(random() % b.size());
        } else if (how == 1) {
            for (int k = 0; k < 40; ++k) b.push_back(std::uint8_t(random()));
        } else {
            // Mostly the header, tables and drive list; sometimes anywhere.
            const std::size_t span = how < 7 ? std::min<std::size_t>(b.size(), 2048 + 9 * 512) : b.size();
            for (int k = int(1 + random() % 4); k > 0; --k) b[random() % span] = std::uint8_t(random());
        }
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
        f.close();
        const DriveNode* current = App().CurrentDrive;
        const ScanStateLoadResult r = LoadScanState(damaged, {});
        if (r.Outcome == ScanStateLoad::Loaded) {
            // A change the file can take (a name, a time): its results are
            // the ones on show now.
            previous = listing();
            continue;
        }
        ++refused;
        EXPECT_FALSE(r.Error.isEmpty()) << "mutation " << i;
        ASSERT_EQ(App().CurrentDrive, current) << "mutation " << i;
        ASSERT_EQ(listing(), previous) << "mutation " << i << ": " << qPrintable(r.Error);
    }
    EXPECT_GT(refused, 150);
}

// The kind byte decides which scanner reads the file and how its tables
// are read: a kind that disagrees with the header's file-system byte or
// with the scanned volume is refused before anything is made or changed,
// and a save never reports a file saved that would not load.
TEST_F(ScanStateAppTest, AKindThatDisagreesIsRefusedAndNothingUnloadableIsSaved)
{
    scanFatImage(testmedia::path(QStringLiteral("fat-scan16.img")));
    const QString good = temp.filePath(QStringLiteral("k.DAT"));
    QString error;
    ASSERT_TRUE(SaveScanState(good, FsCodeFat, {}, error)) << qPrintable(error);
    const std::vector<std::uint8_t> bytes = testmedia::readFile(good);
    ASSERT_GT(bytes.size(), 2048u);
    ASSERT_EQ(bytes[0], ScanKindFat);
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
        const char* text;
    } cases[] = {
        {"kind exFAT", 0, ScanKindExFat, "its header names a scan of exFAT, but its tables and scanned volume are those of FAT"},
        {"kind NTFS", 0, ScanKindNtfs, "its header names a scan of NTFS, but its tables and scanned volume are those of FAT"},
        {"file-system byte exFAT", 18, FsSubExFat, "its header names a scan of FAT, but its tables and scanned volume are those of exFAT"},
        {"file-system byte unknown", 18, 9, "its header names a scan of FAT, but the rest of it names no file system."},
    };
    QObject* const scanner = App().FatScanner;
    const DriveNode* const current = App().CurrentDrive;
    const QString ko = temp.filePath(QStringLiteral("ko.DAT"));
    for (const Case& c : cases) {
        std::vector<std::uint8_t> b = bytes;
        b[c.offset] = c.value;
        const QString patched = temp.filePath(QStringLiteral("patched.DAT"));
        QFile f(patched);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size())), qint64(b.size()));
        f.close();
        const ScanStateLoadResult r = LoadScanState(patched, {});
        EXPECT_EQ(r.Outcome, ScanStateLoad::Invalid) << c.what;
        EXPECT_TRUE(r.Error.contains(QString::fromLatin1(c.text))) << c.what << ": " << qPrintable(r.Error);
        EXPECT_EQ(App().FatScanner, scanner) << c.what;
        EXPECT_EQ(App().CurrentDrive, current) << c.what;
        // Nothing of the file was copied aside.
        EXPECT_TRUE(QDir(temp.path()).entryList({QStringLiteral("scan-load-*")}, QDir::Dirs).isEmpty()) << c.what;
    }
    // The scan of a scanner that has lost its source (as one loaded through
    // the wrong kind would be) is not saved: it would not load.
    App().FatScanner = new CDosPartition;
    EXPECT_FALSE(SaveScanState(ko, FsCodeFat, {}, error));
    EXPECT_TRUE(error.contains(QStringLiteral("would not load"))) << qPrintable(error);
    EXPECT_FALSE(QFileInfo::exists(ko));
    delete App().FatScanner;
    App().FatScanner = scanner;
    // The good file still loads, and saves again.
    ASSERT_EQ(LoadScanState(good, {}).Outcome, ScanStateLoad::Loaded);
    EXPECT_TRUE(SaveScanState(ko, FsCodeFat, {}, error)) << qPrintable(error);
    EXPECT_EQ(LoadScanState(ko, {}).Outcome, ScanStateLoad::Loaded);
}

// A memory card or stick without partitions is a volume read through its
// own id, and its saved scan names no disk (the no-disk byte is set): it
// must be found again by what the save recorded of its volume (size, file
// system, serial number), under whatever id it has now, or the drive is
// asked for. A fixed disk's scan whose no-disk byte claims the same is
// looked for all the same; a file of an older save, which recorded nothing
// of the volume, is checked against the boot sector at its start.
class ScanStateVolumeTest : public ScanStateAppTest {
protected:
    void SetUp() override
    {
        ScanStateAppTest::SetUp();
        SetSavedScanDisks({});  // the disks of the device map
    }
    void TearDown() override
    {
        ScanStateAppTest::TearDown();
        InstallDriveList(nullptr, 0);
        unsetenv("BK_DEVICE_MAP");
        RefreshDevices();
        SourceTable::Clear();
    }
    static void useMachine(const QString& map)
    {
        setenv("BK_DEVICE_MAP", map.toLocal8Bit().constData(), 1);
        RefreshDevices();
        SourceTable::Clear();
        CCreateDiskDriveList builder;
        builder.BuildDriveList();
    }
    // A quick scan of volume 0 of the machine as the scan thread runs it;
    // its scanner in App(). The file-system code, 0 on failure.
    static std::uint8_t scanVolumeZero()
    {
        GlobalApp& g = App();
        std::uint8_t code = 0;
        {
            QMutexLocker lock(&DriveListLock());
            for (DriveNode* n = g.DriveList; n; n = n->NextNode)
                if (n->NodeType == NodeVolume && n->NodeRecord && n->NodeRecord->VolumeLetter == 0) {
                    g.CurrentDrive = n;
                    code = n->NodeRecord->FsCode;
                }
        }
        if (code != FsCodeFat && code != FsCodeExFat) return 0;
        g.ImageMode = 0;
        g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
        g.ScanLocationKind = 0;
        g.ResultsWindow = g.ResultsWindowInstance = nullptr;
        g.Store().ClearResults();
        g.Store().ResetScanSession();
        ScannerBase* s = code == FsCodeFat ? static_cast<ScannerBase*>(new CDosPartition) : new CexFAT;
        s->SetSwitchPauseIterations(0);
        s->ResetScanState();
        s->SetupFromSelectedDrive(0);
        g.SetWorkerStarted();
        s->QuickScan();
        g.SetWorkerEnded();
        QObject*& slot = code == FsCodeFat ? g.FatScanner : g.ExFatScanner;
        delete slot;
        slot = s;
        return code;
    }
    // Name -> SHA-1 of every live file, read through the scanner of code.
    static QMap<QString, QByteArray> liveFileBytes(std::uint8_t code)
    {
        return LiveFileDigests(qobject_cast<ScannerBase*>(code == FsCodeFat ? App().FatScanner : App().ExFatScanner));
    }
    static QString rootName()
    {
        QMutexLocker lock(&DriveListLock());
        const DriveNode* n = App().CurrentDrive;
        return n && n->NodeRecord ? n->NodeRecord->VolumeRoot : QString();
    }
};

TEST_F(ScanStateVolumeTest, AVolumeReadThroughItsOwnIdIsFoundByItsVolume)
{
    // A: a FAT32 volume; B: the same volume with another serial number and
    // other bytes in its data area (its boot sector and FATs as A's).
    const QString a = testmedia::path(QStringLiteral("fat-carve.img"));
    const QString f16 = testmedia::path(QStringLiteral("fat-scan16.img"));
    const QString exfat = testmedia::path(QStringLiteral("exfat-64m.img"));
    const QString b = temp.filePath(QStringLiteral("b.img"));
    {
        std::vector<std::uint8_t> bytes = testmedia::readFile(a);
        ASSERT_GT(bytes.size(), 1u << 20);
        FatParameters p;
        ASSERT_EQ(ParseFatBootSector(bytes.data(), p), 1);
        ASSERT_EQ(p.FatType, 2);
        bytes[67] ^= 0xFF;
        const std::size_t data = (std::size_t(p.ReservedSectors) + 2 * std::size_t(p.SectorsPerFat)) * 512;
        for (std::size_t i = data; i < bytes.size(); ++i) bytes[i] ^= 0x5A;
        QFile f(b);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
    }
    const auto rem = [](const QString& path) { return path + QStringLiteral(":removable"); };
    const auto map = [](std::initializer_list<QString> disks) {
        QStringList out;
        int n = 0;
        for (const QString& d : disks) out << QStringLiteral("disk%1=%2").arg(n++).arg(d);
        return out.join(u',');
    };

    // The saved scans: A as removable disk 0 beside B, and the exFAT volume
    // as fixed disk 0.
    struct Saved {
        QString path;
        std::uint8_t code = 0;
        QMap<QString, QByteArray> bytes;
    };
    const auto save = [&](const QString& machine, const QString& name) {
        Saved s;
        useMachine(machine);
        s.code = scanVolumeZero();
        s.bytes = liveFileBytes(s.code);
        s.path = temp.filePath(name);
        QString error;
        if (s.code == 0 || !SaveScanState(s.path, s.code, {}, error)) s.path.clear();
        EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
        return s;
    };
    const Saved stick = save(map({rem(a), rem(b)}), QStringLiteral("stick.DAT"));
    ASSERT_FALSE(stick.path.isEmpty());
    ASSERT_GT(stick.bytes.size(), 2);
    ASSERT_FALSE(stick.bytes.values().contains(QByteArray("unreadable")));
    std::vector<std::uint8_t> stickHeader = testmedia::readFile(stick.path);
    ASSERT_GT(stickHeader.size(), 2048u);
    EXPECT_EQ(stickHeader[2], 0) << "read through volume 0";
    EXPECT_EQ(stickHeader[959], 1) << "the no-disk byte of a volume that is its own disk";
    EXPECT_EQ(stickHeader[1002], 1) << "its boot sector recorded";
    // As an older save wrote it: nothing recorded of the volume.
    std::vector<std::uint8_t> older = stickHeader;
    std::fill(older.begin() + 964, older.begin() + 972, 0);
    std::fill(older.begin() + 972, older.begin() + 980, 0);
    std::fill(older.begin() + 994, older.begin() + 1004, 0);
    const QString olderPath = testmedia::writeTempFile(QStringLiteral("older.DAT"), older);

    const Saved fixedExFat = save(map({exfat}), QStringLiteral("exfat.DAT"));
    ASSERT_FALSE(fixedExFat.path.isEmpty());
    ASSERT_GT(fixedExFat.bytes.size(), 2);
    std::vector<std::uint8_t> claimed = testmedia::readFile(fixedExFat.path);
    ASSERT_GT(claimed.size(), 2048u);
    EXPECT_EQ(claimed[2], 0x80);
    EXPECT_EQ(claimed[959], 0);
    claimed[959] = 1;
    const QString claimedPath = testmedia::writeTempFile(QStringLiteral("claimed.DAT"), claimed);

    struct Case {
        const char* what;
        QString file;
        const Saved* saved;
        QString machine;
        int source;  // the id the results are read through; -1: the drive is asked for
        QString root;
    } cases[] = {
        {"swapped", stick.path, &stick, map({rem(b), rem(a)}), 1, QStringLiteral("disk1")},
        {"only the other stick", stick.path, &stick, map({rem(b)}), -1, {}},
        {"two FAT16 sticks", stick.path, &stick, map({rem(f16), rem(f16)}), -1, {}},
        {"the stick under another number", stick.path, &stick, map({rem(f16), rem(a)}), 1, QStringLiteral("disk1")},
        {"the stick where it was", stick.path, &stick, map({rem(a), rem(f16)}), 0, QStringLiteral("disk0")},
        {"the stick, not removable now", stick.path, &stick, map({f16, a}), 1, QStringLiteral("disk1")},
        {"older save: two sticks alike", olderPath, &stick, map({rem(b), rem(a)}), -1, {}},
        {"older save: two FAT16 sticks", olderPath, &stick, map({rem(f16), rem(f16)}), -1, {}},
        {"older save: the stick under another number", olderPath, &stick, map({rem(f16), rem(a)}), 1,
         QStringLiteral("disk1")},
        {"fixed exFAT claiming no disk: a FAT16 disk", claimedPath, &fixedExFat, map({f16}), -1, {}},
        {"fixed exFAT claiming no disk: under another number", claimedPath, &fixedExFat, map({f16, exfat}), 0x81,
         QStringLiteral("disk1")},
    };
    for (const Case& c : cases) {
        useMachine(c.machine);
        hints.clear();
        const ScanStateLoadResult r = LoadScanState(c.file, {});
        if (c.source < 0) {
            EXPECT_EQ(r.Outcome, ScanStateLoad::SourceMissing) << c.what << ": " << qPrintable(r.Error);
            EXPECT_EQ(hints, QStringList{QStringLiteral("(Untitled Disk)")}) << c.what;
            continue;
        }
        ASSERT_EQ(r.Outcome, ScanStateLoad::Loaded) << c.what << ": " << qPrintable(r.Error);
        EXPECT_TRUE(hints.isEmpty()) << c.what;
        {
            QMutexLocker lock(&DriveListLock());
            ASSERT_TRUE(App().CurrentDrive && App().CurrentDrive->NodeRecord) << c.what;
            EXPECT_EQ(App().CurrentDrive->NodeRecord->HostDriveId, c.source) << c.what;
        }
        EXPECT_EQ(rootName(), c.root) << c.what;
        EXPECT_EQ(liveFileBytes(c.saved->code), c.saved->bytes) << c.what << ": the files are read from the right disk";
    }
}

// A deep scan of a volume whose boot sector is gone (the damaged memory
// card), saved and loaded with another volume of the same size in its
// place, its boot sectors gone too and other bytes behind them, or a fresh
// card (nothing but zeros): the drive is asked for, whatever the file
// system and wherever the volume lies (a removable or fixed disk, a
// partition, an image file), also where every file of the volume begins
// with zeros (disc images, preallocated camera files), and where one file
// among a hundred of nothing but zeros holds other bytes; and where the
// other volume is its twin (made the same way: the same names, sizes, times
// and places), whose files differ from the first one on, or in the last
// one only. With the volume itself back, its files read as they did. The
// drive of the volume's size that is there is said to be found but no
// longer to hold the volume.
TEST_F(ScanStateVolumeTest, AVolumeWithoutItsBootSectorIsKnownByWhatItsScanFound)
{
    enum Place { Removable, Fixed, Partition, ImageFile };
    // A twin: the volume with the bytes of its first (or last) file that
    // holds other bytes than zeros changed, its zeros kept.
    enum Other { OtherBytes, FreshCard, TwinFirst, TwinLast };
    struct Case {
        const char* what;
        const char* image;
        std::uint8_t code;
        int zeroed;  // sectors zeroed at its start (and the last one of an NTFS)
        Place place;
        Other other;
    } cases[] = {
        {"exFAT, removable disk", "exfat-8m.img", FsCodeExFat, 24, Removable, OtherBytes},
        {"exFAT, fixed disk", "exfat-8m.img", FsCodeExFat, 24, Fixed, OtherBytes},
        {"exFAT, partition", "exfat-8m.img", FsCodeExFat, 24, Partition, OtherBytes},
        {"exFAT, image file", "exfat-8m.img", FsCodeExFat, 24, ImageFile, OtherBytes},
        {"exFAT, removable disk, a fresh card", "exfat-8m.img", FsCodeExFat, 24, Removable, FreshCard},
        {"FAT16, removable disk", "fat-scan16.img", FsCodeFat, 1, Removable, OtherBytes},
        {"FAT16, image file of a partition", "fat-scan16.img", FsCodeFat, 1, ImageFile, OtherBytes},
        {"FAT16 of files that begin with zeros, removable disk, a fresh card", "fat-zero-heads.img", FsCodeFat, 1,
         Removable, FreshCard},
        {"FAT16 of files that begin with zeros, partition, a fresh card", "fat-zero-heads.img", FsCodeFat, 1,
         Partition, FreshCard},
        {"FAT16 of files that begin with zeros, image file of a partition, a fresh card", "fat-zero-heads.img",
         FsCodeFat, 1, ImageFile, FreshCard},
        {"FAT16 of files that begin with zeros, fixed disk, other bytes", "fat-zero-heads.img", FsCodeFat, 1, Fixed,
         OtherBytes},
        {"FAT16 of zero files and a clip among them, removable disk, a fresh card", "fat-zero-files.img", FsCodeFat, 1,
         Removable, FreshCard},
        {"FAT16 of zero files and a clip among them, image file of a partition, a fresh card", "fat-zero-files.img",
         FsCodeFat, 1, ImageFile, FreshCard},
        {"exFAT of zero files and a clip among them, removable disk, a fresh card", "exfat-zero-files.img", FsCodeExFat,
         1, Removable, FreshCard},
        {"exFAT of zero files and a clip among them, partition, a fresh card", "exfat-zero-files.img", FsCodeExFat, 1,
         Partition, FreshCard},
        {"NTFS, fixed disk", "ntfs-deep-noboot.img", FsCodeNtfs, 1, Fixed, OtherBytes},
        {"NTFS, partition", "ntfs-deep-noboot.img", FsCodeNtfs, 1, Partition, OtherBytes},
        {"NTFS, fixed disk, a fresh disk", "ntfs-deep-noboot.img", FsCodeNtfs, 1, Fixed, FreshCard},
        {"FAT16 of files that begin with zeros, removable disk, a twin whose first file differs", "fat-zero-heads.img",
         FsCodeFat, 1, Removable, TwinFirst},
        {"FAT16 of files that begin with zeros, partition, a twin whose last file differs", "fat-zero-heads.img",
         FsCodeFat, 1, Partition, TwinLast},
        {"FAT16, image file of a partition, a twin whose last file differs", "fat-scan16.img", FsCodeFat, 1, ImageFile,
         TwinLast},
        {"exFAT, removable disk, a twin whose first file differs", "exfat-8m.img", FsCodeExFat, 24, Removable,
         TwinFirst},
        {"exFAT, removable disk, a twin whose last file differs", "exfat-8m.img", FsCodeExFat, 24, Removable, TwinLast},
        {"NTFS, fixed disk, a twin whose last file differs", "ntfs-deep-noboot.img", FsCodeNtfs, 1, Fixed, TwinLast},
    };
    constexpr std::uint64_t kPartitionStart = 2048;
    GlobalApp& g = App();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> a = testmedia::readFile(testmedia::path(QLatin1String(c.image)));
        ASSERT_GT(a.size(), 1u << 20);
        std::fill_n(a.begin(), std::size_t(c.zeroed) * 512, 0);
        const bool twin = c.other == TwinFirst || c.other == TwinLast;
        std::vector<std::uint8_t> b = a;
        for (std::size_t i = std::size_t(c.zeroed) * 512; i < b.size() && !twin; ++i)
            b[i] = c.other == FreshCard ? 0 : b[i] ^ 0x5A;
        const bool partition = c.place == Partition || (c.place == ImageFile && c.code == FsCodeFat);
        if (partition) {
            a.insert(a.begin(), kPartitionStart * 512, 0);
            b.insert(b.begin(), kPartitionStart * 512, 0);
        }
        const QString aPath = testmedia::writeTempFile(QStringLiteral("card-a.img"), a);
        const QString scanned = temp.filePath(QStringLiteral("scanned.img"));
        const auto put = [&](const std::vector<std::uint8_t>& bytes) {
            QFile f(scanned);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
        };
        const QString kind = c.place == Removable ? QStringLiteral(":removable") : QString();
        const auto disk0 = [&](const QString& path) { return QStringLiteral("disk0=%1%2").arg(path, kind); };

        // The deep scan, as bkprobe runs it for a disk and an offset, or for
        // an image file.
        const std::uint64_t start = partition ? kPartitionStart : 0;
        const std::uint64_t sectors = a.size() / 512 - start;
        auto node = std::make_unique<DriveNode>();
        auto rec = DriveRecord::MakeVolume();
        rec->StartSector = start;
        rec->SectorCount = sectors;
        rec->FsCode = c.code;
        if (c.place == ImageFile) {
            ASSERT_TRUE(put(a));
            useMachine(QString());
            node->NodeType = partition ? NodeImagePartition : NodeImageVolume;
            node->NodePath = scanned;
            rec->EndSector = partition ? start + sectors : sectors;
            rec->HostDriveId = kImageOrRaidDriveId;
            g.ImageMode = 1;
            g.ImagePath = scanned;
        } else {
            useMachine(disk0(aPath));
            node->NodeType = NodeVolume;
            rec->EndSector = start + sectors;
            rec->HostDriveId = 0x80;
            g.ImageMode = 0;
        }
        node->NodeRecord = std::move(rec);
        {
            QMutexLocker lock(&DriveListLock());
            g.CurrentDrive = node.get();
        }
        g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
        g.BuildSelectedExtensionList();
        g.ScanLocationKind = 0;
        g.ResultsWindow = g.ResultsWindowInstance = nullptr;
        g.Store().ClearResults();
        ScannerBase* scanner = c.code == FsCodeFat    ? static_cast<ScannerBase*>(new CDosPartition)
                               : c.code == FsCodeNtfs ? static_cast<ScannerBase*>(new NTFileSys)
                                                      : new CexFAT;
        QObject*& slot = c.code == FsCodeFat ? g.FatScanner : c.code == FsCodeNtfs ? g.NtfsScanner : g.ExFatScanner;
        delete slot;
        slot = scanner;
        g.Store().ResetScanSession();
        scanner->SetSwitchPauseIterations(0);
        scanner->FreeScanLists();
        scanner->ResetScanState();
        scanner->SetupFromSelectedDrive(g.ImageMode);
        g.RawRecoveryEnabled = 1;
        g.SetWorkerStarted();
        g.SetScanRunning(false, true);
        scanner->DeepScan();
        g.SetWorkerEnded();
        g.SetScanRunning(false, false);
        const QMap<QString, QByteArray> bytes = LiveFileDigests(scanner);
        ASSERT_GT(bytes.size(), 2);
        ASSERT_FALSE(bytes.values().contains(QByteArray("unreadable")));
        if (twin) {
            // The first (or last) file, in the order found, whose sectors
            // (as the scan reads them: whole sectors, its last one's slack
            // too) hold something, not one byte over and over; its bytes
            // other than zeros changed. The file system's own files
            // (NTFS's $UpCase and the like) are the same on every volume
            // of its kind: a twin holds them as the card does.
            const FoundItemStore& store = g.Store();
            const std::size_t n = store.FoundItemListSize();
            bool changed = false;
            for (std::size_t k = 0; k < n && !changed; ++k) {
                const FoundItemRef* ref = store.FoundItemListEntry(c.other == TwinFirst ? k : n - 1 - k);
                const FoundItemRecord& r = ref->Record();
                ItemReadPlan plan;
                if ((r.Attributes & kAttrFolder) || r.Size == 0 || !scanner->PlanItemRead(r, UINT64_MAX, plan)) continue;
                if (auto* ntfs = qobject_cast<NTFileSys*>(scanner); ntfs && ntfs->IsVolumeOwnFile(r)) continue;
                std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
                bool alike = true;
                for (const ItemSectorRun& run : plan.runs) {
                    if (run.zeros) continue;
                    const std::uint64_t sectors = std::min(run.bytes / 512 + (run.bytes % 512 != 0),
                                                           run.limit > run.first ? run.limit - run.first : 0);
                    const std::uint64_t from = run.first * 512, to = std::min<std::uint64_t>(from + sectors * 512, b.size());
                    if (from >= to) continue;
                    spans.emplace_back(from, to);
                    alike = alike && std::all_of(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to),
                                                 [&](std::uint8_t x) { return x == b[spans.front().first]; });
                }
                if (spans.empty() || alike) continue;
                for (const auto& [from, to] : spans)
                    for (std::uint64_t i = from; i < to; ++i)
                        if (b[i] != 0) b[i] ^= 0x5A;
                changed = true;
            }
            ASSERT_TRUE(changed) << "a file that holds something";
        }
        const QString bPath = testmedia::writeTempFile(QStringLiteral("card-b.img"), b);

        const QString saved = temp.filePath(QStringLiteral("card.DAT"));
        QString error;
        ASSERT_TRUE(SaveScanState(saved, c.code, {}, error)) << qPrintable(error);
        {
            QMutexLocker lock(&DriveListLock());
            g.CurrentDrive = nullptr;
        }
        node.reset();
        const std::vector<std::uint8_t> header = testmedia::readFile(saved);
        ASSERT_GT(header.size(), 2048u);
        EXPECT_EQ(header[1002], 2) << "no boot sector recorded";
        EXPECT_GE(header[1014], 1) << "samples taken";
        EXPECT_GT(header[1012], 0) << "a first sample";
        // Each sample holds bytes that tell the volume from a fresh card.
        const ScanStateHeader parsed = ScanStateHeader::Parse(header.data());
        const ScanInfoRecord info = ScanInfoRecord::Parse(header.data() + kScanStateBlockSize);
        std::vector<ScanStateSample> samples(parsed.VolumeSamples.begin(), parsed.VolumeSamples.end());
        if (parsed.VolumeSampled == 2) {
            ASSERT_GT(info.FurtherSampleCount, 0);
            ASSERT_LE(info.FurtherSampleCount, kFurtherSampleRoom);
            samples.insert(samples.end(), info.FurtherSamples.begin(),
                           info.FurtherSamples.begin() + info.FurtherSampleCount);
        } else {
            EXPECT_EQ(info.FurtherSampleCount, 0);
        }
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::uint64_t at = (start + samples[i].Sector) * 512;
            const std::size_t n = std::size_t(samples[i].Count) * 512;
            if (n == 0) continue;
            ASSERT_LE(at + n, a.size());
            EXPECT_FALSE(std::all_of(a.begin() + std::ptrdiff_t(at), a.begin() + std::ptrdiff_t(at + n),
                                     [&](std::uint8_t x) { return x == a[at]; }))
                << "sample " << i << " is one byte over and over";
        }

        // The other volume in its place: the drive is asked for.
        if (c.place == ImageFile)
            ASSERT_TRUE(put(b));
        else
            useMachine(disk0(bPath));
        hints.clear();
        refusals.clear();
        const std::uint32_t shown = g.Store().EntryCount();
        ScanStateLoadResult r = LoadScanState(saved, {});
        EXPECT_EQ(r.Outcome, ScanStateLoad::SourceMissing) << qPrintable(r.Error);
        EXPECT_EQ(hints.size(), 1);
        EXPECT_EQ(g.Store().EntryCount(), shown) << "nothing loaded: the results on show stay";
        // A drive (or the image file) of the volume's size is there: it
        // does not hold the volume (a drive may be another card of its
        // size, which nothing here tells from the scanned one written
        // since).
        EXPECT_EQ(refusals, QList<SourceRefusal>{SourceRefusal::Changed});
        if (c.place == ImageFile) {
            EXPECT_TRUE(r.Error.contains(QStringLiteral(
                ", was found, but it no longer holds the scanned volume: it may have been formatted or written since.")))
                << qPrintable(r.Error);
        } else {
            EXPECT_TRUE(r.Error.startsWith(QStringLiteral("A drive of the size of the saved scan's drive, ")))
                << qPrintable(r.Error);
            EXPECT_TRUE(r.Error.contains(QStringLiteral(
                ", was found, but it does not hold the scanned volume: it is another drive or card, or that one "
                "formatted or written since.")))
                << qPrintable(r.Error);
        }
        if (!hints.isEmpty()) { EXPECT_TRUE(r.Error.contains(hints.front())) << qPrintable(r.Error); }

        // The volume itself back (a disk behind the other one).
        if (c.place == ImageFile)
            ASSERT_TRUE(put(a));
        else
            useMachine(disk0(bPath) + QStringLiteral(",disk1=%1%2").arg(aPath, kind));
        hints.clear();
        r = LoadScanState(saved, {});
        ASSERT_EQ(r.Outcome, ScanStateLoad::Loaded) << qPrintable(r.Error);
        EXPECT_TRUE(hints.isEmpty());
        QObject* loaded = c.code == FsCodeFat ? g.FatScanner : c.code == FsCodeNtfs ? g.NtfsScanner : g.ExFatScanner;
        EXPECT_EQ(LiveFileDigests(qobject_cast<ScannerBase*>(loaded)), bytes) << "the files read from the volume";
        g.ImageMode = 0;
        g.Store().ClearResults();
    }
}

}  // namespace

namespace {

TEST(SavedScanHistory, TenPathsThenTheOldestIsReplaced)
{
    OpenInfoSettings()->clear();
    for (int i = 1; i <= 12; ++i) AddSavedScanToHistory(QStringLiteral("/s/%1.DAT").arg(i));
    QStringList want;
    for (int i = 1; i <= 10; ++i) want << QStringLiteral("/s/%1.DAT").arg(i);
    want[0] = QStringLiteral("/s/11.DAT");
    want[1] = QStringLiteral("/s/12.DAT");
    EXPECT_EQ(ReadSavedScanArray(kSaveScanInformationArray), want);
    EXPECT_EQ(OpenInfoSettings()->value(QStringLiteral("SaveScanInformationCount")).toInt(), 12);
    EXPECT_EQ(WithDatExtension(QStringLiteral("/s/a")), QStringLiteral("/s/a.DAT"));
    EXPECT_EQ(WithDatExtension(QStringLiteral("/s/a.DAT")), QStringLiteral("/s/a.DAT"));
    EXPECT_EQ(WithDatExtension(QStringLiteral("/s/a.dat")), QStringLiteral("/s/a.dat.DAT"));
    EXPECT_FALSE(DefaultSaveScanPath(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))).contains(QLatin1Char(':')));
    OpenInfoSettings()->clear();
}

}  // namespace
