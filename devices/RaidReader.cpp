#include "devices/RaidReader.h"

#include <QThread>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "devices/DriveList.h"
#include "devices/DynamicDisk.h"
#include "devices/GaloisField.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"

namespace {

// Member data read in one go per member: about this much over all members.
constexpr std::uint64_t kBatchBytes = 4ull << 20;
// Reads up to this size go to the members' sectors directly when every
// block they touch is on a member that answers.
constexpr std::uint64_t kDirectReadBytes = 64u << 10;
// Working buffers are kept per thread between calls (fresh memory costs a
// page fault per page); beyond this much they are given back after a call.
constexpr std::size_t kKeptBufferBytes = 32u << 20;

std::vector<std::vector<std::uint8_t>>& bufferPool()
{
    thread_local std::vector<std::vector<std::uint8_t>> pool;
    return pool;
}

struct Geometry {
    int level = 0;
    int n = 0;               // members, placeholders included
    int d = 0;               // data blocks per stripe
    std::uint32_t B = 0;     // sectors per block
    std::size_t blockBytes = 0;
    std::uint32_t period = 0;
};

std::optional<Geometry> geometryOf(const RaidConfig& c)
{
    Geometry g;
    g.level = c.RaidLevel;
    g.n = c.MemberCount;
    if (g.n < 1 || g.n > int(kMaxRaidMembers)) return std::nullopt;
    switch (g.level) {
    case 0: g.d = g.n; break;
    case 5: g.d = g.n - 1; break;
    case 6: g.d = g.n - 2; break;
    default: return std::nullopt;
    }
    if (g.d < 1 || c.BlockSizeSectors == 0 || c.LayoutPeriod == 0) return std::nullopt;
    const std::uint64_t blockBytes = std::uint64_t(c.BlockSizeSectors) * kSectorSize;
    if (blockBytes > kMaxRaidBlockBytes || c.BlockSizeBytes != blockBytes) return std::nullopt;
    if (blockBytes * std::uint64_t(g.n) > kMaxRaidRowBytes) return std::nullopt;
    g.B = c.BlockSizeSectors;
    g.blockBytes = std::size_t(blockBytes);
    g.period = c.LayoutPeriod;
    return g;
}

// The member sector where stripe row `row` starts, or nullopt on overflow.
std::optional<std::uint64_t> memberSector(std::uint64_t start, std::uint64_t row, std::uint32_t B)
{
    if (row > (UINT64_MAX - start) / B) return std::nullopt;
    const std::uint64_t s = start + row * B;
    if (s > UINT64_MAX / kSectorSize) return std::nullopt;
    return s;
}

// One read of the virtual disk: resolves members once, then serves blocks
// from runs of stripe rows read member by member.
class RangeReader {
public:
    RangeReader(const RaidState& raid, const Geometry& g, const std::vector<std::uint64_t>& extraStart)
        : raid_(raid), g_(g), members_(std::size_t(g.n)), pool_(bufferPool())
    {
        // One buffer per member, then the rebuilt block and a parity sum.
        if (pool_.size() < std::size_t(g.n) + 2) pool_.resize(std::size_t(g.n) + 2);
        for (int i = 0; i < g.n; ++i) {
            members_[std::size_t(i)].data = &pool_[std::size_t(i)];
            const RaidMemberRow& m = raid.Config.Members[std::size_t(i)];
            members_[std::size_t(i)].disk = m.Disk;
            members_[std::size_t(i)].start = m.StartSector;
            if (!extraStart.empty()) {
                const std::uint64_t extra = extraStart[std::size_t(i)];
                members_[std::size_t(i)].startOverflow = extra > UINT64_MAX - m.StartSector;
                members_[std::size_t(i)].start += extra;
            }
            memberOfDisk_.try_emplace(m.Disk, i);
        }
    }
    RangeReader(const RangeReader&) = delete;
    RangeReader& operator=(const RangeReader&) = delete;
    ~RangeReader()
    {
        std::size_t kept = 0;
        for (const auto& b : pool_) kept += b.capacity();
        if (kept > kKeptBufferBytes) pool_.clear();
    }

