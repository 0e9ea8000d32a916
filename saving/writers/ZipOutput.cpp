#include "saving/writers/ZipOutput.h"

#include <QIODevice>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include "saving/writers/FileSink.h"

// A random-access write device over a descriptor; remembers the errno of
// the first failure.
class FdWriteDevice : public QIODevice {
public:
    explicit FdWriteDevice(int fd) : fd_(fd) {}
    ~FdWriteDevice() override
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return end_; }
    int Error() const { return error_; }
    // Closes the descriptor; false when the close failed.
    bool CloseDescriptor()
    {
        if (fd_ < 0) return error_ == 0;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && error_ == 0) error_ = errno;
        return error_ == 0;
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 n) override
    {
        if (error_ || fd_ < 0) return -1;
        qint64 done = 0;
        const qint64 at = pos();
        while (done < n) {
            const ssize_t k = ::pwrite(fd_, data + done, std::size_t(n - done), off_t(at + done));
            if (k < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return -1;
            }
            if (k == 0) {
                error_ = EIO;
                return -1;
            }
            done += k;
        }
        end_ = std::max(end_, at + n);
        return n;
    }

private:
    int fd_;
    qint64 end_ = 0;
    int error_ = 0;
};

QDateTime ZipEntryDate(const QDateTime& when)
{
    static const QDateTime first(QDate(1980, 1, 1), QTime(0, 0, 0));
    static const QDateTime last(QDate(2107, 12, 31), QTime(23, 59, 58));
    if (!when.isValid() || when < first) return first;
    if (when > last) return last;
    return when;
}

ZipArchive::ZipArchive(int fd, int level) : device_(std::make_unique<FdWriteDevice>(fd)), level_(level) {}

ZipArchive::~ZipArchive()
{
    // An archive not closed is abandoned: the caller removes the file.
    if (entry_ && entry_->isOpen()) entry_->close();
    entry_.reset();
    if (zip_ && zip_->isOpen()) zip_->close();
    zip_.reset();
}

bool ZipArchive::fail()
{
    if (!error_) error_ = device_->Error() ? device_->Error() : EIO;
    return false;
}

QString ZipArchive::ErrorText() const
{
    if (!error_) return QString();
    return ErrnoText(error_);
}

bool ZipArchive::Open()
{
    if (!device_->open(QIODevice::WriteOnly)) return fail();
    zip_ = std::make_unique<QuaZip>(device_.get());
    zip_->setZip64Enabled(true);
    zip_->setUtf8Enabled(true);
    zip_->setAutoClose(false);
    if (!zip_->open(QuaZip::mdCreate)) return fail();
    open_ = true;
    return true;
}

bool ZipArchive::AddFolder(const QString& name, const QDateTime& when)
{
    if (error_ || !open_) return fail();
    QuaZipNewInfo info(name);
    info.dateTime = ZipEntryDate(when);
    info.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                        QFile::ReadOther | QFile::ExeOther);
    info.externalAttr |= 0x10;  // the MS-DOS folder bit beside the Unix mode
    QuaZipFile folder(zip_.get());
    if (!folder.open(QIODevice::WriteOnly, info, nullptr, 0, 0, 0)) return fail();
    folder.close();
    if (folder.getZipError() != ZIP_OK) return fail();
    return true;
}

bool ZipArchive::OpenEntry(const QString& name, const QDateTime& when)
{
    if (error_ || !open_ || entry_) return fail();
    QuaZipNewInfo info(name);
    info.dateTime = ZipEntryDate(when);
    info.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    entry_ = std::make_unique<QuaZipFile>(zip_.get());
    if (!entry_->open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, level_)) {
        entry_.reset();
        return fail();
    }
    return true;
}

bool ZipArchive::Write(const std::uint8_t* data, std::size_t n)
{
    if (error_ || !entry_) return fail();
    while (n > 0) {
        const qint64 piece = qint64(std::min<std::size_t>(n, 1u << 30));
        if (entry_->write(reinterpret_cast<const char*>(data), piece) != piece) return fail();
        data += piece;
        n -= std::size_t(piece);
    }
    return true;
}

bool ZipArchive::CloseEntry()
{
    if (!entry_) return fail();
    entry_->close();
    const bool ok = entry_->getZipError() == ZIP_OK;
    entry_.reset();
    return ok && !error_ ? true : fail();
}

bool ZipArchive::Close()
{
    if (!open_) return fail();
    if (entry_) CloseEntry();
    zip_->close();
    const bool zipOk = zip_->getZipError() == ZIP_OK;
    zip_.reset();
    open_ = false;
    device_->close();
    const bool closed = device_->CloseDescriptor();
    if (!zipOk || !closed) return fail();
    return !error_;
}

ItemDataSink ZipArchive::EntrySink()
{
    return [this](const std::uint8_t* data, std::size_t n) { return Write(data, n); };
}
