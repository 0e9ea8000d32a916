#pragma once
// Zip archives of recovered files.
//
// The archive goes into a descriptor the caller opened (a new file), written
// with pwrite, so that a full disk or a read-only destination is seen as
// such. Entries are named in UTF-8 with "/" between folders, each folder is
// one entry of its own ("A/B/"), and an entry's date is the item's
// modification time (1980-01-01 when the item has none; zip dates cannot go
// earlier or later than 1980 to 2107).
//
// Layout: each entry is its local header, then its data (no data
// descriptor: the header is completed in place once the entry is written);
// the central directory follows the last entry. An entry's local header and
// its central record say the same (version needed, flags, method, CRC,
// sizes), and Zip64 fields appear only where a size or an offset needs
// them, in both: an entry of 4 GiB or more (as announced when it is opened)
// has Zip64 sizes, an entry that starts past 4 GiB has its offset in the
// central record's Zip64 field, and the archive's end has the Zip64 records
// when the directory lies past 4 GiB or holds 65,535 entries or more. Runs
// of zeros in stored data are left as holes (they read as zeros).
//
// Compression: an entry's bytes are cut into pieces of 1 MiB, each deflated
// at the archive's level (zlib's 0 to 9, -1 its default) by the workers of
// a DeflatePool, each primed with the 32 KiB before it so that the pieces
// make one deflate stream; the thread that adds the entries writes the
// pieces in order, and waits when more than a few are in flight, so memory
// stays bounded. An entry whose data does not shrink is stored: one whose
// first 32 KiB do not shrink at level 1 (data compressed already) is not
// deflated at all, and for the others the first piece decides. The
// archive's bytes depend on its entries and the level only, never on the
// number of workers or on timing.

#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct ZipPiece;

// Threads that deflate the pieces of zip entries; one pool serves every
// archive of a save.
class DeflatePool {
public:
    // `workers` threads; 0: the pieces are deflated by the thread that
    // hands them in.
    explicit DeflatePool(int workers);
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    int Workers() const { return int(threads_.size()); }
    // One per processor this process may run on.
    static int DefaultWorkers();

    void Submit(const std::shared_ptr<ZipPiece>& piece);
    // Waits until the piece is deflated.
    void Wait(const ZipPiece& piece);

private:
    void work();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<ZipPiece>> queue_;
    bool stopping_ = false;
};

class ZipArchive {
public:
    // Takes over fd, a new file opened for writing. With no pool the
    // pieces are deflated by the calling thread.
    ZipArchive(int fd, int level, DeflatePool* pool = nullptr);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // A folder entry; the name ends in "/".
    bool AddFolder(const QString& name, const QDateTime& when);
    // One file entry at a time: open, write, close. `expectedBytes` is what
    // the entry will hold (4 GiB or more: it gets Zip64 sizes); writing
    // more than 4 GiB into an entry announced smaller fails (EFBIG).
    bool OpenEntry(const QString& name, const QDateTime& when, std::uint64_t expectedBytes);
    bool Write(const std::uint8_t* data, std::size_t n);
    bool CloseEntry();
    // Writes what is still in flight, the central directory and the end
    // records, and closes the file; false when that or anything before
    // failed.
    bool Close();

    bool Failed() const { return error_ != 0; }
    // The errno of the first failure (EIO for a failure of zlib), and its
    // text.
    int Error() const { return error_; }
    QString ErrorText() const;

    struct Entry;

private:
    bool fail(int error);
    bool openEntry(const QString& name, const QDateTime& when, std::uint64_t expectedBytes, bool folder);
    bool submit(bool last);
    // Writes the finished pieces at the head of the queue; with `all`,
    // every piece, waiting for them; otherwise waits only while more than
    // the bound are in flight.
    bool drain(bool all);
    bool writePiece(ZipPiece& piece);
    bool writeAt(const std::uint8_t* data, std::size_t n, std::uint64_t offset, bool holes);

    int fd_;
    int level_;
    DeflatePool* pool_;
    std::unique_ptr<DeflatePool> inline_;  // when no pool was given
    std::shared_ptr<Entry> entry_;         // the entry open for writing
    std::vector<std::uint8_t> buffer_;     // its piece being filled
    std::deque<std::shared_ptr<ZipPiece>> inFlight_;
    std::size_t maxInFlight_;
    std::uint64_t offset_ = 0;             // where the next bytes go
    std::uint64_t entries_ = 0;
    std::vector<std::uint8_t> directory_;  // the central records so far
    int error_ = 0;
    bool closed_ = false;
};

// The date a zip entry shows for a time: kept inside 1980 .. 2107.
QDateTime ZipEntryDate(const QDateTime& when);
