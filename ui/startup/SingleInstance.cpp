/*
 * Guards against a second running copy with a non-blocking file lock. Acquire() opens the lock
 * file and keeps its descriptor for as long as the lock is held; Release() or the destructor gives
 * it up. The outcome separates a lock held by another process from a lock file that cannot be
 * used.
 */
#include "ui/startup/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "ui/kit/MessageBoxes.h"

QString AlreadyRunningMessage()
{
    return QCoreApplication::translate(
        "QObject", "Brisnel Kelvarinthos Windows already running. Cannot start more than one instance of the application.");
}

void TellAlreadyRunning(bool headless)
{
    const QString message = AlreadyRunningMessage();
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (!headless) ShowSmallMessage(message, 1);
}

QString SingleInstanceLockPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return QDir(folder).filePath(QString::fromLatin1(kSingleInstanceKey) + QStringLiteral(".lock"));
}

SingleInstanceLock::SingleInstanceLock(QString path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock()
{
    Release();
}

SingleInstanceLock::Result SingleInstanceLock::Acquire()
{
    if (fd_ >= 0) return Result::Acquired;
    // O_CLOEXEC keeps the descriptor out of programs started from here; an inherited one would
    // hold the lock after this process ends.
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Result::Unavailable;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::HeldElsewhere : Result::Unavailable;
    }
    fd_ = fd;
    return Result::Acquired;
}

void SingleInstanceLock::Release()
{
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    // Marks the lock as dropped, so a second Release() does nothing and Acquire() can take it
    // again.
    fd_ = -1;
}
