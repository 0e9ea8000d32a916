#pragma once
// The one way a found item's bytes reach a plain file: saving and
// `bkprobe scan --extract` both write through a FileSink.
//
// The sink takes over a descriptor opened for writing on a new or emptied
// file and writes the bytes it is given in order. Runs of zero bytes are
// not written but left as holes (the file is fresh, so a hole reads as
// zeros), which keeps sparse files sparse and makes zero-filled gaps
// cheap. A piece that lies unchanged in a regular file (an image) may be
// copied by the kernel instead (copy_file_range: the bytes never pass
// through this process); the source's holes stay holes there, while
// zeros stored as data are copied as data, as `cp` does. Every write is checked (short writes are continued, EINTR is
// retried) and so is the close: a full disk, a read-only file system or an
// I/O error is never taken for success. After a failure the sink writes
// nothing more; the caller removes the partial file (it knows its name).

#include <QString>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>

#include "devices/WrittenFile.h"
#include "scanners/common/ItemStream.h"

class FileSink {
public:
    // Takes over fd (closed by the sink).
    explicit FileSink(int fd);
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Appends n bytes; false after an error.
    bool Write(const std::uint8_t* data, std::size_t n);
    // Appends the run's bytes straight from its file; `taken` is how many
    // were copied: all, or a multiple of 512 after which Write goes on
    // (an error or a refusal of the kernel copy is left for Write to meet
    // and report). False only when the file could not be put back in
    // order after a cut copy.
    bool CopyRun(const SourceFileRun& run, std::uint64_t& taken);
    // The kernel refused to copy between these two files (not supported
    // for them): later files need not offer runs.
    bool RunsRefused() const { return runsRefused_; }
    // Bytes copied by the kernel, by all sinks of the process.
    static std::uint64_t KernelCopiedBytes();
    // Gives the file its length (a trailing hole), sets its modification
    // time when one is given (the access time is left alone) and closes
    // it. False when any step failed.
    bool Finish(std::optional<timespec> modified = std::nullopt);
    // Closes without further checks (the file is to be removed).
    void Abort();

    std::uint64_t Size() const { return size_; }
    bool Failed() const { return error_ != 0; }
    // The errno of the first failure (0 when none) and its text.
    int Error() const { return error_; }
    QString ErrorText() const;
    // The sink as a ReadItemData sink.
    ItemDataSink AsItemSink();
    // The sink as a ReadItemData run sink.
    ItemRunSink AsRunSink();

private:
    int fd_;
    std::uint64_t size_ = 0;
    std::uint64_t written_ = 0;  // end of the last write
    int error_ = 0;
    bool runsRefused_ = false;
};

// The text of an errno value ("No space left on device").
QString ErrnoText(int error);

// The same, leaving the blocks of 64 KiB (aligned on the file's offsets)
// that hold only zeros unwritten: into a new file they read as zeros.
// dataEnd is the end of the last bytes written (0 when none were).
int PwriteSkippingZeros(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset,
                        std::uint64_t& dataEnd);
