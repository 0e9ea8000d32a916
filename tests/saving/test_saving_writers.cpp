// The pieces the savers share: safe names from hostile ones, the clash
// rule's copy names, the times a saved file gets, and the file sink's holes.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#include "saving/writers/FileSink.h"
#include "saving/writers/SafeName.h"
#include "saving/writers/SavedTimes.h"
#include "saving/writers/ZipOutput.h"

namespace {

// Sets TZ for the lifetime of the object.
class Zone {
public:
    explicit Zone(const char* tz) : old_(std::getenv("TZ") ? std::getenv("TZ") : "")
    {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone()
    {
        ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

private:
    std::string old_;
};

}  // namespace

TEST(SafeName, EveryNameBecomesOneComponent)
{
    const QString cjk255(255, QChar(0x4E2D));  // 255 units of 3 UTF-8 bytes each
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("report.doc"), QStringLiteral("report.doc")},
        {QString(), QStringLiteral("_")},
        {QStringLiteral("."), QStringLiteral("_.")},
        {QStringLiteral(".."), QStringLiteral("_..")},
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QStringLiteral("../../etc"), QStringLiteral(".._.._etc")},
        {QString::fromUtf16(u"ctl\u0001\u001f\u007f.txt"), QStringLiteral("ctl___.txt")},
        {QString::fromUtf16(u"nul\u0000x", 5), QStringLiteral("nul_x")},
        {QString(QChar(0xD800)) + QStringLiteral("x"), QString(QChar(QChar::ReplacementCharacter)) + QStringLiteral("x")},
        {cjk255 + QStringLiteral(".jpg"), QString(83, QChar(0x4E2D)) + QStringLiteral(".jpg")},
        {QString(300, u'a'), QString(255, u'a')},
    };
    for (const auto& c : cases) {
        const QString out = SafeComponent(c.in);
        EXPECT_EQ(out, c.out) << c.in.toStdString();
        EXPECT_LE(out.toUtf8().size(), kMaxNameBytes);
        EXPECT_FALSE(out.contains(u'/'));
    }
    // A cut never splits a surrogate pair.
    QString emoji;
    for (int i = 0; i < 100; ++i) emoji += QString::fromUtf16(u"\U0001F600");
    const QString cut = SafeComponent(emoji);
    EXPECT_EQ(cut.toUtf8().size(), 252);
    EXPECT_FALSE(cut.back().isHighSurrogate());
    // The copy prefix fits too; the stem gives way, the extension stays.
    const QString copy = CopyName(12, cjk255 + QStringLiteral(".jpg"));
    EXPECT_TRUE(copy.startsWith(QStringLiteral("Copy12_")));
    EXPECT_TRUE(copy.endsWith(QStringLiteral(".jpg")));
    EXPECT_LE(copy.toUtf8().size(), kMaxNameBytes);
}

