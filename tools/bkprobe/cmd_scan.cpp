// bkprobe scan quick|deep SOURCE [--offset SECTOR] [--sectors N] [--extract DIR]
//                [--location DIR] [--categories LIST] [--types LIST]
//
// Scans a volume with the scanner of its file system and prints every found
// item in the one scan output form (Probe.h). SOURCE is a volume image, a
// partitioned disk image with --offset naming the partition's first sector,
// or a DriveId (a volume 0..25, or a disk 0x80 + n with --offset) under
// BK_DEVICE_MAP; an image may carry ":bad=FIRST-LAST" (Probe.h). --sectors N
// gives the volume's size in sectors (of a volume whose boot sector is
// gone, from --offset or the image's start). A disc
// image is scanned by the optical scanner as `bkprobe scan-disc` does; a
// file system of it that could not be read is named, and the exit status
// is then 1. --extract DIR writes the data of every found file to
// DIR/<id>, read back through the scanner, as saving writes a file
// (Extract.h: holes are left as holes, a file has its name only once it is
// written to its end, a stop signal leaves no file cut short); a file that
// cannot be read or written, or is read only in part, is named on standard
// error, and the exit status is then 1. So are the unreadable sectors the
// scan met: their count and first runs on standard error, exit status 1.
//
// A volume of a RAID set: SOURCE is its name in the drive list ("Raid-Vol 0")
// and --raid LEVEL,KIB,START,PARITY[,REPEAT] with the member images after
// SOURCE give the set (parity order 1-4), as the RAID recovery page lists it.
//
// The file system is told by the volume's boot sector, or by the backup of
// an NTFS boot sector at the volume's end when the first sector is unusable.
// Each file system's scanner plugs in through ScanDrivers.h.
//
// What to recover, as the home and drive-selection pages set it for every
// scanner: --location DIR scans only a folder of the mounted volume
// (ScanLocationKind 3, ScanLocationPath DIR); --categories takes any of
// office, folders, email, photo, video, audio (comma-separated) in place of
// all data and fills SelectedExtensionList from them; --types JPG,PDF then
// replaces that extension list.
#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/UnreadableSectors.h"
#include "devices/SectorAccess.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/raw/HeaderList.h"
#include "store/FoundItemStore.h"
#include "tools/bkprobe/Extract.h"
#include "tools/bkprobe/Probe.h"
#include "tools/bkprobe/ScanListing.h"
#include "tools/bkprobe/ScanDrivers.h"
#include "tools/bkprobe/VolumeScan.h"

namespace probe {

std::vector<ScanDriver>& ScanDriverRegistry()
{
    static std::vector<ScanDriver> drivers;
    return drivers;
}

QString RunDeepScan(ScannerBase& scanner)
{
    scanner.DeepScan();
    return QString();
}

QString UnreadableSectorsText()
{
    const UnreadableSectorLog& log = ScanUnreadableSectors();
    const std::uint64_t count = log.Count();
    if (count == 0) return QString();
    return QStringLiteral("%1 unreadable sector%2: %3")
        .arg(count)
        .arg(count == 1 ? "" : "s")
        .arg(UnreadableRangesText(log, 10));
}

bool ReportUnreadableSectors()
{
    const QString text = UnreadableSectorsText();
    if (text.isEmpty()) return false;
    std::fprintf(stderr, "bkprobe: %s\n", qPrintable(text));
    return true;
}

void ClearCurrentDrive()
{
    QMutexLocker lock(&DriveListLock());
    App().CurrentDrive = nullptr;
}

int RunScan(QStringList args, const char* command, ScanRun& run)
{
    const auto offsetText = probe::takeOption(args, QStringLiteral("--offset"));
    const auto sectorsText = probe::takeOption(args, QStringLiteral("--sectors"));
    const auto locationDir = probe::takeOption(args, QStringLiteral("--location"));
    const auto categoryList = probe::takeOption(args, QStringLiteral("--categories"));
    const auto typeList = probe::takeOption(args, QStringLiteral("--types"));
    // --fs fat|exfat|ntfs: the file system of a volume whose boot sectors are all gone.
    const auto fsName = probe::takeOption(args, QStringLiteral("--fs"));
    std::array<std::uint8_t, 8> categories{1, 0, 0, 0, 0, 0, 0, 0};
    if (categoryList) {
        categories.fill(0);
        static const std::pair<const char*, int> names[] = {{"office", 1}, {"folders", 2}, {"email", 4},
                                                            {"photo", 5},  {"video", 6},   {"audio", 7}};
        for (const QString& c : categoryList->split(u',', Qt::SkipEmptyParts)) {
            int index = -1;
            for (const auto& [name, at] : names)
                if (c.trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) index = at;
            if (index < 0) return probe::usage(command);
            categories[std::size_t(index)] = 1;
        }
    }
    if (typeList && !categoryList) return probe::usage(command);
    // --raid LEVEL,KIB,START,PARITY[,REPEAT]: SOURCE names a volume of the
    // RAID set that the members after it make ("Raid-Vol 0").
    const auto raidSpec = probe::takeOption(args, QStringLiteral("--raid"));
    QStringList raidMembers;
    if (raidSpec && args.size() > 2) {
        raidMembers = args.mid(2);
        args = args.mid(0, 2);
    }
    if (args.size() != 2 || (args[0] != QLatin1String("quick") && args[0] != QLatin1String("deep")))
        return probe::usage(command);
    const bool deep = args[0] == QLatin1String("deep");
    std::optional<std::uint64_t> offset;
    if (offsetText) {
        offset = probe::parseNumber(*offsetText);
        if (!offset) return probe::usage(command);
    }
    probe::VolumeScanRequest request;
    if (sectorsText) {
        request.sectors = probe::parseNumber(*sectorsText);
        if (!request.sectors) return probe::usage(command);
    }
    request.source = args[1];
    QString error;
    if (!probe::takeSourceFaults(request.source, &error)) return probe::fail(error, 2);
    request.offset = offset;
    request.deep = deep;
    request.fsName = fsName;
    request.locationDir = locationDir;
    request.categories = categories;
    request.typeList = typeList;
    request.raidSpec = raidSpec;
    request.raidMembers = raidMembers;
    const int status = probe::RunVolumeScan(request, run);
    return status < 0 ? probe::usage(command) : status;
}

}  // namespace probe

namespace {

int scanCommand(const QStringList& argsIn)
{
    QStringList args = argsIn;
    const auto extractDir = probe::takeOption(args, QStringLiteral("--extract"));
    probe::ScanRun run;
    if (const int status = probe::RunScan(args, "scan", run)) return status;
    const std::vector<FoundItemRecord> files = probe::PrintFoundItems(App().Store());
    const bool extractFailed = extractDir && !probe::ExtractFiles(*run.scanner, files, *extractDir, run.fsCode);
    probe::ClearCurrentDrive();
    // A scan that could not read all it looked at is no clean success.
    const bool unreadable = probe::ReportUnreadableSectors();
    if (!run.unread.isEmpty()) return probe::fail(QStringLiteral("not read: %1").arg(run.unread));
    if (extractFailed || unreadable) return 1;
    return 0;
}

}  // namespace

BKPROBE_COMMAND("scan",
                "scan quick|deep SOURCE [--offset SECTOR] [--sectors N] [--extract DIR] [--location DIR] [--fs fat|exfat|ntfs] "
                "[--categories office,folders,email,photo,video,audio] [--types EXT,...]\n"
                "                  (a RAID volume: SOURCE \"Raid-Vol N\" --raid LEVEL,KIB,START,PARITY[,REPEAT] MEMBER...)",
                scanCommand);
