#include "devices/BlockSource.h"

#include <QHash>
#include <QMutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<FileBlockSource> FileBlockSource::Open(const QString& path, QString* error)
{
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    std::uint64_t size = 0;
    const bool blockDevice = S_ISBLK(st.st_mode);
    if (blockDevice) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = bytes;
    } else if (S_ISREG(st.st_mode)) {
        size = std::uint64_t(st.st_size);
    } else {
        if (error) *error = QStringLiteral("not a file or block device");
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<FileBlockSource>(new FileBlockSource(fd, path, size, blockDevice));
}

FileBlockSource::~FileBlockSource()
{
    ::close(fd_);
}

std::size_t FileBlockSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t n)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t pos = offset + done;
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

std::unique_ptr<CommandDevice> CommandDevice::Open(const QString& path, QString* error)
{
    const QByteArray native = path.toLocal8Bit();
    int fd;
    do {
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

namespace SourceTable {
namespace {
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

std::shared_ptr<BlockSource> Get(const QString& path)
{
    QMutexLocker lock(&mutex());
    auto it = table().constFind(path);
    if (it != table().constEnd()) return it.value();
    std::shared_ptr<BlockSource> src = FileBlockSource::Open(path);
    if (src) table().insert(path, src);
    return src;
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
}  // namespace SourceTable
