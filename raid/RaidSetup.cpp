/*
 * Turns the texts and choices of the RAID build form into a RaidState and derives from it the
 * block layout and the size of the virtual disk. FillRaidConfig clears the state, reads the member
 * rows and then either fixes one block size and parity order and builds the layout, or, for a
 * search, collects the lists that candidates are made from. SetRaidParameters later installs a
 * candidate's block size and parity order in a state that already has its members. Parity orders
 * count from 1 in names and candidates, but from 0 in the layout builders.
 */
#include "raid/RaidSetup.h"

#include <QCoreApplication>
#include <algorithm>

#include "devices/DynamicDisk.h"
#include "devices/GlobalApp.h"
#include "devices/RaidLayout.h"

namespace {

// Qt looks translations up by this context, so a changed name would lose them for the texts below.
const char kContext[] = "RAIDBuildDialog";

// Signed 64-bit number at the start of a trimmed text ("64 KB" -> 64); 0
// when the text does not start with one.
std::int64_t leadingNumber(const QString& text)
{
    // At most 19 characters are read, sign included, and digits after that are ignored. A lone
    // sign or a number too large for 64 bits gives 0.
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t.at(end) == QLatin1Char('-') || t.at(end) == QLatin1Char('+'))) ++end;
    while (end < t.size() && t.at(end).isDigit() && end < 19) ++end;
    bool ok = false;
    const qint64 v = t.left(end).toLongLong(&ok);
    return ok ? v : 0;
}

// The start sectors of the tick list: each entry read as a signed 32-bit
// number and widened, as the sector list holds them.
std::uint64_t startSectorOf(const QString& text)
{
    // The whole entry has to be a number here, unlike in leadingNumber: "63 sectors" gives 0.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? std::uint64_t(std::int64_t(v)) : 0;
}

// Collects the ticked parameters of a search into raid.Candidates.
RaidFillStatus collectParameters(RaidState& raid, const RaidBuildInput& in)
{
    GlobalApp& app = App();
    const int level = raid.Config.RaidLevel;
    // Dynamic disks name their own volumes, stripe size and extents.
    bool dynamicDisks = false;
    // The dynamic-disk data belongs to App(), so it is only used when the state being filled is
    // the application's own.
    if ((level == 0 || level == 5) && &raid == &app.Raid) {
        if (DetectDynamicDisks() && !app.Ldm.LdmDisks.empty()) {
            ParseLdmDatabase();
            const DynamicDiskState& l = app.Ldm;
            if (!l.LdmComponents.empty() && !l.LdmPartitions.empty() && !l.LdmDiskRecords.empty() &&
                !l.LdmVolumeRecords.empty()) {
                app.Ldm.LdmVolumeMode = 1;
                PairLdmDiskRecords();
                dynamicDisks = true;
            }
        }
    }

    if (in.BlockSizeUnknown && in.TickedBlockSizes.isEmpty()) return RaidFillStatus::NoBlockSize;
    // RAID 0 has no parity: its parity list is not asked for.
    if (level != 0 && in.ParityOrderUnknown && in.TickedParityOrders.empty()) return RaidFillStatus::NoParityOrder;
    if (in.StartSectorUnknown && in.TickedStartSectors.isEmpty()) return RaidFillStatus::NoStartSector;

    RaidCandidateLists lists;
    lists.DynamicDisks = dynamicDisks;
    for (int i = 0; i < raid.Config.MemberCount; ++i) lists.MemberDisks.push_back(raid.Config.Members[std::size_t(i)].Disk);
    if (!in.TickedBlockSizes.isEmpty()) {
        for (const QString& t : in.TickedBlockSizes) lists.BlockSizesKib.push_back(std::int32_t(leadingNumber(t)));
    } else {
        lists.BlockSizesKib.push_back(std::int32_t(leadingNumber(in.BlockSizeText)));
    }
    if (in.StartSectorUnknown) {
        for (const QString& t : in.TickedStartSectors) lists.StartSectors.push_back(startSectorOf(t));
    } else {
        raid.StartSectorUnknown = 0;
        // One entry of 0 keeps the product of the lists from becoming zero; the search takes the
        // real starts from SavedMembers.
        lists.StartSectors.push_back(0);
    }
    if (level == 0) {
        // Every parity order gives the same RAID 0 table: one is tried.
        lists.ParityOrders.push_back(0);
    } else if (!in.TickedParityOrders.empty()) {
        for (int p : in.TickedParityOrders) lists.ParityOrders.push_back(p);
    } else {
        lists.ParityOrders.push_back(in.ParityOrderIndex + 1);
    }
    if (dynamicDisks) {
        // The metadata gives both values, so one entry each remains and only parity orders are
        // tried. Zero would fail the check below, which is why that check skips dynamic disks.
        lists.BlockSizesKib = {0};
        lists.StartSectors = {0};
    }
    for (std::int32_t kib : lists.BlockSizesKib)
        if (!dynamicDisks && kib <= 0) return RaidFillStatus::BadParameters;
    raid.Candidates = std::move(lists);
    return RaidFillStatus::Ok;
}

}  // namespace

