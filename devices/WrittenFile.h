#pragma once
// The end of every writer that writes a file through a temporary name and
// renames it into place (images, saved scans, lost-volume files): once the
// file is in place its path must still name the very file written. A
// destination folder removed during the run, or a file removed or replaced
// at the last moment, makes the run fail instead of reporting a success
// whose output does not exist.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/types.h>

class QSaveFile;

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
};

// The file a writer writes when it is given path: a symbolic link's target
// (also one that does not exist yet), else path itself, made absolute.
QString WrittenPath(const QString& path);

// The identity of an open descriptor; nullopt when fstat fails.
std::optional<FileIdentity> IdentityOfDescriptor(int fd);

// True when path names the file of that identity; false with the reason.
bool FileStillAt(const QString& path, const FileIdentity& identity, QString* error);

// Flushes the entry of path in its folder to the medium (after a rename).
// False with the reason when the folder cannot be opened or synced.
bool SyncFolderOf(const QString& path, QString* error);

// Commits a QSaveFile (which writes through a temporary file in the same
// folder and renames it into place) and checks that path then names what
// was written. False with the reason; nothing is left under a temporary
// name either way.
bool CommitInPlace(QSaveFile& file, const QString& path, QString* error);

// Renames from to to in the folder dirFd (AT_FDCWD for paths) without
// replacing a file that has the name: -1 with EEXIST then, and -1 with errno
// on any other failure. Where the file system does not know the no-replace
// flag (some FUSE mounts answer EINVAL, ENOSYS or EOPNOTSUPP) the name is
// looked at and the file renamed; *flagRefused, when given, remembers that
// so that later calls go there at once.
int RenameWithoutReplacing(int dirFd, const char* from, const char* to, bool* flagRefused = nullptr);

// A new file that has no name of its own until it is complete: an
// anonymous file of its folder (O_TMPFILE) where the file system has them,
// else one under a temporary name there. A run that ends early leaves
// nothing of an anonymous file; a named one is removed by Drop, or by a
// stop signal that ends the process first (StopSignals.h): only a process
// killed outright leaves it behind.
struct TemporaryFile {
    int dirFd = -1;
    int fd = -1;
    QByteArray name;  // empty: anonymous
    std::uint64_t ticket = 0;  // the name's listing for a stop signal
};

// Hands out the temporary files of one run, named "<prefix><n>.part" where
// they need a name, and remembers what the destination refused (anonymous
// files, the no-replace rename) so that later files go the other way at once.
class TemporaryFiles {
public:
    explicit TemporaryFiles(QByteArray prefix = QByteArray()) : prefix_(std::move(prefix)) {}
    // A new file in dirFd, open for writing (mode & ~umask); a
    // named one never follows or replaces a name. fd -1 with errno on
    // failure.
    TemporaryFile Create(int dirFd, mode_t mode = 0666);
    // Closes the file and removes its temporary name.
    void Drop(TemporaryFile& temp);
    // Names the file `to` in its folder (linkat for an anonymous file,
    // renameat for a named one), never over another file unless `replace`;
    // -1 with errno. The file stays open.
    int Name(TemporaryFile& temp, const QByteArray& to, bool replace);
    bool AnonymousRefused() const { return anonymousRefused_; }

private:
    QByteArray nextName();

    QByteArray prefix_;
    std::uint64_t counter_ = 0;
    bool anonymousRefused_ = false;
    bool noReplaceRefused_ = false;
};

// A file in folder with no name at all, for a run's own scratch data: it
// goes when its descriptor is closed, also when the process is killed.
// O_TMPFILE where the file system has it, else a name removed at once.
// -1 with errno on failure.
int OpenScratchFile(const QString& folder);

// Writes n bytes at offset (short writes continued, EINTR retried); 0, or
// the errno of the failure.
int PwriteAll(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset);

// A descriptor that is closed with its owner.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};
