// bkprobe scanstate save [--deep] SOURCE OUT.DAT [--date TIME] [scan options]
// bkprobe scanstate load FILE [--extract DIR] [--save OUT.DAT] [--date TIME]
// bkprobe scanstate dump FILE
//
// save scans SOURCE as `bkprobe scan quick|deep` does (same options),
// prints the found items in the one scan output form and writes the scan
// to OUT.DAT. load finds the saved scan's source again, loads the file and
// prints its found items in the same form; --extract writes every file's
// data to DIR/<id> through the restored scanner, as `bkprobe scan
// --extract` does (Extract.h), --save writes the loaded
// scan to a new file. --date (ISO 8601, local time) is the time a save
// records. dump prints the header fields and the offset and size of every
// section, one "name<TAB>value" line each.
//
// Exit status 1 when a save or load fails (the reason on standard error,
// and "hint: TEXT" naming the scanned medium when it was not found, when
// a drive of its size is there that does not hold the scanned volume, or
// when more than one drive could hold it), when the scan of
// a save met unreadable sectors, or when a file of load --extract could not
// be read whole; 2 on a usage error.
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cstdio>

#include "devices/BlockSource.h"
#include "devices/GlobalApp.h"
#include "scanners/ntfs/NtfsRestore.h"
#include "scanstate/ScanStateApp.h"
#include "scanstate/ScanStateFile.h"
#include "store/FoundItemStore.h"
#include "tools/bkprobe/Extract.h"
#include "tools/bkprobe/Probe.h"
#include "tools/bkprobe/ScanDrivers.h"
#include "tools/bkprobe/ScanListing.h"