TEST(SafeName, FirstFreeCopyNameAndNameStates)
{
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    QFile(dir.filePath(QStringLiteral("a.txt"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("Copy2_a.txt"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(FirstFreeCopyName(fd, QStringLiteral("a.txt")), QStringLiteral("Copy1_a.txt"));
    QFile(dir.filePath(QStringLiteral("Copy1_a.txt"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(FirstFreeCopyName(fd, QStringLiteral("a.txt")), QStringLiteral("Copy3_a.txt"));
    // A dangling link and a file without any permission are there all the same.
    ASSERT_EQ(::symlinkat("/nonexistent", fd, "link"), 0);
    EXPECT_EQ(NameStateAt(fd, QStringLiteral("link")), NameState::Other);
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("a.txt"))).constData(), 0);
    EXPECT_EQ(NameStateAt(fd, QStringLiteral("a.txt")), NameState::RegularFile);
    EXPECT_EQ(NameStateAt(fd, QStringLiteral("b.txt")), NameState::Free);
    ::close(fd);
}

TEST(SavedTimes, FieldsAndZonesBySource)
{
    const auto dos = [](std::uint16_t date, std::uint16_t time) { return std::uint64_t(date) << 32 | time; };
    // 2019-11-29 12:00:00 as a FILETIME (UTC).
    const std::uint64_t fileTime = (1575028800ull + 11644473600ull) * 10000000ull;
    struct Case {
        const char* what;
        std::uint8_t fs;
        std::uint64_t modified, created, origin;
        std::uint8_t flags;
        bool local;        // the expected time is a local time
        const char* when;  // "yyyy-MM-dd hh:mm:ss", or nullptr: none
    };
    const Case cases[] = {
        {"FAT: a DOS stamp, local", 2, dos(0x4F7D, 0x6000), 0, 0, 0, true, "2019-11-29 12:00:00"},
        {"FAT: month 0 is no date", 2, dos(0x4E1D, 0x6000), 0, 0, 0, true, nullptr},
        {"FAT: 30 February is no date", 2, dos(0x4E5E, 0x6000), 0, 0, 0, true, nullptr},
        {"FAT: hour 25 is no date", 2, dos(0x4F7D, 25 << 11), 0, 0, 0, true, nullptr},
        {"FAT: an empty field", 2, 0, 0, 0, 0, true, nullptr},
        {"exFAT: its stamp in the high half, local", 3, std::uint64_t(0x4F7D6000u) << 32, 0, 0, 0, true, "2019-11-29 12:00:00"},
        {"exFAT: a FAT entry of a deep scan", 3, dos(0x4F7D, 0x6000), 0, 12345, kFlagContiguous, true, "2019-11-29 12:00:00"},
        {"an NTFS record on a FAT volume: UTC", 2, fileTime, 0, kOriginNtfsRecord, 0, false, "2019-11-29 12:00:00"},
        {"a carved file: its creation field, UTC", 2, 0, fileTime, 0, kFlagContiguous, false, "2019-11-29 12:00:00"},
    };
    for (const char* tz : {"UTC", "America/New_York"}) {
        Zone zone(tz);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tz) + ": " + c.what);
            FoundItemRecord r;
            r.ModifiedTime = c.modified;
            r.CreatedTime = c.created;
            r.Origin = c.origin;
            r.Flags = c.flags;
            const auto t = SavedModificationTime(r, c.fs);
            if (!c.when) {
                EXPECT_FALSE(t.has_value());
                continue;
            }
            ASSERT_TRUE(t.has_value());
            const QDateTime expected = QDateTime::fromString(QString::fromLatin1(c.when), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            const QDateTime asGiven(expected.date(), expected.time(), c.local ? Qt::LocalTime : Qt::UTC);
            EXPECT_EQ(qint64(t->tv_sec), asGiven.toSecsSinceEpoch());
        }
    }
}

TEST(FileSink, ZeroRunsBecomeHolesAndTheLengthIsKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sparse.bin"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    FileSink sink(fd);
    std::vector<std::uint8_t> data(1 << 20, 0);
    data[10] = 1;                 // first block has data
    data[data.size() - 1] = 2;    // so has the last
    ASSERT_TRUE(sink.Write(data.data(), data.size()));
    const std::vector<std::uint8_t> zeros(3 << 20, 0);
    ASSERT_TRUE(sink.Write(zeros.data(), zeros.size()));  // a trailing hole
    timespec when{1575028800, 0};
    ASSERT_TRUE(sink.Finish(when));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(4 << 20));
    EXPECT_LT(std::uint64_t(st.st_blocks) * 512, std::uint64_t(1) << 20);
    EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray back = f.read(1 << 20);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size())), back);
}

TEST(ZipArchive, AStreamOfFourAndAHalfGibibytesIsAValidArchive)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.zip"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ZipArchive zip(fd, 1);
    ASSERT_TRUE(zip.Open());
    ASSERT_TRUE(zip.AddFolder(QStringLiteral("Große Dateien/"), QDateTime(QDate(2020, 2, 29), QTime(10, 0))));
    ASSERT_TRUE(zip.OpenEntry(QStringLiteral("Große Dateien/stream.bin"), QDateTime(QDate(2020, 2, 29), QTime(10, 0))));
    // 4.5 GiB in 1 MiB blocks, each marked with its number.
    std::vector<std::uint8_t> block(1 << 20, 0);
    for (std::uint32_t i = 0; i < 4608; ++i) {
        std::memcpy(block.data(), &i, sizeof i);
        ASSERT_TRUE(zip.Write(block.data(), block.size())) << i;
    }
    ASSERT_TRUE(zip.CloseEntry());
    ASSERT_TRUE(zip.Close()) << zip.ErrorText().toStdString();
    QProcess test;
    test.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), path});
    ASSERT_TRUE(test.waitForFinished(300000));
    EXPECT_EQ(test.exitCode(), 0) << test.readAllStandardOutput().toStdString();
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Zl"), path});
    ASSERT_TRUE(list.waitForFinished(60000));
    EXPECT_TRUE(list.readAllStandardOutput().contains("4831838208")) << "the entry's size";
}
