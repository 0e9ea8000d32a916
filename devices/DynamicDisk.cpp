/*
 * Turns the Windows dynamic disks among the RAID members into volumes that can be read as RAID
 * sets. The steps hand their results on through App().Ldm: the member disks with a PRIVHEAD, then
 * the raw database records, then the pairing of disk records with members by GUID, then one row
 * per volume of the configured level. Selecting a row overwrites the member list, block size and
 * layout in App().Raid, so detection, which starts from that member list, has to run before any
 * selection or probing.
 */
#include "devices/DynamicDisk.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "devices/BlockSource.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/PartitionTable.h"
#include "devices/RaidReader.h"
#include "devices/SectorAccess.h"

namespace {

// GPT partition types of dynamic disks, as stored on disk.
constexpr std::uint8_t kGuidLdmMetadata[16] = {0xAA, 0xC8, 0x08, 0x58, 0x8F, 0x7E, 0xE0, 0x42,
                                               0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3};
constexpr std::uint8_t kGuidLdmData[16] = {0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F,
                                           0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD};
// Where a GPT disk's PRIVHEAD is looked for when no metadata entry leads to it.
constexpr std::uint64_t kGptPrivHeadSector = 1890;
// Sector tried first on an MBR disk; FindPrivHead scans when nothing is there.
constexpr std::uint64_t kMbrPrivHeadSector = 6;
// Sectors past the database area still searched for its first entry.
constexpr std::uint64_t kDatabaseSlackBytes = 17 * kSectorSize;
// Bounds the buffer of scanFor, whatever the length of the searched range.
constexpr std::uint64_t kScanChunkSectors = 2048;

// Null for numbers outside 0 to 127. Absent members carry negative numbers, so they end here and
// the callers skip them.
std::shared_ptr<BlockSource> openDisk(std::int32_t disk)
{
    if (disk < 0 || disk >= 0x80) return nullptr;
    return OpenDriveDevice(DriveId(kFirstPhysicalDiskId + disk));
}

std::uint64_t diskSectors(BlockSource& disk) { return disk.SizeBytes() / kSectorSize; }

// The division guards the multiplication below: a sector number taken from a damaged disk could
// otherwise wrap to a small, valid offset.
bool readSector(BlockSource& disk, std::uint64_t sector, std::uint8_t* out)
{
    if (sector > UINT64_MAX / kSectorSize) return false;
    return disk.ReadExact(sector * kSectorSize, out, kSectorSize);
}

// The first sector in [first, first + count) that begins with the magic,
// read a chunk at a time; the range is cut at the end of the disk.
std::optional<std::uint64_t> scanFor(BlockSource& disk, std::uint64_t first, std::uint64_t count, const char* magic,
                                     std::size_t magicLen)
{
    // The inner min saturates first + count at UINT64_MAX, so a huge start or count cannot wrap. A
    // start past the end of the disk gives an empty loop and no result.
    const std::uint64_t end = std::min(diskSectors(disk), first + std::min(count, UINT64_MAX - first));
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t s = first; s < end;) {
        const std::uint64_t n = std::min(kScanChunkSectors, end - s);
        chunk.resize(std::size_t(n * kSectorSize));
        const std::size_t got = disk.ReadAt(s * kSectorSize, chunk.data(), chunk.size());
        // After a short read the complete sectors that did arrive are still compared before the
        // search gives up; a partial last sector is ignored.
        const std::uint64_t whole = got / kSectorSize;
        for (std::uint64_t i = 0; i < whole; ++i)
            if (std::memcmp(chunk.data() + i * kSectorSize, magic, magicLen) == 0) return s + i;
        if (whole < n) return std::nullopt;  // a read error ends the search
        s += n;
    }
    return std::nullopt;
}

