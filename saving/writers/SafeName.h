#pragma once
// Names from a medium made safe for the destination, and the name-clash
// rule's "Copy<n>_" names.
//
// A found item's name is hostile input: it may be empty, ".", "..", hold
// "/" or NUL or control characters, or be longer than a Linux name may be.
// SafeComponent turns it into exactly one path component that stays inside
// the folder it is created in: "/" and characters below U+0020 (and U+007F)
// become "_", an empty name becomes "_", "." and ".." become "_." and "_..",
// and the UTF-8 form is cut to at most 255 bytes on a character boundary,
// keeping the extension (the part from the last "." on, when it is short).
// Folders and files are then made with *at() calls under a descriptor of
// the folder being written; nothing goes through the process's current
// directory.
//
// A destination may refuse a name that Linux takes: NTFS mounted with
// Windows name rules refuses <>:"\|?*, control characters, a trailing dot
// or space and the device names (CON, NUL, COM1, ...); exFAT refuses the
// same characters. PortableComponent is the form such a destination takes;
// the saving thread retries a refused name once in that form.

#include <QByteArray>
#include <QString>

// The longest name (UTF-8 bytes) a Linux file system takes, and the
// shortest limit in common use (eCryptfs), for a destination that refuses a
// name as too long.
constexpr int kMaxNameBytes = 255;
constexpr int kShortNameBytes = 143;

// One safe path component, as text. `reserve` bytes are kept free at the
// end (for ".zip").
QString SafeComponent(const QString& name, int reserve = 0);

// "Copy<n>_" + name, cut like SafeComponent so that it stays one component
// of at most 255 bytes (the cut falls on the name's stem, the prefix and
// the extension stay).
QString CopyName(int n, const QString& name, int reserve = 0);

// The name in a form that Windows file systems take: the characters
// <>:"\|?* and control characters as "_", no trailing dot or space (an
// empty rest becomes "_"), "_" before a reserved device name (CON, PRN,
// AUX, NUL, COM0-9, LPT0-9, with or without an extension), and at most
// `maxBytes` UTF-8 bytes (cut as SafeComponent cuts).
QString PortableComponent(const QString& name, int maxBytes = kMaxNameBytes);

// The errno of a create or rename in the folder at dirFd says that the
// destination refuses the name itself (EINVAL, EILSEQ, ENAMETOOLONG; and
// ENOENT, which FUSE's exFAT gives, while the folder is still there).
bool NameRefused(int dirFd, int error);
// The folder at dirFd has been removed (or can no longer be asked).
bool FolderRemoved(int dirFd);

// What lies at a name in a folder (fstatat, symbolic links not followed).
// A name the file system cannot even look up (it refuses it) is free. A
// lookup that fails otherwise (the folder cannot be searched, EACCES; the
// destination is gone or failing, ENOTCONN, EIO, ...) says nothing about
// the name: Unknown, with the errno in *error. Such a name is neither
// written to nor taken as free.
enum class NameState { Free, RegularFile, Other, Unknown };
NameState NameStateAt(int dirFd, const QString& name, int* error = nullptr);
// The highest number a "Copy<n>_" name is given.
constexpr int kMaxCopyNumber = 100000;
// The first free "Copy<n>_" name counting from 1 ("Copy1_a.txt", then
// "Copy2_a.txt", ...); numbers are not skipped over. Empty when a lookup
// fails (its errno in *error) or every number up to kMaxCopyNumber is
// taken (EEXIST in *error).
QString FirstFreeCopyName(int dirFd, const QString& name, int reserve = 0, int* error = nullptr);

// The name for a message: control characters as "\x01".
QString ShownName(const QString& name);

// The name as the file system receives it.
inline QByteArray NameBytes(const QString& name) { return name.toUtf8(); }
