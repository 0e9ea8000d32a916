/*
 * Opens image files and block devices read-only and serves positioned reads from them.
 * FileBlockSource does the actual reading; the window and faulty sources wrap another source and
 * adjust offsets, lengths or failures before passing a call down. SourceTable keeps one wrapped
 * source per path, along with the settings that decide the wrapping, all under a single mutex.
 * Changing a setting removes the stored source, so the next Get builds it anew.
 */
#include "devices/BlockSource.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenSourceDescriptor(const QString& path, QString* error, struct stat* info)
{
    const QByteArray native = QFile::encodeName(path);
    const auto failWith = [&](const QString& why) {
        if (error) *error = why;
        return -1;
    };
    // Without blocking: a named pipe or a terminal would otherwise wait in
    // open() for a writer that never comes.
    int fd;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failWith(QString::fromLocal8Bit(std::strerror(errno)));
    // The type is checked on the open descriptor, not on the path, so it describes the very object
    // that will be read.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved first because close() may overwrite it.
        const int err = errno;
        ::close(fd);
        return failWith(QString::fromLocal8Bit(std::strerror(err)));
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        ::close(fd);
        return failWith(QStringLiteral("%1 is not a regular file or a block device").arg(path));
    }
    // Reads of a file or a device wait for their data as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is cleared; the other status flags are written back as they were read.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return failWith(QString::fromLocal8Bit(std::strerror(err)));
    }
    // info is written on success only.
    if (info) *info = st;
    return fd;
}

bool OpenSourceFile(QFile& file, const QString& path, QString* error)
{
    const int fd = OpenSourceDescriptor(path, error);
    if (fd < 0) return false;
    // The QFile takes over the descriptor only if this succeeds; on failure it is still closed
    // here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (error) *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

std::shared_ptr<FileBlockSource> FileBlockSource::Open(const QString& path, QString* error)
{
    struct stat st {};
    const int fd = OpenSourceDescriptor(path, error, &st);
    if (fd < 0) return nullptr;
    std::uint64_t size = 0;
    const bool blockDevice = S_ISBLK(st.st_mode);
    if (blockDevice) {
        std::uint64_t bytes = 0;
        // st_size does not give a device's capacity, so the kernel is asked. If that fails, size
        // stays 0, which means unknown.
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = bytes;
    } else {
        size = std::uint64_t(st.st_size);
    }
    // A regular file with fewer blocks than its size has holes somewhere.
    const bool sparse = !blockDevice && std::uint64_t(st.st_blocks) * 512 < size;
    // The constructor is private, which rules out make_shared. The new object owns fd and closes
    // it in its destructor.
    return std::shared_ptr<FileBlockSource>(new FileBlockSource(fd, path, size, blockDevice, sparse));
}

FileBlockSource::~FileBlockSource()
{
    ::close(fd_);
}

std::size_t FileBlockSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t n)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    // pread may return less than asked, so it is repeated until the buffer is full, the file ends
    // or an error occurs. Asking for 4096 bytes when 1000 are left returns 1000 and zeroes the
    // other 3096. It does not use the file position, so readers sharing the descriptor do not
    // disturb each other.
    while (done < n) {
        const std::uint64_t pos = offset + done;
        // The first test catches a sum that wrapped round.
        if (pos < offset || pos > std::uint64_t(INT64_MAX)) break;  // past what off_t can address
        const ssize_t r = ::pread(fd_, out + done, n - done, off_t(pos));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) break;
        done += std::size_t(r);
    }
    if (done < n) std::memset(out + done, 0, n - done);
    return done;
}

std::uint64_t FileBlockSource::NextDataOffset(std::uint64_t offset)
{
    if (blockDevice_ || offset >= size_) return offset;
    // This moves the descriptor's file position, which ReadAt does not depend on.
    const off_t at = ::lseek(fd_, off_t(offset), SEEK_DATA);
    if (at >= 0) return std::max<std::uint64_t>(std::uint64_t(at), offset);
    if (errno == ENXIO) return size_;  // nothing but a hole up to the end
    // On other errors the range is reported as possible data, so it gets read rather than skipped.
    return offset;
}