// Reads the partition table through a callback that takes sector numbers, with the same overflow
// guard as readSector.
PartitionTable tableOf(BlockSource& disk)
{
    return ReadPartitionTable([&disk](std::uint64_t sector, void* buffer, std::size_t bytes) {
        return sector <= UINT64_MAX / kSectorSize && disk.ReadExact(sector * kSectorSize, buffer, bytes);
    });
}

// The gpt flag is tested first because only GPT entries are identified by a type GUID; the 16
// bytes are compared in their on-disk order.
bool isLdmType(const TableEntry& e, const std::uint8_t (&guid)[16])
{
    return e.gpt && std::memcmp(e.typeGuid.data(), guid, 16) == 0;
}

// The PRIVHEAD fields, when the sector is one.
bool parsePrivHead(const std::uint8_t* sector, std::uint64_t sectorsOnDisk, LdmDiskInfo& info)
{
    ByteReader r(sector, kSectorSize);
    if (!r.equals(0, "PRIVHEAD", 8)) return false;
    std::size_t len = 0;
    while (len < 64 && r.u8or(0x30 + len) != 0) ++len;
    // The GUID text ends at the first zero or after 64 bytes. It is trimmed and lower-cased
    // because PairLdmDiskRecords compares it for plain equality with the lower-case GUID of a disk
    // record.
    info.DiskGuid = QString::fromLatin1(reinterpret_cast<const char*>(sector + 0x30), qsizetype(len)).trimmed().toLower();
    info.LogicalDiskStart = r.be64or(283);
    info.ConfigStart = r.be64or(299);
    const std::uint64_t configSectors = r.be64or(307);
    // The limit is compared in sectors, before multiplying, so an absurd count cannot overflow.
    // The cap also bounds the buffer that ParseLdmDatabase allocates.
    info.ConfigSizeBytes = configSectors > kMaxLdmConfigBytes / kSectorSize ? kMaxLdmConfigBytes
                                                                             : configSectors * kSectorSize;
    info.DiskSectors = sectorsOnDisk;
    return true;
}

// Decides whether selectVolumeAt may place the volume. The limit on partitions keeps its writes to
// Members within kMaxRaidMembers, and a stripe size of 0 would give no block size to lay out.
bool volumeReadable(const LdmVolumeRow& row)
{
    return !row.PartitionRefs.empty() && row.PartitionRefs.size() <= kMaxRaidMembers && row.StripeSize > 0 &&
           row.StripeSize <= kMaxLdmStripeSectors;
}

}  // namespace

// Empties only what one database yields. LdmDisks must survive, since ParseLdmDatabase calls this
// while walking that list.
void DynamicDiskState::ClearRecords()
{
    LdmComponents.clear();
    LdmPartitions.clear();
    LdmDiskRecords.clear();
    LdmVolumeRecords.clear();
}

// A strict comparison, as std::stable_sort requires; partitions with equal indexes keep the order
// in which they were found.
bool ComparePartitionIndex(const LdmPartitionRef& a, const LdmPartitionRef& b)
{
    return a.PartitionIndex < b.PartitionIndex;
}

bool CompareVolumeNumber(const LdmVolumeRow& a, const LdmVolumeRow& b) { return a.VolumeNumber < b.VolumeNumber; }

// A data entry alone is enough for 1, even without a metadata entry; FindPrivHead then has only
// the fixed sector and the scan to go by.
int HasLdmGptEntry(const PartitionTable& table)
{
    if (table.kind != TableKind::Gpt) return 0;
    for (const TableEntry& e : table.entries)
        if (isLdmType(e, kGuidLdmMetadata) || isLdmType(e, kGuidLdmData)) return 1;
    return 0;
}