    // Copies bytes of the virtual disk from (volume-relative) sector s on.
    // False when any block failed; the buffer is zero there.
    bool read(std::uint64_t s, std::uint8_t* out, std::uint64_t bytes)
    {
        const std::uint64_t sectors = bytes / kSectorSize + (bytes % kSectorSize ? 1 : 0);
        if (sectors == 0) return false;
        if (s > UINT64_MAX - (sectors - 1)) return false;
        if (bytes <= kDirectReadBytes) {
            if (readDirect(s, out, bytes)) return true;
            std::memset(out, 0, bytes);  // the row path leaves failed blocks zero
        }
        const std::uint64_t q0 = s / g_.B;
        const std::uint64_t k0 = s % g_.B;
        const std::uint64_t qLast = (s + sectors - 1) / g_.B;
        const std::uint64_t rowFirst = q0 / std::uint64_t(g_.d);
        const std::uint64_t rowLast = qLast / std::uint64_t(g_.d);
        const std::uint64_t rowsPerBatch =
            std::max<std::uint64_t>(1, kBatchBytes / (std::uint64_t(g_.n) * g_.blockBytes));

        bool ok = true;
        std::uint64_t done = 0;
        for (std::uint64_t row = rowFirst; row <= rowLast;) {
            const std::uint64_t rows = std::min(rowsPerBatch, rowLast - row + 1);
            startBatch(row, rows);
            for (std::uint64_t r = row; r < row + rows; ++r) {
                const std::uint64_t rowStart = r * std::uint64_t(g_.d);  // <= qLast, no overflow
                const std::uint64_t qa = std::max(q0, rowStart);
                const std::uint64_t qb =
                    qLast - rowStart < std::uint64_t(g_.d) - 1 ? qLast : rowStart + std::uint64_t(g_.d) - 1;
                for (std::uint64_t q = qa; q <= qb; ++q) {
                    const std::uint64_t k = q == q0 ? k0 : 0;
                    const std::uint64_t take = std::min<std::uint64_t>((g_.B - k) * kSectorSize, bytes - done);
                    if (const std::uint8_t* block = blockOf(q)) std::memcpy(out + done, block + k * kSectorSize, take);
                    else ok = false;
                    done += take;
                }
            }
            row += rows;
            if (row == 0) break;  // wrapped past the last row number
        }
        return ok;
    }

private:
    struct Member {
        std::int32_t disk = 0;
        std::uint64_t start = 0;
        bool startOverflow = false;
        bool opened = false;
        std::shared_ptr<BlockSource> source;
        // The current run of rows.
        bool attempted = false;
        std::vector<std::uint8_t>* data = nullptr;  // from the thread's pool
        std::uint64_t validRows = 0;
    };

    // A small read served straight from the members that hold its blocks,
    // without loading whole blocks. False as soon as a block's member is
    // missing or does not answer in full; the caller then takes the row
    // path, which rebuilds what parity allows.
    bool readDirect(std::uint64_t s, std::uint8_t* out, std::uint64_t bytes)
    {
        std::uint64_t done = 0;
        for (std::uint64_t q = s / g_.B, k = s % g_.B; done < bytes; ++q, k = 0) {
            const std::uint64_t take = std::min<std::uint64_t>((g_.B - k) * kSectorSize, bytes - done);
            const RaidLayoutRow* cell = raid_.Layout.FindData(std::uint32_t(q % g_.period) + 1);
            const int member = cell ? memberOf(cell->Disk) : -1;
            if (member < 0) return false;
            Member& m = members_[std::size_t(member)];
            if (m.disk < 0 || m.startOverflow) return false;
            BlockSource* src = sourceOf(m);
            const auto first = memberSector(m.start, q / std::uint64_t(g_.d), g_.B);
            if (!src || !first || *first + k > UINT64_MAX / kSectorSize) return false;
            if (src->ReadAt((*first + k) * kSectorSize, out + done, std::size_t(take)) != take) return false;
            done += take;
        }
        return true;
    }

    void startBatch(std::uint64_t firstRow, std::uint64_t rows)
    {
        firstRow_ = firstRow;
        rows_ = rows;
        for (Member& m : members_) {
            m.attempted = false;
            m.validRows = 0;
        }
    }

