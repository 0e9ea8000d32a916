// bkprobe raid-layout: the stripe layout of a level, member count, parity
// order and repetition, one line per stripe row, one tab-separated cell per
// member (what it holds: a data block number, "P" or "RS").
//
// bkprobe raid-search: the parameter search of the RAID reconstruction on
// member images or disks. One line per passing reconstruction, best first:
//   percent \t score \t volumes \t order \t block KiB \t start \t parity \t evidence \t tied \t content
// order lists the members by their place on the command line (0 up, "M"
// for a missing one); start is the members' start sector; parity is the
// order 1-4 (0 for RAID 0); evidence counts the checks beyond the score
// (raid/RaidVolumeCheck.h: copies of boot sectors, FATs and MFT records;
// records, index blocks and folders in their places; exFAT checksums);
// tied is 1 when the row ranks equal with the row above it; content is what
// a sample of the volume's files holds (raid/RaidContentCheck.h), compared
// with the signature database next to bkprobe unless HeaderFilePath names
// one. With --apply
// ROW the row is made the source and the RAID nodes of the drive list are
// printed:
//   disk \t id \t sectors \t size text
//   volume \t id \t name \t start \t sectors \t file system
// --stats prints candidates, reads and time to standard error.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <cstdio>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/RaidLayout.h"
#include "raid/RaidApply.h"
#include "raid/RaidCandidates.h"
#include "raid/RaidSearch.h"
#include "raid/RaidSetup.h"
#include "tools/bkprobe/Probe.h"
#include "tools/bkprobe/RaidProbe.h"

