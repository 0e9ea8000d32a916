#pragma once
// Zip archives of recovered files, written through QuaZip.
//
// The archive goes into a descriptor the caller opened (a new file made
// under the clash rule), through a small device that writes with pwrite
// and keeps the errno of a failure, so that a full disk or a read-only
// destination is seen as such. Entries are streamed (any size: ZIP64 is
// on), their names are UTF-8 with "/" between folders, each folder is one
// entry of its own ("A/B/"), and an entry's date is the item's
// modification time (1980-01-01 when the item has none; zip dates cannot
// go earlier or later than 1980 to 2107). Files are deflated at the level
// given (zlib's 0 to 9, -1 its default).

#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "scanners/common/ItemStream.h"

class QuaZip;
class QuaZipFile;
class FdWriteDevice;

class ZipArchive {
public:
    // Takes over fd, a new file opened for reading and writing (the
    // archive's directory is read back when it is closed).
    ZipArchive(int fd, int level);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool Open();
    // A folder entry; the name ends in "/".
    bool AddFolder(const QString& name, const QDateTime& when);
    // One file entry at a time: open, write, close.
    bool OpenEntry(const QString& name, const QDateTime& when);
    bool Write(const std::uint8_t* data, std::size_t n);
    bool CloseEntry();
    // Writes the central directory and closes the file; false when that or
    // anything before failed.
    bool Close();

    bool Failed() const { return error_ != 0; }
    // The errno of the first failure (EIO for a failure inside the zip
    // writer without one), and its text.
    int Error() const { return error_; }
    QString ErrorText() const;
    ItemDataSink EntrySink();

private:
    bool fail();

    std::unique_ptr<FdWriteDevice> device_;
    std::unique_ptr<QuaZip> zip_;
    std::unique_ptr<QuaZipFile> entry_;
    int level_;
    int error_ = 0;
    bool open_ = false;
};

// The date a zip entry shows for a time: kept inside 1980 .. 2107.
QDateTime ZipEntryDate(const QDateTime& when);