    BlockSource* sourceOf(Member& m)
    {
        if (!m.opened) {
            m.opened = true;
            if (m.disk >= 0 && m.disk < 0x80) m.source = OpenDriveDevice(DriveId(kFirstPhysicalDiskId + m.disk));
        }
        return m.source.get();
    }

    // Reads the member's share of the current run once.
    void load(Member& m)
    {
        if (m.attempted) return;
        m.attempted = true;
        m.validRows = 0;
        if (m.disk < 0 || m.startOverflow) return;
        BlockSource* src = sourceOf(m);
        const auto sector = memberSector(m.start, firstRow_, g_.B);
        if (!src || !sector) return;
        const std::size_t want = std::size_t(rows_) * g_.blockBytes;
        if (m.data->size() < want) m.data->resize(want);
        const std::size_t got = src->ReadAt(*sector * kSectorSize, m.data->data(), want);
        m.validRows = got / g_.blockBytes;
    }

    const std::uint8_t* blockAt(int member, std::uint64_t row)
    {
        Member& m = members_[std::size_t(member)];
        load(m);
        if (row - firstRow_ >= m.validRows) return nullptr;
        return m.data->data() + std::size_t(row - firstRow_) * g_.blockBytes;
    }

    int memberOf(std::int32_t disk) const
    {
        const auto it = memberOfDisk_.find(disk);
        return it == memberOfDisk_.end() ? -1 : it->second;
    }

    const std::uint8_t* blockOf(std::uint64_t q)
    {
        const std::uint64_t row = q / std::uint64_t(g_.d);
        const std::uint32_t number = std::uint32_t(q % g_.period) + 1;
        const RaidLayoutRow* cell = raid_.Layout.FindData(number);
        if (!cell) return nullptr;
        const int member = memberOf(cell->Disk);
        if (member < 0) return nullptr;
        if (const std::uint8_t* block = blockAt(member, row)) return block;
        if (g_.level == 5) return rebuildRaid5(member, row);
        if (g_.level == 6) return rebuildRaid6(*cell, member, row);
        return nullptr;  // RAID 0 keeps no redundancy
    }

    // Block-sized working buffers: 0 the rebuilt block, 1 a parity sum.
    std::uint8_t* scratch(std::size_t which = 0)
    {
        std::vector<std::uint8_t>& b = pool_[std::size_t(g_.n) + which];
        if (b.size() < g_.blockBytes) b.resize(g_.blockBytes);
        return b.data();
    }

    // RAID 5: the XOR of every other member's block of the stripe.
    const std::uint8_t* rebuildRaid5(int missing, std::uint64_t row)
    {
        std::uint8_t* out = scratch();
        bool first = true;
        for (int i = 0; i < g_.n; ++i) {
            if (i == missing) continue;
            const std::uint8_t* b = blockAt(i, row);
            if (!b) return nullptr;  // a second block of the stripe is gone
            if (first) std::memcpy(out, b, g_.blockBytes);
            else XorInto(out, b, g_.blockBytes);
            first = false;
        }
        return first ? nullptr : out;
    }

