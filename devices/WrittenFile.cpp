#include "devices/WrittenFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/StopSignals.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("WrittenFile", text);
}

QString systemText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

QString WrittenPath(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink()) return info.absoluteFilePath();
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(info.symLinkTarget()).absoluteFilePath() : canonical;
}

std::optional<FileIdentity> IdentityOfDescriptor(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

bool FileStillAt(const QString& path, const FileIdentity& identity, QString* error)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (error) *error = tr("%1 is gone after it was written: %2").arg(path, systemText(errno));
        return false;
    }
    if (st.st_dev != identity.dev || st.st_ino != identity.ino) {
        if (error) *error = tr("%1 was replaced by another file while it was written").arg(path);
        return false;
    }
    return true;
}

bool SyncFolderOf(const QString& path, QString* error)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    int fd;
    do {
        fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = tr("The folder of %1 cannot be opened: %2").arg(path, systemText(errno));
        return false;
    }
    // Some file systems cannot sync a folder; what they keep is kept.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    const int err = errno;
    ::close(fd);
    if (!ok && error) *error = tr("The folder of %1 cannot be flushed to the medium: %2").arg(path, systemText(err));
    return ok;
}

bool CommitInPlace(QSaveFile& file, const QString& path, QString* error)
{
    const std::optional<FileIdentity> identity = IdentityOfDescriptor(file.handle());
    if (!identity) {
        if (error) *error = tr("The file being written cannot be identified: %1").arg(systemText(errno));
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    // QSaveFile writes through a symbolic link to its target.
    const QString written = WrittenPath(path);
    return FileStillAt(written, *identity, error) && SyncFolderOf(written, error);
}

int RenameWithoutReplacing(int dirFd, const char* from, const char* to, bool* flagRefused)
{
    if (!flagRefused || !*flagRefused) {
        if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return 0;
        // EINVAL: the file system may not know the flag (FUSE) or refuse the name.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    }
    struct stat st;
    if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    // Only a name that is certainly not there is renamed to: a lookup that
    // failed otherwise (EACCES, EIO, ENOTCONN) may hide a file it would replace.
    if (errno != ENOENT) return -1;
    if (::renameat(dirFd, from, dirFd, to) != 0) return -1;
    // The name was taken: it was the flag that was refused.
    if (flagRefused) *flagRefused = true;
    return 0;
}

QByteArray TemporaryFiles::nextName()
{
    return prefix_ + QByteArray::number(++counter_) + ".part";
}

TemporaryFile TemporaryFiles::Create(int dirFd, mode_t mode)
{
    TemporaryFile temp;
    temp.dirFd = dirFd;
    if (!anonymousRefused_) {
        do {
            temp.fd = ::openat(dirFd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
        } while (temp.fd < 0 && errno == EINTR);
        // A file system without anonymous files (FUSE, FAT): named ones.
        if (temp.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) anonymousRefused_ = true;
    }
    if (temp.fd < 0 && anonymousRefused_) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            temp.name = nextName();
            // Listed as it is made: a stop signal that ends the process
            // before the file is named or dropped removes it.
            temp.ticket = RemoveNameOnStopSignal(dirFd, temp.name.toStdString(), [&] {
                do {
                    temp.fd = ::openat(dirFd, temp.name.constData(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
                } while (temp.fd < 0 && errno == EINTR);
                return temp.fd >= 0;
            });
            if (temp.fd >= 0 || errno != EEXIST) break;
        }
        // A name that could not be made is not ours to remove.
        if (temp.fd < 0) {
            temp.name.clear();
            temp.ticket = 0;
        }
    }
    return temp;
}

void TemporaryFiles::Drop(TemporaryFile& temp)
{
    if (temp.fd >= 0) ::close(temp.fd);
    temp.fd = -1;
    if (!temp.name.isEmpty())
        ChangeNameOnStopSignal(temp.ticket, [&] { return ::unlinkat(temp.dirFd, temp.name.constData(), 0); });
    temp.name.clear();
    temp.ticket = 0;
}

int TemporaryFiles::Name(TemporaryFile& temp, const QByteArray& to, bool replace)
{
    if (!temp.name.isEmpty()) {
        const int result = ChangeNameOnStopSignal(temp.ticket, [&] {
            if (replace) return ::renameat(temp.dirFd, temp.name.constData(), temp.dirFd, to.constData());
            return RenameWithoutReplacing(temp.dirFd, temp.name.constData(), to.constData(), &noReplaceRefused_);
        });
        if (result == 0) {
            temp.name.clear();
            temp.ticket = 0;
        }
        return result;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(temp.fd);
    // linkat never replaces a name.
    if (!replace) return ::linkat(AT_FDCWD, self.constData(), temp.dirFd, to.constData(), AT_SYMLINK_FOLLOW);
    // Over the file it replaces in one step: a temporary name first.
    const QByteArray between = nextName();
    const std::uint64_t ticket = RemoveNameOnStopSignal(temp.dirFd, between.toStdString(), [&] {
        return ::linkat(AT_FDCWD, self.constData(), temp.dirFd, between.constData(), AT_SYMLINK_FOLLOW) == 0;
    });
    if (ticket == 0) return -1;
    temp.name = between;
    temp.ticket = ticket;
    if (ChangeNameOnStopSignal(ticket, [&] {
            return ::renameat(temp.dirFd, between.constData(), temp.dirFd, to.constData());
        }) != 0)
        return -1;
    temp.name.clear();
    temp.ticket = 0;
    return 0;
}

int OpenScratchFile(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    QByteArray name = path + "/.bk-scratch-XXXXXX";
    do {
        fd = ::mkostemp(name.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    ::unlink(name.constData());
    return fd;
}

void OwnedFd::reset(int fd)
{
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

int PwriteAll(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset)
{
    while (n > 0) {
        const ssize_t k = ::pwrite(fd, data, n, off_t(offset));
        if (k < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (k == 0) return EIO;
        data += k;
        n -= std::size_t(k);
        offset += std::uint64_t(k);
    }
    return 0;
}
