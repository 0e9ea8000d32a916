// bkprobe scan-disc IMAGE[:bad=FIRST-LAST]... [--extract DIR] [--status]
//
// Scans a disc image (.iso, raw .bin, .cue sheet, multi-session image)
// with the optical scanner as the scan session would, and prints every
// found item in the one scan output form (Probe.h): sessions, tracks, the
// file-system roots ("ISO 9660" volumes, their Rock Ridge and Joliet
// listings, "Bootable Disc") and their entries. --extract DIR writes the
// data of every found file to DIR/<id>, read back through the scanner, as
// `bkprobe scan --extract` does (Extract.h); an audio track is written as
// a WAVE file. A file read in part or not at all is named on standard
// error, and the exit status is then 1. --status prints the scanner's
// status texts to stderr as "status: TEXT". The disc sectors the scan could
// not read are counted on standard error (their first runs named), and the
// exit status is then 1.
#include <QFileInfo>
#include <cstdio>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/optical/CDFilesys.h"
#include "scanners/optical/DiscImage.h"
#include "store/FoundItemStore.h"
#include "tools/bkprobe/DiscScan.h"
#include "tools/bkprobe/Extract.h"
#include "tools/bkprobe/Probe.h"
#include "tools/bkprobe/ScanDrivers.h"
#include "tools/bkprobe/ScanListing.h"

namespace {

int scanDiscCommand(const QStringList& argsIn)
{
    QStringList args = argsIn;
    const auto extractDir = probe::takeOption(args, QStringLiteral("--extract"));
    const bool status = probe::takeFlag(args, QStringLiteral("--status"));
    if (args.size() != 1) return probe::usage("scan-disc");
    QString path = args[0];
    QString error;
    if (!probe::takeSourceFaults(path, &error)) return probe::fail(error, 2);
    if (!QFileInfo::exists(path)) return probe::fail(QStringLiteral("no such image: %1").arg(path), 2);
    CdDrivePtr drive = DescribeDiscImage(path, &error);
    if (!drive || drive->NoDisc) return probe::fail(QStringLiteral("not a disc image: %1 %2").arg(path, error));

    GlobalApp& g = App();
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    CDFilesys scanner;
    if (status)
        QObject::connect(&scanner, &ScannerBase::ProcessInfo, [](const QString& text) {
            if (!text.isEmpty()) std::fprintf(stderr, "status: %s\n", probe::Printable(text).constData());
        });
    const QString unread = probe::RunDiscScan(scanner, *drive, path);

    const std::vector<FoundItemRecord> files = probe::PrintFoundItems(g.Store());

    int status_ = 0;
    // The status is 1 when a file is extracted in part or not at all.
    if (extractDir && !probe::ExtractFiles(scanner, files, *extractDir, probe::kFsCodeDisc)) status_ = 1;
    scanner.FreeScanLists();
    // A scan that could not read all it looked at is no clean success.
    if (probe::ReportUnreadableSectors()) status_ = 1;
    if (!unread.isEmpty()) return probe::fail(QStringLiteral("not read: %1").arg(unread));
    return status_;
}

}  // namespace

BKPROBE_COMMAND("scan-disc", "scan-disc IMAGE[:bad=FIRST-LAST]... [--extract DIR] [--status]", scanDiscCommand);
