// The disc scanner end to end on generated and damaged images: sessions of
// a multi-session image, directory loops, damaged records, files in
// several extents, a table of contents of too many tracks, the image copy
// of the blank-media pass and the sectors of found items.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devices/BlockSource.h"
#include "devices/GlobalApp.h"
#include "devices/StopSignals.h"
#include "devices/UnreadableSectors.h"
#include "scanners/optical/CDFilesys.h"
#include "scanners/optical/DiscImage.h"
#include "store/FoundItemStore.h"
#include "tests/scanners/optical/FakeOpticalDrive.h"
#include "tests/support/ChildTest.h"
#include "tests/support/TestMedia.h"

namespace {

void both32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = std::uint8_t(v >> (8 * i));
        b[at + 7 - i] = std::uint8_t(v >> (8 * i));
    }
}

// A small ISO 9660 image written sector by sector.
struct IsoBuilder {
    std::vector<std::uint8_t> bytes;
    explicit IsoBuilder(std::uint32_t sectors) : bytes(std::size_t(sectors) * 2048, 0) {}
    std::uint8_t* at(std::uint32_t sector) { return bytes.data() + std::size_t(sector) * 2048; }

    // Appends a record to a directory sector at offset; returns the next offset.
    std::size_t rec(std::uint32_t sector, std::size_t offset, std::uint32_t extent, std::uint32_t length,
                    const std::string& name, std::uint8_t flags = 0)
    {
        std::size_t size = 33 + name.size();
        size += size % 2;
        std::vector<std::uint8_t> r(size, 0);
        r[0] = std::uint8_t(size);
        both32(r, 2, extent);
        both32(r, 10, length);
        r[18] = 120;
        r[19] = 1;
        r[20] = 2;
        r[25] = flags;
        r[32] = std::uint8_t(name.size());
        std::copy(name.begin(), name.end(), r.begin() + 33);
        std::copy(r.begin(), r.end(), at(sector) + offset);
        return offset + size;
    }
    std::size_t dir(std::uint32_t sector, std::uint32_t parent, std::uint32_t length = 2048)
    {
        const std::size_t o = rec(sector, 0, sector, length, std::string(1, '\0'), 2);
        return rec(sector, o, parent, 2048, std::string(1, '\1'), 2);
    }
    void primary(std::uint32_t rootSector, std::uint32_t sectors)
    {
        std::uint8_t* d = at(16);
        d[0] = 1;
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
        std::memcpy(d + 40, "SYNTH                           ", 32);
        std::vector<std::uint8_t> v(8);
        both32(v, 0, sectors);
        std::copy(v.begin(), v.end(), d + 80);
        d[128] = 0;
        d[129] = 8;
        std::vector<std::uint8_t> root(34, 0);
        root[0] = 34;
        both32(root, 2, rootSector);
        both32(root, 10, 2048);
        root[25] = 2;
        root[32] = 1;
        std::copy(root.begin(), root.end(), d + 156);
        std::uint8_t* t = at(17);
        t[0] = 255;
        std::memcpy(t + 1, "CD001", 5);
    }
};

struct ScanResult {
    std::vector<std::pair<QString, FoundItemRecord>> items;  // name and record, in list order
    QStringList status;
};

ScanResult scanImage(const QString& path, CDFilesys* keep = nullptr, CdDrivePtr* keepDrive = nullptr)
{
    ScanResult out;
    QString error;
    CdDrivePtr drive = DescribeDiscImage(path, &error);
    EXPECT_TRUE(drive) << error.toStdString();
    if (!drive) return out;
    GlobalApp& g = App();
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.ResultsWindow = g.ResultsWindowInstance = nullptr;
    g.Store().ResetScanSession();
    CDFilesys own;
    CDFilesys& scanner = keep ? *keep : own;
    QObject::connect(&scanner, &ScannerBase::ProcessInfo, [&](const QString& t) { out.status << t; });
    scanner.ResetScanState();
    scanner.SetSource(*drive, 1);
    g.SetWorkerStarted();
    scanner.ScanTracks();
    g.SetWorkerEnded();
    const FoundItemStore& store = g.Store();
    for (std::size_t i = 1; i < store.FoundItemListSize(); ++i) {
        const FoundItemRef* ref = store.FoundItemListEntry(i);
        out.items.emplace_back(ref->NameText(), ref->Record());
    }
    if (keepDrive) *keepDrive = std::move(drive);
    else scanner.FreeScanLists();
    return out;
}