// Tries the likely sectors first and scans only when none of them parses, since the scan may read
// kPrivHeadScanSectors sectors.
int FindPrivHead(BlockSource& disk, bool gpt, const PartitionTable& table, LdmDiskInfo& info)
{
    const std::uint64_t total = diskSectors(disk);
    std::vector<std::uint64_t> candidates;
    if (gpt) {
        // The PRIVHEAD is the last sector of the LDM metadata partition.
        for (const TableEntry& e : table.entries)
            if (isLdmType(e, kGuidLdmMetadata) && e.count > 0) candidates.push_back(e.start + e.count - 1);
        candidates.push_back(kGptPrivHeadSector);
    } else {
        candidates.push_back(kMbrPrivHeadSector);
    }
    std::uint8_t sector[kSectorSize];
    for (std::uint64_t s : candidates)
        if (s < total && readSector(disk, s, sector) && parsePrivHead(sector, total, info)) return 1;
    // Sector 0 is left out of the scan. The sector found is read again because scanFor returns
    // only its number.
    const auto found = scanFor(disk, 1, kPrivHeadScanSectors, "PRIVHEAD", 8);
    return found && readSector(disk, *found, sector) && parsePrivHead(sector, total, info) ? 1 : 0;
}

// Looks in the area named by the PRIVHEAD first, then in the region where that kind of disk may
// keep its database. Needs LdmDisks[index] filled by DetectDynamicDisks; position is set only when
// 1 is returned.
int FindVblkDatabase(DynamicDiskState& state, std::size_t index, BlockSource& disk, std::uint64_t& position)
{
    if (index >= state.LdmDisks.size()) return 0;
    const LdmDiskInfo& info = state.LdmDisks[index];
    // The slack adds 17 sectors: an area of 2048 sectors is searched over 2065.
    const std::uint64_t areaSectors = (info.ConfigSizeBytes + kDatabaseSlackBytes) / kSectorSize;
    if (auto s = scanFor(disk, info.ConfigStart, areaSectors, "VBLK", 4)) {
        position = *s * kSectorSize;
        state.LdmDatabaseFromStart = 1;
        return 1;
    }
    std::optional<std::uint64_t> s;
    if (info.IsGpt) {
        s = scanFor(disk, 1, kPrivHeadScanSectors, "VBLK", 4);
        state.LdmDatabaseFromStart = 1;
    } else {
        // An MBR dynamic disk keeps its database at the end of the disk.
        const std::uint64_t total = diskSectors(disk);
        // Covers the last kPrivHeadScanSectors sectors; a smaller disk is searched from sector 0,
        // which keeps the subtraction from wrapping.
        s = scanFor(disk, total > kPrivHeadScanSectors ? total - kPrivHeadScanSectors : 0, kPrivHeadScanSectors,
                    "VBLK", 4);
        state.LdmDatabaseFromStart = 0;
    }
    if (!s) return 0;
    position = *s * kSectorSize;
    return 1;
}

// A result of 1 means that a dynamic entry was met, not that LdmDisks has rows: a disk whose
// PRIVHEAD is not found still counts but is not listed.
int DetectDynamicDisks()
{
    GlobalApp& app = App();
    RaidConfig& config = app.Raid.Config;
    DynamicDiskState& ldm = app.Ldm;
    ldm.LdmDisks.clear();
    int result = 0;
    // The clamp keeps the index inside Members even if the configured count is out of range.
    const int members = std::clamp(config.MemberCount, 0, int(kMaxRaidMembers));
    for (int k = 0; k < members; ++k) {
        RaidMemberRow& member = config.Members[std::size_t(k)];
        const auto disk = openDisk(member.Disk);
        if (!disk) continue;
        const PartitionTable table = tableOf(*disk);
        // Empty means an ordinary disk, which is skipped; otherwise the value tells FindPrivHead
        // which places to try.
        std::optional<bool> gptFlag;  // the kind of dynamic entry met, if any
        if (table.kind == TableKind::Gpt) {
            gptFlag = true;
        } else if (table.kind == TableKind::Mbr) {
            for (const TableEntry& e : table.entries) {
                // Only the four primary entries are considered; logical partitions carry higher
                // numbers.
                if (e.number > 4) continue;
                if (e.mbrType == 0x42) {
                    gptFlag = false;
                    break;
                }
                if (e.mbrType == 0xEE) {  // a protective MBR whose GPT could not be read
                    gptFlag = true;
                    break;
                }
            }
        }
        if (!gptFlag) continue;
        result = 1;
        // HasLdmGptEntry gives 0 for any table not of kind Gpt, so a protective MBR entry met
        // above ends the detection here, as does a GPT without LDM entries.
        if (*gptFlag && !HasLdmGptEntry(table)) return 0;
        LdmDiskInfo info;
        if (!FindPrivHead(*disk, *gptFlag, table, info)) continue;
        info.DiskNumber = member.Disk;
        info.IsGpt = *gptFlag ? 1 : 0;
        ldm.LdmDisks.push_back(info);
        member.StartSector = info.LogicalDiskStart;
    }
    return result;
}

