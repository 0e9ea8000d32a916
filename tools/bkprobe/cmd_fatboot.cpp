// bkprobe fatboot SOURCE [SECTOR]: the FAT parameters of a boot sector.
#include <cstdio>

#include "devices/FatBoot.h"
#include "devices/SectorAccess.h"
#include "tools/bkprobe/Probe.h"

namespace {

// Reads a single sector of the source and prints what ParseFatBootSector makes of it, one name and
// value per line. A source that cannot be resolved ends with status 2, before any read.
int fatbootCommand(const QStringList& args)
{
    if (args.isEmpty() || args.size() > 2) return probe::usage("fatboot");
    const auto src = probe::parseSource(args[0]);
    if (!src) return probe::fail(QStringLiteral("no such source: %1").arg(args[0]), 2);
    // Without a second argument sector 0 is read; giving 6 shows the usual FAT32 backup copy. The
    // optional is empty only when the text given is no number.
    const auto sector = args.size() == 2 ? probe::parseNumber(args[1]) : std::optional<std::uint64_t>(0);
    if (!sector) return probe::usage("fatboot");
    const DriveId id = probe::selectSource(*src);
    std::uint8_t boot[512];
    if (!ReadWriteSectors(id, *sector, boot, sizeof boot))
        return probe::fail(QStringLiteral("read failed at sector %1").arg(*sector));
    FatParameters p;
    const int valid = ParseFatBootSector(boot, p);
    // The fields below are printed even when Valid is 0; only the exit status differs then.
    std::printf("Valid %d\n", valid);
    std::printf("FatType %u\n", p.FatType);
    std::printf("SectorsPerCluster %u\n", p.SectorsPerCluster);
    std::printf("ReservedSectors %u\n", p.ReservedSectors);
    std::printf("RootDirSectors %u\n", p.RootDirSectors);
    std::printf("SectorsPerFat %u\n", p.SectorsPerFat);
    std::printf("RootCluster %u\n", p.RootCluster);
    std::printf("MediaDescriptor %u\n", p.MediaDescriptor);
    std::printf("EndOfChainMark 0x%X\n", p.EndOfChainMark);
    return valid ? 0 : 1;
}

}  // namespace

BKPROBE_COMMAND("fatboot", "fatboot SOURCE [SECTOR]", fatbootCommand);
