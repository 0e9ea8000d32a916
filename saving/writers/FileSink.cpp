#include "saving/writers/FileSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Zero runs are looked for in blocks of this size, aligned on the file's
// offsets, so that holes fall on whole file-system blocks.
constexpr std::size_t kHoleBlock = 64 * 1024;

bool allZero(const std::uint8_t* p, std::size_t n)
{
    static const std::vector<std::uint8_t> zeros(kHoleBlock, 0);
    return std::memcmp(p, zeros.data(), n) == 0;
}

}  // namespace

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

FileSink::FileSink(int fd) : fd_(fd) {}

FileSink::~FileSink()
{
    if (fd_ >= 0) ::close(fd_);
}

QString FileSink::ErrorText() const
{
    return error_ ? ErrnoText(error_) : QString();
}

bool FileSink::writeAt(const std::uint8_t* data, std::size_t n, std::uint64_t offset)
{
    while (n > 0) {
        const ssize_t k = ::pwrite(fd_, data, n, off_t(offset));
        if (k < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        if (k == 0) {
            error_ = EIO;
            return false;
        }
        data += k;
        n -= std::size_t(k);
        offset += std::uint64_t(k);
    }
    return true;
}

bool FileSink::Write(const std::uint8_t* data, std::size_t n)
{
    if (error_ || fd_ < 0) {
        if (!error_) error_ = EBADF;
        return false;
    }
    const auto pieceAt = [&](std::size_t i) { return std::min(n - i, kHoleBlock - std::size_t((size_ + i) % kHoleBlock)); };
    std::size_t i = 0;
    while (i < n) {
        std::size_t piece = pieceAt(i);
        if (allZero(data + i, piece)) {
            i += piece;
            continue;
        }
        // Consecutive blocks with data go out in one write.
        std::size_t j = i + piece;
        while (j < n) {
            piece = pieceAt(j);
            if (allZero(data + j, piece)) break;
            j += piece;
        }
        if (!writeAt(data + i, j - i, size_ + i)) return false;
        written_ = size_ + j;
        i = j;
    }
    size_ += n;
    return true;
}

bool FileSink::Finish(std::optional<timespec> modified)
{
    if (fd_ < 0) return false;
    bool ok = !error_;
    // A trailing hole needs the length set; otherwise the writes gave it.
    if (ok && written_ != size_) {
        int r;
        do r = ::ftruncate(fd_, off_t(size_));
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            error_ = errno;
            ok = false;
        }
    }
    if (ok && modified) {
        // Access time: left as it is.
        const timespec times[2] = {{0, UTIME_OMIT}, *modified};
        ::futimens(fd_, times);  // a time the file system refuses is no failure of the data
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) {
        error_ = errno;
        ok = false;
    }
    return ok;
}

void FileSink::Abort()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

ItemDataSink FileSink::AsItemSink()
{
    return [this](const std::uint8_t* data, std::size_t n) { return Write(data, n); };
}
