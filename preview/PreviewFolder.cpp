/*
 * Keeps the copies of previewed files in a private temporary folder. CreateFile makes the folder
 * through Ensure when needed, opens a new file relative to the folder's descriptor and lists its
 * path; DeleteFiles later removes the listed files through the same descriptor. The folder object
 * and the descriptor are set and dropped together, and Remove returns everything to the empty
 * state.
 */
#include "preview/PreviewFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/StopSignals.h"

std::atomic<std::uint32_t> PreviewFolder::counter_{0};

namespace {
constexpr int kExtensionChars = 8;

QString ErrorOf(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}
}  // namespace

PreviewFolder::PreviewFolder() = default;

PreviewFolder::~PreviewFolder()
{
    Remove();
}

bool PreviewFolder::Exists() const
{
    return dir_ && dirFd_ >= 0;
}

QString PreviewFolder::Path() const
{
    return Exists() ? dir_->path() : QString();
}

bool PreviewFolder::Ensure(QString* error)
{
    if (Exists()) return true;
    Remove();
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bk-preview-XXXXXX"));
    if (!dir->isValid()) {
        if (error) *error = dir->errorString();
        return false;
    }
    const QByteArray path = QFile::encodeName(dir->path());
    // The descriptor keeps naming this very folder even if its path is later renamed or replaced;
    // a symbolic link at the path makes the open fail.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = ErrorOf(errno);
        return false;
    }
    // mkdtemp makes the folder 0700; make sure of it, and that it is ours.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ::fchmod(fd, S_IRWXU) != 0) {
        if (error) *error = QStringLiteral("the preview folder is not private");
        ::close(fd);
        return false;
    }
    // Members are set only after every check has passed. On an earlier return the local
    // QTemporaryDir deletes the folder as it goes out of scope.
    dir_ = std::move(dir);
    dirFd_ = fd;
    stopTicket_ = RemoveOnStopSignal(path.toStdString());
    return true;
}

QString PreviewFolder::SafeExtension(const QString& itemName)
{
    const qsizetype dot = itemName.lastIndexOf(u'.');
    const QString tail = dot < 0 ? itemName : itemName.mid(dot + 1);
    QString ext;
    for (QChar c : tail) {
        if (ext.size() >= kExtensionChars) break;
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) ext += c;
        else if (u >= u'A' && u <= u'Z') ext += QChar(u + (u'a' - u'A'));
    }
    // Compared after the cut to 8 characters: "a.JPEG" gives ".jpg", while "a.jpegimages" gives
    // ".jpegimag".
    if (ext == QLatin1String("jpeg")) ext = QStringLiteral("jpg");
    else if (ext == QLatin1String("tiff")) ext = QStringLiteral("tif");
    return ext.isEmpty() ? QString() : u'.' + ext;
}

std::uint32_t PreviewFolder::NextCounter()
{
    return counter_.fetch_add(1, std::memory_order_relaxed);
}

int PreviewFolder::CreateFile(std::uint32_t id, const QString& itemName, QString* path, QString* error)
{
    if (!Ensure(error)) return -1;
    // Id 7 with counter 12 and "a.JPEG" gives "712Scanned.jpg".
    const QString name = QString::number(id) + QString::number(NextCounter()) + QStringLiteral("Scanned") +
                         SafeExtension(itemName);
    const QByteArray encoded = QFile::encodeName(name);
    const int fd = ::openat(dirFd_, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (error) *error = ErrorOf(errno);
        return -1;
    }
    const QString full = dir_->path() + u'/' + name;
    files_ << full;
    if (path) *path = full;
    return fd;
}

void PreviewFolder::TrackFile(const QString& path)
{
    // The last slash must directly follow the folder's path: for "/tmp/x", "/tmp/x/a.pdf" passes
    // and "/tmp/x/sub/a.pdf" does not.
    if (!dir_ || path.lastIndexOf(u'/') != dir_->path().size() || !path.startsWith(dir_->path() + u'/')) return;
    if (!files_.contains(path)) files_ << path;
}

void PreviewFolder::DeleteFiles()
{
    for (const QString& f : std::as_const(files_)) {
        const QString name = f.mid(f.lastIndexOf(u'/') + 1);
        // Only the last part of the path is used, relative to the folder. A file that is already
        // gone is no error.
        if (dirFd_ >= 0) ::unlinkat(dirFd_, QFile::encodeName(name).constData(), 0);
    }
    files_.clear();
}

void PreviewFolder::Remove()
{
    files_.clear();
    if (dirFd_ >= 0) ::close(dirFd_);
    dirFd_ = -1;
    if (dir_) dir_->remove();
    dir_.reset();
    // Taken off the list last, so a stop signal during the removal still finds the folder there.
    ForgetOnStopSignal(stopTicket_);
    stopTicket_ = 0;
}
