// The pieces the savers share: safe names from hostile ones, the clash
// rule's copy names and the portable names a refusing destination gets,
// the times a saved file gets, the file sink's holes, and zip archives
// (headers that agree, Zip64 only where needed, the same bytes whatever the
// number of threads).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "saving/writers/FileSink.h"
#include "saving/writers/SafeName.h"
#include "saving/writers/SavedTimes.h"
#include "saving/writers/ZipOutput.h"
#include "tests/saving/SavingTestSupport.h"

using namespace savingtest;

namespace {

// Sets TZ for the lifetime of the object.
class Zone {
public:
    // The old value is read before the body changes TZ, and an unset TZ is taken as an empty
    // string, since a std::string can't be built from a null pointer. tzset() must follow setenv()
    // for the C library to take up the new zone.
    explicit Zone(const char* tz) : old_(std::getenv("TZ") ? std::getenv("TZ") : "")
    {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // tzset() is needed here too, or later local-time conversions could go on using the zone set
    // by the constructor.
    ~Zone()
    {
        ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

private:
    // Holds a copy, not the pointer from getenv(), because a later setenv() may overwrite or free
    // that storage.
    std::string old_;
};

}  // namespace

TEST(SafeName, EveryNameBecomesOneComponent)
{
    const QString cjk255(255, QChar(0x4E2D));  // 255 units of 3 UTF-8 bytes each
    // The limit counts UTF-8 bytes, not characters. With ".jpg" taking 4 of 255 bytes, 83
    // ideographs of 3 bytes give 253 in all, while an 84th would make 256. The 300 ASCII letters,
    // one byte each, fill the limit exactly.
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
    // Each of these characters takes two UTF-16 units and four UTF-8 bytes, so the whole name has
    // 400 bytes.
    for (int i = 0; i < 100; ++i) emoji += QString::fromUtf16(u"\U0001F600");
    const QString cut = SafeComponent(emoji);
    // 63 whole characters make 252 bytes; a 64th would make 256. The three bytes left over stay
    // unused, as no part of a character may fill them.
    EXPECT_EQ(cut.toUtf8().size(), 252);
    EXPECT_FALSE(cut.back().isHighSurrogate());
    // The copy prefix fits too; the stem gives way, the extension stays.
    const QString copy = CopyName(12, cjk255 + QStringLiteral(".jpg"));
    // "Copy12_" and ".jpg" take 11 bytes together, which leaves 244 for the stem: room for at most
    // 81 of the 3-byte characters.
    EXPECT_TRUE(copy.startsWith(QStringLiteral("Copy12_")));
    EXPECT_TRUE(copy.endsWith(QStringLiteral(".jpg")));
    EXPECT_LE(copy.toUtf8().size(), kMaxNameBytes);
}

TEST(SafeName, FirstFreeCopyNameAndNameStates)
{
    QTemporaryDir dir;
    // The lookups below are relative to this descriptor, so they need only a name and not a path.
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Opening for writing creates the file; the temporary QFile closes it again at the end of the
    // statement.
    QFile(dir.filePath(QStringLiteral("a.txt"))).open(QIODevice::WriteOnly);
    // Copy2 exists before Copy1 does, so the numbers have a gap for the search to find.
    QFile(dir.filePath(QStringLiteral("Copy2_a.txt"))).open(QIODevice::WriteOnly);
    // The search takes the lowest free number, not the one after the highest in use: 1 is free
    // although 2 is taken.
    EXPECT_EQ(FirstFreeCopyName(fd, QStringLiteral("a.txt")), QStringLiteral("Copy1_a.txt"));
    QFile(dir.filePath(QStringLiteral("Copy1_a.txt"))).open(QIODevice::WriteOnly);
    // With 1 and 2 both taken, the search has to step over each of them to reach 3.
    EXPECT_EQ(FirstFreeCopyName(fd, QStringLiteral("a.txt")), QStringLiteral("Copy3_a.txt"));
    // A dangling link and a file without any permission are there all the same.
    ASSERT_EQ(::symlinkat("/nonexistent", fd, "link"), 0);
    // The link itself is what counts. A lookup that followed it would find no target and report
    // the name as free, although creating a file there with O_EXCL would fail.
    EXPECT_EQ(NameStateAt(fd, QStringLiteral("link")), NameState::Other);
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("a.txt"))).constData(), 0);
    // Mode 0 forbids opening the file, but its type can still be read, because that needs only
    // search permission on the folder. A check that tried to open the file could fail here for an
    // ordinary user.
    EXPECT_EQ(NameStateAt(fd, QStringLiteral("a.txt")), NameState::RegularFile);
    EXPECT_EQ(NameStateAt(fd, QStringLiteral("b.txt")), NameState::Free);
    // A lookup that fails otherwise (here ENOTDIR: the descriptor is no
    // folder) tells nothing about the name, and the search for a copy name
    // ends at once with its error.
    const int notFolder = ::open(QFile::encodeName(dir.filePath(QStringLiteral("Copy2_a.txt"))).constData(), O_RDONLY);
    ASSERT_GE(notFolder, 0);
    int error = 0;
    EXPECT_EQ(NameStateAt(notFolder, QStringLiteral("b.txt"), &error), NameState::Unknown);
    EXPECT_EQ(error, ENOTDIR);
    // Cleared so that the next check can't pass on the value left by the call before.
    error = 0;
    // The empty result means that no name was found. Were an unknown state taken for a used name,
    // the search would go on counting through numbers that all fail alike.
    EXPECT_EQ(FirstFreeCopyName(notFolder, QStringLiteral("b.txt"), 0, &error), QString());
    EXPECT_EQ(error, ENOTDIR);
    ::close(notFolder);
    ::close(fd);
}