int countNamed(const ScanResult& r, const QString& name)
{
    return int(std::count_if(r.items.begin(), r.items.end(), [&](const auto& i) { return i.first == name; }));
}

}  // namespace

TEST(DiscScan, SessionsOfAMultiSessionImageStartWhereXorrisoSays)
{
    QFile toc(testmedia::path(QStringLiteral("opt-ms3.toc")));
    ASSERT_TRUE(toc.open(QIODevice::ReadOnly));
    std::vector<std::uint64_t> starts;
    static const QRegularExpression line(QStringLiteral("^ISO session\\s*:\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,"));
    for (const QByteArray& l : toc.readAll().split('\n')) {
        const auto m = line.match(QString::fromUtf8(l));
        if (m.hasMatch()) starts.push_back(m.captured(2).toULongLong());
    }
    ASSERT_EQ(starts.size(), 3u);

    const ScanResult r = scanImage(testmedia::path(QStringLiteral("opt-ms3.iso")));
    std::vector<std::uint64_t> sessions;
    for (const auto& [name, rec] : r.items)
        if (name.startsWith(QLatin1String("Session "))) sessions.push_back(std::uint64_t(rec.Start));
    EXPECT_EQ(sessions, starts);
    // Each later session holds the files of the earlier ones too.
    EXPECT_EQ(countNamed(r, QStringLiteral("file1.bin")), 3 * 2);  // Rock Ridge and Joliet listings
    EXPECT_EQ(countNamed(r, QStringLiteral("file3.bin")), 1 * 2);
}

// The file-system roots of one track that share a volume name would
// merge into one folder when saved: the later ones carry their name space.
// Tracks are named apart by their own folders and keep the plain name.
TEST(DiscScan, RootsOfOneTrackAreNamedApart)
{
    const struct {
        const char* image;
        const char* roots;
    } cases[] = {
        {"opt-joliet-boot.iso", "JOLIETVOL|JOLIETVOL (Rock Ridge)|JOLIETVOL (Joliet)|Bootable Disc"},
        {"opt-udf-gen.iso", "UDFGEN|UDFGEN (Rock Ridge)|UDFGEN (UDF)"},
        {"opt-hfs.iso", "HFSVOL|HFSVOL (HFS)"},
        {"opt-hfsplus.iso", "HFSPLUS|HFSPLUS (Rock Ridge)|HFSPLUS (HFS+)"},
        {"opt-ms3.iso", "ISOIMAGE|ISOIMAGE (Rock Ridge)|ISOIMAGE (Joliet)|ISOIMAGE|ISOIMAGE (Rock Ridge)|"
                        "ISOIMAGE (Joliet)|ISOIMAGE|ISOIMAGE (Rock Ridge)|ISOIMAGE (Joliet)"},
    };
    for (const auto& c : cases) {
        const ScanResult r = scanImage(testmedia::path(QString::fromLatin1(c.image)));
        QStringList roots;
        for (const auto& [name, rec] : r.items)
            if (rec.Id > 200 && rec.Id < 501) roots << name;
        EXPECT_EQ(roots.join(u'|'), QString::fromLatin1(c.roots)) << c.image;
    }
}