namespace {

// The start sectors offered when the start is not known: those of the
// build dialog's list.
const char kDefaultStarts[] = "0,63,127,255,511,1023,1088,2047,2048";

int layoutCommand(const QStringList& input)
{
    QStringList args = input;
    const auto level = probe::takeOption(args, QStringLiteral("--level"));
    const auto members = probe::takeOption(args, QStringLiteral("--members"));
    const auto parity = probe::takeOption(args, QStringLiteral("--parity"));
    const auto repeat = probe::takeOption(args, QStringLiteral("--repeat"));
    if (!args.isEmpty() || !level || !members) return probe::usage("raid-layout");
    const auto l = probe::parseNumber(*level);
    const auto n = probe::parseNumber(*members);
    const auto p = parity ? probe::parseNumber(*parity) : std::optional<std::uint64_t>(1);
    const auto r = repeat ? probe::parseNumber(*repeat) : std::optional<std::uint64_t>(1);
    if (!l || (*l != 0 && *l != 5 && *l != 6) || !n || *n < 1 || *n > kMaxRaidMembers || !p || *p < 1 || *p > 4 ||
        !r || *r < 1 || *r > 32)
        return probe::usage("raid-layout");

    RaidState state;
    RaidConfig& c = state.Config;
    c.RaidLevel = std::uint8_t(*l);
    c.MemberCount = int(*n);
    c.ParityRepeat = std::uint8_t(*r);
    for (int k = 0; k < c.MemberCount; ++k) c.Members[std::size_t(k)].Disk = k;
    c.LayoutPeriod = c.MemberCount >= 2 ? std::uint32_t(*r) * std::uint32_t(*n - 1) * std::uint32_t(*n) : 0;
    BuildRaidLayoutMap(state, int(*p));
    const int cols = c.MemberCount;
    if (state.Layout.IsEmpty() || state.Layout.Size() % cols != 0)
        return probe::fail(QStringLiteral("no RAID %1 layout of %2 members").arg(*l).arg(*n), 2);
    // Each stripe row lists what members 0 to n-1 hold, whatever order
    // the table made its entries in.
    for (int row = 0; row * cols < state.Layout.Size(); ++row) {
        QStringList cells;
        for (int m = 0; m < cols; ++m) cells << QStringLiteral("?");
        for (int i = 0; i < cols; ++i) {
            const RaidLayoutRow& e = state.Layout.Rows()[std::size_t(row * cols + i)];
            if (e.Disk >= 0 && e.Disk < cols) cells[e.Disk] = QString::fromUtf8(probe::Printable(e.LabelText()));
        }
        std::printf("%s\n", qPrintable(cells.join(QLatin1Char('\t'))));
    }
    return 0;
}

QString orderText(const RaidResult& r)
{
    QStringList parts;
    for (std::int32_t d : r.MemberOrder) parts << (d < 0 ? QStringLiteral("M%1").arg(-d) : QString::number(d));
    return parts.join(QLatin1Char('-'));
}

int searchCommand(const QStringList& input)
{
    QStringList args = input;
    const auto levelText = probe::takeOption(args, QStringLiteral("--level"));
    const auto blockText = probe::takeOption(args, QStringLiteral("--block-kib"));
    const auto startText = probe::takeOption(args, QStringLiteral("--start"));
    const auto parityText = probe::takeOption(args, QStringLiteral("--parity"));
    const auto repeatText = probe::takeOption(args, QStringLiteral("--repeat"));
    const auto applyText = probe::takeOption(args, QStringLiteral("--apply"));
    const bool stats = probe::takeFlag(args, QStringLiteral("--stats"));
    if (args.isEmpty()) return probe::usage("raid-search");

    const auto level = levelText ? probe::parseNumber(*levelText) : std::optional<std::uint64_t>(5);
    const auto repeat = repeatText ? probe::parseNumber(*repeatText) : std::optional<std::uint64_t>(1);
    if (!level || (*level != 0 && *level != 5 && *level != 6) || !repeat || *repeat < 1 || *repeat > 32)
        return probe::usage("raid-search");
    std::optional<std::vector<int>> blocks;
    if (!blockText || *blockText == QLatin1String("all")) blocks = std::vector<int>{};
    else blocks = probe::parseList(*blockText, 1, 16384);
    const QString starts = startText ? *startText : QString::fromLatin1(kDefaultStarts);
    const auto startList = probe::parseList(starts, 0, 0x7FFFFFFF);
    std::optional<std::vector<int>> parities;
    if (!parityText || *parityText == QLatin1String("all")) parities = std::vector<int>{1, 2, 3, 4};
    else parities = probe::parseList(*parityText, 1, 4);
    std::optional<std::uint64_t> applyRow;
    if (applyText) applyRow = probe::parseNumber(*applyText);
    if (!blocks || !startList || !parities || (applyText && !applyRow)) return probe::usage("raid-search");

    QString error;
    const auto members = probe::parseRaidMembers(args, error);
    if (!members) return probe::fail(error, 2);

    // The build dialog's road: every parameter "Don't know...", the given
    // values ticked; one start sector is a known start.
    RaidBuildInput in;
    in.TabIndex = *level == 0 ? 0 : *level == 5 ? 1 : 2;
    in.ParityRepeatText = QString::number(*repeat);
    in.BlockSizeUnknown = true;
    if (blocks->empty())
        for (int k = 1; k <= 4096; k *= 2) in.TickedBlockSizes << QStringLiteral("%1 KB").arg(k);
    for (int k : *blocks) in.TickedBlockSizes << QStringLiteral("%1 KB").arg(k);
    in.ParityOrderUnknown = true;
    in.ParityOrderIndex = 4;
    in.TickedParityOrders = *parities;
    const bool startKnown = startList->size() == 1;
    in.StartSectorUnknown = !startKnown;
    if (!startKnown)
        for (int s : *startList) in.TickedStartSectors << QString::number(s);
    for (std::int32_t d : members->disks) {
        RaidMemberText row;
        row.Name = d < 0 ? RaidPlaceholderName() : RaidDiskWord() + QStringLiteral(" %1").arg(d);
        const std::uint64_t size = d < 0 ? 0 : probe::raidDiskSectors(d);
        if (d >= 0 && size == 0) return probe::fail(QStringLiteral("member disk %1 cannot be opened").arg(d), 2);
        row.Sectors = QString::number(size);
        row.Start = QString::number(startKnown ? startList->front() : 0);
        in.Members.push_back(row);
    }
    GlobalApp& g = App();
    g.RaidMode = 0;
    g.Ldm = DynamicDiskState{};
    g.Raid.StartSectorUnknown = in.StartSectorUnknown ? 1 : 0;
    const RaidFillStatus status = FillRaidConfig(in, true, false);
    if (status != RaidFillStatus::Ok) {
        const QString message = RaidFillMessage(status);
        return probe::fail(message.isEmpty() ? QStringLiteral("these members and parameters make no RAID %1 set").arg(*level)
                                             : message,
                           2);
    }
    ComputeVirtualRaidSize();
    if (g.HeaderFilePath.isEmpty())
        g.HeaderFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/HeaderFile32.cfg");

    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    std::vector<RaidResult> results;
    g.RaidMode = 1;
    const RaidSearchReport report = g.Raid.Candidates.DynamicDisks ? SearchLdmCandidates(results, stop)
                                                                   : SearchRaidCandidates(g.Raid, results, stop);
    const double seconds = clock.nsecsElapsed() / 1e9;
    RankRaidResults(results);
    if (stats)
        std::fprintf(stderr, "candidates %llu tested %llu passed %zu reads %llu seconds %.3f candidates/s %.0f reads/candidate %.2f\n",
                     (unsigned long long)report.Candidates, (unsigned long long)report.Tested, results.size(),
                     (unsigned long long)report.Reads, seconds, seconds > 0 ? report.Tested / seconds : 0.0,
                     report.Tested ? double(report.Reads) / double(report.Tested) : 0.0);
    for (const RaidResult& r : results) {
        const std::uint64_t start = g.Raid.StartSectorUnknown ? r.StartSector : std::uint64_t(startList->front());
        std::printf("%d\t%d\t%d\t%s\t%d\t%llu\t%d\t%d\t%d\t%d\n", r.Percentage, r.Score, r.VolumeCount,
                    probe::Printable(orderText(r)).constData(), r.BlockSizeKib, (unsigned long long)start, r.ParityOrder,
                    r.Evidence,
                    r.Tied ? 1 : 0, r.Content);
    }
    if (results.empty()) {
        g.RaidMode = 0;
        return probe::fail(QStringLiteral("No correct RAID parameters found based on given inputs."));
    }
    if (!applyRow) {
        g.RaidMode = 0;
        return 0;
    }
    if (*applyRow >= results.size()) return probe::fail(QStringLiteral("no row %1").arg(*applyRow), 2);
    g.Raid.Results = results;
    if (!ApplyRaidResult(std::size_t(*applyRow))) return probe::fail(QStringLiteral("the row cannot be applied"));
    CreateRaidDeviceNodes(false);
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = g.DriveList; n; n = n->NextNode) {
        if (!n->NodeRecord) continue;
        const DriveRecord& rec = *n->NodeRecord;
        if (n->NodeType == NodeRaidDisk)
            std::printf("disk\t%u\t%llu\t%s\n", n->NodeId, (unsigned long long)rec.DiskSectors,
                        probe::Printable(rec.DiskSizeText).constData());
        else if (n->NodeType == NodeRaidVolume)
            std::printf("volume\t%u\t%s\t%llu\t%llu\t%s\n", n->NodeId, probe::Printable(rec.VolumeRoot).constData(),
                        (unsigned long long)rec.StartSector, (unsigned long long)rec.SectorCount,
                        probe::Printable(rec.FileSystemName).constData());
    }
    g.RaidMode = 0;
    return 0;
}

}  // namespace

BKPROBE_COMMAND("raid-layout", "raid-layout --level 0|5|6 --members N [--parity 1-4] [--repeat 1-32]", layoutCommand);
BKPROBE_COMMAND("raid-search",
                "raid-search [--level 0|5|6] [--block-kib LIST|all] [--start LIST] [--parity LIST|all] [--repeat R]\n"
                "                  [--apply ROW] [--stats] MEMBER...   (MEMBER: image, 0x80+n or missing)",
                searchCommand);