TEST(SavedTimes, FieldsAndZonesBySource)
{
    // The date lands in bits 32 to 47 and the time in bits 0 to 15. The cast comes first because a
    // 16-bit value is promoted to int, which is too narrow for a shift by 32.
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
    // A DOS date holds the years since 1980 in 7 bits, the month in 4 and the day in 5: 0x4F7D is
    // 39, 11, 29, so 2019-11-29. The time has the hour in its top 5 bits, so 0x6000 is 12:00 and
    // 25 << 11 is hour 25. 0x4E1D has month 0, and 0x4E5E is day 30 of month 2. The first exFAT
    // row has date and time together in the upper 32 bits, unlike the rows built with dos().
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
    // Under UTC a local and a UTC reading give the same second, so only the second zone tells them
    // apart. New York is five hours behind in November, which makes 12:00 local 17:00 UTC.
    for (const char* tz : {"UTC", "America/New_York"}) {
        // Must be in place before both the conversion under test and the expected value, as each
        // depends on the current zone. It is undone at the end of each round.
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
            // An assertion, not an expectation, because the optional is dereferenced below.
            ASSERT_TRUE(t.has_value());
            const QDateTime expected = QDateTime::fromString(QString::fromLatin1(c.when), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            // fromString() yields a local time, so the date and time fields are taken out and
            // joined anew with the zone this row calls for.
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
    // The two marks leave nearly the whole first MiB zero between them, so there is a run to skip
    // inside the data as well as after it.
    data[10] = 1;                 // first block has data
    data[data.size() - 1] = 2;    // so has the last
    ASSERT_TRUE(sink.Write(data.data(), data.size()));
    const std::vector<std::uint8_t> zeros(3 << 20, 0);
    // Skipped bytes at the end don't lengthen a file by themselves, so the sink has to set the
    // length explicitly to keep these 3 MiB.
    ASSERT_TRUE(sink.Write(zeros.data(), zeros.size()));  // a trailing hole
    timespec when{1575028800, 0};
    // The time goes in with the last step, since a write or a change of length afterwards would
    // move the modification time again.
    ASSERT_TRUE(sink.Finish(when));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(4 << 20));
    // st_blocks counts units of 512 bytes. If only the trailing 3 MiB were a hole, the first MiB
    // would still be fully allocated and fail this bound, so the zeros between the two marks must
    // be skipped too.
    EXPECT_LT(std::uint64_t(st.st_blocks) * 512, std::uint64_t(1) << 20);
    EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray back = f.read(1 << 20);
    // Reads the first MiB back to show that both marks sit at their right offsets and the skipped
    // range between them reads as zeros.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size())), back);
}

TEST(SafeName, PortableNamesForDestinationsThatRefuse)
{
    // Characters are replaced one for one, while dots and spaces at the end are stripped in any
    // mix until neither is left, and a name with nothing left becomes "_". The device names match
    // without regard to case on the part before the first dot, spaces before that dot ignored:
    // "aux .c" is caught. The match covers that whole part, so "CONSOLE" and "COM10" pass
    // unchanged.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("report.doc"), QStringLiteral("report.doc")},
        {QStringLiteral("a<b>c:d\"e\\f|g?h*i.txt"), QStringLiteral("a_b_c_d_e_f_g_h_i.txt")},
        {QString::fromUtf16(u"ctl\u0001.txt"), QStringLiteral("ctl_.txt")},
        {QStringLiteral("trailing dot."), QStringLiteral("trailing dot")},
        {QStringLiteral("trailing space "), QStringLiteral("trailing space")},
        {QStringLiteral("dots. . ."), QStringLiteral("dots")},
        {QStringLiteral(".."), QStringLiteral("_")},
        {QStringLiteral("_.."), QStringLiteral("_")},
        {QStringLiteral("..."), QStringLiteral("_")},
        {QStringLiteral("CON"), QStringLiteral("_CON")},
        {QStringLiteral("nul.txt"), QStringLiteral("_nul.txt")},
        {QStringLiteral("Com1.tar.gz"), QStringLiteral("_Com1.tar.gz")},
        {QStringLiteral("lpt9"), QStringLiteral("_lpt9")},
        {QStringLiteral("aux .c"), QStringLiteral("_aux .c")},
        {QStringLiteral("CONSOLE"), QStringLiteral("CONSOLE")},
        {QStringLiteral("COM10"), QStringLiteral("COM10")},
        {QStringLiteral("Été.jpg"), QStringLiteral("Été.jpg")},
    };
    for (const auto& c : cases) EXPECT_EQ(PortableComponent(c.in), c.out) << c.in.toStdString();
    // A name refused as too long is cut shorter, its extension kept.
    const QString shorter = PortableComponent(QString(250, u'a') + QStringLiteral(".jpeg"), kShortNameBytes);
    EXPECT_EQ(shorter.toUtf8().size(), kShortNameBytes);
    EXPECT_TRUE(shorter.endsWith(QStringLiteral(".jpeg")));
}