bool FileBlockSource::LocateFileRun(std::uint64_t offset, std::uint64_t n, SourceFileRun& run)
{
    // The end is tested by subtraction because offset + n could overflow: with size 1000, offset
    // 900 and n 200, 200 > 100 fails. size_ is the size at opening, so bytes appended later are
    // not offered.
    if (blockDevice_ || n == 0 || offset > size_ || n > size_ - offset || size_ > std::uint64_t(INT64_MAX)) return false;
    run.fd = fd_;
    run.offset = offset;
    run.sparse = sparse_;
    return true;
}

bool LocateFileRun(const std::shared_ptr<BlockSource>& src, std::uint64_t offset, std::uint64_t n, SourceFileRun& run)
{
    if (!src || !src->LocateFileRun(offset, n, run)) return false;
    run.length = n;
    // The owner is the outermost source. A window holds its base in turn, so the descriptor stays
    // open as long as the run does.
    run.owner = src;
    return true;
}

std::unique_ptr<CommandDevice> CommandDevice::Open(const QString& path, QString* error)
{
    const QByteArray native = path.toLocal8Bit();
    int fd;
    do {
        // Unlike in OpenSourceDescriptor, O_NONBLOCK stays set and the file type is not checked.
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<CommandDevice>(new CommandDevice(fd, path));
}

CommandDevice::~CommandDevice()
{
    ::close(fd_);
}

std::size_t WindowBlockSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t n)
{
    std::size_t want = n;
    if (offset >= length_) want = 0;
    else if (n > length_ - offset) want = std::size_t(length_ - offset);
    std::size_t got = 0;
    if (want) got = base_->ReadAt(offset_ + offset, buffer, want);
    if (got < n) std::memset(static_cast<std::uint8_t*>(buffer) + got, 0, n - got);
    return got;
}

std::uint64_t WindowBlockSource::NextDataOffset(std::uint64_t offset)
{
    if (offset >= length_ || offset_ > UINT64_MAX - offset) return offset;
    const std::uint64_t at = base_->NextDataOffset(offset_ + offset);
    // An answer before the requested position is taken as "cannot tell"; it would also make the
    // subtraction below wrong.
    if (at < offset_ + offset) return offset;
    // Data beyond the window counts as none: with offset_ 4096 and length_ 8192, base data at
    // 20480 becomes 16384 and is cut to 8192.
    return std::min(at - offset_, length_);
}

bool WindowBlockSource::LocateFileRun(std::uint64_t offset, std::uint64_t n, SourceFileRun& run)
{
    if (offset > length_ || n > length_ - offset || offset_ > UINT64_MAX - offset) return false;
    return base_->LocateFileRun(offset_ + offset, n, run);
}

std::uint64_t WindowBlockSource::SizeBytes() const
{
    const std::uint64_t base = base_->SizeBytes();
    if (base == 0) return length_;  // the size beneath is not known
    // A window of 800 bytes at 600 in a source of 1000 has 400.
    return base > offset_ ? std::min(length_, base - offset_) : 0;
}

FaultyBlockSource::FaultyBlockSource(std::shared_ptr<BlockSource> base, std::vector<SectorRange> bad)
    : base_(std::move(base)), bad_(std::move(bad))
{
    // ReadAt and NextDataOffset both stop at the first range that ends after the offset, which is
    // the right one only in sorted order.
    std::sort(bad_.begin(), bad_.end(), [](const SectorRange& a, const SectorRange& b) { return a.first < b.first; });
}

std::size_t FaultyBlockSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t n)
{
    // The first bad byte inside [offset, offset + n), if any.
    std::uint64_t stop = offset + n < offset ? UINT64_MAX : offset + n;
    for (const SectorRange& r : bad_) {
        const std::uint64_t from = r.first > UINT64_MAX / 512 ? UINT64_MAX : r.first * 512;
        const std::uint64_t to = r.last >= UINT64_MAX / 512 ? UINT64_MAX : (r.last + 1) * 512;
        if (from >= stop) break;
        if (to > offset) {
            // With sectors 3 to 4 bad (bytes 1536 to 2559), a read of 2048 at 1024 stops at 1536
            // and returns 512. A read that starts inside the range stops at once and returns 0.
            stop = std::max(from, offset);
            break;
        }
    }
    const std::size_t want = std::size_t(stop - offset);
    std::size_t got = want ? base_->ReadAt(offset, buffer, want) : 0;
    if (got < n) std::memset(static_cast<std::uint8_t*>(buffer) + got, 0, n - got);
    return got;
}

