#pragma once
// The one place that opens a source: an image file or a Linux block device,
// always read-only. Everything above reads bytes through a BlockSource.
//
// Descriptors are kept open per path (SourceTable) so that sector reads do
// not reopen the device each time; there is no data cache: every read is a
// positioned read of the device or file.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <vector>

// Bytes of a source that lie unchanged in a regular file: `length` bytes
// at `offset` of the read-only descriptor `fd`, which `owner` keeps open.
// A copy can take them straight from the file (copy_file_range) instead
// of through ReadAt.
struct SourceFileRun {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // The file has unallocated ranges (holes) somewhere.
    bool sparse = false;
    std::shared_ptr<const void> owner;
};

class BlockSource {
public:
    virtual ~BlockSource() = default;
    // Reads n bytes at offset. Returns how many bytes were read (less than n
    // at the end of the source or on an error); the unread rest of the
    // buffer is zero-filled.
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) = 0;
    // Size in bytes (0 when unknown).
    virtual std::uint64_t SizeBytes() const = 0;
    // The path it was opened from.
    virtual QString Path() const = 0;
    // The first offset at or after offset that may hold data: the holes of
    // a sparse file read as zeros and can be passed over. SizeBytes() when
    // only a hole follows; offset itself when the source cannot tell.
    virtual std::uint64_t NextDataOffset(std::uint64_t offset) { return offset; }

    // Where the n bytes at offset lie unchanged in a regular file (fd, file
    // offset and sparse are set; not length or owner). False when they do
    // not all exist or are not plain file bytes: a device, or a
    // presentation that changes reads (failing sectors) - those are read.
    virtual bool LocateFileRun(std::uint64_t, std::uint64_t, SourceFileRun&) { return false; }

    // All of n bytes, or false.
    bool ReadExact(std::uint64_t offset, void* buffer, std::size_t n) { return ReadAt(offset, buffer, n) == n; }
};

class QFile;

// Opens a source, or a file a source names (a cue sheet's data file), for
// reading: O_RDONLY without blocking in open(), so that a named pipe is
// refused at once instead of waiting for a writer; anything that is not a
// regular file or a block device is refused with a message naming it.
// Returns the descriptor (reads block as usual), or -1 with the reason;
// info, when given, receives its stat.
int OpenSourceDescriptor(const QString& path, QString* error = nullptr, struct stat* info = nullptr);
// The same into a QFile (which then owns the descriptor).
bool OpenSourceFile(QFile& file, const QString& path, QString* error = nullptr);

// An open, read-only file or block device.
class FileBlockSource final : public BlockSource {
public:
    // Opens path with OpenSourceDescriptor; null when it cannot be opened.
    static std::shared_ptr<FileBlockSource> Open(const QString& path, QString* error = nullptr);
    ~FileBlockSource() override;

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override;
    std::uint64_t SizeBytes() const override { return size_; }
    QString Path() const override { return path_; }
    std::uint64_t NextDataOffset(std::uint64_t offset) override;
    // Regular files only: copy_file_range refuses devices.
    bool LocateFileRun(std::uint64_t offset, std::uint64_t n, SourceFileRun& run) override;
    bool IsBlockDevice() const { return blockDevice_; }
    int Descriptor() const { return fd_; }

private:
    FileBlockSource(int fd, QString path, std::uint64_t size, bool blockDevice, bool sparse)
        : fd_(fd), path_(std::move(path)), size_(size), blockDevice_(blockDevice), sparse_(sparse) {}
    int fd_;
    QString path_;
    std::uint64_t size_;
    bool blockDevice_;
    bool sparse_;  // fewer blocks allocated than the size needs
};

// A device opened for commands passed through to it (SG_IO), never for
// writing: O_RDONLY | O_NONBLOCK | O_CLOEXEC, so that opening an optical
// drive without a disc neither fails nor waits for the medium.
class CommandDevice {
public:
    static std::unique_ptr<CommandDevice> Open(const QString& path, QString* error = nullptr);
    ~CommandDevice();
    CommandDevice(const CommandDevice&) = delete;
    CommandDevice& operator=(const CommandDevice&) = delete;
    int Descriptor() const { return fd_; }
    QString Path() const { return path_; }

private:
    CommandDevice(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    QString path_;
};

// A window of another source: a partition inside an image file.
class WindowBlockSource final : public BlockSource {
public:
    WindowBlockSource(std::shared_ptr<BlockSource> base, std::uint64_t offset, std::uint64_t length)
        : base_(std::move(base)), offset_(offset), length_(length) {}
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override;
    // The window's length, cut where the source beneath ends (a partition
    // table may name more than a truncated image holds).
    std::uint64_t SizeBytes() const override;
    QString Path() const override { return base_->Path(); }
    std::uint64_t NextDataOffset(std::uint64_t offset) override;
    bool LocateFileRun(std::uint64_t offset, std::uint64_t n, SourceFileRun& run) override;

private:
    std::shared_ptr<BlockSource> base_;
    std::uint64_t offset_;
    std::uint64_t length_;
};

// Sectors that fail to read: a read that reaches the first bad byte stops
// there, like a device answering EIO, and the rest of the buffer is zeros.
// Stands in for a failing disk in tests (see the device map's ":bad=").
struct SectorRange {
    std::uint64_t first = 0;  // 512-byte sectors, both ends included
    std::uint64_t last = 0;
};
class FaultyBlockSource final : public BlockSource {
public:
    FaultyBlockSource(std::shared_ptr<BlockSource> base, std::vector<SectorRange> bad);
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override;
    std::uint64_t SizeBytes() const override { return base_->SizeBytes(); }
    QString Path() const override { return base_->Path(); }
    // Failing sectors are never a hole: a read must meet them.
    std::uint64_t NextDataOffset(std::uint64_t offset) override;

private:
    std::shared_ptr<BlockSource> base_;
    std::vector<SectorRange> bad_;  // sorted by first
};

// The n bytes at offset of src as a run of a regular file (owner: src);
// false when src is null or they are not plain file bytes.
bool LocateFileRun(const std::shared_ptr<BlockSource>& src, std::uint64_t offset, std::uint64_t n, SourceFileRun& run);

// Shared, thread-safe table of open sources keyed by path.
//
// A path may carry two presentations that every reader of it then sees:
// a data length (an image file whose tail holds its own description: reads
// past the data part fail) and a list of sectors that fail to read.
namespace SourceTable {
// The open source for path, opening it on first use; null (with the reason,
// when error is given) if it cannot be opened.
std::shared_ptr<BlockSource> Get(const QString& path, QString* error = nullptr);
// A source of its own for path, presented as Get presents it, and not kept
// in the table (a reader that opens and closes its file with each use: a
// disc image, or the temporary copy of one).
std::shared_ptr<BlockSource> Open(const QString& path, QString* error = nullptr);
// Forgets one path (the next Get reopens it), e.g. after a failed read.
void Drop(const QString& path);
// Closes every source the table holds (readers that still hold one keep it).
void Clear();
// Reads of path end at dataBytes (0: the whole file). Takes effect at once.
void SetDataLength(const QString& path, std::uint64_t dataBytes);
// Sectors of path that fail to read (empty: none). Takes effect at once.
void SetBadSectors(const QString& path, std::vector<SectorRange> bad);
}  // namespace SourceTable
