#pragma once
// The end of every writer that writes a file through a temporary name and
// renames it into place (images, saved scans, lost-volume files): once the
// file is in place its path must still name the very file written. A
// destination folder removed during the run, or a file removed or replaced
// at the last moment, makes the run fail instead of reporting a success
// whose output does not exist.

#include <QString>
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