std::uint64_t FaultyBlockSource::NextDataOffset(std::uint64_t offset)
{
    std::uint64_t next = base_->NextDataOffset(offset);
    for (const SectorRange& r : bad_) {
        const std::uint64_t from = r.first > UINT64_MAX / 512 ? UINT64_MAX : r.first * 512;
        const std::uint64_t to = r.last >= UINT64_MAX / 512 ? UINT64_MAX : (r.last + 1) * 512;
        if (to <= offset) continue;
        // If the base reports a hole from 0 to 8192 and sector 3 is bad, the result is 1536, so a
        // reader skipping holes still meets the failure.
        next = std::min(next, std::max(from, offset));
        break;
    }
    return next;
}

namespace SourceTable {
namespace {
struct Presentation {
    std::uint64_t dataBytes = 0;
    std::vector<SectorRange> bad;
};
// This map and table() do no locking of their own; callers must hold mutex(). The settings live
// apart from the open sources, so Drop and Clear leave them in place.
QHash<QString, Presentation>& presentations()
{
    static QHash<QString, Presentation> p;
    return p;
}
// The source readers see for path, over the opened file or device.
std::shared_ptr<BlockSource> present(const QString& path, std::shared_ptr<BlockSource> src)
{
    const auto it = presentations().constFind(path);
    if (it == presentations().constEnd()) return src;
    // The faults go beneath the window, and the window is added only when it really shortens the
    // source.
    if (!it->bad.empty()) src = std::make_shared<FaultyBlockSource>(src, it->bad);
    if (it->dataBytes && it->dataBytes < src->SizeBytes())
        src = std::make_shared<WindowBlockSource>(src, 0, it->dataBytes);
    return src;
}
QMutex& mutex()
{
    static QMutex m;
    return m;
}
QHash<QString, std::shared_ptr<BlockSource>>& table()
{
    static QHash<QString, std::shared_ptr<BlockSource>> t;
    return t;
}
}  // namespace

std::shared_ptr<BlockSource> Get(const QString& path, QString* error)
{
    // The lock is held while opening, so two threads asking for the same path get the same source.
    // A failed open is not stored, and the next call tries again.
    QMutexLocker lock(&mutex());
    auto it = table().constFind(path);
    if (it != table().constEnd()) return it.value();
    std::shared_ptr<BlockSource> src = FileBlockSource::Open(path, error);
    if (!src) return nullptr;
    src = present(path, std::move(src));
    table().insert(path, src);
    return src;
}

std::shared_ptr<BlockSource> Open(const QString& path, QString* error)
{
    std::shared_ptr<BlockSource> src = FileBlockSource::Open(path, error);
    if (!src) return nullptr;
    // Only the lookup of the settings needs the lock; the file is opened before it is taken.
    QMutexLocker lock(&mutex());
    return present(path, std::move(src));
}

void Drop(const QString& path)
{
    QMutexLocker lock(&mutex());
    table().remove(path);
}

void Clear()
{
    QMutexLocker lock(&mutex());
    table().clear();
}

void SetDataLength(const QString& path, std::uint64_t dataBytes)
{
    QMutexLocker lock(&mutex());
    Presentation& p = presentations()[path];
    p.dataBytes = dataBytes;
    // An entry with neither setting left is removed. p refers into the map and must not be used
    // after this.
    if (!p.dataBytes && p.bad.empty()) presentations().remove(path);
    // The stored source was wrapped under the old setting. Readers already holding it keep that
    // wrapping until they ask again.
    table().remove(path);
}

void SetBadSectors(const QString& path, std::vector<SectorRange> bad)
{
    QMutexLocker lock(&mutex());
    // The entry is shared with SetDataLength, so a data length set earlier is kept.
    Presentation& p = presentations()[path];
    p.bad = std::move(bad);
    if (!p.dataBytes && p.bad.empty()) presentations().remove(path);
    table().remove(path);
}
}  // namespace SourceTable