    // RAID 6: P is the XOR of the stripe's data blocks, Q the GF(2^8) sum of
    // 2^rank times each, rank counted in ascending data number.
    const std::uint8_t* rebuildRaid6(const RaidLayoutRow& cell, int wanted, std::uint64_t row)
    {
        int pMember = -1, qMember = -1;
        std::vector<std::pair<std::uint32_t, int>> data;  // data number, member
        for (const RaidLayoutRow* r : raid_.Layout.StripeRows(cell.StripeIndex)) {
            const QString label = r->LabelText();
            const int member = memberOf(r->Disk);
            if (member < 0) return nullptr;
            if (label == QLatin1String("P")) pMember = member;
            else if (label == QLatin1String("RS")) qMember = member;
            else if (const std::uint32_t number = RaidLayout::DataNumberOf(label)) data.emplace_back(number, member);
        }
        if (pMember < 0 || qMember < 0 || data.empty()) return nullptr;
        std::sort(data.begin(), data.end());

        std::vector<bool> missing(data.size());
        std::vector<const std::uint8_t*> blocks(data.size());
        int wantedRank = -1, otherRank = -1, missingCount = 0;
        for (std::size_t j = 0; j < data.size(); ++j) {
            if (data[j].second == wanted) wantedRank = int(j);
            blocks[j] = data[j].second == wanted ? nullptr : blockAt(data[j].second, row);
            missing[j] = blocks[j] == nullptr;
            if (missing[j]) {
                ++missingCount;
                if (data[j].second != wanted) otherRank = int(j);
            }
        }
        if (wantedRank < 0 || missingCount > 2) return nullptr;
        std::vector<std::uint8_t> survivingC, missingC;
        if (!Raid6SplitMembers(missing, survivingC, missingC)) return nullptr;

        const std::uint8_t* P = blockAt(pMember, row);
        const std::uint8_t* Q = blockAt(qMember, row);
        const std::uint8_t cx = Gf().GfExp[std::size_t(wantedRank)];
        std::uint8_t* out = scratch();
        const std::size_t len = g_.blockBytes;

        if (missingCount == 1 && P) {
            // D(x) = P xor the surviving data blocks.
            std::memcpy(out, P, len);
            for (std::size_t j = 0; j < data.size(); ++j)
                if (!missing[j]) XorInto(out, blocks[j], len);
            return out;
        }
        if (missingCount == 1 && Q) {
            // D(x) = (Q xor sum c(k) D(k)) / c(x).
            std::memcpy(out, Q, len);
            std::size_t s = 0;
            for (std::size_t j = 0; j < data.size(); ++j)
                if (!missing[j]) GfMulXorInto(out, survivingC[s++], blocks[j], len);
            GfDivBlock(out, cx, out, len);
            return out;
        }
        if (missingCount == 2 && P && Q && otherRank >= 0) {
            // With P' = P xor the surviving blocks and Q' = Q xor sum c(k) D(k):
            // D(x) = (Q' xor c(y) P') / (c(x) xor c(y)).
            const std::uint8_t cy = Gf().GfExp[std::size_t(otherRank)];
            std::uint8_t* pPrime = scratch(1);
            std::memcpy(pPrime, P, len);
            std::memcpy(out, Q, len);
            std::size_t s = 0;
            for (std::size_t j = 0; j < data.size(); ++j) {
                if (missing[j]) continue;
                XorInto(pPrime, blocks[j], len);
                GfMulXorInto(out, survivingC[s++], blocks[j], len);
            }
            GfMulXorInto(out, cy, pPrime, len);
            GfDivBlock(out, std::uint8_t(cx ^ cy), out, len);
            return out;
        }
        return nullptr;
    }

    const RaidState& raid_;
    Geometry g_;
    std::vector<Member> members_;
    std::unordered_map<std::int32_t, int> memberOfDisk_;
    std::vector<std::vector<std::uint8_t>>& pool_;
    std::uint64_t firstRow_ = 0;
    std::uint64_t rows_ = 0;
};

// Dynamic-disk mode: the selected volume's extent start per member, and the
// volume's size in sectors. Nullopt when the selection names no volume.
struct LdmPlacement {
    std::vector<std::uint64_t> extraStart;
    std::uint64_t volumeSectors = 0;
};

std::optional<LdmPlacement> ldmPlacement(const RaidState& raid, const DynamicDiskState& ldm, const Geometry& g)
{
    if (ldm.CurrentLdmVolume < 0 || std::size_t(ldm.CurrentLdmVolume) >= ldm.LdmVolumes.size()) return std::nullopt;
    const LdmVolumeRow& v = ldm.LdmVolumes[std::size_t(ldm.CurrentLdmVolume)];
    LdmPlacement p;
    p.volumeSectors = v.VolumeSizeBytes / kSectorSize;
    p.extraStart.assign(std::size_t(g.n), 0);
    for (int i = 0; i < g.n; ++i) {
        const std::int32_t disk = raid.Config.Members[std::size_t(i)].Disk;
        for (const LdmExtent& e : v.Extents) {
            if (e.Disk == disk) {
                p.extraStart[std::size_t(i)] = e.StartSector;
                break;
            }
        }
    }
    return p;
}

bool ldmModeApplies(const RaidState& raid, const DynamicDiskState& ldm)
{
    return ldm.LdmVolumeMode && (raid.Config.RaidLevel == 0 || raid.Config.RaidLevel == 5);
}

// The node being read is a lost volume found inside the RAID set: its
// sector numbers are already relative to the dynamic-disk volume.
bool currentDriveIsLostRaidVolume()
{
    auto typeOf = [] {
        const DriveNode* node = App().CurrentDrive;
        return node && (node->NodeType == NodeRaidLostQuick || node->NodeType == NodeRaidLostDeep);
    };
    QMutex& lock = DriveListLock();
    // Other threads hold the lock only to swap or append nodes. If it stays
    // taken, this thread holds it further up its own stack, which keeps the
    // current node alive.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (lock.tryLock()) {
            const bool result = typeOf();
            lock.unlock();
            return result;
        }
        QThread::yieldCurrentThread();
    }
    return typeOf();
}

}  // namespace

