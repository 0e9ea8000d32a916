#pragma once
// Where an image's bytes go: the image file, written at fixed offsets.
//
// The file is made once its final name is settled. A new name is created
// exclusively (an existing file is never replaced by accident); a name the
// user agreed to replace is opened in place and written over, and keeps its
// old contents until the copy has taken up its space, so that a
// destination without room leaves an earlier file untouched. Space for the
// whole image is taken up front where the file system can (fallocate), so
// a full destination shows before anything is copied; Finish cuts the file
// to what was written, flushes it to the medium (fdatasync) and closes it,
// and every step reports its failure with the system's reason.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

class ImageOutput {
public:
    virtual ~ImageOutput() = default;
    // Takes up bytes of space from offset 0. False (with Error()) when the
    // destination cannot hold them; true when the space is taken or the file
    // system cannot take it in advance.
    virtual bool Reserve(std::uint64_t bytes) = 0;
    // Writes all n bytes at offset; false with Error() otherwise.
    virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t n) = 0;
    // Makes the file finalBytes long, flushes it and closes it.
    virtual bool Finish(std::uint64_t finalBytes) = 0;
    // Closes without flushing after a failure; a file this run created that
    // never received a byte is removed again.
    virtual void Abandon() = 0;
    virtual QString Error() const = 0;
};

class ImageFileOutput final : public ImageOutput {
public:
    // Creates path (replace: opens an existing file to be written over);
    // null with error when it cannot.
    static std::unique_ptr<ImageFileOutput> Open(const QString& path, bool replace, QString* error);
    ~ImageFileOutput() override;

    bool Reserve(std::uint64_t bytes) override;
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t n) override;
    bool Finish(std::uint64_t finalBytes) override;
    void Abandon() override;
    QString Error() const override { return error_; }

private:
    ImageFileOutput(int fd, QString path, bool created) : fd_(fd), path_(std::move(path)), created_(created) {}
    bool fail(const char* what, int err);

    int fd_ = -1;
    QString path_;
    bool created_ = false;  // made by this run (removed again when abandoned unwritten)
    bool written_ = false;
    QString error_;
};

// The system's text for an errno value, with what failed before it.
QString SystemErrorText(const char* what, int err);