// Each database found replaces the records of the one before, so object ids from different disk
// groups do not mix. If no disk yields all four kinds, the lists keep what the last database found
// gave.
void ParseLdmDatabase()
{
    DynamicDiskState& ldm = App().Ldm;
    for (std::size_t i = 0; i < ldm.LdmDisks.size(); ++i) {
        const auto disk = openDisk(ldm.LdmDisks[i].DiskNumber);
        std::uint64_t position = 0;
        if (!disk || !FindVblkDatabase(ldm, i, *disk, position)) continue;
        ldm.ClearRecords();
        // The entries run to the end of the database area (or, for a
        // database found elsewhere, for the area's size), never past the disk.
        const LdmDiskInfo& info = ldm.LdmDisks[i];
        // An area start too large to express in bytes becomes 0.
        const std::uint64_t areaStart = info.ConfigStart <= UINT64_MAX / kSectorSize ? info.ConfigStart * kSectorSize : 0;
        std::uint64_t end = position + info.ConfigSizeBytes;
        // When the first entry lies inside the area, the end is counted from the area's start:
        // with an area at byte 1000 of size 500 and an entry at 1100, it is 1500, not 1600.
        if (position >= areaStart && position - areaStart < info.ConfigSizeBytes) end = areaStart + info.ConfigSizeBytes;
        end = std::min(end, disk->SizeBytes());
        if (end > position) {
            std::vector<std::uint8_t> area(std::size_t(end - position));
            const std::size_t got = disk->ReadAt(position, area.data(), area.size());
            // Only the bytes really read are handed on, so a short read shortens the walk instead
            // of parsing the zero-filled rest.
            ParseVblkEntries(ByteReader(area.data(), got), kLdmVblkSize, ldm);
        }
        if (!ldm.LdmComponents.empty() && !ldm.LdmPartitions.empty() && !ldm.LdmDiskRecords.empty() &&
            !ldm.LdmVolumeRecords.empty())
            return;
    }
}

void PairLdmDiskRecords()
{
    DynamicDiskState& ldm = App().Ldm;
    for (LdmDiskRecord& r : ldm.LdmDiskRecords) {
        // Reset first, so that running the step again does not keep a pairing with a disk that is
        // no longer a member.
        r.PhysicalDisk = kLdmDiskAbsent;
        r.MemberStart = 0;
        // Without this an empty GUID would match a disk whose PRIVHEAD has an empty one too.
        if (r.Guid.isEmpty()) continue;
        for (const LdmDiskInfo& d : ldm.LdmDisks) {
            if (d.DiskGuid == r.Guid) {
                r.PhysicalDisk = d.DiskNumber;
                r.MemberStart = d.LogicalDiskStart;
                break;
            }
        }
    }
}