TEST(SafeName, WhichErrorsMeanARefusedName)
{
    QTemporaryDir dir;
    const QString sub = dir.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    // Opened before the folder is removed, as the descriptor stays valid afterwards and is the
    // only way left to ask about it.
    const int fd = ::open(QFile::encodeName(sub).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // ENOENT counts as a refusal here because the folder still exists, so the name is what remains
    // to blame.
    for (const int e : {EINVAL, EILSEQ, ENAMETOOLONG, ENOENT}) EXPECT_TRUE(NameRefused(fd, e)) << e;
    // These concern permission, space, the device or an existing entry; another spelling of the
    // name is no answer to them.
    for (const int e : {EACCES, ENOSPC, EIO, EEXIST}) EXPECT_FALSE(NameRefused(fd, e)) << e;
    EXPECT_FALSE(FolderRemoved(fd));
    // Once the folder is gone, a missing name is the folder's doing.
    ASSERT_TRUE(QDir(sub).removeRecursively());
    EXPECT_TRUE(FolderRemoved(fd));
    EXPECT_FALSE(NameRefused(fd, ENOENT));
    // EINVAL is judged by the error alone, so the loss of the folder changes the answer for ENOENT
    // but not for this.
    EXPECT_TRUE(NameRefused(fd, EINVAL));
    ::close(fd);
}

namespace {

std::string randomBytes(std::size_t n, unsigned seed)
{
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    // Only whole groups of 8 bytes are filled, which keeps the copy inside the string. A remainder
    // stays zero: 2 MiB + 77 bytes leaves 5 zero bytes at the end, too few to make the data
    // compressible.
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

std::string textBytes(std::size_t n, unsigned seed)
{
    // Six words repeated in random order: varied enough not to be one run, yet certain to shrink
    // when deflated.
    static const char* const words[] = {"saving ", "recovered ", "files ", "cluster ", "folder ", "data\n"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % 6];
    // The loop stops at or beyond n, up to one word too long, so the surplus is cut off.
    s.resize(n);
    return s;
}

struct ZipItem {
    QString name;  // a folder ends in "/"
    std::string bytes;
    // The method number of the zip format: 0 is stored, 8 is deflated.
    int method;    // what it must be stored with
};

// Entries of every kind: a folder, an empty file, small and multi-piece
// files that compress and that do not, a UTF-8 name, a piece boundary
// exactly at the end.
std::vector<ZipItem> mixedItems()
{
    // Zero is expected where deflating gains nothing: entries without bytes, random data, and the
    // single "x", for which even the shortest deflate stream is longer than one byte.
    return {
        {QStringLiteral("Große Dateien/"), {}, 0},
        {QStringLiteral("Große Dateien/empty.txt"), {}, 0},
        {QStringLiteral("text.txt"), textBytes(70000, 1), 8},
        {QStringLiteral("random.bin"), randomBytes(100000, 2), 0},
        {QStringLiteral("Große Dateien/multi.txt"), textBytes(3 * 1024 * 1024 + 5000, 3), 8},
        {QStringLiteral("multi-random.bin"), randomBytes(2 * 1024 * 1024 + 77, 4), 0},
        {QStringLiteral("exactly two pieces.txt"), textBytes(2 * 1024 * 1024, 5), 8},
        {QStringLiteral("tiny.txt"), "x", 0},
    };
}

// Writes the items into a new archive at path, handing the bytes over in
// pieces of `block`; the archive's errno text when it fails.
std::string writeArchive(const QString& path, const std::vector<ZipItem>& items, int level, DeflatePool* pool,
                         std::size_t block = 100000)
{
    // O_TRUNC matters where a path is used again, as in the thread test: the tail of a longer
    // earlier archive would otherwise remain behind the new one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "cannot create";
    ZipArchive zip(fd, level, pool);
    // A constant time, because it is written into the headers and the clock would make two runs
    // differ.
    const QDateTime when(QDate(2020, 2, 29), QTime(10, 0));
    for (const ZipItem& item : items) {
        if (item.name.endsWith(u'/')) {
            if (!zip.AddFolder(item.name, when)) return zip.ErrorText().toStdString();
            continue;
        }
        // The size is announced before any data, and the writes below add up to exactly that
        // number.
        if (!zip.OpenEntry(item.name, when, item.bytes.size())) return zip.ErrorText().toStdString();
        // An empty file makes no Write() call at all, so its entry is opened and closed with
        // nothing between. Otherwise the last piece is the remainder: 3150728 bytes in blocks of
        // 100000 are 31 full writes and one of 50728.
        for (std::size_t at = 0; at < item.bytes.size(); at += block)
            if (!zip.Write(reinterpret_cast<const std::uint8_t*>(item.bytes.data()) + at,
                           std::min(block, item.bytes.size() - at)))
                return zip.ErrorText().toStdString();
        if (!zip.CloseEntry()) return zip.ErrorText().toStdString();
    }
    // Close() can fail as well, so its result decides the outcome; an empty string means success.
    return zip.Close() ? std::string() : zip.ErrorText().toStdString();
}

}  // namespace

TEST(ZipArchive, HeadersAgreeAndEntriesThatDoNotShrinkAreStored)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mixed.zip"));
    const std::vector<ZipItem> items = mixedItems();
    DeflatePool pool(3);
    ASSERT_EQ(writeArchive(path, items, -1, &pool), "");
    std::vector<ZipEntryInfo> entries;
    EXPECT_EQ(ZipLayoutProblems(path, &entries), "");
    EXPECT_EQ(ZipToolProblems(path), "");
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(entries.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].name.toStdString());
        EXPECT_EQ(entries[i].name, items[i].name.toStdString());
        EXPECT_EQ(entries[i].method, items[i].method);
        EXPECT_EQ(entries[i].plain, items[i].bytes.size());
        if (items[i].method == 0) {
            // Stored data takes exactly its plain size; the folder and the empty file meet this
            // with zero on both sides.
            EXPECT_EQ(entries[i].stored, items[i].bytes.size());
        } else {
            EXPECT_LT(entries[i].stored, items[i].bytes.size());
        }
    }
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(Unzip(path, out));
    for (const ZipItem& item : items) {
        if (item.name.endsWith(u'/')) continue;
        EXPECT_EQ(ReadFile(out + u'/' + item.name), QByteArray::fromStdString(item.bytes));
    }
}