bool Raid6SplitMembers(const std::vector<bool>& missing, std::vector<std::uint8_t>& surviving,
                       std::vector<std::uint8_t>& missingCoefficients)
{
    surviving.clear();
    missingCoefficients.clear();
    if (missing.size() > 255) return false;
    const GfTables& t = Gf();
    for (std::size_t rank = 0; rank < missing.size(); ++rank)
        (missing[rank] ? missingCoefficients : surviving).push_back(t.GfExp[rank]);
    return true;
}

int ReadRaidRange(const RaidState& raid, const DynamicDiskState& ldm, bool volumeRelative, std::uint64_t sector,
                  void* buffer, std::uint64_t byteCount)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (!out || byteCount == 0) return 0;
    std::memset(out, 0, byteCount);
    const auto g = geometryOf(raid.Config);
    if (!g) return 0;

    std::vector<std::uint64_t> extraStart;
    std::uint64_t s = sector;
    std::uint64_t wanted = byteCount;
    bool ok = true;
    if (ldmModeApplies(raid, ldm)) {
        const auto placement = ldmPlacement(raid, ldm, *g);
        if (!placement) return 0;
        if (!volumeRelative) {
            if (s < ldm.LdmVolumeStart) return 0;
            s -= ldm.LdmVolumeStart;
        }
        // Nothing past the volume's end is read: that belongs to other data.
        if (s >= placement->volumeSectors) return 0;
        const std::uint64_t room = (placement->volumeSectors - s) * kSectorSize;
        if (wanted > room) {
            wanted = room;
            ok = false;
        }
        extraStart = placement->extraStart;
    }
    RangeReader reader(raid, *g, extraStart);
    return reader.read(s, out, wanted) && ok ? 1 : 0;
}

int ReadRaidBlock(const RaidState& raid, const DynamicDiskState& ldm, bool volumeRelative, std::uint64_t sector,
                  void* block)
{
    const auto g = geometryOf(raid.Config);
    if (!g) {
        if (block && raid.Config.BlockSizeBytes && raid.Config.BlockSizeBytes <= kMaxRaidBlockBytes)
            std::memset(block, 0, raid.Config.BlockSizeBytes);
        return 0;
    }
    // Round down to the block's first sector, on the volume-relative scale
    // in dynamic-disk mode.
    std::uint64_t base = 0;
    if (ldmModeApplies(raid, ldm) && !volumeRelative) {
        if (sector < ldm.LdmVolumeStart) {
            std::memset(block, 0, g->blockBytes);
            return 0;
        }
        base = ldm.LdmVolumeStart;
    }
    const std::uint64_t first = base + (sector - base) / g->B * g->B;
    return ReadRaidRange(raid, ldm, volumeRelative, first, block, g->blockBytes);
}

int ReadRaidRange(std::uint64_t sector, void* buffer, std::uint64_t byteCount)
{
    GlobalApp& app = App();
    const bool relative = ldmModeApplies(app.Raid, app.Ldm) && currentDriveIsLostRaidVolume();
    return ReadRaidRange(app.Raid, app.Ldm, relative, sector, buffer, byteCount);
}

int ReadRaidBlock(std::uint64_t sector, void* block)
{
    GlobalApp& app = App();
    const bool relative = ldmModeApplies(app.Raid, app.Ldm) && currentDriveIsLostRaidVolume();
    return ReadRaidBlock(app.Raid, app.Ldm, relative, sector, block);
}