QString RaidFillMessage(RaidFillStatus status)
{
    switch (status) {
    case RaidFillStatus::NoBlockSize: return QCoreApplication::translate(kContext, "Select at least one block size.");
    case RaidFillStatus::NoParityOrder:
        return QCoreApplication::translate(kContext, "Select at least one parity order.");
    case RaidFillStatus::NoStartSector:
        return QCoreApplication::translate(kContext, "Select at least one sector size.");
    default: return QString();
    }
}

// The placeholder and the disk word are translated, so member names have to be made in the same
// language in which they are read back.
QString RaidPlaceholderName() { return QCoreApplication::translate(kContext, "Missing or"); }
QString RaidDiskWord() { return QCoreApplication::translate(kContext, "Disk"); }

// Placeholders count down from the caller's counter, which starts at 0: the first missing member
// is -1, the second -2. For a disk, "Disk 3" loses the word and leaves 3; a name without the word
// in front, or a number outside 0 to 127, gives nothing.
std::optional<std::int32_t> RaidMemberDisk(const QString& name, std::int32_t& lastPlaceholder)
{
    if (name == RaidPlaceholderName()) {
        if (lastPlaceholder <= -2) return std::nullopt;  // at most two members can be missing
        return --lastPlaceholder;
    }
    QString rest = name;
    rest.remove(RaidDiskWord());
    bool ok = false;
    const int disk = rest.trimmed().toInt(&ok, 10);
    if (!ok || disk < 0 || disk > 127 || rest.trimmed().isEmpty() || !name.startsWith(RaidDiskWord()))
        return std::nullopt;
    return disk;
}

// These names are not translated. FillRaidConfig stores one in ParityName, and
// RunKnownRaidParameters compares it with them to get the order back.
QString RaidParityOrderName(int parityOrder)
{
    switch (parityOrder) {
    case 1: return QStringLiteral("Left Synchronous");
    case 2: return QStringLiteral("Left Asynchronous");
    case 3: return QStringLiteral("Right Synchronous");
    case 4: return QStringLiteral("Right Asynchronous");
    default: return QString();
    }
}

QString RaidParityOrderLongName(int parityOrder)
{
    switch (parityOrder) {
    case 1: return QCoreApplication::translate(kContext, "Left Synchronous (backward dynamic)");
    case 2: return QCoreApplication::translate(kContext, "Left Asynchronous (backward)");
    case 3: return QCoreApplication::translate(kContext, "Right Synchronous (forward dynamic)");
    case 4: return QCoreApplication::translate(kContext, "Right Asynchronous (forward)");
    default: return QString();
    }
}

QStringList RaidParityOrderLongNames()
{
    return {RaidParityOrderLongName(1), RaidParityOrderLongName(2), RaidParityOrderLongName(3),
            RaidParityOrderLongName(4)};
}

QString RaidOrderText(const std::vector<std::int32_t>& disks, int level, bool withBlank)
{
    QString text;
    // For level 5 with blanks, disks 0, -1 and 2 give " 0-M- 2"; in RAID 6 the placeholders stay
    // apart as M1 and M2.
    for (std::int32_t d : disks) {
        if (d >= 0) text += (withBlank ? QStringLiteral(" ") : QString()) + QString::number(d) + QLatin1Char('-');
        else if (level == 6) text += QStringLiteral("M%1-").arg(-d);
        else text += QStringLiteral("M-");
    }
    text.chop(1);
    return text;
}

int RaidLevelOfTab(int tabIndex)
{
    switch (tabIndex) {
    case 0: return 0;
    case 1: return 5;
    case 2: return 6;
    default: return -1;
    }
}