// Joins the records by object id: volume to components to partitions to disk records. Run
// PairLdmDiskRecords first, because the rows copy PhysicalDisk and MemberStart from the disk
// records.
void BuildLdmVolumes()
{
    GlobalApp& app = App();
    DynamicDiskState& ldm = app.Ldm;
    const int level = app.Raid.Config.RaidLevel;
    ldm.LdmVolumes.clear();
    for (const LdmVolumeRecord& v : ldm.LdmVolumeRecords) {
        bool raid5 = v.VolumeType.toLower() == QLatin1String("raid5");
        bool striped = false;
        for (const LdmComponent& c : ldm.LdmComponents) {
            if (c.ParentId != v.ObjectId) continue;
            raid5 = raid5 || c.ComponentType == LdmComponentRaid;
            striped = striped || c.ComponentType == LdmComponentStriped;
        }
        // Either the volume's type text or a RAID component marks RAID 5, and that mark outweighs
        // a striped component. A volume with only spanned components fits neither level and is
        // dropped.
        if (!((level == 5 && raid5) || (level == 0 && striped && !raid5))) continue;

        LdmVolumeRow row;
        row.Name = v.Name;
        std::uint64_t smallest = UINT64_MAX;
        for (const LdmComponent& c : ldm.LdmComponents) {
            if (c.ParentId != v.ObjectId) continue;
            for (const LdmPartition& p : ldm.LdmPartitions) {
                if (p.ParentId != c.ObjectId) continue;
                for (const LdmDiskRecord& d : ldm.LdmDiskRecords) {
                    if (d.ObjectId != p.DiskId) continue;
                    // The disk is kLdmDiskAbsent when it is not among the members; the reference
                    // is kept, so the volume still has its full member count.
                    row.PartitionRefs.push_back({d.PhysicalDisk, p.PartitionIndex, d.MemberStart});
                    row.Extents.push_back({d.PhysicalDisk, p.StartSector, p.SectorCount});
                    smallest = std::min(smallest, p.SectorCount);
                }
            }
            row.StripeSize = c.StripeSize;
        }
        // One member's worth of space goes to parity. Three RAID 5 partitions, the smallest of
        // 1000 sectors, give 2 * 1000 sectors; the same three striped give 3000. The size stays 0
        // when there is no data member or the product would overflow.
        const std::uint64_t dataMembers = row.PartitionRefs.size() - (raid5 && !row.PartitionRefs.empty() ? 1 : 0);
        if (!row.PartitionRefs.empty() && dataMembers > 0 && smallest <= UINT64_MAX / kSectorSize / dataMembers)
            row.VolumeSizeBytes = dataMembers * smallest * kSectorSize;
        // This order becomes the member order in selectVolumeAt and so decides which disk holds
        // which stripe. Extents is not sorted along, so the two lists need not match index by
        // index.
        std::stable_sort(row.PartitionRefs.begin(), row.PartitionRefs.end(), ComparePartitionIndex);
        bool ok = false;
        // The number is what follows the first four characters: "Raid2" gives 2. A remainder that
        // is not a whole number counts as 0.
        const int number = v.Name.toLower().mid(4).toInt(&ok, 10);
        row.VolumeNumber = ok ? number : 0;
        ldm.LdmVolumes.push_back(std::move(row));
    }
    std::stable_sort(ldm.LdmVolumes.begin(), ldm.LdmVolumes.end(), CompareVolumeNumber);
}

