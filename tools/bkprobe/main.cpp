/*
 * Runs the bkprobe command named by the first argument and gives the commands their shared helpers
 * for options, numbers, sources and output. Registrar objects put commands into one table, where
 * main() looks the name up, hands over the remaining arguments and returns the command's status.
 * For a source text, takeSourceFaults() has to come before parseSource(), which would not find a
 * file under a name still ending in a bad-sector suffix. selectSource() then records the choice in
 * the shared App() state and returns the drive id to use with it.
 */
#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/GlobalApp.h"
#include "devices/StopSignals.h"
#include "imaging/ImageFile.h"
#include "tools/bkprobe/Probe.h"

namespace probe {
namespace {
struct Entry {
    std::string usage;
    CommandFn fn;
};
// Built on the first call, so a Registrar running during static initialisation in another source
// file finds a live map whatever the order. The map also sorts the usage list by name.
std::map<std::string, Entry>& commands()
{
    static std::map<std::string, Entry> c;
    return c;
}
}  // namespace

Registrar::Registrar(const char* name, const char* usage, CommandFn fn)
{
    commands()[name] = Entry{usage, std::move(fn)};
}

int fail(const QString& message, int status)
{
    std::fprintf(stderr, "bkprobe: %s\n", qPrintable(message));
    return status;
}

int usage(const char* name)
{
    auto it = commands().find(name);
    if (it != commands().end()) std::fprintf(stderr, "usage: bkprobe %s\n", it->second.usage.c_str());
    return 2;
}

// Base 10 is fixed for text without 0x, so "010" is 10, not octal 8. "0x80" gives 128, and "0x"
// alone gives nullopt.
std::optional<std::uint64_t> parseNumber(const QString& text)
{
    bool ok = false;
    const qulonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                             ? text.mid(2).toULongLong(&ok, 16)
                             : text.toULongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return std::uint64_t(v);
}

std::optional<Source> parseSource(const QString& text)
{
    Source s;
    // An existing file wins over a number: with a file called "1" in the current folder, "1" means
    // that file and not volume 1.
    if (!QFileInfo::exists(text)) {
        const auto n = parseNumber(text);
        if (!n || *n > 255) return std::nullopt;
        s.isDriveId = true;
        s.id = DriveId(*n);
        return s;
    }
    s.path = text;
    return s;
}

bool takeSourceFaults(QString& source, QString* error)
{
    // Tested on the whole text first, so a file whose real name contains ":bad=" is taken as it
    // stands.
    if (QFileInfo::exists(source)) return true;
    QString path = source;
    std::vector<SectorRange> bad;
    // Suffixes are peeled off from the end: "a.img:bad=5-9:bad=20-20" yields 20-20, then 5-9, and
    // leaves "a.img". A malformed suffix returns before anything is stored or source is changed.
    for (int colon = path.lastIndexOf(u':'); colon >= 0 && path.mid(colon + 1).startsWith(QLatin1String("bad="));
         colon = path.lastIndexOf(u':')) {
        SectorRange range;
        if (!ParseBadSectorOption(path.mid(colon + 1), range, error)) return false;
        bad.push_back(range);
        path.truncate(colon);
    }
    if (bad.empty()) return true;
    SourceTable::SetBadSectors(path, std::move(bad));
    source = path;
    return true;
}

DriveId selectSource(const Source& s)
{
    GlobalApp& g = App();
    g.RaidMode = 0;
    if (s.isDriveId) {
        g.ImageMode = 0;
        return s.id;
    }
    // An image of this program ends at its data part; any other file or
    // device is read whole.
    ImageInfo info;
    if (ReadImageInfo(s.path, info) == ImageCheck::Ok) {
        SelectImageSource(s.path, info.DataBytes);
    } else {
        g.ImagePath = s.path;
        g.ImageMode = 1;
    }
    return kImageOrRaidDriveId;
}

std::optional<QString> takeOption(QStringList& args, const QString& name)
{
    const int i = args.indexOf(name);
    // A name without a value after it stays in args, where a command's check for leftovers can
    // catch it. The value is not examined, so "--db --id" takes "--id" as the path.
    if (i < 0 || i + 1 >= args.size()) return std::nullopt;
    const QString v = args.at(i + 1);
    args.remove(i, 2);
    return v;
}

bool takeFlag(QStringList& args, const QString& name)
{
    return args.removeAll(name) > 0;
}

// Keeps a name on one line and inside its tab-separated field. The backslash is doubled so that a
// real newline (\n) differs from a backslash followed by n (\\n).
QByteArray Printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        default:
            // C0, DEL and C1 controls.
            if (u < 0x20 || (u >= 0x7F && u < 0xA0)) out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
            else out += c;
        }
    }
    return out.toUtf8();
}

void printScanItem(bool folder, bool deleted, std::uint64_t size, std::uint32_t id, const QString& path)
{
    std::printf("%c\t%d\t%llu\t%u\t%s\n", folder ? 'd' : 'f', deleted ? 1 : 0,
                static_cast<unsigned long long>(size), id, Printable(path).constData());
}

}  // namespace probe

int main(int argc, char** argv)
{
    // A write past the file-size limit fails with EFBIG and is reported
    // like a full disk, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP stop the work, which removes what it has
    // not finished; then the process ends by the signal.
    InstallStopSignals();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const auto& cmds = probe::commands();
    if (args.isEmpty() || !cmds.count(args.first().toStdString())) {
        std::fprintf(stderr, "usage:\n");
        for (const auto& [name, e] : cmds) std::fprintf(stderr, "  bkprobe %s\n", e.usage.c_str());
        std::fprintf(stderr,
                     "SOURCE is an image file, a device path, or a DriveId (0x80 + n for disk n,\n"
                     "0..25 for a volume); BK_DEVICE_MAP=disk0=IMG,... makes images the disks;\n"
                     "IMG:bad=FIRST-LAST makes 512-byte sectors of an image fail to read.\n");
        return 2;
    }
    const std::string name = args.takeFirst().toStdString();
    const int status = cmds.at(name).fn(args);
    // Flushed first, because ending by a signal skips the flush of normal exit and would lose
    // buffered output.
    std::fflush(stdout);
    EndIfStopSignalled();
    return status;
}
