#pragma once
// bkprobe: the engine from the shell, for tests and reviewers.
//
// Each command lives in its own file and registers itself with
// BKPROBE_COMMAND. Output goes to stdout; messages to stderr; exit status
// 0 on success, 1 on a failed operation, 2 on a usage error.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "devices/Types.h"

namespace probe {

using CommandFn = std::function<int(const QStringList& args)>;

struct Registrar {
    Registrar(const char* name, const char* usage, CommandFn fn);
};

// Prints "bkprobe: message" to stderr and returns status.
int fail(const QString& message, int status = 1);
int usage(const char* name);

// A source named on the command line: an image file or device path, or a
// DriveId ("0x80", "128", "2").
struct Source {
    bool isDriveId = false;
    DriveId id = 0;
    QString path;
};
std::optional<Source> parseSource(const QString& text);
// An image file named as a source may carry ":bad=FIRST-LAST" after its
// path (512-byte sectors of the file, both included; may be repeated), as a
// disk of BK_DEVICE_MAP may: every reader of the file then fails on those
// sectors like a medium answering EIO. Takes the options off source and
// presents the file so; false with a message when one is malformed.
bool takeSourceFaults(QString& source, QString* error);
// Points the sector layer at the source; returns the DriveId to read with.
DriveId selectSource(const Source& s);

std::optional<std::uint64_t> parseNumber(const QString& text);

// Removes "--name VALUE" from args; the value or nullopt.
std::optional<QString> takeOption(QStringList& args, const QString& name);
bool takeFlag(QStringList& args, const QString& name);

// A text field of a listing as UTF-8 with its control characters escaped
// ("\n", "\t", "\r", "\xHH"; a backslash as "\\"), so that a name read
// from a medium can neither break a row nor reach the terminal as a
// control sequence. Every text field of every listing goes through it.
QByteArray Printable(const QString& text);

// The one output form of every scan: one line per found item,
//   kind \t deleted \t size \t id \t path
// kind "f" (file) or "d" (folder), deleted 0 or 1, size in bytes, the item
// id in unsigned decimal, and the path from the scan root with "/"
// separators, synthetic folders ("Lost Folder(s)", "Raw Data", ...)
// included as the result tree shows them.
void printScanItem(bool folder, bool deleted, std::uint64_t size, std::uint32_t id, const QString& path);

}  // namespace probe

#define BKPROBE_CONCAT2(a, b) a##b
#define BKPROBE_CONCAT(a, b) BKPROBE_CONCAT2(a, b)
#define BKPROBE_COMMAND(name, usage, fn) \
    static ::probe::Registrar BKPROBE_CONCAT(bkprobe_registrar_, __LINE__)(name, usage, fn)
