#include "imaging/ImageOutput.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/WrittenFile.h"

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

std::unique_ptr<ImageFileOutput> ImageFileOutput::Open(const QString& given, bool replace, QString* error)
{
    ignoreFileSizeSignal();
    const QString path = WrittenPath(given);
    const auto failWith = [error](const QString& text) {
        if (error) *error = text;
        return nullptr;
    };
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        // An existing file only when replacing it was agreed.
        if (!replace) return failWith(SystemErrorText("Cannot create the image file", EEXIST));
        if (!S_ISREG(st.st_mode)) return failWith(QStringLiteral("The image path names no regular file"));
    }
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    int dirFd;
    do {
        dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dirFd < 0 && errno == EINTR);
    if (dirFd < 0) return failWith(SystemErrorText("Cannot create the image file", errno));
    // Where the folder has no anonymous files: ".NAME.<process>-<n>.part".
    TemporaryFiles temps("." + QFile::encodeName(info.fileName()) + '.' + QByteArray::number(qint64(::getpid())) + '-');
    TemporaryFile temp = temps.Create(dirFd, 0644);
    if (temp.fd < 0) {
        const int err = errno;
        ::close(dirFd);
        return failWith(SystemErrorText("Cannot create the image file", err));
    }
    ::fchmod(temp.fd, 0644);
    return std::unique_ptr<ImageFileOutput>(new ImageFileOutput(std::move(temps), temp, path, replace));
}

ImageFileOutput::~ImageFileOutput()
{
    Abandon();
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
        r = ::fallocate(temp_.fd, 0, 0, off_t(bytes));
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
        const ssize_t w = ::pwrite(temp_.fd, p + done, n - done, off_t(pos));
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail("Cannot write the image file", errno);
        }
        if (w == 0) return fail("Cannot write the image file", ENOSPC);
        done += std::size_t(w);
    }
    return true;
}

bool ImageFileOutput::putInPlace()
{
    // A file that took the name meanwhile is not replaced unless replacing
    // was agreed.
    if (temps_.Name(temp_, QFile::encodeName(QFileInfo(path_).fileName()), replace_) != 0)
        return fail("Cannot put the image file in place", errno);
    return true;
}

bool ImageFileOutput::Finish(std::uint64_t finalBytes)
{
    const int fd = temp_.fd;
    if (fd < 0) return fail("Cannot finish the image file", EBADF);
    if (finalBytes > std::uint64_t(INT64_MAX)) return fail("Cannot finish the image file", EFBIG);
    if (::ftruncate(fd, off_t(finalBytes)) != 0) return fail("Cannot finish the image file", errno);
    if (::fdatasync(fd) != 0) return fail("Cannot flush the image file to the medium", errno);
    const std::optional<FileIdentity> identity = IdentityOfDescriptor(fd);
    if (!identity) return fail("Cannot finish the image file", errno);
    if (!putInPlace()) return false;
    temp_.fd = -1;
    ::close(temp_.dirFd);
    temp_.dirFd = -1;
    if (::close(fd) != 0) return fail("Cannot close the image file", errno);
    // The name must still name what was written: a folder removed or a file
    // put in its place meanwhile is a failure.
    return FileStillAt(path_, *identity, &error_) && SyncFolderOf(path_, &error_);
}

void ImageFileOutput::Abandon()
{
    // An anonymous file goes with its descriptor, a named one is removed.
    if (temp_.fd >= 0 || !temp_.name.isEmpty()) temps_.Drop(temp_);
    if (temp_.dirFd >= 0) {
        ::close(temp_.dirFd);
        temp_.dirFd = -1;
    }
}
