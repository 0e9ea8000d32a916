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