TEST(DiscScan, LoopsAndDamagedRecordsEndCleanly)
{
    IsoBuilder iso(40);
    iso.primary(20, 40);
    // Root at 20: a subdirectory A (21) and a file, then a record shorter
    // than 34 bytes and one past the sector.
    std::size_t o = iso.dir(20, 20);
    o = iso.rec(20, o, 21, 2048, "A", 2);
    o = iso.rec(20, o, 30, 10, "FILE.TXT;1");
    iso.at(20)[o] = 20;  // too short: the rest of the sector is passed over
    // A points back at the root and at itself, and at B (22), whose record
    // claims to run past its sector.
    o = iso.dir(21, 20);
    o = iso.rec(21, o, 20, 2048, "LOOP", 2);
    o = iso.rec(21, o, 21, 2048, "SELF", 2);
    o = iso.rec(21, o, 22, 2048, "B", 2);
    o = iso.dir(22, 21);
    o = iso.rec(22, o, 31, 5, "INB.TXT;1");
    iso.at(22)[2040] = 200;
    std::memcpy(iso.at(30), "0123456789", 10);

    const QString path = testmedia::writeTempFile(QStringLiteral("loops.iso"), iso.bytes);
    const ScanResult r = scanImage(path);
    EXPECT_EQ(countNamed(r, QStringLiteral("FILE.TXT")), 1);
    EXPECT_EQ(countNamed(r, QStringLiteral("INB.TXT")), 1);
    EXPECT_EQ(countNamed(r, QStringLiteral("LOOP")), 1);  // listed, not walked again
    EXPECT_EQ(countNamed(r, QStringLiteral("SELF")), 0);  // its own directory
    EXPECT_LT(r.items.size(), 20u);
}

TEST(DiscScan, FileInSeveralExtentsIsOneItemWithAllItsBytes)
{
    IsoBuilder iso(40);
    iso.primary(20, 40);
    std::size_t o = iso.dir(20, 20);
    // Three extents, the middle one elsewhere: 2048 + 2048 + 100 bytes.
    o = iso.rec(20, o, 25, 2048, "BIG.BIN;1", 0x80);
    o = iso.rec(20, o, 30, 2048, "BIG.BIN;1", 0x80);
    o = iso.rec(20, o, 26, 100, "BIG.BIN;1", 0);
    std::fill_n(iso.at(25), 2048, 'a');
    std::fill_n(iso.at(30), 2048, 'b');
    std::fill_n(iso.at(26), 100, 'c');
    const QString path = testmedia::writeTempFile(QStringLiteral("multi.iso"), iso.bytes);

    CDFilesys scanner;
    CdDrivePtr drive;
    const ScanResult r = scanImage(path, &scanner, &drive);
    ASSERT_EQ(countNamed(r, QStringLiteral("BIG.BIN")), 1);
    const auto it = std::find_if(r.items.begin(), r.items.end(), [](const auto& i) { return i.first == QLatin1String("BIG.BIN"); });
    EXPECT_EQ(std::uint64_t(it->second.Size), 4196u);
    EXPECT_EQ(std::uint64_t(it->second.Start), 25u);
    std::string data;
    ASSERT_EQ(scanner.ReadItemData(it->second, [&](const std::uint8_t* p, std::size_t n) {
        data.append(reinterpret_cast<const char*>(p), n);
        return true;
    }), 1);
    EXPECT_EQ(data, std::string(2048, 'a') + std::string(2048, 'b') + std::string(100, 'c'));
    EXPECT_EQ(scanner.FileSectorList(25, 4196, 1, kAttrFile), (std::vector<std::uint32_t>{25, 30, 26}));
    scanner.FreeScanLists();
}

TEST(DiscScan, FileSectorLists)
{
    CDFilesys scanner;
    EXPECT_EQ(scanner.FileSectorList(100, 5000, 0, kAttrFile), (std::vector<std::uint32_t>{100, 101, 102}));
    EXPECT_EQ(scanner.FileSectorList(7, 2352 * 3, 0, kAttrAudioTrack), (std::vector<std::uint32_t>{7, 8, 9}));
    EXPECT_TRUE(scanner.FileSectorList(7, 0, 0, kAttrFile).empty());
}

