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

#include <QByteArray>
#include <QString>

// The longest name (UTF-8 bytes) a Linux file system takes.
constexpr int kMaxNameBytes = 255;

// One safe path component, as text. `reserve` bytes are kept free at the
// end (for ".zip").
QString SafeComponent(const QString& name, int reserve = 0);

// "Copy<n>_" + name, cut like SafeComponent so that it stays one component
// of at most 255 bytes (the cut falls on the name's stem, the prefix and
// the extension stay).
QString CopyName(int n, const QString& name, int reserve = 0);

// What lies at a name in a folder (fstatat, symbolic links not followed).
enum class NameState { Free, RegularFile, Other };
NameState NameStateAt(int dirFd, const QString& name);
// The first free "Copy<n>_" name counting from 1 ("Copy1_a.txt", then
// "Copy2_a.txt", ...); numbers are not skipped over.
QString FirstFreeCopyName(int dirFd, const QString& name, int reserve = 0);

// The name as the file system receives it.
inline QByteArray NameBytes(const QString& name) { return name.toUtf8(); }
