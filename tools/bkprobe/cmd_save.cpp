// bkprobe save SOURCE DEST [--deep] [--offset SECTOR] [--sectors N] [--fs fat|exfat] [--zip single|each] [--only PATH]...
//               [--raid LEVEL,KIB,START,PARITY[,REPEAT] MEMBER...]
//
// Scans SOURCE as `bkprobe scan quick` does (a FAT, exFAT or NTFS volume
// or image, or a volume of a RAID set; with --deep as `bkprobe scan deep`,
// carving included), or a
// disc image (.iso, raw .bin, .cue) as `bkprobe scan-disc`
// does, and saves what it found into
// the existing folder DEST through the saving engine, as the results
// window's Recover does: a folder tree under DEST/#Root, one zip archive
// per file inside it (--zip each), or DEST/"Recovered Data.zip" (--zip
// single). Without --only every found item is saved; each --only PATH
// (a path of the scan listing, "/"-separated from the scan root) checks
// just that file or folder (with everything below it). Name clashes are
// answered "Copy<n>_" (rename all); files with unreadable sectors keep
// zeros there and are listed (on a disc: "Continue All"). A disc's audio
// tracks are saved as "<name>.wav". The destination is refused when it lies on
// the source; a shortfall of free space is only a warning (archives
// compress, sparse files take less room than their size).
//
// Prints the run's summary (saved, renamed, partial, failed, the first 20
// by name, and the file beside the saved data that lists them all when
// there are more), then, on standard error, the unreadable sectors the scan
// met (their count and first runs, as `bkprobe scan` names them). Exit
// status 0 when every marked file was saved completely and is still where
// it was written, 1 otherwise, 1 too when the scan met unreadable sectors
// (what they held may be missing) and when a file system of the disc could
// not be read (it is named).
#include <QFileInfo>
#include <QSet>
#include <cstdio>

#include "devices/GlobalApp.h"
#include "saving/DestinationCheck.h"
#include "saving/thread/QSavingFilesThread.h"
#include "store/FoundItemStore.h"
#include "tools/bkprobe/Probe.h"
#include "tools/bkprobe/ScanDrivers.h"
#include "tools/bkprobe/VolumeScan.h"