TEST(DiscScan, TableOfContentsOfTooManyTracksEndsCleanly)
{
    // A table whose header claims tracks 1 to 150 but holds three entries
    // and the lead-out.
    std::vector<std::uint8_t> toc(4 + 4 * 8, 0);
    toc[1] = std::uint8_t(toc.size() - 2);
    toc[2] = 1;
    toc[3] = 150;
    for (int i = 0; i < 4; ++i) {
        toc[4 + 8 * i + 2] = std::uint8_t(i < 3 ? i + 1 : 0xAA);
        toc[4 + 8 * i + 6] = std::uint8_t(2 + 10 * i);  // seconds
    }
    auto fake = std::make_unique<FakeOpticalDrive>();
    fake->Canned[0x43] = toc;
    CdDriveInfo drive;
    drive.DiscFamily = 1;
    drive.SessionCount = 1;
    drive.ContentType = 1;
    drive.Volumes = new CdVolumeInfo;
    drive.Volumes->DataMode = CdModeAudio;
    GlobalApp& g = App();
    g.ResultsWindow = g.ResultsWindowInstance = nullptr;
    g.Store().ResetScanSession();
    CDFilesys scanner;
    scanner.ResetScanState();
    scanner.SetSource(drive, 0, std::move(fake));
    scanner.AddAudioTracks(0, 0, 0);
    g.SetWorkerEnded();
    const FoundItemStore& store = g.Store();
    int tracks = 0;
    for (std::size_t i = 1; i < store.FoundItemListSize(); ++i) {
        const FoundItemRecord& r = store.FoundItemListEntry(i)->Record();
        if (!(r.Attributes & kAttrAudioTrack)) continue;
        ++tracks;
        EXPECT_EQ(std::uint64_t(r.Size), 750u * 2352u);
    }
    EXPECT_EQ(tracks, 3);
    scanner.FreeScanLists();
    delete drive.Volumes;
    drive.Volumes = nullptr;
}

namespace {

// A Mode 2 disc image as the scanner is given it.
CdDriveInfo ModeTwoImage(const QString& path, std::uint32_t sectors)
{
    CdDriveInfo drive;
    drive.DiscFamily = 1;
    drive.DiscSectors = sectors;
    drive.ImagePath = path;
    drive.ReadMode = 1;
    return drive;
}

}  // namespace

TEST(DiscScan, ImageCopyNeverTouchesTheUsersFile)
{
    const QString user = testmedia::writeTempFile(QStringLiteral("blank.bin"), std::vector<std::uint8_t>(3 * 2352, 0));
    CdDriveInfo drive = ModeTwoImage(user, 3);
    CDFilesys scanner;
    scanner.SetSource(drive, 1);
    scanner.Prepare();
    const QString copy = scanner.RawImagePath();
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_NE(copy, user);
    EXPECT_EQ(QFileInfo(copy).size(), 3 * 2048);
    EXPECT_EQ(drive.ImagePath, user);
    scanner.FreeScanLists();
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(QFile::exists(user));
    EXPECT_EQ(QFileInfo(user).size(), 3 * 2352);
}

