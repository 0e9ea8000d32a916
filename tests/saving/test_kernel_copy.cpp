// Pieces of an item copied by the kernel: the reader offers runs of an
// image file, the file sink copies them with copy_file_range, and whatever
// is not taken still arrives through the byte sink, in order.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/BlockSource.h"
#include "saving/writers/FileSink.h"
#include "scanners/common/ItemStream.h"

namespace {

QByteArray randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b(qsizetype(n), Qt::Uninitialized);
    for (auto& c : b) c = char(rng());
    return b;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int createOut(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

}  // namespace

// A run of a plain image file goes out byte for byte, and the image's own
// holes stay holes; zeros stored as data are copied as data.
TEST(KernelCopy, FileSinkCopiesRunsAndKeepsSourceHoles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath("image.bin");
    // 1 MiB of data, an 8 MiB hole, 1 MiB of data (the hole made by seeking).
    const QByteArray a = randomBytes(1 << 20, 1), b = randomBytes(1 << 20, 2);
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(a), a.size());
        ASSERT_TRUE(f.seek(9 << 20));
        ASSERT_EQ(f.write(b), b.size());
    }
    auto src = FileBlockSource::Open(image);
    ASSERT_TRUE(src);
    std::shared_ptr<BlockSource> base = src;
    SourceFileRun run;
    ASSERT_TRUE(LocateFileRun(base, 512, (10 << 20) - 1024, run));
    EXPECT_TRUE(run.sparse);
    EXPECT_EQ(run.length, std::uint64_t(10 << 20) - 1024);
    // Past the end, and through a failing-sector presentation: read instead.
    SourceFileRun none;
    EXPECT_FALSE(LocateFileRun(base, 10 << 20, 1, none));
    auto faulty = std::make_shared<FaultyBlockSource>(base, std::vector<SectorRange>{{5000, 5000}});
    EXPECT_FALSE(LocateFileRun(faulty, 0, 4096, none));
    auto window = std::make_shared<WindowBlockSource>(base, 4096, 8192);
    ASSERT_TRUE(LocateFileRun(window, 512, 1024, none));
    EXPECT_EQ(none.offset, 4096u + 512);
    EXPECT_FALSE(LocateFileRun(window, 8000, 1024, none));

    const QString out = dir.filePath("out.bin");
    const int fd = createOut(out);
    ASSERT_GE(fd, 0);
    FileSink sink(fd);
    const std::uint64_t before = FileSink::KernelCopiedBytes();
    std::uint64_t taken = 0;
    ASSERT_TRUE(sink.CopyRun(run, taken));
    EXPECT_EQ(taken, run.length);
    EXPECT_FALSE(sink.RunsRefused());
    // Only the data is copied: the 8 MiB hole is passed over.
    EXPECT_EQ(FileSink::KernelCopiedBytes() - before, std::uint64_t(2 << 20) - 1024);
    ASSERT_TRUE(sink.Finish());

    const QByteArray whole = readFile(image);
    EXPECT_EQ(readFile(out), whole.mid(512, (10 << 20) - 1024));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &st), 0);
    EXPECT_LT(std::uint64_t(st.st_blocks) * 512, std::uint64_t(4) << 20);
}

// Where the kernel cannot copy between two file systems the sink says so
// and takes nothing; the bytes then go through Write as before.
TEST(KernelCopy, RefusedAcrossFileSystemsFallsBackToWrite)
{
    QTemporaryDir dir;
    QTemporaryDir shm(QStringLiteral("/dev/shm/bk-kernel-copy-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    if (!shm.isValid()) GTEST_SKIP() << "no /dev/shm";
    struct stat a {}, b {};
    ::stat(QFile::encodeName(dir.path()).constData(), &a);
    ::stat(QFile::encodeName(shm.path()).constData(), &b);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
    const QByteArray bytes = randomBytes(64 * 1024, 3);
    ASSERT_TRUE(writeFile(dir.filePath("image.bin"), bytes));
    auto src = FileBlockSource::Open(dir.filePath("image.bin"));
    ASSERT_TRUE(src);
    SourceFileRun run;
    ASSERT_TRUE(LocateFileRun(std::shared_ptr<BlockSource>(src), 0, bytes.size(), run));
    const int fd = createOut(shm.filePath("out.bin"));
    ASSERT_GE(fd, 0);
    FileSink sink(fd);
    std::uint64_t taken = 1;
    ASSERT_TRUE(sink.CopyRun(run, taken));
    EXPECT_EQ(taken, 0u);
    EXPECT_TRUE(sink.RunsRefused());
    ASSERT_TRUE(sink.Write(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
    ASSERT_TRUE(sink.Finish());
    EXPECT_EQ(readFile(shm.filePath("out.bin")), bytes);
}

// The sector walker offers each block as a run; what the sink takes is
// not read, what it leaves (a cut copy, a declined run, bytes outside the
// window, a partial last sector of a window) is read and handed on in
// order. The item's bytes come out the same in every case.
TEST(KernelCopy, SectorWalkerOffersRunsAndReadsTheRest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray image = randomBytes(12 << 20, 4);
    ASSERT_TRUE(writeFile(dir.filePath("image.bin"), image));
    std::shared_ptr<BlockSource> src = FileBlockSource::Open(dir.filePath("image.bin"));
    ASSERT_TRUE(src);
    const std::uint64_t first = 7;                      // the item's first sector
    const std::uint64_t size = (9 << 20) + 300;         // three blocks, the last one short
    const QByteArray item = image.mid(qsizetype(first * 512), qsizetype(size));

    struct Case {
        const char* name;
        std::uint64_t takeLimit;  // bytes the run sink takes of each run at most
        std::uint64_t offset, length;
        std::uint64_t expectKernel;  // bytes that should go by runs
    };
    const Case cases[] = {
        {"all taken", UINT64_MAX, 0, UINT64_MAX, size},
        {"cut after 1000 bytes", 1000, 0, UINT64_MAX, 512},
        {"declined", 0, 0, UINT64_MAX, 0},
        // The block holding a window's start inside a sector is read; the
        // blocks after it are offered.
        {"window from inside a sector", UINT64_MAX, 5000, UINT64_MAX, size - 4608 - (4 << 20)},
        {"window on whole sectors", UINT64_MAX, 1024, 5 << 20, 5 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray got;
        std::uint64_t byRuns = 0;
        ItemReadRequest request;
        request.offset = c.offset;
        request.length = c.length;
        request.runs = [&](const SourceFileRun& run, std::uint64_t& taken) {
            // As the file sink does: all, or whole sectors.
            taken = std::min(run.length, c.takeLimit);
            if (taken != run.length) taken -= taken % 512;
            got += image.mid(qsizetype(run.offset), qsizetype(taken));
            byRuns += taken;
            return true;
        };
        const ItemDataSink sink = [&](const std::uint8_t* data, std::size_t n) {
            got.append(reinterpret_cast<const char*>(data), qsizetype(n));
            return true;
        };
        ItemStream stream(sink, size, &request);
        const auto read = [&](std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer) {
            return src->ReadExact(sector * 512, buffer, std::size_t(count) * 512);
        };
        const auto locate = [&](std::uint64_t sector, std::uint64_t count, SourceFileRun& run) {
            return LocateFileRun(src, sector * 512, count * 512, run);
        };
        StreamSectorRange(stream, first, size, UINT64_MAX, read, locate);
        EXPECT_EQ(got, item.mid(qsizetype(c.offset), c.length == UINT64_MAX ? -1 : qsizetype(c.length)));
        EXPECT_EQ(byRuns, c.expectKernel);
        EXPECT_FALSE(stream.HadGaps());
    }
}
