/*
 * Builds the table that tells which member disk holds which data or parity block over one repeat
 * of a RAID 0, 5 or 6 pattern. The builders clear the layout and then append rows in order; Append
 * also indexes the row by data number and by stripe, which FindData and StripeRows use for their
 * lookups. Labels carry the meaning: a decimal number is a data block counted from 1, while P and
 * RS mark parity.
 */
#include "devices/RaidLayout.h"

#include "devices/RaidReader.h"

QString RaidLayoutRow::LabelText() const
{
    // The scan is bounded by the array size as well, so a label without a terminator is still read
    // correctly.
    std::size_t n = 0;
    while (n < Label.size() && Label[n] != 0) ++n;
    return QString::fromUtf16(Label.data(), qsizetype(n));
}

void RaidLayoutRow::SetLabel(const QString& text)
{
    Label.fill(0);
    const qsizetype n = std::min<qsizetype>(text.size(), qsizetype(Label.size()) - 1);
    for (qsizetype i = 0; i < n; ++i) Label[std::size_t(i)] = char16_t(text.at(i).unicode());
}

// 0 means no data number, as for P, RS, a leading zero or a value above 2147483647. The limit of
// ten digits keeps v from overflowing.
std::uint32_t RaidLayout::DataNumberOf(const QString& label)
{
    if (label.isEmpty() || label.size() > 10 || label.at(0) == QLatin1Char('0')) return 0;
    std::uint64_t v = 0;
    for (QChar ch : label) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return 0;
        v = v * 10 + std::uint64_t(ch.unicode() - '0');
    }
    return v <= 0x7FFFFFFFu ? std::uint32_t(v) : 0;
}

void RaidLayout::Clear()
{
    rows_.clear();
    dataRows_.clear();
    stripeRows_.clear();
}

void RaidLayout::Append(const RaidLayoutRow& row)
{
    const std::size_t index = rows_.size();
    rows_.push_back(row);
    // A repeated number keeps its first row. Positions are stored rather than pointers, so they
    // stay valid as rows_ grows.
    if (const std::uint32_t number = DataNumberOf(row.LabelText())) dataRows_.try_emplace(number, index);
    stripeRows_[row.StripeIndex].push_back(index);
}

void RaidLayout::Append(std::int32_t disk, const QString& label, std::int32_t stripeIndex)
{
    RaidLayoutRow row;
    row.Disk = disk;
    row.SetLabel(label);
    row.StripeIndex = stripeIndex;
    Append(row);
}

const RaidLayoutRow* RaidLayout::FindData(std::uint32_t number) const
{
    const auto it = dataRows_.find(number);
    return it == dataRows_.end() ? nullptr : &rows_[it->second];
}

std::vector<const RaidLayoutRow*> RaidLayout::StripeRows(std::int32_t stripe) const
{
    std::vector<const RaidLayoutRow*> out;
    const auto it = stripeRows_.find(stripe);
    if (it == stripeRows_.end()) return out;
    out.reserve(it->second.size());
    for (std::size_t i : it->second) out.push_back(&rows_[i]);
    return out;
}

namespace {

// One stripe of a parity table: positions 0..n-1 get "P", "RS" or the next
// data number; synchronous orders hand the data blocks out from a cursor
// that starts after the last parity block, asynchronous ones fill the
// remaining positions from member 0 up.
void appendStripe(const RaidConfig& c, RaidLayout& layout, int n, int parityPos, int rsPos, bool synchronous,
                  std::uint32_t& nextData, std::int32_t stripeIndex)
{
    // With four members and only P, at position 2, the cursor starts at 3 and the data goes to
    // members 3, 0 and 1. It never lands on parity, because P sits directly before RS and the data
    // blocks run out just before P.
    int cursor = ((rsPos >= 0 ? rsPos : parityPos) + 1) % n;
    for (int p = 0; p < n; ++p) {
        const std::int32_t diskAtP = c.Members[std::size_t(p)].Disk;
        if (p == parityPos) {
            layout.Append(diskAtP, QStringLiteral("P"), stripeIndex);
        } else if (p == rsPos) {
            layout.Append(diskAtP, QStringLiteral("RS"), stripeIndex);
        } else {
            std::int32_t disk = diskAtP;
            if (synchronous) {
                disk = c.Members[std::size_t(cursor)].Disk;
                cursor = (cursor + 1) % n;
            }
            layout.Append(disk, QString::number(nextData++), stripeIndex);
        }
    }
}

bool validMemberCount(const RaidConfig& c, int minimum)
{
    return c.MemberCount >= minimum && c.MemberCount <= int(kMaxRaidMembers);
}

}  // namespace

void BuildRaidLayout(RaidConfig& c, RaidLayout& layout, int parityOrder)
{
    layout.Clear();
    if (c.RaidLevel == 0) {
        if (!validMemberCount(c, 1)) {
            c.LayoutPeriod = 0;
            return;
        }
        const std::uint32_t n = std::uint32_t(c.MemberCount);
        // Three members give a period of 9, with blocks 1, 4 and 7 on the first member.
        c.LayoutPeriod = n * n;
        for (std::uint32_t k = 1; k <= n * n; ++k)
            layout.Append(c.Members[(k - 1) % n].Disk, QString::number(k));
        return;
    }
    // Input refused here leaves the layout empty; LayoutPeriod is not changed on the RAID 5 path.
    if (c.RaidLevel != 5 || parityOrder < 0 || parityOrder > 3 || c.ParityRepeat == 0 || !validMemberCount(c, 2))
        return;
    const int n = c.MemberCount;
    const bool left = parityOrder <= 1;
    const bool synchronous = parityOrder == 0 || parityOrder == 2;
    std::uint32_t nextData = 1;
    for (int g = 0; g < n; ++g) {
        // Left orders start parity on the last member and move it down, right orders start at
        // member 0 and move it up. Each position is held for ParityRepeat stripes.
        const int parityPos = left ? n - 1 - g : g;
        // All RAID 5 rows share stripe index 0, so StripeRows(0) returns the whole table.
        for (int r = 0; r < c.ParityRepeat; ++r) appendStripe(c, layout, n, parityPos, -1, synchronous, nextData, 0);
    }
}

void BuildRaid6Layout(RaidConfig& c, RaidLayout& layout, int parityOrder, std::int32_t& rowCount)
{
    layout.Clear();
    rowCount = 0;
    if (parityOrder < 0 || parityOrder > 3 || c.ParityRepeat == 0 || !validMemberCount(c, 3)) {
        c.LayoutPeriod = 0;
        return;
    }
    const int n = c.MemberCount;
    const int r = c.ParityRepeat;
    const bool left = parityOrder <= 1;
    const bool synchronous = parityOrder == 0 || parityOrder == 2;
    // The period counts data blocks only, while rowCount includes parity: four members with
    // ParityRepeat 1 give 8 and 16.
    c.LayoutPeriod = std::uint32_t(r * n * (n - 2));
    rowCount = r * n * n;
    std::uint32_t nextData = 1;
    std::int32_t stripe = 0;
    for (int g = 0; g < n; ++g) {
        const int rsPos = left ? n - 1 - g : g;
        const int parityPos = (rsPos + n - 1) % n;  // P sits just before RS, wrapping around
        // Each stripe gets its own index here, so StripeRows returns the n blocks that belong to
        // one P and RS pair.
        for (int k = 0; k < r; ++k) appendStripe(c, layout, n, parityPos, rsPos, synchronous, nextData, stripe++);
    }
}