namespace {

QObject*& scannerSlot(std::uint8_t fsCode)
{
    GlobalApp& g = App();
    return fsCode == FsCodeNtfs ? g.NtfsScanner : fsCode == FsCodeExFat ? g.ExFatScanner : g.FatScanner;
}

bool takeDate(QStringList& args)
{
    const auto date = probe::takeOption(args, QStringLiteral("--date"));
    if (!date) {
        SetScanStateClock({});
        return true;
    }
    const QDateTime when = QDateTime::fromString(*date, Qt::ISODate);
    if (!when.isValid()) return false;
    SetScanStateClock([when] { return when; });
    return true;
}

int saveCurrent(const QString& out)
{
    QString error;
    const std::uint8_t code = ScanStateCodeOfCurrentDrive(&error);
    if (code == 0) return probe::fail(error);
    if (!SaveScanState(out, code, ScanStateReporter{}, error)) return probe::fail(error);
    return 0;
}

int saveCommand(QStringList args)
{
    const bool deep = probe::takeFlag(args, QStringLiteral("--deep"));
    if (!takeDate(args)) return probe::usage("scanstate");
    if (args.size() < 2) return probe::usage("scanstate");
    const QString out = args.takeAt(1);
    args.prepend(deep ? QStringLiteral("deep") : QStringLiteral("quick"));
    probe::ScanRun run;
    if (const int status = probe::RunScan(args, "scanstate", run)) return status;
    probe::PrintFoundItems(App().Store());
    std::fflush(stdout);
    QObject*& slot = scannerSlot(run.fsCode);
    QObject* before = slot;
    slot = run.scanner.get();
    const int status = saveCurrent(out);
    slot = before;
    probe::ClearCurrentDrive();
    // The scan is saved as it went; sectors it could not read still count.
    if (probe::ReportUnreadableSectors() && status == 0) return 1;
    return status;
}

int loadCommand(QStringList args)
{
    const auto extractDir = probe::takeOption(args, QStringLiteral("--extract"));
    const auto saveTo = probe::takeOption(args, QStringLiteral("--save"));
    if (!takeDate(args) || args.size() != 1) return probe::usage("scanstate");
    SetDriveHintReceiver([](const SourceRefusalNote& refusal) {
        std::fprintf(stderr, "bkprobe: hint: %s\n", qPrintable(refusal.name));
    });
    const ScanStateLoadResult r = LoadScanState(args.first(), ScanStateReporter{});
    SetDriveHintReceiver({});
    if (r.Outcome != ScanStateLoad::Loaded) return probe::fail(r.Error.isEmpty() ? QStringLiteral("load stopped") : r.Error);
    const std::vector<FoundItemRecord> files = probe::PrintFoundItems(App().Store());
    std::fflush(stdout);
    int status = 0;
    if (extractDir) {
        const std::uint8_t code = ScanStateCodeOfCurrentDrive();
        auto* scanner = qobject_cast<ScannerBase*>(scannerSlot(code));
        if (!scanner) return probe::fail(QStringLiteral("no scanner was restored"));
        // An item read only in part (its record claims more than its source
        // holds, or some of it cannot be read) makes the status 1.
        if (!probe::ExtractFiles(*scanner, files, *extractDir)) status = 1;
    }
    if (saveTo && saveCurrent(*saveTo) != 0) status = 1;
    return status;
}

void print(const char* name, const QString& value)
{
    std::printf("%s\t%s\n", name, probe::Printable(value).constData());
}

void print(const char* name, std::uint64_t value)
{
    std::printf("%s\t%llu\n", name, static_cast<unsigned long long>(value));
}

int dumpCommand(const QStringList& args)
{
    if (args.size() != 1) return probe::usage("scanstate");
    QFile file;
    QString why;
    if (!OpenSourceFile(file, args.first(), &why))
        return probe::fail(QStringLiteral("cannot open %1: %2").arg(args.first(), why));
    ScanStateContents c;
    QString error;
    const bool ok = ReadScanStateFile(file, c, error, ScanStateReadMode::Layout);
    if (c.Layout.size() >= 2) {
        const ScanStateHeader& h = c.Header;
        print("kind", h.Kind);
        print("drive", h.SourceDriveId);
        print("fat_length", h.FatLength);
        print("root_cluster", h.RootCluster);
        print("cluster_map_bytes", h.ClusterMapBytes);
        print("fat_count", h.FatCount);
        print("byte17", h.SectorsPerCluster8);
        print("subtype", h.FsSubtype);
        print("fat_choice", h.FatChoice);
        print("fat_offset", h.FatOffset);
        print("root_dir_sectors", h.RootDirSectors);
        print("mft_sector", h.MftSector);
        print("mftmirr_sector", h.MftMirrSector);
        print("mft_runs", h.MftRunCount);
        print("mft_run_bytes", h.MftRunBytes);
        print("rows", h.RowCount);
        print("row_base", h.RecordRefBase);
        print("word60", h.SectorsPerCluster16);
        print("has_mft_runs", h.HasMftRuns);
        print("read_through_path", h.ReadThroughPath);
        print("volume_start", h.VolumeStart);
        print("volume_end", h.VolumeEnd);
        print("volume_sectors", h.VolumeSectors);
        print("found_bytes", h.FoundBytes);
        print("entries_found", h.EntriesFound);
        print("drive_count", h.DriveCount);
        print("absolute_sectors", h.AbsoluteSectors);
        print("source_path", h.SourcePath);
        print("model", QString::fromLatin1(h.Model));
        print("serial", QString::fromLatin1(h.Serial));
        print("firmware", QString::fromLatin1(h.Firmware));
        print("disk_sectors", h.DiskSectors);
        print("node_type", h.NodeType);
        print("cluster_count", h.ClusterCount);
        print("no_disk", h.NoDisk);
        print("file_nodes", h.FileNodeCount);
        print("exfat_vote", h.ExFatVote);
        print("disk_real_sectors", h.DiskRealSectors);
        print("volume_mark_sectors", h.VolumeMarkSectors);
        print("volume_mark_serial", h.VolumeMarkSerial);
        print("volume_mark", h.VolumeMarkState);
        print("volume_mark_kind", h.VolumeMarkKind);
        if (h.VolumeMarkState == 2) {
            print("volume_sampled", h.VolumeSampled);
            const auto sample = [](const ScanStateSample& s) {
                std::printf("volume_sample\t%llu\t%u\t%08x\n", static_cast<unsigned long long>(s.Sector),
                            unsigned(s.Count), unsigned(s.Check));
            };
            for (const ScanStateSample& s : h.VolumeSamples) sample(s);
            // The further samples of the save-info block.
            if (h.VolumeSampled == 2)
                for (std::size_t i = 0; i < std::min<std::size_t>(c.Info.FurtherSampleCount, kFurtherSampleRoom); ++i)
                    sample(c.Info.FurtherSamples[i]);
        }
        if (h.Kind == ScanKindExFat) print("heap_start", h.HeapStart);
        if (h.Kind == ScanKindNtfs) {
            print("record_bytes", h.RecordBytes);
            print("index_block_bytes", h.IndexBlockBytes);
        }
        print("date", c.Info.DateText);
        print("description", c.Info.Description);
        print("file_kind", c.Info.FileKind);
    }
    for (const ScanStateSection& s : c.Layout)
        std::printf("section\t%s\t%llu\t%llu\n", probe::Printable(s.name).constData(),
                    static_cast<unsigned long long>(s.offset), static_cast<unsigned long long>(s.size));
    if (ok) print("stream_entries", c.StreamEntries);
    print("file_size", std::uint64_t(file.size()));
    if (!ok) return probe::fail(error);
    return 0;
}

int scanstateCommand(const QStringList& argsIn)
{
    QStringList args = argsIn;
    if (args.isEmpty()) return probe::usage("scanstate");
    const QString sub = args.takeFirst();
    if (sub == QLatin1String("save")) return saveCommand(args);
    if (sub == QLatin1String("load")) return loadCommand(args);
    if (sub == QLatin1String("dump")) return dumpCommand(args);
    return probe::usage("scanstate");
}

}  // namespace

BKPROBE_COMMAND("scanstate",
                "scanstate save [--deep] SOURCE OUT.DAT [--date TIME] [scan options] | "
                "load FILE [--extract DIR] [--save OUT.DAT] [--date TIME] | dump FILE",
                scanstateCommand);