namespace {

// Takes volumeStart as an argument so that ProbeLdmVolumes can use it while RaidVolumes is still
// being filled. The current volume and its start are set even when the volume proves unreadable
// and false is returned.
bool selectVolumeAt(int index, int parityOrder, std::uint64_t volumeStart)
{
    GlobalApp& app = App();
    DynamicDiskState& ldm = app.Ldm;
    RaidConfig& c = app.Raid.Config;
    if (index < 0 || std::size_t(index) >= ldm.LdmVolumes.size()) return false;
    const LdmVolumeRow& row = ldm.LdmVolumes[std::size_t(index)];
    ldm.CurrentLdmVolume = index;
    ldm.LdmVolumeStart = volumeStart;
    if (!volumeReadable(row)) {
        c.BlockSizeSectors = 0;  // nothing of this volume can be placed
        c.BlockSizeBytes = 0;
        app.Raid.Layout.Clear();
        return false;
    }
    c.BlockSizeSectors = row.StripeSize;
    c.BlockSizeBytes = std::uint64_t(row.StripeSize) * kSectorSize;
    // The volume's own member count: a disk group may hold more disks than
    // the volume uses. Disks that are not present become placeholders.
    c.Members.fill(RaidMemberRow{});
    c.MemberCount = int(row.PartitionRefs.size());
    int absent = 0;
    for (std::size_t k = 0; k < row.PartitionRefs.size(); ++k) {
        const LdmPartitionRef& ref = row.PartitionRefs[k];
        // Absent disks are numbered -1, -2 and so on in member order, so that two missing members
        // stay distinct.
        c.Members[k].Disk = ref.Disk >= 0 ? ref.Disk : -(++absent);
        c.Members[k].StartSector = ref.Disk >= 0 ? ref.MemberStart : 0;
    }
    app.Raid.LastPlaceholderNumber = -absent;
    if (c.ParityRepeat == 0) c.ParityRepeat = 1;
    if (c.RaidLevel == 5) {
        const std::uint32_t n = std::uint32_t(c.MemberCount);
        // With three members and a ParityRepeat of 1 this is 1 * 2 * 3 = 6.
        c.LayoutPeriod = std::uint32_t(c.ParityRepeat) * (n - 1) * n;
    }
    BuildRaidLayout(c, app.Raid.Layout, parityOrder);
    return true;
}

}  // namespace

// Depends on ProbeLdmVolumes, which fills RaidVolumes with one row per LdmVolumes row, so the same
// index serves both lists.
bool SelectLdmVolume(int index, int parityOrder)
{
    const GlobalApp& app = App();
    if (index < 0 || std::size_t(index) >= app.Raid.RaidVolumes.size()) return false;
    return selectVolumeAt(index, parityOrder, app.Raid.RaidVolumes[std::size_t(index)].StartSector);
}

// Selects each volume in turn to read it, which leaves the configuration at the last one probed;
// call SelectLdmVolume afterwards to choose the volume to read.
int ProbeLdmVolumes(int parityOrder)
{
    GlobalApp& app = App();
    app.Raid.RaidVolumes.clear();
    std::uint64_t start = 0;
    const int rows = int(app.Ldm.LdmVolumes.size());
    for (int i = 0; i < rows; ++i) {
        const LdmVolumeRow& row = app.Ldm.LdmVolumes[std::size_t(i)];
        FoundVolume v;
        v.StartSector = start;
        v.SectorCount = row.VolumeSizeBytes / kSectorSize;
        v.Index = std::uint32_t(i);
        // The first sector is what the volume is recognised by (left zero
        // when it cannot be read).
        if (selectVolumeAt(i, parityOrder, start) &&
            !ReadRaidRange(app.Raid, app.Ldm, false, start, v.FirstSector.data(), kSectorSize))
            v.FirstSector.fill(0);
        // The kind by the boot sector's fields (FAT formatters write OEM
        // names of their own, not always "MS...").
        std::uint8_t fatType = 0;
        switch (ClassifyBootSector(v.FirstSector.data(), &fatType)) {
        case BootSectorKind::Ntfs:
        case BootSectorKind::ExFat: v.PartitionType = 7; break;
        case BootSectorKind::Fat: v.PartitionType = fatType == 2 ? 11 : 14; break;
        case BootSectorKind::None: break;
        }
        // Unreadable volumes get a row as well, which keeps the indexes in step with LdmVolumes.
        app.Raid.RaidVolumes.push_back(v);
        // If the first volume has 1000 sectors, the second starts at virtual sector 1000.
        start += v.SectorCount;
    }
    return rows;
}
