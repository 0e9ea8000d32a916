#include "imaging/ImageOutput.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A write past the process's file-size limit would otherwise end the
// program (SIGXFSZ); ignored, the write fails with EFBIG and is reported.
void ignoreFileSizeSignal()
{
    static const bool once = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)once;
}

}  // namespace

QString SystemErrorText(const char* what, int err)
{
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromLocal8Bit(std::strerror(err)));
}

std::unique_ptr<ImageFileOutput> ImageFileOutput::Open(const QString& path, bool replace, QString* error)
{
    ignoreFileSizeSignal();
    const QByteArray native = QFile::encodeName(path);
    auto openWith = [&](int flags) {
        int fd;
        do {
            fd = ::open(native.constData(), flags, 0644);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    // Exclusively first, so that the run knows whether it made the file;
    // an existing file only when replacing it was agreed.
    bool created = true;
    int fd = openWith(O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST && replace) {
        created = false;
        fd = openWith(O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        if (error) *error = SystemErrorText("Cannot create the image file", errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = QStringLiteral("The image path names no regular file");
        return nullptr;
    }
    return std::unique_ptr<ImageFileOutput>(new ImageFileOutput(fd, path, created));
}

ImageFileOutput::~ImageFileOutput()
{
    if (fd_ >= 0) ::close(fd_);
}

bool ImageFileOutput::fail(const char* what, int err)
{
    error_ = SystemErrorText(what, err);
    return false;
}

bool ImageFileOutput::Reserve(std::uint64_t bytes)
{
    if (bytes == 0) return true;
    if (bytes > std::uint64_t(INT64_MAX)) return fail("Not enough space for the image", EFBIG);
    int r;
    do {
        r = ::fallocate(fd_, 0, 0, off_t(bytes));
    } while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    const int err = errno;
    if (err == EOPNOTSUPP || err == ENOSYS) return true;  // the writes will tell
    return fail("Not enough space for the image", err);
}

bool ImageFileOutput::WriteAt(std::uint64_t offset, const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t pos = offset + done;
        if (pos > std::uint64_t(INT64_MAX)) return fail("Cannot write the image file", EFBIG);
        const ssize_t w = ::pwrite(fd_, p + done, n - done, off_t(pos));
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail("Cannot write the image file", errno);
        }
        if (w == 0) return fail("Cannot write the image file", ENOSPC);
        done += std::size_t(w);
        written_ = true;
    }
    return true;
}

bool ImageFileOutput::Finish(std::uint64_t finalBytes)
{
    if (finalBytes > std::uint64_t(INT64_MAX)) return fail("Cannot finish the image file", EFBIG);
    bool ok = true;
    if (::ftruncate(fd_, off_t(finalBytes)) != 0) ok = fail("Cannot finish the image file", errno);
    if (ok && ::fdatasync(fd_) != 0) ok = fail("Cannot flush the image file to the medium", errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) ok = fail("Cannot close the image file", errno);
    return ok;
}

void ImageFileOutput::Abandon()
{
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    if (created_ && !written_) ::unlink(QFile::encodeName(path_).constData());
}
