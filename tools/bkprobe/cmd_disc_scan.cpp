// bkprobe scan-disc IMAGE[:bad=FIRST-LAST]... [--extract DIR] [--status]
//
// Scans a disc image (.iso, raw .bin, .cue sheet, multi-session image)
// with the optical scanner as the scan session would, and prints every
// found item in the one scan output form (Probe.h): sessions, tracks, the
// file-system roots ("ISO 9660" volumes, their Rock Ridge and Joliet
// listings, "Bootable Disc") and their entries. --extract DIR writes the
// data of every found file to DIR/<id>, read back through the scanner; an
// audio track is written as a WAVE file. --status prints the scanner's
// status texts to stderr as "status: TEXT". The disc sectors the scan could
// not read are counted on standard error (their first runs named), and the
// exit status is then 1.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <vector>

#include "devices/GlobalApp.h"
#include "saving/writers/FileSink.h"
#include "scanners/optical/CDFilesys.h"
#include "scanners/optical/DiscImage.h"
#include "store/FoundItemStore.h"
#include "tools/bkprobe/DiscScan.h"
#include "tools/bkprobe/Probe.h"
#include "tools/bkprobe/ScanDrivers.h"
#include "tools/bkprobe/ScanListing.h"

namespace {

// The item's data at path through the saving engine's file sink; an audio
// track gets its WAVE header first. The result of ReadItemData
// (kItemReadFailed also when the file could not be written).
int extractItem(CDFilesys& scanner, const FoundItemRecord& record, const QString& path, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = QStringLiteral("cannot create %1: %2").arg(path, ErrnoText(errno));
        return kItemReadFailed;
    }
    FileSink sink(fd);
    int result = kItemReadComplete;
    if (record.Attributes & kAttrAudioTrack) {
        const WaveHeader h = CdAudioWaveHeader(record.Size);
        sink.Write(h.bytes.data(), h.bytes.size());
    }
    if (!sink.Failed()) result = scanner.ReadItemData(record, sink.AsItemSink(), &error);
    if (!sink.Finish()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, sink.ErrorText());
        return kItemReadFailed;
    }
    return result;
}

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
    if (extractDir) {
        if (!QDir().mkpath(*extractDir)) return probe::fail(QStringLiteral("cannot create %1").arg(*extractDir));
        int failed = 0;
        for (const FoundItemRecord& r : files) {
            QString why;
            const int result = extractItem(scanner, r, QDir(*extractDir).filePath(QString::number(r.Id)), why);
            if (result == kItemReadFailed) {
                std::fprintf(stderr, "bkprobe: item %u not extracted: %s\n", r.Id, qPrintable(why));
                ++failed;
            } else if (result == kItemReadPartial) {
                std::fprintf(stderr, "bkprobe: item %u extracted in part: %s\n", r.Id, qPrintable(why));
            }
        }
        if (failed) {
            std::fprintf(stderr, "bkprobe: %d of %d files not extracted\n", failed, int(files.size()));
            status_ = 1;
        }
    }
    scanner.FreeScanLists();
    // A scan that could not read all it looked at is no clean success.
    if (probe::ReportUnreadableSectors()) status_ = 1;
    if (!unread.isEmpty()) return probe::fail(QStringLiteral("not read: %1").arg(unread));
    return status_;
}

}  // namespace

BKPROBE_COMMAND("scan-disc", "scan-disc IMAGE[:bad=FIRST-LAST]... [--extract DIR] [--status]", scanDiscCommand);
