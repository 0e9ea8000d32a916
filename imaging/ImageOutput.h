#pragma once
// Where an image's bytes go: the image file, written at fixed offsets.
//
// The bytes go into a file of the image's folder that has no name yet: an
// anonymous one (O_TMPFILE) where the file system has them, else one under
// a temporary name (".NAME.<process>-<n>.part", see TemporaryFiles in
// devices/WrittenFile.h). Finish names it, and only then does a file of the
// image's name exist (or, when the user agreed to replace one, change): a
// run that ends before Finish (a failure, a stop, a stop signal) leaves
// nothing behind and nothing under the image's name, and an older file of
// that name stays as it was until the new image is complete. Only a process
// killed outright (SIGKILL, a crash) on a file system without anonymous
// files leaves the temporary name. A name given through a symbolic link is written at the link's
// target. Space for the whole image is taken up front where the file system
// can (fallocate), so a full destination shows before anything is copied.
// Finish cuts the file to what was written, flushes it (fdatasync), renames
// it into place, checks that the name then names the file written (a folder
// removed during the run is a failure, not a success) and flushes the
// folder; every step reports its failure with the system's reason.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "devices/WrittenFile.h"

class ImageOutput {
public:
    virtual ~ImageOutput() = default;
    // Takes up bytes of space from offset 0. False (with Error()) when the
    // destination cannot hold them; true when the space is taken or the file
    // system cannot take it in advance.
    virtual bool Reserve(std::uint64_t bytes) = 0;
    // Writes all n bytes at offset; false with Error() otherwise.
    virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t n) = 0;
    // Makes the file finalBytes long, flushes it and puts it in place.
    virtual bool Finish(std::uint64_t finalBytes) = 0;
    // Closes without flushing after a failure; nothing is left of the run.
    virtual void Abandon() = 0;
    virtual QString Error() const = 0;
};

class ImageFileOutput final : public ImageOutput {
public:
    // Starts the image path (replace: a file of that name may be replaced
    // when the image is complete; otherwise an existing one is refused);
    // null with error when it cannot.
    static std::unique_ptr<ImageFileOutput> Open(const QString& path, bool replace, QString* error);
    ~ImageFileOutput() override;

    bool Reserve(std::uint64_t bytes) override;
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t n) override;
    bool Finish(std::uint64_t finalBytes) override;
    void Abandon() override;
    QString Error() const override { return error_; }

private:
    ImageFileOutput(TemporaryFiles temps, TemporaryFile temp, QString path, bool replace)
        : temps_(std::move(temps)), temp_(std::move(temp)), path_(std::move(path)), replace_(replace) {}
    bool fail(const char* what, int err);
    bool putInPlace();

    TemporaryFiles temps_;
    TemporaryFile temp_;  // where the bytes go until Finish (in its folder's descriptor)
    QString path_;        // the image's name (a link's target)
    bool replace_ = false;
    QString error_;
};

// The system's text for an errno value, with what failed before it.
QString SystemErrorText(const char* what, int err);
