#pragma once
// The one way a found item's bytes reach a plain file: saving and
// `bkprobe scan --extract` both write through a FileSink.
//
// The sink takes over a descriptor opened for writing on a new or emptied
// file and writes the bytes it is given in order. Runs of zero bytes are
// not written but left as holes (the file is fresh, so a hole reads as
// zeros), which keeps sparse files sparse and makes zero-filled gaps
// cheap. Every write is checked (short writes are continued, EINTR is
// retried) and so is the close: a full disk, a read-only file system or an
// I/O error is never taken for success. After a failure the sink writes
// nothing more; the caller removes the partial file (it knows its name).

#include <QString>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>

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

private:
    bool writeAt(const std::uint8_t* data, std::size_t n, std::uint64_t offset);

    int fd_;
    std::uint64_t size_ = 0;
    std::uint64_t written_ = 0;  // end of the last write
    int error_ = 0;
};

// The text of an errno value ("No space left on device").
QString ErrnoText(int error);