namespace {

// A raw image of Mode 2 Form 1 sectors, each one's user bytes its number.
QString numberedRawImage(const QString& name, std::uint32_t sectors)
{
    std::vector<std::uint8_t> bytes(std::size_t(sectors) * 2352, 0);
    for (std::uint32_t s = 0; s < sectors; ++s) {
        std::uint8_t* raw = bytes.data() + std::size_t(s) * 2352;
        std::fill_n(raw + 1, 10, 0xFF);
        raw[15] = 2;
        for (std::size_t i = 0; i < 2048; ++i) raw[24 + i] = std::uint8_t(s * 7 + i);
    }
    return testmedia::writeTempFile(name, bytes);
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

// The copy of the blank-media pass has no name in the temporary folder,
// during the scan or after it, and is read until the scanner lets it go.
TEST(DiscScan, ImageCopyHasNoNameInTheTemporaryFolder)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString previous = App().TempFolderPath;
    App().TempFolderPath = temp.path();
    const QString user = numberedRawImage(QStringLiteral("copy-named.bin"), 6);
    CdDriveInfo drive = ModeTwoImage(user, 6);
    {
        CDFilesys scanner;
        scanner.SetSource(drive, 1);
        scanner.Prepare();
        EXPECT_EQ(scanner.ImageCopiedToRaw(), 1u);
        EXPECT_EQ(entriesOf(temp.path()), QStringList());
        std::vector<std::uint8_t> data;
        ASSERT_TRUE(scanner.ReadDataSectors(5, 1, data));
        EXPECT_EQ(data[0], std::uint8_t(35));
        EXPECT_EQ(data[2047], std::uint8_t(35 + 2047));
        scanner.FreeScanLists();
        EXPECT_EQ(scanner.DiscSourcePath(), user);
        // A track scan after the copy clears its flag while the copy is
        // still read; once the scanner lets the copy go, it reads the image
        // again, never the descriptor number the copy had.
        scanner.SetSource(drive, 1);
        scanner.Prepare();
        ASSERT_EQ(scanner.ImageCopiedToRaw(), 1u);
        scanner.ScanTracks();
        scanner.FreeScanLists();
        EXPECT_EQ(scanner.DiscSourcePath(), user);
    }
    EXPECT_EQ(entriesOf(temp.path()), QStringList());
    App().TempFolderPath = previous;
}

// A copy that cannot be finished (a sector of the image that cannot be
// read, a write that fails, a stop) is not taken for the whole disc: the scan reads the image
// itself, every sector the image holds, and the unreadable one is noted.
TEST(DiscScan, ImageCopyNotFinishedLeavesTheImageRead)
{
    struct Case {
        const char* name;
        std::vector<SectorRange> bad;  // 512-byte sectors of the image
        bool stop;
        bool writeRefused;  // files of this process may not grow past 4 KiB
    };
    const Case cases[] = {
        {"unreadable sector 3", {{3 * 2352 / 512 + 1, 3 * 2352 / 512 + 1}}, false, false},
        {"stop asked for", {}, true, false},
        {"write refused", {}, false, true},
    };
    const QString user = numberedRawImage(QStringLiteral("copy-fails.bin"), 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString previous = App().TempFolderPath;
        App().TempFolderPath = temp.path();
        SourceTable::SetBadSectors(user, c.bad);
        CdDriveInfo drive = ModeTwoImage(user, 8);
        UnreadableSectorLog log;
        {
            UnreadableSectorScope scope(log);
            CDFilesys scanner;
            scanner.SetSource(drive, 1);
            if (c.stop) App().SetStopRequested();
            else App().SetWorkerStarted();
            rlimit before{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
            const auto previousXfsz = std::signal(SIGXFSZ, SIG_IGN);
            if (c.writeRefused) {
                rlimit small = before;
                small.rlim_cur = 4096;
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            const bool copied = scanner.CopyImageToRawFile();
            ::setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, previousXfsz);
            EXPECT_FALSE(copied);
            App().SetWorkerEnded();
            EXPECT_EQ(scanner.ImageCopiedToRaw(), 0u);
            EXPECT_EQ(scanner.DiscSourcePath(), user);
            EXPECT_EQ(entriesOf(temp.path()), QStringList());
            // Sectors past the failure are still the disc's.
            std::vector<std::uint8_t> data;
            EXPECT_TRUE(scanner.ReadDataSectors(6, 2, data));
            EXPECT_EQ(data[0], std::uint8_t(42));
            EXPECT_EQ(data[2048 + 5], std::uint8_t(49 + 5));
            EXPECT_EQ(scanner.ReadDataSectors(3, 1, data), c.bad.empty());
            scanner.FreeScanLists();
        }
        bool noted = false;
        for (const SectorRange& r : log.Ranges(16)) noted = noted || (r.first <= 3 && 3 <= r.last);
        EXPECT_EQ(noted, !c.bad.empty());
        SourceTable::SetBadSectors(user, {});
        App().TempFolderPath = previous;
    }
}

// The child of ImageCopyLeavesNothingWhenStopSignalled: scans the image
// named by BK_DISC_COPY_CHILD as the program would, with its temporary
// folder BK_DISC_COPY_TEMP, and sends itself SIGTERM when the copy starts.
TEST(DiscScan, ImageCopyStopSignalChild)
{
    const QByteArray image = qgetenv("BK_DISC_COPY_CHILD");
    if (image.isEmpty()) GTEST_SKIP() << "run by ImageCopyLeavesNothingWhenStopSignalled";
    InstallStopSignals();
    App().TempFolderPath = QString::fromLocal8Bit(qgetenv("BK_DISC_COPY_TEMP"));
    CdDriveInfo drive = ModeTwoImage(QString::fromLocal8Bit(image), 64);
    CDFilesys scanner;
    QObject::connect(&scanner, &ScannerBase::ProcessInfo, [](const QString& text) {
        if (text != QStringLiteral("Processing image file...")) return;
        SignalSelfAndWait(SIGTERM);
    });
    scanner.SetSource(drive, 1);
    App().SetWorkerStarted();
    scanner.Prepare();
    scanner.FreeScanLists();
    EndIfStopSignalled();
    ::_exit(0);
}

// SIGTERM during the copy ends the process by the signal and leaves
// nothing in the temporary folder.
TEST(DiscScan, ImageCopyLeavesNothingWhenStopSignalled)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString user = numberedRawImage(QStringLiteral("copy-signal.bin"), 64);
    const int status = RunTestInChild("DiscScan.ImageCopyStopSignalChild",
                                      {"BK_DISC_COPY_CHILD=" + QFile::encodeName(user),
                                       "BK_DISC_COPY_TEMP=" + QFile::encodeName(temp.path())});
    ASSERT_NE(status, -1) << "the child could not be run";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(entriesOf(temp.path()), QStringList());
}

// A stop asked while a disc file is read (a stop signal, the user's Stop)
// does not cut the read short: every piece goes on to the sink, which
// decides whether the read goes on. A file of ISO 9660 (read by its
// sectors) and one of a UDF volume (read by its extents), each read in
// several pieces.
TEST(DiscScan, AStopAskedDuringTheReadIsTheSinksToDecide)
{
    IsoBuilder iso(700);
    iso.primary(20, 700);
    iso.rec(20, iso.dir(20, 20), 30, 600 * 2048 - 5, "BIG.BIN;1");
    for (std::uint32_t s = 30; s < 630; ++s) std::fill_n(iso.at(s), 2048, std::uint8_t(s));
    const std::pair<QString, QString> cases[] = {
        {testmedia::writeTempFile(QStringLiteral("stop.iso"), iso.bytes), QStringLiteral("BIG.BIN")},
        {testmedia::path(QStringLiteral("opt-udf-r0201.img")), QStringLiteral("big.bin")},
    };
    for (const auto& [path, name] : cases) {
        SCOPED_TRACE(name.toStdString());
        CDFilesys scanner;
        CdDrivePtr drive;
        const ScanResult r = scanImage(path, &scanner, &drive);
        const auto it = std::find_if(r.items.begin(), r.items.end(), [&](const auto& i) { return i.first == name; });
        ASSERT_NE(it, r.items.end());
        std::string whole;
        ASSERT_EQ(scanner.ReadItemData(it->second, [&](const std::uint8_t* p, std::size_t n) {
            whole.append(reinterpret_cast<const char*>(p), n);
            return true;
        }), kItemReadComplete);
        ASSERT_EQ(whole.size(), std::uint64_t(it->second.Size));
        std::string data;
        int pieces = 0;
        const int result = scanner.ReadItemData(it->second, [&](const std::uint8_t* p, std::size_t n) {
            data.append(reinterpret_cast<const char*>(p), n);
            ++pieces;
            App().RequestStop();
            return true;
        });
        App().SetWorkerEnded();
        EXPECT_GT(pieces, 1);
        EXPECT_EQ(result, kItemReadComplete);
        EXPECT_TRUE(data == whole) << data.size() << " of " << whole.size() << " bytes";
        scanner.FreeScanLists();
    }
}
