// bkprobe scan-disc IMAGE [--extract DIR] [--status]
//
// Scans a disc image (.iso, raw .bin, .cue sheet, multi-session image)
// with the optical scanner as the scan session would, and prints every
// found item in the one scan output form (Probe.h): sessions, tracks, the
// file-system roots ("ISO 9660" volumes, their Rock Ridge and Joliet
// listings, "Bootable Disc") and their entries. --extract DIR writes the
// data of every found file to DIR/<id>, read back through the scanner; an
// audio track is written as a WAVE file. --status prints the scanner's
// status texts to stderr as "status: TEXT".
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cstdio>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/optical/CDFilesys.h"
#include "scanners/optical/DiscImage.h"
#include "store/FoundItemStore.h"
#include "tools/bkprobe/Probe.h"
#include "tools/bkprobe/ScanListing.h"

namespace {

bool extractItem(CDFilesys& scanner, const FoundItemRecord& record, const QString& path, QString& error)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    bool writeFailed = false;
    if (record.Attributes & kAttrAudioTrack) {
        const WaveHeader h = CdAudioWaveHeader(record.Size);
        writeFailed = out.write(reinterpret_cast<const char*>(h.bytes.data()), qint64(h.bytes.size())) != qint64(h.bytes.size());
    }
    const int ok = !writeFailed && scanner.ReadItemData(record, [&](const std::uint8_t* data, std::size_t n) {
        if (out.write(reinterpret_cast<const char*>(data), qint64(n)) != qint64(n)) {
            writeFailed = true;
            return false;
        }
        return true;
    }, &error);
    if (!out.flush()) writeFailed = true;
    if (writeFailed) error = QStringLiteral("cannot write %1").arg(path);
    return ok && !writeFailed;
}

int scanDiscCommand(const QStringList& argsIn)
{
    QStringList args = argsIn;
    const auto extractDir = probe::takeOption(args, QStringLiteral("--extract"));
    const bool status = probe::takeFlag(args, QStringLiteral("--status"));
    if (args.size() != 1) return probe::usage("scan-disc");
    const QString path = args[0];
    if (!QFileInfo::exists(path)) return probe::fail(QStringLiteral("no such image: %1").arg(path), 2);
    QString error;
    CdDrivePtr drive = DescribeDiscImage(path, &error);
    if (!drive || drive->NoDisc) return probe::fail(QStringLiteral("not a disc image: %1 %2").arg(path, error));

    GlobalApp& g = App();
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.ResultsWindow = g.ResultsWindowInstance = nullptr;
    FoundItemStore& store = g.Store();
    store.ResetScanSession();

    CDFilesys scanner;
    if (status)
        QObject::connect(&scanner, &ScannerBase::ProcessInfo, [](const QString& text) {
            if (!text.isEmpty()) std::fprintf(stderr, "status: %s\n", text.toUtf8().constData());
        });
    scanner.SetDiscRootName(QFileInfo(path).fileName());
    scanner.ResetScanState();
    scanner.SetSource(*drive, 1);
    g.SetWorkerStarted();
    if (drive->DiscStatus == 0) scanner.Prepare();
    else if (drive->ContentType == 1) scanner.AddAudioTracks(0, 0, 0);
    else scanner.ScanTracks();
    g.SetWorkerEnded();

    const std::vector<FoundItemRecord> files = probe::PrintFoundItems(store);

    int status_ = 0;
    if (extractDir) {
        if (!QDir().mkpath(*extractDir)) return probe::fail(QStringLiteral("cannot create %1").arg(*extractDir));
        int failed = 0;
        for (const FoundItemRecord& r : files) {
            QString why;
            if (!extractItem(scanner, r, QDir(*extractDir).filePath(QString::number(r.Id)), why)) {
                std::fprintf(stderr, "bkprobe: item %u not extracted: %s\n", r.Id, qPrintable(why));
                ++failed;
            }
        }
        if (failed) {
            std::fprintf(stderr, "bkprobe: %d of %d files not extracted\n", failed, int(files.size()));
            status_ = 1;
        }
    }
    scanner.FreeScanLists();
    return status_;
}

}  // namespace

BKPROBE_COMMAND("scan-disc", "scan-disc IMAGE [--extract DIR] [--status]", scanDiscCommand);
