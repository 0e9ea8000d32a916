// bkprobe carve IMAGE [--extract DIR] [--cluster BYTES] [--db FILE]: carves a raw
// image (no file system) cluster by cluster with the active signature rows
// and prints every carved file in the scan form under "Raw Data/TYPE/".
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cstdio>
#include <vector>

#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/raw/RawCarveScan.h"
#include "scanners/raw/SignatureIndex.h"
#include "store/FoundItemRecord.h"
#include "tools/bkprobe/Extract.h"
#include "tools/bkprobe/Probe.h"

namespace {

// The carved file's bytes into sink; buffer: the copy buffer of the whole
// run, grown to at most 4 MiB. kItemReadFailed with why when a read fails.
int readCarved(DriveId id, const CarvedFile& f, const ItemDataSink& sink, std::vector<std::uint8_t>& buffer,
               QString& why)
{
    constexpr std::uint64_t kBufferBytes = 4 * 1024 * 1024;
    std::uint64_t done = 0;
    const std::uint64_t size = f.record.Size;
    // Whole sectors are read, so the size is rounded up before the cap: with 512-byte sectors, a
    // 5000-byte file needs 5120 bytes. The cap is itself a whole number of sectors, so the
    // buffer's length stays one too and a rounded read never overruns it.
    const std::uint64_t want = std::min(kBufferBytes, (size + kSectorSize - 1) / kSectorSize * kSectorSize);
    if (buffer.size() < want) buffer.resize(std::size_t(want));
    // An empty file skips the loop and counts as complete without the sink being called.
    while (done < size) {
        const std::uint64_t n = std::min<std::uint64_t>(buffer.size(), size - done);
        const std::uint64_t rounded = (n + kSectorSize - 1) / kSectorSize * kSectorSize;
        // The division is exact: only the last piece can be shorter than the buffer, so done is on
        // a sector boundary here.
        const std::uint64_t sector = f.startSector + done / kSectorSize;
        if (!ReadWriteSectors(id, sector, buffer.data(), std::uint32_t(rounded))) {
            why = QStringLiteral("sector %1 cannot be read").arg(sector);
            return kItemReadFailed;
        }
        // The sink gets n bytes, not the rounded count, which keeps the tail of the last sector
        // out of the file.
        if (!sink(buffer.data(), std::size_t(n))) return kItemReadFailed;
        done += n;
    }
    return kItemReadComplete;
}

// Checks the arguments, loads the signatures and sizes the source before anything is carved. The
// scan then calls back for each carved file, which is listed at once and, with --extract, copied
// out through readCarved.
int carveCommand(const QStringList& argsIn)
{
    QStringList args = argsIn;
    const auto extractDir = probe::takeOption(args, QStringLiteral("--extract"));
    const auto clusterText = probe::takeOption(args, QStringLiteral("--cluster"));
    const auto dbPath = probe::takeOption(args, QStringLiteral("--db"));
    if (args.size() != 1) return probe::usage("carve");
    const auto src = probe::parseSource(args[0]);
    if (!src) return probe::fail(QStringLiteral("no such source: %1").arg(args[0]), 2);
    std::uint64_t cluster = 4096;
    if (clusterText) {
        const auto c = probe::parseNumber(*clusterText);
        // A cluster is a whole number of sectors, from one sector up to 64 MiB, so the cast to 32
        // bits below loses nothing.
        if (!c || *c < kSectorSize || *c % kSectorSize || *c > 64 * 1024 * 1024) return probe::usage("carve");
        cluster = *c;
    }

    GlobalApp& g = App();
    g.HeaderFilePath = dbPath ? *dbPath : QCoreApplication::applicationDirPath() + QStringLiteral("/HeaderFile32.cfg");
    g.LoadHeaderList();
    const HeaderLoadReport& report = g.Headers().LastReport();
    const QString summary = report.Summary(g.HeaderFilePath);
    const SignatureIndex index(g.Headers().ActiveHeaderList);
    if (index.empty())
        return probe::fail(summary.isEmpty() ? QStringLiteral("no active signatures: carving is off") : summary);
    // With usable signatures left, the load summary is only a notice and carving goes on.
    if (!summary.isEmpty()) std::fprintf(stderr, "bkprobe: %s\n", qPrintable(summary));

    const DriveId id = probe::selectSource(*src);
    std::uint64_t sectors = 0;
    if (src->isDriveId)
        GetDiskSectorCount(id, sectors);
    else if (const auto opened = SourceTable::Get(src->path))
        sectors = opened->SizeBytes() / kSectorSize;  // a block device's own size, not its file size
    // Zero covers a source that cannot be opened or sized, and also an image shorter than one
    // sector, since the division drops a partial sector.
    if (sectors == 0) return probe::fail(QStringLiteral("cannot read %1").arg(args[0]));

    if (extractDir && !QDir().mkpath(*extractDir))
        return probe::fail(QStringLiteral("cannot create %1").arg(*extractDir));

    // Ids count down in the order items are printed: if the first is N, the root gets N, the first
    // type folder N-1 and its first file N-2.
    std::uint32_t nextId = kFirstCarvedId;
    const std::uint32_t rootId = nextId--;
    // The root line waits for the first carved file, so a scan that finds nothing lists nothing.
    bool rootShown = false;
    QHash<QString, std::uint32_t> folders;
    int failures = 0;
    std::vector<std::uint8_t> copyBuffer;
    probe::ExtractWriter writer;
    RawCarveScan scan(id, 0, sectors, std::uint32_t(cluster), index);
    scan.Run([&](const CarvedFile& f) {
        if (!rootShown) {
            probe::printScanItem(true, false, 0, rootId, QStringLiteral("Raw Data"));
            rootShown = true;
        }
        const QString folder = QStringLiteral("Raw Data/") + f.typeName;
        // The key is in upper case, so types that differ only in case share one folder line and
        // id.
        if (!folders.contains(f.typeName.toUpper())) {
            folders.insert(f.typeName.toUpper(), nextId--);
            probe::printScanItem(true, false, 0, folders.value(f.typeName.toUpper()), folder);
        }
        probe::printScanItem(false, false, f.record.Size, nextId--, folder + QLatin1Char('/') + f.name);
        if (extractDir) {
            const QString dir = *extractDir + QLatin1Char('/') + f.typeName;
            QDir().mkpath(dir);
            QString name = f.name;
            // A name already taken in the folder, even by an earlier run, gets the cluster number
            // added: A.JPG at cluster 120 becomes A.JPG~120.
            if (QFileInfo::exists(dir + QLatin1Char('/') + name)) name += QLatin1Char('~') + QString::number(f.cluster);
            QString why;
            const auto read = [&](const ItemDataSink& sink, QString& error) {
                return readCarved(id, f, sink, copyBuffer, error);
            };
            if (writer.Write(dir, name, read, why) != kItemReadComplete) {
                std::fprintf(stderr, "bkprobe: cannot extract %s: %s\n", qPrintable(dir + QLatin1Char('/') + name),
                             qPrintable(why));
                // A failed copy is counted and the scan goes on; the file is already listed, and
                // the exit status becomes 1.
                ++failures;
            }
        }
    });
    return failures ? 1 : 0;
}

}  // namespace

BKPROBE_COMMAND("carve", "carve IMAGE [--extract DIR] [--cluster BYTES] [--db FILE]", carveCommand);
