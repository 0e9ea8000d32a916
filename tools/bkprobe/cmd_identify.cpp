// bkprobe identify DISK: the identification of a fixed disk (model,
// serial number, firmware, geometry, sector count, SMART state and
// attributes). DISK is a DriveId (0x80 + n) or a disk device path.
//
// Output: one "name \t value" line per block field, then per attribute
//   attribute \t id \t name \t current \t worst \t threshold \t state
// Exit status 1 when nothing identified the disk.
#include <QFileInfo>
#include <cstdio>

#include "devices/DiskIdentity.h"
#include "tools/bkprobe/Probe.h"

namespace {

int identifyCommand(const QStringList& args)
{
    if (args.size() != 1) return probe::usage("identify");
    const auto src = probe::parseSource(args[0]);
    if (!src) return probe::fail(QStringLiteral("no such source: %1").arg(args[0]), 2);
    DiskInfoBlock block;
    int result = 0;
    if (src->isDriveId) {
        if (!IsPhysicalDiskId(src->id)) return probe::fail(QStringLiteral("not a disk: %1").arg(args[0]), 2);
        result = GetDriveIdentity(src->id, block);
    } else if (std::unique_ptr<AtaTransport> ata = OpenAtaTransport(src->path)) {
        result = ReadSmartData(*ata, block);
    } else {
        return probe::fail(QStringLiteral("cannot open %1").arg(src->path));
    }
    std::printf("Model\t%s\n", probe::Printable(block.Model()).constData());
    std::printf("Serial\t%s\n", probe::Printable(block.Serial()).constData());
    std::printf("Firmware\t%s\n", probe::Printable(block.Firmware()).constData());
    std::printf("TotalSectors\t%u\n", block.TotalSectors);
    std::printf("Geometry\t%u/%u/%u\n", unsigned(block.Cylinders), unsigned(block.Heads), unsigned(block.SectorsPerTrack));
    std::printf("SmartEnabled\t%u\n", unsigned(block.SmartEnabled));
    std::printf("Temperature\t%u\n", block.Temperature);
    std::printf("HealthState\t%u\n", unsigned(block.HealthState));
    std::printf("AttributeCount\t%u\n", unsigned(block.AttributeCount));
    for (const SmartAttributeEntry& e : block.AttributeList)
        std::printf("attribute\t%u\t%s\t%u\t%u\t%u\t%u\n", unsigned(e.AttributeId), probe::Printable(e.NameText()).constData(),
                    e.CurrentValue, e.WorstValue, e.Threshold, unsigned(e.State));
    return result ? 0 : probe::fail(QStringLiteral("no identification for %1").arg(args[0]));
}

}  // namespace

BKPROBE_COMMAND("identify", "identify DISK", identifyCommand);