namespace {

// The answers of a save from the shell: clashes renamed, read errors
// continued; a stop is never asked for.
class ShellAnswerer final : public SavingAnswerer {
public:
    ClashAnswer AskNameClash(const QString&, const QString&, const QString&) override
    {
        return ClashAnswer{ClashChoice::RenameAll, QString()};
    }
    int AskStop(const QString&) override { return 0; }
    int AskReadError(const QString&) override { return 11; }
};

struct Marking {
    std::uint32_t files = 0;
    std::uint64_t bytes = 0;
};

// Sets the folder-tree check codes below id: everything checked without
// --only; with it, the named items and what lies below them, their folders
// partly checked. Counts the checked files. True when anything below id is
// checked.
bool mark(FoundItemStore& store, std::uint32_t id, const QString& prefix, bool inside, const QSet<QString>& only,
          QSet<std::uint32_t>& onPath, Marking& m)
{
    bool any = false;
    QList<FoundItemRef*> children;
    store.ChildrenByParentId().forEachValue(id, [&](FoundItemRef* ref) {
        if (ref && ref->Record().ParentId == id) children.append(ref);
        return true;
    });
    for (FoundItemRef* ref : children) {
        const FoundItemRecord& r = ref->Record();
        const QString path = prefix.isEmpty() ? ref->NameText() : prefix + u'/' + ref->NameText();
        const bool in = inside || only.isEmpty() || only.contains(path);
        if (r.Attributes & kAttrFolder) {
            bool below = false;
            const std::uint32_t child = r.Id;
            if (!onPath.contains(child)) {
                onPath.insert(child);
                below = mark(store, child, path, in, only, onPath, m);
                onPath.remove(child);
            }
            ref->SetCheckCode(1, in ? kChecked : below ? kPartlyChecked : kUnchecked);
            any = any || in || below;
        } else {
            ref->SetCheckCode(1, in ? kChecked : kUnchecked);
            if (in) {
                ++m.files;
                m.bytes += r.Size;
            }
            any = any || in;
        }
    }
    return any;
}

int saveCommand(const QStringList& argsIn)
{
    QStringList args = argsIn;
    const auto offsetText = probe::takeOption(args, QStringLiteral("--offset"));
    const auto sectorsText = probe::takeOption(args, QStringLiteral("--sectors"));
    const auto fsName = probe::takeOption(args, QStringLiteral("--fs"));
    const auto zipText = probe::takeOption(args, QStringLiteral("--zip"));
    const bool deep = args.removeAll(QStringLiteral("--deep")) > 0;
    QSet<QString> only;
    while (const auto p = probe::takeOption(args, QStringLiteral("--only"))) only.insert(*p);
    // --raid LEVEL,KIB,START,PARITY[,REPEAT]: SOURCE names a volume of the
    // RAID set that the members after DEST make ("Raid-Vol 0").
    const auto raidSpec = probe::takeOption(args, QStringLiteral("--raid"));
    QStringList raidMembers;
    if (raidSpec && args.size() > 2) {
        raidMembers = args.mid(2);
        args = args.mid(0, 2);
    }
    if (args.size() != 2) return probe::usage("save");
    if (zipText && *zipText != QLatin1String("single") && *zipText != QLatin1String("each")) return probe::usage("save");
    probe::VolumeScanRequest request;
    request.source = args[0];
    QString error;
    if (!probe::takeSourceFaults(request.source, &error)) return probe::fail(error, 2);
    request.fsName = fsName;
    request.deep = deep;
    request.raidSpec = raidSpec;
    request.raidMembers = raidMembers;
    if (offsetText) {
        request.offset = probe::parseNumber(*offsetText);
        if (!request.offset) return probe::usage("save");
    }
    if (sectorsText) {
        request.sectors = probe::parseNumber(*sectorsText);
        if (!request.sectors) return probe::usage("save");
    }
    const QString destination = QFileInfo(args[1]).absoluteFilePath();
    if (!QFileInfo(destination).isDir()) return probe::fail(QStringLiteral("no such folder: %1").arg(args[1]), 2);

    GlobalApp& g = App();
    probe::VolumeScan scan;
    if (const int status = probe::RunVolumeScan(request, scan); status != 0)
        return status < 0 ? probe::usage("save") : status;
    const bool disc = scan.disc != nullptr;
    if (!disc && (scan.fsCode < 2 || scan.fsCode > 4))
        return probe::fail(QStringLiteral("saving from this kind of volume is not supported"));
    ScannerBase* scanner = scan.scanner.get();

    FoundItemStore& store = g.Store();
    if (store.FoundItemListSize() == 0) return probe::fail(QStringLiteral("the scan found nothing"));
    const std::uint32_t rootId = store.FoundItemListEntry(0)->Record().Id;
    Marking marked;
    QSet<std::uint32_t> onPath{rootId};
    mark(store, rootId, QString(), false, only, onPath, marked);
    if (!only.isEmpty() && marked.files == 0) return probe::fail(QStringLiteral("--only names no file the scan found"));

    const DestinationCheckResult check = CheckDestinationForCurrentSource(destination, marked.bytes);
    if (check.verdict == DestinationVerdict::Unusable || check.verdict == DestinationVerdict::OnSource)
        return probe::fail(check.message);
    if (check.verdict == DestinationVerdict::NotEnoughSpace)
        std::fprintf(stderr, "bkprobe: warning: %s (%llu bytes free, %llu marked)\n", qPrintable(check.message),
                     static_cast<unsigned long long>(check.freeBytes), static_cast<unsigned long long>(marked.bytes));

    ShellAnswerer answerer;
    SavingRequest save;
    save.destination = destination;
    save.zip = zipText.has_value();
    save.zipMode = zipText && *zipText == QLatin1String("single") ? 1 : 0;
    save.view = 1;
    save.rootId = rootId;
    save.itemCount = marked.files;
    save.fileSystemCode = scan.fsCode;
    save.sourceRemovable = !disc && SavingRequest::SourceIsRemovable(scan.node);
    save.store = &store;
    save.scanner = scanner;
    save.answerer = &answerer;
    QSavingFilesThread thread;
    QString why;
    if (!thread.StartSaving(save, &why)) return probe::fail(why);
    thread.wait();
    const SavingSummary summary = thread.Summary();
    const QString text =
        summary.Text(SavingSummary::kShownItems, [](const QString& t) { return QString::fromUtf8(probe::Printable(t)); });
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
    // Sectors the scan could not read may have held folders, records or
    // whole files that are therefore missing from what was saved: a save
    // after such a scan is no clean success.
    const bool unreadable = probe::ReportUnreadableSectors();
    if (!scan.unread.isEmpty()) return probe::fail(QStringLiteral("not read: %1").arg(scan.unread));
    return summary.Complete() && !unreadable ? 0 : 1;
}

}  // namespace

BKPROBE_COMMAND("save",
                "save SOURCE DEST [--deep] [--offset SECTOR] [--sectors N] [--fs fat|exfat] [--zip single|each] "
                "[--only PATH]...\n"
                "                  (a RAID volume: SOURCE \"Raid-Vol N\" ... --raid LEVEL,KIB,START,PARITY[,REPEAT] MEMBER...)",
                saveCommand);
