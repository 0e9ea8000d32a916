#include "saving/writers/ZipOutput.h"

#include <QIODevice>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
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
    int Descriptor() const { return fd_; }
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

namespace {

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return std::uint32_t(le16(p)) | std::uint32_t(le16(p + 2)) << 16; }
std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }

bool readAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n)
{
    return ::pread(fd, out, n, off_t(offset)) == ssize_t(n);
}

// QuaZip marks an entry that has both a UTF-8 name and ZIP64 sizes as
// needing version 6.3 of the format, which Info-ZIP's unzip 6.0 refuses to
// extract. A UTF-8 name needs nothing but its flag bit (11), which readers
// honour whatever the version; what such an entry needs is ZIP64: 4.5. The
// central directory of the closed archive is walked and those entries'
// version fields (central and local) are set to 4.5. False when the
// archive's directory cannot be read back or a write fails.
bool lowerUtf8VersionNeeded(int fd, std::uint64_t size)
{
    constexpr std::uint16_t kUtf8Zip64 = 63, kZip64 = 45;
    // The end record lies in the last 22 bytes (the archive has no comment).
    std::uint8_t end[22];
    if (size < 22 || !readAt(fd, size - 22, end, 22) || le32(end) != 0x06054b50) return false;
    std::uint64_t entries = le16(end + 10);
    std::uint64_t dirOffset = le32(end + 16);
    if (dirOffset == 0xFFFFFFFFu || entries == 0xFFFF) {
        std::uint8_t locator[20], end64[56];
        if (size < 42 || !readAt(fd, size - 42, locator, 20) || le32(locator) != 0x07064b50) return false;
        if (!readAt(fd, le64(locator + 8), end64, 56) || le32(end64) != 0x06064b50) return false;
        entries = le64(end64 + 32);
        dirOffset = le64(end64 + 48);
    }
    const std::uint8_t lowered[2] = {kZip64, 0};
    std::uint64_t at = dirOffset;
    for (std::uint64_t i = 0; i < entries; ++i) {
        std::uint8_t h[46];
        if (!readAt(fd, at, h, 46) || le32(h) != 0x02014b50) return false;
        const std::uint16_t nameBytes = le16(h + 28), extraBytes = le16(h + 30), commentBytes = le16(h + 32);
        if (le16(h + 6) == kUtf8Zip64) {
            std::uint64_t local = le32(h + 42);
            if (local == 0xFFFFFFFFu) {
                // The local header's offset sits in the ZIP64 field, after
                // the sizes that the header leaves to it.
                std::vector<std::uint8_t> extra(extraBytes);
                if (!readAt(fd, at + 46 + nameBytes, extra.data(), extra.size())) return false;
                bool found = false;
                for (std::size_t e = 0; e + 4 <= extra.size() && !found;) {
                    const std::uint16_t id = le16(&extra[e]), len = le16(&extra[e + 2]);
                    if (id == 1) {
                        std::size_t f = e + 4;
                        if (le32(h + 24) == 0xFFFFFFFFu) f += 8;
                        if (le32(h + 20) == 0xFFFFFFFFu) f += 8;
                        if (f + 8 > e + 4 + len || f + 8 > extra.size()) return false;
                        local = le64(&extra[f]);
                        found = true;
                    }
                    e += 4 + std::size_t(len);
                }
                if (!found) return false;
            }
            if (::pwrite(fd, lowered, 2, off_t(at + 6)) != 2 || ::pwrite(fd, lowered, 2, off_t(local + 4)) != 2)
                return false;
        }
        at += 46 + std::uint64_t(nameBytes) + extraBytes + commentBytes;
    }
    return true;
}

}  // namespace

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
    const bool versions = zipOk && !device_->Error() &&
                          lowerUtf8VersionNeeded(device_->Descriptor(), std::uint64_t(device_->size()));
    if (zipOk && !versions && !error_) error_ = device_->Error() ? device_->Error() : EIO;
    device_->close();
    const bool closed = device_->CloseDescriptor();
    if (!zipOk || !closed) return fail();
    return !error_;
}

ItemDataSink ZipArchive::EntrySink()
{
    return [this](const std::uint8_t* data, std::size_t n) { return Write(data, n); };
}
