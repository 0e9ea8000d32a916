// bkprobe read SOURCE SECTOR COUNT: raw bytes of COUNT sectors to stdout.
#include <cstdio>
#include <vector>

#include "devices/SectorAccess.h"
#include "tools/bkprobe/Probe.h"

namespace {

// Checks the arguments, selects the source, then copies sectors in order through one buffer,
// writing each piece out before the next is read. When a later piece fails, the earlier ones have
// already gone to standard output, so only the exit status tells a cut-short copy from a whole
// one.
int readCommand(const QStringList& args)
{
    if (args.size() != 3) return probe::usage("read");
    const auto src = probe::parseSource(args[0]);
    const auto sector = probe::parseNumber(args[1]);
    const auto count = probe::parseNumber(args[2]);
    if (!src) return probe::fail(QStringLiteral("no such source: %1").arg(args[0]), 2);
    // Tests whether the numbers parsed, not their values: sector 0 is accepted, and a COUNT of 0
    // skips the loop and succeeds with no output.
    if (!sector || !count) return probe::usage("read");
    const DriveId id = probe::selectSource(*src);

    // Big reads are made in 1 MiB pieces; a failed piece ends the command.
    constexpr std::uint64_t chunkSectors = 2048;
    std::vector<std::uint8_t> buffer(chunkSectors * kSectorSize);
    std::uint64_t done = 0;
    while (done < *count) {
        // The last piece may be shorter: COUNT 5000 is read as 2048, 2048 and 904 sectors.
        const std::uint64_t n = std::min(chunkSectors, *count - done);
        // Unsigned addition wraps past 64 bits, so a sum below the starting sector means overflow.
        if (*sector + done < *sector) return probe::fail(QStringLiteral("sector number overflows"));
        if (!ReadWriteSectors(id, *sector + done, buffer.data(), std::uint32_t(n * kSectorSize)))
            return probe::fail(QStringLiteral("read failed at sector %1").arg(*sector + done));
        if (std::fwrite(buffer.data(), 1, n * kSectorSize, stdout) != n * kSectorSize)
            return probe::fail(QStringLiteral("cannot write to standard output"));
        done += n;
    }
    return 0;
}

}  // namespace

BKPROBE_COMMAND("read", "read SOURCE SECTOR COUNT", readCommand);