int RaidMinimumMembers(int level)
{
    switch (level) {
    case 0: return 1;
    case 5: return 3;
    case 6: return 4;
    default: return 0;
    }
}

int RaidPreviewMinimumMembers(int level)
{
    switch (level) {
    case 0: return 2;
    case 5: return 3;
    case 6: return 4;
    default: return 0;
    }
}

std::int64_t RaidNumberOfText(const QString& text) { return leadingNumber(text); }

// Blocks per stripe that hold data: 3 members give 2 in RAID 5, and 4 give 2 in RAID 6. Callers
// take 0 as a configuration that cannot be used.
int RaidDataMembers(const RaidConfig& c)
{
    const int n = c.MemberCount;
    switch (c.RaidLevel) {
    case 0: return n >= 1 ? n : 0;
    case 5: return n >= 2 ? n - 1 : 0;
    case 6: return n >= 3 ? n - 2 : 0;
    default: return 0;
    }
}

void BuildRaidLayoutMap(RaidState& state, int parityOrder)
{
    RaidConfig& c = state.Config;
    // Clearing first means that an unsupported level or parity order leaves an empty layout, which
    // callers test for.
    state.Layout.Clear();
    switch (c.RaidLevel) {
    case 0: BuildRaidLayout(c, state.Layout, 0); break;
    case 5:
        if (parityOrder >= 1 && parityOrder <= 4) BuildRaidLayout(c, state.Layout, parityOrder - 1);
        break;
    case 6:
        if (parityOrder >= 1 && parityOrder <= 4) {
            BuildRaid6Layout(c, state.Layout, parityOrder - 1, state.RaidLayoutRowCount);
        } else {
            c.LayoutPeriod = 0;
            state.RaidLayoutRowCount = 0;
        }
        break;
    default: break;
    }
}

void SetRaidParameters(RaidState& state, std::int32_t blockSizeKib, int parityOrder)
{
    RaidConfig& c = state.Config;
    const std::uint32_t kib = blockSizeKib > 0 ? std::uint32_t(blockSizeKib) : 0;
    c.BlockSizeSectors = kib * 2;
    c.BlockSizeBytes = std::uint64_t(kib) * 1024;
    const std::uint32_t n = c.MemberCount > 0 ? std::uint32_t(c.MemberCount) : 0;
    // With 4 members and a repetition of 1 the period is 1 * 3 * 4 = 12. It is set before the
    // layout call, which resets it for RAID 6 when the parity order is not 1 to 4.
    c.LayoutPeriod = n >= 2 ? std::uint32_t(c.ParityRepeat) * (n - 1) * n : 0;
    BuildRaidLayoutMap(state, parityOrder);
}

RaidFillStatus FillRaidConfig(const RaidBuildInput& input, bool parametersUnknown, bool forPreview)
{
    return FillRaidConfig(App().Raid, input, parametersUnknown, forPreview);
}