TEST(ZipArchive, TheBytesDoNotDependOnTheThreadsOrTheWrites)
{
    QTemporaryDir dir;
    const std::vector<ZipItem> items = mixedItems();
    // No pool (the caller deflates), one worker, eight workers; the bytes
    // handed over in pieces of every size.
    DeflatePool one(1), eight(8);
    const struct {
        DeflatePool* pool;
        std::size_t block;
    } runs[] = {{nullptr, 100000}, {&one, 4096}, {&eight, 1}, {&eight, 3 * 1024 * 1024}};
    QByteArray first;
    for (const auto& run : runs) {
        const QString path = dir.filePath(QStringLiteral("run.zip"));
        // The run marked with block 1 really writes 65537 bytes at a time, one more than 64 KiB,
        // so its writes drift across power-of-two boundaries. The failure text below still prints
        // the mark, 1.
        ASSERT_EQ(writeArchive(path, items, 6, run.pool, run.block == 1 ? 65537 : run.block), "");
        const QByteArray bytes = ReadFile(path);
        // The first run, without a pool, becomes the reference for the others.
        if (first.isEmpty()) {
            first = bytes;
            continue;
        }
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both archives, megabytes of
        // bytes, on a mismatch.
        EXPECT_TRUE(bytes == first) << "workers " << (run.pool ? run.pool->Workers() : 0) << ", block " << run.block;
    }
}

