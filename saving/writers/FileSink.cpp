#include "saving/writers/FileSink.h"

#include <algorithm>
#include <atomic>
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

std::atomic<std::uint64_t> kernelCopied{0};

// copy_file_range errors that say the kernel cannot copy between these
// two files at all (rather than that this copy failed).
bool refusal(int error)
{
    return error == EINVAL || error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == EPERM || error == ETXTBSY;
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

int PwriteSkippingZeros(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset,
                        std::uint64_t& dataEnd)
{
    dataEnd = 0;
    const auto pieceAt = [&](std::size_t i) { return std::min(n - i, kHoleBlock - std::size_t((offset + i) % kHoleBlock)); };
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
        if (const int e = PwriteAll(fd, data + i, j - i, offset + i)) return e;
        dataEnd = offset + j;
        i = j;
    }
    return 0;
}

bool FileSink::Write(const std::uint8_t* data, std::size_t n)
{
    if (error_ || fd_ < 0) {
        if (!error_) error_ = EBADF;
        return false;
    }
    std::uint64_t end = 0;
    if (const int e = PwriteSkippingZeros(fd_, data, n, size_, end)) {
        error_ = e;
        return false;
    }
    if (end) written_ = end;
    size_ += n;
    return true;
}

std::uint64_t FileSink::KernelCopiedBytes()
{
    return kernelCopied.load(std::memory_order_relaxed);
}

bool FileSink::CopyRun(const SourceFileRun& run, std::uint64_t& taken)
{
    taken = 0;
    if (error_ || fd_ < 0 || runsRefused_ || run.fd < 0 || run.length == 0) return true;
    if (run.offset > std::uint64_t(INT64_MAX) - run.length || size_ > std::uint64_t(INT64_MAX) - run.length) return true;
    std::uint64_t done = 0;
    std::uint64_t dataEnd = written_;  // end of the data in the file
    while (done < run.length) {
        const std::uint64_t from = run.offset + done;
        std::uint64_t piece = run.length - done;
        if (run.sparse) {
            // A hole of the source stays a hole here.
            const off_t data = ::lseek(run.fd, off_t(from), SEEK_DATA);
            if (data < 0 && errno == ENXIO) {
                done = run.length;  // nothing but a hole to the end of the file
                break;
            }
            if (data < 0) break;
            if (std::uint64_t(data) > from) {
                done += std::min<std::uint64_t>(std::uint64_t(data) - from, piece);
                continue;
            }
            const off_t hole = ::lseek(run.fd, off_t(from), SEEK_HOLE);
            if (hole < 0) break;
            if (std::uint64_t(hole) > from) piece = std::min<std::uint64_t>(piece, std::uint64_t(hole) - from);
        }
        loff_t in = loff_t(from);
        loff_t out = loff_t(size_ + done);
        const ssize_t k = ::copy_file_range(run.fd, &in, fd_, &out, std::size_t(std::min<std::uint64_t>(piece, 1u << 30)), 0);
        if (k < 0) {
            if (errno == EINTR) continue;
            if (refusal(errno)) runsRefused_ = true;
            break;
        }
        if (k == 0) break;
        done += std::uint64_t(k);
        dataEnd = std::max(dataEnd, size_ + done);
        kernelCopied.fetch_add(std::uint64_t(k), std::memory_order_relaxed);
    }
    // A cut copy goes on from a whole sector; bytes copied past it go, so
    // that what Write leaves as a hole reads as zeros.
    if (done < run.length) done -= done % 512;
    if (dataEnd > size_ + done) {
        int r;
        do r = ::ftruncate(fd_, off_t(size_ + done));
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            error_ = errno;
            return false;
        }
        dataEnd = size_ + done;
    }
    written_ = dataEnd;
    size_ += done;
    taken = done;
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

ItemRunSink FileSink::AsRunSink()
{
    return [this](const SourceFileRun& run, std::uint64_t& taken) { return CopyRun(run, taken); };
}