RaidFillStatus FillRaidConfig(RaidState& raid, const RaidBuildInput& in, bool parametersUnknown, bool forPreview)
{
    RaidConfig& c = raid.Config;
    // The placeholder count has to restart at 0, or the missing members of a second fill would be
    // numbered on from the first and refused.
    raid.LastPlaceholderNumber = 0;
    c.Clear();
    raid.Layout.Clear();
    raid.RaidLayoutRowCount = 0;
    raid.SavedMembers.fill(RaidMemberRow{});
    raid.Candidates.Clear();
    raid.StartSectorUnknown = in.StartSectorUnknown ? 1 : 0;

    const int n = int(in.Members.size());
    if (n > int(kMaxRaidMembers)) return RaidFillStatus::BadParameters;
    c.MemberCount = n;
    const std::int64_t repeat = leadingNumber(in.ParityRepeatText);
    // The field is one byte and 257 would turn into 1, so values outside 0 to 255 become 0, which
    // a search refuses.
    c.ParityRepeat = std::uint8_t(repeat >= 0 && repeat <= 255 ? repeat : 0);
    const int level = RaidLevelOfTab(in.TabIndex);
    // 0xFF matches no level in the switches, so an unknown tab gives no data members.
    c.RaidLevel = std::uint8_t(level < 0 ? 0xFF : level);

    std::vector<std::int32_t> disks;
    bool membersOk = true;
    for (int k = 0; k < n; ++k) {
        const RaidMemberText& row = in.Members[std::size_t(k)];
        const auto disk = RaidMemberDisk(row.Name, raid.LastPlaceholderNumber);
        // A name that is neither a disk nor the placeholder names no member:
        // reading some other disk in its place would mix foreign data in.
        if (!disk) membersOk = false;
        RaidMemberRow m;
        m.Disk = disk.value_or(0);
        // Negative numbers are raised to 0 before the unsigned conversion, which would make them
        // huge.
        m.StartSector = std::uint64_t(std::max<std::int64_t>(0, leadingNumber(row.Start)));
        m.SectorCount = std::uint64_t(std::max<std::int64_t>(0, leadingNumber(row.Sectors)));
        c.Members[std::size_t(k)] = m;
        raid.SavedMembers[std::size_t(k)] = m;
        disks.push_back(m.Disk);
    }
    raid.OrderText = RaidOrderText(disks, level, true);

    // A preview takes this path even when the parameters are to be searched, because it shows one
    // definite layout.
    if (!parametersUnknown || forPreview) {
        const std::int64_t kib = leadingNumber(in.BlockSizeText);
        c.BlockSizeSectors = std::uint32_t(kib > 0 && std::uint64_t(kib) * 1024 <= kMaxRaidBlockBytes ? kib * 2 : 0);
        c.BlockSizeBytes = std::uint64_t(c.BlockSizeSectors) * 512;
        const int order = in.ParityOrderIndex + 1;
        if (level == 5 || level == 6) {
            if (order >= 1 && order <= 4) raid.ParityName = RaidParityOrderName(order);
            if (level == 5) {
                const std::uint32_t un = std::uint32_t(std::max(n, 0));
                c.LayoutPeriod = un >= 1 ? std::uint32_t(c.ParityRepeat) * (un - 1) * un : 0;
            }
            BuildRaidLayoutMap(raid, order);
        } else if (level == 0) {
            BuildRaidLayoutMap(raid, 0);
        }
        // A preview may end with an empty layout; only an unusable member name is reported.
        if (forPreview) return membersOk ? RaidFillStatus::Ok : RaidFillStatus::BadMember;
        if (!membersOk) return RaidFillStatus::BadMember;
        if (c.BlockSizeSectors == 0 || c.LayoutPeriod == 0 || raid.Layout.IsEmpty() || RaidDataMembers(c) == 0)
            return RaidFillStatus::BadParameters;
        return RaidFillStatus::Ok;
    }
    if (!membersOk) return RaidFillStatus::BadMember;
    // Block size and layout are not tested here, since each candidate brings its own through
    // SetRaidParameters.
    if (n == 0 || c.ParityRepeat == 0 || RaidDataMembers(c) == 0) return RaidFillStatus::BadParameters;
    return collectParameters(raid, in);
}

std::uint64_t ComputeVirtualRaidSize(RaidState& state)
{
    const RaidConfig& c = state.Config;
    const int data = RaidDataMembers(c);
    if (data == 0) return 0;
    const int n = std::min<int>(c.MemberCount, int(kMaxRaidMembers));
    auto smallest = [&](const std::array<RaidMemberRow, kMaxRaidMembers>& rows) {
        std::uint64_t best = UINT64_MAX;
        for (int i = 0; i < n; ++i) {
            const RaidMemberRow& m = rows[std::size_t(i)];
            // A missing member has no size of its own and must not pull the minimum down to 0.
            if (m.Disk < 0) continue;
            best = std::min(best, m.SectorCount > m.StartSector ? m.SectorCount - m.StartSector : 0);
        }
        return best == UINT64_MAX ? 0 : best;
    };
    // Three RAID 5 members of 1000 sectors starting at 63 leave 937 each; blocks of 128 sectors
    // cut that to 896, and two data members give 1792.
    std::uint64_t member = smallest(c.Members);
    if (member == 0) member = smallest(state.SavedMembers);
    // Whole blocks only: a member's last partial block belongs to no stripe.
    if (c.BlockSizeSectors) member -= member % c.BlockSizeSectors;
    // A product that does not fit in 64 bits gives 0 instead of a wrapped size.
    const std::uint64_t size = member <= UINT64_MAX / std::uint64_t(data) ? member * std::uint64_t(data) : 0;
    state.VirtualSectors = size;
    return size;
}

std::uint64_t ComputeVirtualRaidSize() { return ComputeVirtualRaidSize(App().Raid); }