// Zip64 where sizes or offsets need it: one entry of 4.5 GiB (deflated),
// and an archive of 4.5 GiB (stored, its zeros left as holes) with
// entries after 4 GiB.
TEST(ZipArchive, AnEntryAndAnArchivePastFourGibibytes)
{
    QTemporaryDir dir;
    DeflatePool pool(DeflatePool::DefaultWorkers());
    const QDateTime when(QDate(2020, 2, 29), QTime(10, 0));
    // 4608 MiB is 4831838208 bytes, above the 4294967295 that a 32-bit size field can hold.
    const std::uint64_t big = std::uint64_t(4608) << 20;
    {
        const QString path = dir.filePath(QStringLiteral("big entry.zip"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ZipArchive zip(fd, 1, &pool);
        ASSERT_TRUE(zip.AddFolder(QStringLiteral("Große Dateien/"), when));
        ASSERT_TRUE(zip.OpenEntry(QStringLiteral("Große Dateien/stream.bin"), when, big));
        // 4.5 GiB in 1 MiB blocks, each marked with its number.
        std::vector<std::uint8_t> block(1 << 20, 0);
        for (std::uint32_t i = 0; i < 4608; ++i) {
            // Only the first four bytes change between blocks, so the data still deflates to a
            // small fraction while no two blocks are equal.
            std::memcpy(block.data(), &i, sizeof i);
            ASSERT_TRUE(zip.Write(block.data(), block.size())) << i;
        }
        ASSERT_TRUE(zip.CloseEntry());
        ASSERT_TRUE(zip.Close()) << zip.ErrorText().toStdString();
        std::vector<ZipEntryInfo> entries;
        EXPECT_EQ(ZipLayoutProblems(path, &entries), "");
        ASSERT_EQ(entries.size(), 2u);
        // The plain size alone calls for Zip64 here, although the deflated size would fit in 32
        // bits.
        EXPECT_TRUE(entries[1].zip64Sizes);
        EXPECT_EQ(entries[1].plain, big);
        // The folder in the same archive keeps the plain form: the choice is made for each entry,
        // not once for the archive.
        EXPECT_FALSE(entries[0].zip64Sizes);
        EXPECT_EQ(ZipToolProblems(path), "");
    }
    {
        const QString path = dir.filePath(QStringLiteral("big archive.zip"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        // Level 0 leaves the data undeflated, so the entry's stored size passes 4 GiB and pushes
        // whatever follows beyond that offset.
        ZipArchive zip(fd, 0, &pool);
        ASSERT_TRUE(zip.OpenEntry(QStringLiteral("zeros.bin"), when, big));
        const std::vector<std::uint8_t> zeros(1 << 20, 0);
        for (std::uint32_t i = 0; i < 4608; ++i) ASSERT_TRUE(zip.Write(zeros.data(), zeros.size())) << i;
        ASSERT_TRUE(zip.CloseEntry());
        ASSERT_TRUE(zip.AddFolder(QStringLiteral("after/"), when));
        ASSERT_TRUE(zip.OpenEntry(QStringLiteral("after/small.txt"), when, 6));
        ASSERT_TRUE(zip.Write(reinterpret_cast<const std::uint8_t*>("after\n"), 6));
        // No CloseEntry() comes before this, unlike for the entries above, so Close() itself has
        // to finish the entry still open for the layout to be right.
        ASSERT_TRUE(zip.Close()) << zip.ErrorText().toStdString();
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_GT(std::uint64_t(st.st_size), big);
        // Less than 64 MiB allocated for a length of over 4608 MiB is possible only if the zeros
        // were skipped and not written.
        EXPECT_LT(std::uint64_t(st.st_blocks) * 512, std::uint64_t(64) << 20) << "the zeros are holes";
        std::vector<ZipEntryInfo> entries;
        EXPECT_EQ(ZipLayoutProblems(path, &entries), "");
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].method, 0);
        EXPECT_TRUE(entries[0].zip64Sizes);
        // This entry's header starts beyond what a 32-bit offset can express, so its place in the
        // archive needs Zip64.
        EXPECT_GT(entries[2].offset, std::uint64_t(0xFFFFFFFFu));
        // Its six bytes do not, so the sizes stay in their ordinary fields even though the offset
        // is extended.
        EXPECT_FALSE(entries[2].zip64Sizes);
        EXPECT_EQ(ZipToolProblems(path), "");
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("after/small.txt")});
        // False if the tool could not start or ran past 60 seconds, so the output is read only
        // after a finished run.
        ASSERT_TRUE(unzip.waitForFinished(60000));
        // The -p option sends the entry's content alone to standard output. Getting it right means
        // that an independent reader found the entry through its extended offset.
        EXPECT_EQ(unzip.readAllStandardOutput(), QByteArray("after\n"));
    }
}
