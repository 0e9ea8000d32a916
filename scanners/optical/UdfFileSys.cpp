// The UDF reader: volume recognition, partitions and address mapping, the
// directory walk and the earlier sessions of a disc.
#include "scanners/optical/UdfFileSys.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cstring>
#include <ctime>

#include "devices/GlobalApp.h"
#include "devices/UdfAnchor.h"

namespace {

// Two units run through the reader. Disc sectors are fixed at 2048 bytes and go through readDisc;
// logical blocks are blockSize_ bytes, a size that FindAnchor settles, and go through read. Many
// members named "Sector" hold block numbers, so convert with blockOfSector or sectorOfBlock before
// mixing one with values from the track context.
constexpr std::uint32_t kSector = 2048;
constexpr std::uint16_t kTagPrimary = kUdfTagPrimary, kTagPartition = 5, kTagLogicalVolume = 6;
constexpr std::uint16_t kTagFileSet = 256, kTagFileId = 257, kTagAllocExtent = 258, kTagFileEntry = 261,
                        kTagExtendedEntry = 266;
// Bounds on what damaged structures can make the reader do.
constexpr std::uint32_t kMaxSequenceSectors = 1024;
// FindAnchor steps back by a growing distance, so 259 tries reach 259 * 260 / 2 = 33670 blocks
// below its starting point.
constexpr std::uint32_t kMaxAnchorTries = 259;
// Counts the reads of FindVatEntry over both of its starting points together, so the jump to a
// second place does not renew the budget.
constexpr std::uint32_t kMaxVatReads = 56;
constexpr std::uint32_t kMaxFileSetTries = 100;
// Applies to one directory. Data past 64 MiB is not read, and the entries lying there are not
// listed.
constexpr std::uint64_t kMaxDirectoryBytes = 64ull << 20;
// Applies to the sum over the nested folders being walked at one time, so four folders of the
// largest size fill it.
constexpr std::uint64_t kMaxHeldDirectoryBytes = 256ull << 20;
// With four bytes for an entry this allows about 16.7 million virtual blocks.
constexpr std::uint64_t kMaxVatBytes = 64ull << 20;
// Limits the continuations followed for one file. The set of visited blocks in collectExtents
// stops loops; this stops a long chain of distinct blocks.
constexpr std::uint32_t kMaxAllocExtentDescriptors = 4096;
// Holds both for one descriptor area and for the joined list of a file.
constexpr std::size_t kMaxExtents = 1u << 20;
// The root is walked at depth 0, so the deepest folder walked has depth 511. A folder below that
// is still listed, without its contents. The limit also bounds the recursion of ScanUdfDirectory
// and with it the stack.
constexpr std::uint32_t kMaxDepth = 512;
constexpr std::uint32_t kMaxChainRecords = 256;
// Bytes read at once by the index of file entries and by file data.
constexpr std::uint32_t kReadChunkBytes = 128u << 10;

// Polled inside the long loops. An abort makes them return early with what was gathered so far;
// items already added to the results stay there.
bool aborted()
{
    return App().AbortFlag();
}

// Compares nothing beyond the identifier in the first two bytes. Where the place of a descriptor
// matters, callers also compare the tag location at byte 12 with the address they read.
std::uint16_t tagOf(const ByteReader& d)
{
    return d.le16or(0);
}

// A sum past 32 bits stays at UINT32_MAX instead of wrapping to a low sector that could hold
// unrelated but plausible data. For example 0xFFFFFFFE + 5 gives 0xFFFFFFFF, which
// ReadVolumeDescriptors takes as the end.
std::uint32_t addSat(std::uint32_t a, std::uint64_t b)
{
    const std::uint64_t s = std::uint64_t(a) + b;
    return s > UINT32_MAX ? UINT32_MAX : std::uint32_t(s);
}

// Files and folders can be described by either of two entry forms. They differ in header size and
// field offsets, which parseEntry sorts out.
bool isEntryTag(std::uint16_t tag)
{
    return tag == kTagFileEntry || tag == kTagExtendedEntry;
}

// The local clock's offset from UTC at 1970-01-01 00:00 UTC, in minutes.
int localOffsetAtEpoch()
{
    // One offset serves the whole scan, so daylight saving at a file's own date plays no part. The
    // division turns seconds into minutes, the unit of the zone field in a UDF time stamp.
    return QDateTime::fromSecsSinceEpoch(0).offsetFromUtc() / 60;
}

}  // namespace

// Hands the disc scanner a pair of functions, so that it can create and run this reader without
// knowing its class. The cast in scan is valid only for a reader that came from make.
DiscVolumeReaderKind UdfReaderKind()
{
    DiscVolumeReaderKind kind;
    kind.make = [] { return std::make_unique<UDFileSys>(); };
    kind.scan = [](ScannerBase& reader, CDFilesys& owner) {
        // The host lives on this stack frame while the reader keeps a pointer to it, so that
        // pointer must not be used after ScanUdfVolume returns.
        CdReaderHost host(owner);
        static_cast<UDFileSys&>(reader).ScanUdfVolume(host);
    };
    return kind;
}

UDFileSys::UDFileSys() : ScannerBase(0)
{
    App().ProgressValue = 0;
}

UDFileSys::~UDFileSys() = default;

// Refuses each request, since file data is reached through the start sector or the extents
// registered with the host. The error text is optional for the caller.
bool UDFileSys::ReadItemStream(const FoundItemRecord&, ItemStream&, QString* error)
{
    if (error) *error = QStringLiteral("UDF items are read through the disc scanner");
    return false;
}

// Gives up the lists once a scan no longer needs them. Unlike resetVolume it also forgets the
// walked directories, and it leaves the flags and positions as they are.
void UDFileSys::FreeScanLists()
{
    maps_.clear();
    partitions_.clear();
    vat_.clear();
    // The allocation table can take tens of megabytes, and clear alone would keep that memory
    // reserved.
    vat_.shrink_to_fit();
    sparing_.clear();
    metadataExtents_.clear();
    icbIndex_.clear();
    icbIndexBuilt_ = false;
    walkedDirectories_.clear();
}

// The buffer gets its full size, filled with zeros, before anything can fail. Callers that ignore
// the result can therefore still index into it, and a refused request shows them tag 0, which
// matches no descriptor.
bool UDFileSys::readDisc(std::uint32_t sector, std::uint32_t count, std::vector<std::uint8_t>& out)
{
    out.assign(std::size_t(count) * kSector, 0);
    if (!host_ || count == 0) return false;
    return host_->ReadSectors(sector, count, out.data());
}

// The counterpart of readDisc in logical blocks. At 2048 bytes a block is a sector and the request
// passes straight through; other sizes are read by byte position.
bool UDFileSys::read(std::uint32_t block, std::uint32_t count, std::vector<std::uint8_t>& out)
{
    if (blockSize_ == kSector) return readDisc(block, count, out);
    out.assign(std::size_t(count) * blockSize_, 0);
    if (!host_ || count == 0) return false;
    // The blocks' own bytes: a block is lost only to a failure inside it.
    const std::uint64_t begin = byteOfBlock(block);
    // The last byte wanted must still lie in a sector whose number fits 32 bits.
    if ((begin + out.size() - 1) / kSector > UINT32_MAX) return false;
    return host_->ReadBytes(begin, out.size(), out.data());
}

// Rounds down to the block that contains the start of the sector. Sector 257 is block 1028 with
// 512-byte blocks and block 128 with 4096-byte blocks. The product is formed in 64 bits and the
// result capped.
std::uint32_t UDFileSys::blockOfSector(std::uint32_t sector) const
{
    return std::uint32_t(std::min<std::uint64_t>(std::uint64_t(sector) * kSector / blockSize_, UINT32_MAX));
}

// Gives the sector in which the block begins. When blocks are smaller than a sector several of
// them share one result, so the position inside the sector is lost.
std::uint32_t UDFileSys::sectorOfBlock(std::uint32_t block) const
{
    return std::uint32_t(byteOfBlock(block) / kSector);
}

// Runs before the descriptors of each anchor candidate are read, so maps, tables and flags of a
// rejected candidate or an earlier session cannot mix with the new ones. The walked directories
// stay, because their keys carry the session. noVatFallback_ is not touched here either;
// ScanUdfVolume clears it.
void UDFileSys::resetVolume()
{
    maps_.clear();
    partitions_.clear();
    vat_.clear();
    sparing_.clear();
    metadataExtents_.clear();
    icbIndex_.clear();
    icbIndexBuilt_ = false;
    virtualFlag_ = sparableFlag_ = metadataFlag_ = multiExtentMetadata_ = false;
    partitionStart_ = partitionLength_ = 0;
    fileSetSector_ = rootEntrySector_ = rootDirectorySector_ = 0;
    vatEntrySector_ = vatDataSector_ = 0;
}

// ---- Names, times, descriptors

QString UDFileSys::DecodeUdfString(ByteReader raw)
{
    // The first byte tells how the characters are stored: 8 for one byte each, 16 for two bytes,
    // high byte first. The bytes 08 41 42 00 give "AB". Another value gives an empty string.
    if (raw.size() < 1) return QString();
    const std::uint8_t id = raw.u8or(0);
    QString out;
    if (id == 8) {
        QByteArray bytes;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            const std::uint8_t c = raw.u8or(i);
            // Fixed-length fields such as the volume name are padded with zeros, so a zero ends
            // the text.
            if (c == 0) break;
            bytes.append(char(c));
        }
        // The 8-bit form holds the first 256 Unicode characters.
        out = QString::fromLatin1(bytes);
    } else if (id == 16) {
        // Needs both bytes of a character, so an odd byte at the end is dropped.
        for (std::size_t i = 1; i + 1 < raw.size(); i += 2) {
            const char16_t c = raw.be16or(i);
            if (c == 0) break;
            out.append(QChar(c));
        }
    }
    return out;
}

QString UDFileSys::VersionText(std::uint8_t major, std::uint8_t minor)
{
    // The revision is stored as hexadecimal digits that read as decimal, hence %x: major 0x02 and
    // minor 0x50 give "2.50". A minor below 10 gets a leading zero, so 1 and 2 give "1.02".
    return minor < 10 ? QString::asprintf("%x.0%x", major, minor) : QString::asprintf("%x.%x", major, minor);
}

// Turns a 12-byte stamp into the scanning machine's local time, packed as decimal digits. A stamp
// that is too short, has no date or leaves the years 0 to 9999 gives the default value.
UdfDiscTime UDFileSys::ConvertTime(ByteReader stamp, int localOffsetMinutes)
{
    UdfDiscTime t;
    if (!stamp.has(0, 12)) return t;
    // The low 12 bits hold the zone and the high 4 bits the type of the time.
    const std::uint16_t typeAndZone = stamp.le16or(0);
    const int year = stamp.le16or(2);
    const int month = stamp.u8or(4), day = stamp.u8or(5), hour = stamp.u8or(6), minute = stamp.u8or(7),
              second = stamp.u8or(8);
    if (year == 0 && month == 0 && day == 0) return t;
    // The offset is a signed 12-bit number of minutes; -2047 means none
    // was recorded, and the time is then taken as local already.
    int zone = typeAndZone & 0x0FFF;
    // Extends the sign from 12 bits: 0xF88 is 3976, and 3976 - 4096 = -120, two hours behind UTC.
    if (zone & 0x0800) zone -= 0x1000;
    // The zone counts only for time type 1 and within one day either way. Otherwise the recorded
    // clock time is kept unshifted.
    const bool zoneKnown = (typeAndZone >> 12) == 1 && zone != -2047 && zone >= -1440 && zone <= 1440;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    // Subtracting the stamp's zone gives UTC and adding the local offset gives local time, in one
    // step. With a local offset of 60 and a zone of -120, 23:30 becomes minute 30 + 180 = 210 of
    // hour 23, which timegm carries to 02:30 the next day.
    tm.tm_min = minute + (zoneKnown ? localOffsetMinutes - zone : 0);
    tm.tm_sec = second;
    tm.tm_isdst = 0;
    // Normalised without the local time zone's rules: minutes carry into
    // hours, days, months and years.
    const time_t asUtc = timegm(&tm);
    std::tm n{};
    if (!gmtime_r(&asUtc, &n)) return t;
    if (n.tm_year + 1900 < 0 || n.tm_year + 1900 > 9999) return t;
    // Low reads as hours, minutes, seconds and High as day, month, year. 02:30:05 on 7 March 2009
    // gives Low 23005 and High 7032009.
    t.Low = std::uint32_t(n.tm_hour * 10000 + n.tm_min * 100 + n.tm_sec);
    t.High = std::uint32_t(n.tm_mday * 1000000 + (n.tm_mon + 1) * 10000 + (n.tm_year + 1900));
    return t;
}

// Splits a descriptor area into extents. Types 0, 1 and 2 are the short, long and extended forms
// of 8, 16 and 20 bytes. Type 3 means the data lies in the entry itself, so it gives no extents
// here and callers must test for it first.
std::vector<UdfExtent> UDFileSys::ParseAllocationDescriptors(ByteReader d, std::uint8_t type, std::uint16_t partition)
{
    std::vector<UdfExtent> out;
    const std::size_t size = type == 0 ? 8 : type == 1 ? 16 : type == 2 ? 20 : 0;
    if (size == 0) return out;
    // A descriptor cut off by the end of the area is not used.
    for (std::size_t at = 0; d.has(at, size) && out.size() < kMaxExtents; at += size) {
        const std::uint32_t raw = d.le32or(at);
        UdfExtent e;
        // The top two bits are the extent type, not part of the length.
        e.Length = raw & 0x3FFFFFFF;
        // For example raw 0x40000800 is type 1 with length 2048. Type 0 is recorded data, 1 and 2
        // read as zeros, and 3 points to more descriptors.
        e.Type = std::uint8_t(raw >> 30);
        // A length of zero ends the list, even when bytes follow it.
        if (e.Length == 0) break;
        if (type == 2) {
            e.Block = d.le32or(at + 12);
            e.Partition = d.le16or(at + 16);
        } else {
            e.Block = d.le32or(at + 4);
            // The short form names no partition, so its blocks belong to the one the caller passes
            // in.
            e.Partition = type == 1 ? d.le16or(at + 8) : partition;
        }
        out.push_back(e);
    }
    return out;
}

// Reads the fields common to both entry forms. Descriptors and Time point into the caller's
// buffer, so they are usable only while that buffer is neither changed nor freed. Callers must
// check Valid, as some fields are filled in before the last checks.
UDFileSys::FileEntryInfo UDFileSys::parseEntry(const std::vector<std::uint8_t>& block) const
{
    FileEntryInfo info;
    const ByteReader d(block.data(), std::min<std::size_t>(block.size(), blockSize_));
    const std::uint16_t tag = tagOf(d);
    if (!isEntryTag(tag)) return info;
    info.Extended = tag == kTagExtendedEntry;
    // The two lengths close the fixed header, at bytes 168 and 172 of a file entry or 208 and 212
    // of an extended one. The extended attributes follow, then the descriptors.
    const std::size_t header = info.Extended ? 216 : 176;
    const std::uint32_t lea = d.le32or(header - 8);
    std::uint32_t lad = d.le32or(header - 4);
    info.FileType = d.u8or(27);
    info.AllocType = d.le16or(34) & 3;
    info.InfoLength = d.le64or(56);
    info.Time = d.sub(info.Extended ? 92 : 84, 12);
    // Extended attributes and descriptors that reach past the block are
    // cut at its end: what fits is still used.
    if (lea > blockSize_ || header + lea > blockSize_) return info;
    // With 2048-byte blocks, a plain entry and 100 bytes of attributes, at most 2048 - 176 - 100 =
    // 1772 bytes of descriptors remain.
    lad = std::uint32_t(std::min<std::uint64_t>(lad, blockSize_ - header - lea));
    info.Descriptors = d.sub(header + lea, lad);
    // Set last, so each early return above leaves the entry marked as not usable.
    info.Valid = true;
    return info;
}

// ---- Address mapping

std::uint16_t UDFileSys::physicalReference() const
{
    // The result is an index into maps_, which is what MapBlock expects, and not the partition
    // number. It serves the short descriptors of the allocation table and the metadata file, whose
    // blocks lie in the physical partition.
    for (std::size_t i = 0; i < maps_.size(); ++i)
        if (maps_[i].Kind == 1 || maps_[i].Kind == 3) return std::uint16_t(i);
    return 0;
}

// Redirects a block whose packet has been replaced on a sparable partition. The block is relative
// to the partition, and the sector is where it would lie without sparing; that sector comes back
// when no replacement is listed.
std::uint32_t UDFileSys::spare(std::uint32_t block, std::uint32_t sector) const
{
    if (sparing_.empty()) return sector;
    // Used when no sparable map gives a packet length. A recorded length of zero is passed over,
    // as the remainder below would divide by it.
    std::uint16_t packet = 32;
    for (const PartitionMap& m : maps_)
        if (m.Kind == 3 && m.PacketLength) packet = m.PacketLength;
    // Packets are replaced whole and listed by their first block. With packets of 32, block 100
    // belongs to packet 96; if that maps to 5000 the result is 5004. The search needs the order
    // that readSparingTable establishes.
    const std::uint32_t first = block - block % packet;
    const auto it = std::lower_bound(sparing_.begin(), sparing_.end(), std::make_pair(first, std::uint32_t(0)));
    if (it == sparing_.end() || it->first != first) return sector;
    return addSat(it->second, block - first);
}

// Turns a reference from a descriptor into a disc block. The partition is an index into the
// volume's map table. No value means the address leads nowhere, which callers treat differently
// from a block that fails to read.
std::optional<std::uint32_t> UDFileSys::MapBlock(std::uint16_t partition, std::uint32_t block) const
{
    // Without a map table there is one partition, and the block counts from its start.
    if (maps_.empty()) return addSat(partitionStart_, block);
    if (partition >= maps_.size()) return std::nullopt;
    const PartitionMap& m = maps_[partition];
    // Finds the partition's start by its number, or uses partitionStart_ when that number has no
    // descriptor. An overflowing sum gives no value rather than a capped one, so that no unrelated
    // block is read in its place.
    const auto physical = [&](std::uint16_t number, std::uint32_t b) -> std::optional<std::uint32_t> {
        std::uint32_t start = partitionStart_;
        if (auto it = partitions_.find(number); it != partitions_.end()) start = it->second.first;
        const std::uint64_t s = std::uint64_t(start) + b;
        if (s > UINT32_MAX) return std::nullopt;
        return spare(b, std::uint32_t(s));
    };
    switch (m.Kind) {
    case 1:
    case 3:
        return physical(m.Number, block);
    case 2:
        // Without an allocation table virtual blocks are taken as blocks
        // of the partition itself.
        if (noVatFallback_) return physical(m.Number, block);
        // An entry of 0xFFFFFFFF marks a virtual block that is not in use.
        if (block >= vat_.size() || vat_[block] == 0xFFFFFFFF) return std::nullopt;
        // The table holds blocks of the physical partition, so they still need its start added. An
        // entry of 900 with a start of 272 gives 1172.
        return physical(m.Number, vat_[block]);
    case 4:
        if (metadataExtents_.empty()) return physical(m.Number, block);
        // MapMetadataBlock uses 0 for "not found", which becomes an absent value here.
        if (const std::uint32_t s = MapMetadataBlock(block)) return s;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Treats the extents of the metadata file as laid end to end and finds the one that covers the
// block. With 32 blocks at 100 and then 64 at 500, block 40 is the ninth of the second extent: 500
// + 8 = 508, plus the partition start. Sparing still applies to the result.
std::uint32_t UDFileSys::MapMetadataBlock(std::uint32_t block) const
{
    // Counted in 64 bits, so the sum of many extents does not wrap.
    std::uint64_t start = 0;
    for (const auto& [sectors, position] : metadataExtents_) {
        if (block >= start && block < start + sectors) {
            std::uint16_t number = 0;
            for (const PartitionMap& m : maps_)
                if (m.Kind == 4) number = m.Number;
            std::uint32_t base = partitionStart_;
            if (auto it = partitions_.find(number); it != partitions_.end()) base = it->second.first;
            const std::uint64_t b = std::uint64_t(position) + (block - start);
            const std::uint64_t s = std::uint64_t(base) + b;
            if (b > UINT32_MAX || s > UINT32_MAX) return 0;
            return spare(std::uint32_t(b), std::uint32_t(s));
        }
        start += sectors;
    }
    return 0;
}

void UDFileSys::BuildMetadataExtentList(const std::vector<UdfExtent>& extents)
{
    for (const UdfExtent& e : extents) {
        if (aborted()) return;
        if (e.Type != 0) continue;
        if (!metadataExtents_.empty()) multiExtentMetadata_ = true;
        // A partly used last block counts as a whole one: 5000 bytes in 2048-byte blocks are 3
        // blocks.
        metadataExtents_.emplace_back(e.Length / blockSize_ + (e.Length % blockSize_ ? 1 : 0), e.Block);
    }
}

// The map lists up to four copies of the table. They are tried in order until one yields entries.
// Their locations are disc blocks, not blocks of the partition.
void UDFileSys::readSparingTable(ByteReader map)
{
    const std::uint8_t tables = map.u8or(42);
    const std::uint32_t tableSize = map.le32or(44);
    for (std::uint8_t t = 0; t < std::min<std::uint8_t>(tables, 4) && sparing_.empty(); ++t) {
        const std::uint32_t location = map.le32or(48 + 4 * t);
        if (location == 0 || location == 0xFFFFFFFF) continue;
        const std::uint32_t sectors = std::min<std::uint32_t>((tableSize + blockSize_ - 1) / blockSize_, 64);
        std::vector<std::uint8_t> buffer;
        // Reads at least one block, even when the recorded table size is zero.
        if (!read(location, std::max<std::uint32_t>(sectors, 1), buffer)) continue;
        const ByteReader d(buffer.data(), buffer.size());
        if (!d.equals(17, "*UDF Sparing Table", 18)) continue;
        const std::uint16_t entries = d.le16or(48);
        // Bounded by the recorded count and by the bytes actually read, whichever ends first.
        for (std::uint32_t i = 0; i < entries && d.has(56 + 8 * std::size_t(i), 8); ++i) {
            const std::uint32_t original = d.le32or(56 + 8 * i);
            const std::uint32_t mapped = d.le32or(60 + 8 * i);
            if (original >= 0xFFFFFFF0) continue;  // an available or defective spare packet
            sparing_.emplace_back(original, mapped);
        }
        // spare searches this list by halves, so it must be sorted.
        std::sort(sparing_.begin(), sparing_.end());
    }
}

// ---- Volume recognition

bool UDFileSys::acceptAnchor(std::uint32_t candidate, std::uint32_t base, bool additional, bool strict)
{
    std::vector<std::uint8_t> buffer;
    // The result is not needed: the buffer has its full size either way, and IsUdfAnchor decides
    // from its contents.
    read(candidate, 1, buffer);
    const ByteReader d(buffer.data(), buffer.size());
    if (!IsUdfAnchor(d, candidate, blockSize_, strict)) return false;
    // Copies from a buffer of one block, so anchor_ must not be larger than the smallest block
    // size tried.
    std::memcpy(anchor_.data(), buffer.data(), anchor_.size());
    // A candidate is used only when its volume descriptors can be read; a
    // sector that merely looks like an anchor does not end the search.
    anchorBase_ = base;
    resetVolume();
    // The second sequence is read only when the first does not yield both descriptors it needs.
    // The file set is resolved after that, since it depends on the partition maps.
    if (ReadVolumeDescriptors(1, additional) || ReadVolumeDescriptors(2, additional)) {
        ResolveFileSetLocation();
        return true;
    }
    return false;
}

// Returns 1 with blockSize_, the anchor and the volume state set for the session, else 0. The
// usual position is tried for all block sizes before the slower backward search begins, because a
// hit there is cheaper and more certain.
int UDFileSys::FindAnchor(bool additional)
{
    DiscTrackContext& track = host_->Track();
    std::uint32_t baseSector;
    if (additional) {
        // ScanUdfVolume starts the index at -1 for the newest session, so the first earlier one
        // gets 0. It advances even when no anchor is found.
        ++sessionIndex_;
        baseSector = sessionBase_;
    } else {
        baseSector = track.SessionFirst;
    }
    // The first session finds the block size; later ones keep it.
    std::vector<std::uint32_t> sizes{blockSize_};
    if (!additional) sizes.assign(std::begin(kUdfBlockSizes), std::end(kUdfBlockSizes));
    // The drive scan records an anchor in disc sectors.
    const auto fromDriveScan = [&] { return !additional && track.AnchorSector != 0 && blockSize_ == kSector; };
    // Must be called after blockSize_ is set for the current try, since the recorded anchor
    // position is used only when blocks are as large as sectors.
    const auto firstCandidate = [&](std::uint32_t base) {
        return fromDriveScan() ? track.AnchorSector : addSat(base, kUdfAnchorBlock);
    };

    // Block 256, as IsUdfAnchor takes it.
    for (const std::uint32_t size : sizes) {
        if (aborted()) return 0;
        // Set before the conversions and reads below, which depend on it. On success it stays in
        // force for the volume.
        blockSize_ = size;
        const std::uint32_t base = blockOfSector(baseSector);
        if (acceptAnchor(firstCandidate(base), base, additional, false)) return 1;
    }
    // Then backwards, from the session end (or the first candidate), each
    // try k blocks below the one before.
    for (const std::uint32_t size : sizes) {
        blockSize_ = size;
        const std::uint32_t base = blockOfSector(baseSector);
        // An earlier session has no end of its own here, so its search runs back from the usual
        // anchor position.
        const std::uint32_t s0 = (!additional && !fromDriveScan()) ? blockOfSector(track.SessionEnd) : firstCandidate(base);
        std::uint64_t step = 0;
        for (std::uint32_t k = 1; k <= kMaxAnchorTries; ++k) {
            if (aborted()) return 0;
            step += k;
            // The search stays inside the session. Starting 256 blocks above the base allows 22
            // tries, since 22 steps cover 253 blocks and 23 would cover 276.
            if (step > s0 || s0 - step < base) break;
            if (acceptAnchor(std::uint32_t(s0 - step), base, additional, true)) return 1;
        }
    }
    // Nothing was found, so the size must not stay at the last one tried.
    blockSize_ = sizes.front();
    return 0;
}

// Reads one of the two descriptor sequences the anchor points to: length and location at bytes 16
// and 20 for the first, 24 and 28 for the second. Success needs both a partition and a logical
// volume descriptor whose tag location matches the block they were read from.
int UDFileSys::ReadVolumeDescriptors(int sequence, bool additional)
{
    const ByteReader a(anchor_.data(), anchor_.size());
    std::uint32_t location = 0, bytes = 0;
    if (sequence == 1 && a.le32or(20) != 0) {
        bytes = a.le32or(16);
        location = a.le32or(20);
    } else if (sequence == 2) {
        bytes = a.le32or(24);
        location = a.le32or(28);
    }
    if (location == 0) return 0;
    const std::uint32_t sectors = std::min<std::uint32_t>(bytes / blockSize_, kMaxSequenceSectors);

    descriptorSequenceSector_ = location;
    bool partitionFound = false, volumeFound = false;
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t i = 1; i < sectors; ++i) {
        if (aborted()) return 0;
        const std::uint32_t s = addSat(location, i);
        // UINT32_MAX is where addSat stops, so the sequence has run past the addressable blocks.
        if (s == 0 || s == UINT32_MAX) return 0;
        read(s, 1, buffer);
        ByteReader d(buffer.data(), buffer.size());
        const std::uint16_t tag = tagOf(d);
        if (tag == kTagPartition) {
            partitionStart_ = d.le32or(188);
            partitionLength_ = d.le32or(192);
            // Kept by partition number, because the maps refer to partitions that way.
            if (partitions_.size() < 16) partitions_[d.le16or(22)] = {partitionStart_, partitionLength_};
            if (d.le32or(12) == s) partitionFound = true;
        } else if (tag == kTagLogicalVolume) {
            // A map table longer than a small block goes on in the blocks
            // after it (within one disc sector).
            const std::uint32_t need = std::min<std::uint32_t>(440 + std::min<std::uint32_t>(d.le32or(264), kSector), kSector);
            // With 512-byte blocks and a table of 200 bytes, 640 bytes are needed and two blocks
            // are read. The reader must then be made anew, as the buffer has been replaced.
            if (need > blockSize_) {
                read(s, (need + blockSize_ - 1) / blockSize_, buffer);
                d = ByteReader(buffer.data(), buffer.size());
            }
            std::memcpy(logicalVolume_.data(), buffer.data(), logicalVolume_.size());
            fileSetBlock_ = d.le32or(252);
            fileSetPartition_ = d.le16or(256);
            revisionMinor_ = d.u8or(240);
            revisionMajor_ = d.u8or(241);
            const QString version = VersionText(revisionMajor_, revisionMinor_);
            // Slot 0 belongs to the newest session; earlier ones follow from slot 1.
            host_->SetSessionText(additional ? sessionIndex_ + 1 : 0, version);
            if (!additional) versionText_ = version;
            volumeId_ = DecodeUdfString(d.sub(84, 128));
            // The partition maps, each within the table and the sector.
            maps_.clear();
            const std::uint32_t tableLength = std::min<std::uint32_t>(d.le32or(264), std::uint32_t(d.size()) - 440);
            const std::uint32_t count = d.le32or(268);
            std::size_t at = 440;
            for (std::uint32_t m = 0; m < count && m < 64; ++m) {
                const std::uint8_t type = d.u8or(at), length = d.u8or(at + 1);
                // Each map states its own length. One below 2 could not hold its own header, and a
                // zero would keep the loop in place.
                if (length < 2 || at + length > 440 + tableLength) break;
                const ByteReader map = d.sub(at, length);
                PartitionMap pm;
                if (type == 1 && length >= 6) {
                    pm.Kind = 1;
                    pm.Number = map.le16or(4);
                } else if (type == 2 && length > 30) {
                    pm.Number = map.le16or(38);
                    // Type 2 maps share a layout and are told apart by the identifier text at byte
                    // 5.
                    if (map.equals(5, "*UDF Virtual Partition", 23)) {
                        pm.Kind = 2;
                        virtualFlag_ = true;
                    } else if (map.equals(5, "*UDF Sparable Partition", 23)) {
                        pm.Kind = 3;
                        pm.PacketLength = map.le16or(40);
                        sparableFlag_ = true;
                        readSparingTable(map);
                    } else if (map.equals(5, "*UDF Metadata Partition", 23)) {
                        pm.Kind = 4;
                        pm.MetadataFile = map.le32or(40);
                        pm.MetadataMirror = map.le32or(44);
                        metadataFlag_ = true;
                        metadataFileLocation_ = pm.MetadataFile;
                    }
                }
                // A map of an unknown kind is stored too. Descriptors refer to partitions by
                // position in this table, so leaving one out would shift the meaning of those
                // after it.
                maps_.push_back(pm);
                at += length;
            }
            if (d.le32or(12) == s) volumeFound = true;
        }
        // Stops as soon as both are confirmed; descriptors further on are not read.
        if (partitionFound && volumeFound) return 1;
    }
    return 0;
}

// Completes the address mapping and then places the file set descriptor. The order matters: the
// partition start comes first, then the allocation table or metadata file that is read through it,
// and last the file set address, which may itself be virtual or in the metadata partition.
void UDFileSys::ResolveFileSetLocation()
{
    // The start of the physical partition the volume lives in.
    for (const PartitionMap& m : maps_) {
        if (m.Kind != 1 && m.Kind != 3) continue;
        if (auto it = partitions_.find(m.Number); it != partitions_.end()) partitionStart_ = it->second.first;
        break;
    }
    std::vector<std::uint8_t> buffer;
    if (virtualFlag_) {
        const std::uint32_t v = FindVatEntry(buffer);
        bool ok = false;
        if (v != 0) {
            vatEntrySector_ = vatDataSector_ = v;
            const FileEntryInfo e = parseEntry(buffer);
            std::vector<std::uint8_t> data;
            // A small table can lie inside its own file entry; otherwise it is gathered from its
            // extents in the physical partition.
            if (e.Valid && e.AllocType == 3) {
                data.assign(e.Descriptors.data(), e.Descriptors.data() + e.Descriptors.size());
                data.resize(std::size_t(std::min<std::uint64_t>(e.InfoLength, data.size())));
            } else if (e.Valid) {
                const std::vector<UdfExtent> ext = collectExtents(e, physicalReference());
                if (!ext.empty()) vatDataSector_ = MapBlock(ext[0].Partition, ext[0].Block).value_or(0);
                readExtentsData(ext, std::min<std::uint64_t>(e.InfoLength, kMaxVatBytes), data);
            }
            // FindVatEntry accepts file types 248 and 0, and type 0 marks the older table layout
            // with its identifier at the end.
            ok = ReadVatTable(data, e.FileType == 0) != 0;
        }
        if (!ok) {
            virtualFlag_ = false;
            // From here on MapBlock and LocateIcb treat virtual addresses as offsets into the
            // partition.
            noVatFallback_ = true;
        }
    } else if (metadataFlag_ && (revisionMajor_ > 2 || (revisionMajor_ == 2 && revisionMinor_ >= 0x50))) {
        for (const PartitionMap& m : maps_) {
            if (m.Kind != 4) continue;
            for (std::uint32_t location : {m.MetadataFile, m.MetadataMirror}) {
                // The second location is read only when the first gave no extents.
                if (!metadataExtents_.empty()) break;
                std::optional<std::uint32_t> s;
                // Going through the physical map with the same partition number lets sparing apply
                // to the metadata file's own entry.
                for (const PartitionMap& p : maps_)
                    if ((p.Kind == 1 || p.Kind == 3) && p.Number == m.Number)
                        s = MapBlock(std::uint16_t(&p - maps_.data()), location);
                if (!s) s = addSat(partitionStart_, location);
                read(*s, 1, buffer);
                const FileEntryInfo e = parseEntry(buffer);
                if (e.Valid && e.FileType == 250 && e.AllocType != 3 && e.Descriptors.size())
                    BuildMetadataExtentList(ParseAllocationDescriptors(e.Descriptors, e.AllocType, physicalReference()));
            }
        }
    }
    if (metadataFlag_ && metadataExtents_.empty()) {
        // No metadata file: metadata blocks are read as blocks of the
        // physical partition.
        for (PartitionMap& m : maps_)
            if (m.Kind == 4) m.Kind = 1;
    }
    const std::optional<std::uint32_t> fsd = MapBlock(fileSetPartition_, fileSetBlock_);
    // An address that cannot be mapped is tried relative to the partition start. ScanUdfRoot
    // checks the tag, and searches onwards if it is not there.
    fileSetSector_ = fsd.value_or(addSat(partitionStart_, fileSetBlock_));
    if (noVatFallback_) fileSetSector_ = addSat(partitionStart_, fileSetBlock_);
}

// Searches backwards from the end of the session, as the table's entry is written last. Returns
// its block with the entry left in the buffer, or 0 when there is none.
std::uint32_t UDFileSys::FindVatEntry(std::vector<std::uint8_t>& buffer)
{
    const DiscTrackContext& track = host_->Track();
    std::uint32_t s = blockOfSector(track.SessionEnd);
    if (track.LastTrackStatus != 1 && s > 0) --s;
    std::uint32_t last = 0, reads = 0;
    bool jumped = false;
    buffer.assign(blockSize_, 0);
    while (!aborted()) {
        const ByteReader d(buffer.data(), buffer.size());
        // Judges the block read in the previous round, before the limits are tested, so the last
        // permitted read still counts.
        if (reads > 0 && isEntryTag(tagOf(d)) && (d.u8or(27) == 248 || d.u8or(27) == 0)) return last;
        if (reads == kMaxVatReads || s <= blockOfSector(track.SessionFirst)) return 0;
        read(s, 1, buffer);
        last = s;
        ++reads;
        if (reads == 51 && !jumped && (track.LastRecorded || track.NextWritable)) {
            s = blockOfSector(track.LastRecorded ? track.LastRecorded : track.NextWritable);
            jumped = true;
        } else if (!jumped) {
            --s;
        }
    }
    return 0;
}

// Fills vat_, where the index is the virtual block and the value a block of the physical
// partition. Returns 0 and leaves vat_ alone when the layout does not fit.
int UDFileSys::ReadVatTable(std::span<const std::uint8_t> bytes, bool oldLayout)
{
    const ByteReader d(bytes.data(), bytes.size());
    std::size_t header = 0, entryBytes = 0;
    if (oldLayout) {
        if (bytes.size() < 36) return 0;
        if (!d.equals(bytes.size() - 35, "*UDF Virtual Alloc Tbl", 23)) return 0;
        // The older layout starts with the entries and ends with 36 bytes that hold the
        // identifier. A table of 436 bytes thus has 100 entries.
        entryBytes = bytes.size() - 36;
    } else {
        // The newer layout starts with a header that gives its own length in the first two bytes.
        header = d.le16or(0);
        if (header < 152 || header > bytes.size()) return 0;
        entryBytes = bytes.size() - header;
    }
    vat_.resize(entryBytes / 4);
    for (std::size_t i = 0; i < vat_.size(); ++i) vat_[i] = d.le32or(header + 4 * i);
    return 1;
}

// Reads the session once and notes each file entry under the tag location it carries. This costs a
// pass over the disc, so LocateIcb asks for it only when an entry is not at its address.
void UDFileSys::buildIcbIndex()
{
    // Set before the pass, so an aborted or fruitless one is not repeated for each further entry.
    icbIndexBuilt_ = true;
    const DiscTrackContext& track = host_->Track();
    const std::uint32_t end = blockOfSector(track.SessionEnd);
    std::uint32_t s = std::max(partitionStart_, blockOfSector(track.SessionFirst));
    std::vector<std::uint8_t> chunk;
    while (s < end && !aborted()) {
        // Reads 64 blocks of 2048 bytes at a time, with a shorter last chunk.
        const std::uint32_t n = std::min<std::uint32_t>(kReadChunkBytes / blockSize_, end - s);
        read(s, n, chunk);
        for (std::uint32_t i = 0; i < n; ++i) {
            const ByteReader d(chunk.data() + std::size_t(i) * blockSize_, blockSize_);
            // The newest copy of an entry (the last one written) wins.
            if (isEntryTag(tagOf(d))) icbIndex_[d.le32or(12)] = s + i;
        }
        s += n;
    }
}

// Finds a file entry in three steps: at its mapped address, by the index, and last at the mapped
// address whatever it holds. On 1 the buffer has the block and sector its position. Callers still
// need parseEntry, since the last step may return a block without an entry.
int UDFileSys::LocateIcb(std::vector<std::uint8_t>& buffer, std::uint16_t partition, std::uint32_t tagLocation,
                         std::uint32_t& sector)
{
    const std::optional<std::uint32_t> mapped =
        noVatFallback_ ? std::optional<std::uint32_t>(addSat(partitionStart_, tagLocation)) : MapBlock(partition, tagLocation);
    if (mapped) {
        read(*mapped, 1, buffer);
        const ByteReader d(buffer.data(), buffer.size());
        // An entry records the address it was written for. Comparing it keeps an old or unrelated
        // entry at this place from being taken for the wanted one.
        if (isEntryTag(tagOf(d)) && d.le32or(12) == tagLocation) {
            sector = *mapped;
            return 1;
        }
    }
    // Not where its address says: the entry with that tag location
    // anywhere in the session, by an index built in one pass.
    if (!icbIndexBuilt_) buildIcbIndex();
    if (const auto it = icbIndex_.find(tagLocation); it != icbIndex_.end()) {
        read(it->second, 1, buffer);
        sector = it->second;
        return 1;
    }
    // On a plain partition the sector is used as it is (an item without
    // data when it holds no entry); elsewhere the entry is lost.
    if (mapped && !virtualFlag_ && !noVatFallback_) {
        read(*mapped, 1, buffer);
        sector = *mapped;
        return 1;
    }
    return 0;
}

// ---- File data

std::vector<UdfExtent> UDFileSys::collectExtents(const FileEntryInfo& entry, std::uint16_t partition, bool* cut)
{
    // Joins the descriptors of an entry with those in continuation blocks. An invalid entry or one
    // with embedded data gives an empty list.
    std::vector<UdfExtent> out;
    if (cut) *cut = false;
    // Returns the extents found so far and reports the list as incomplete, so the caller can
    // account for the rest of the file.
    const auto stopped = [&] {
        if (cut) *cut = true;
        return out;
    };
    if (!entry.Valid || entry.AllocType == 3) return out;
    std::vector<UdfExtent> list = ParseAllocationDescriptors(entry.Descriptors, entry.AllocType, partition);
    std::unordered_set<std::uint32_t> seen;
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t hops = 0;; ++hops) {
        bool continued = false;
        for (const UdfExtent& e : list) {
            if (out.size() >= kMaxExtents) return stopped();
            if (e.Type != 3) {
                out.push_back(e);
                continue;
            }
            // A continuation: the next descriptors lie in an allocation
            // extent descriptor, never in the file's data.
            const std::optional<std::uint32_t> s = MapBlock(e.Partition, e.Block);
            // A block already visited means the chain loops.
            if (!s || hops >= kMaxAllocExtentDescriptors || !seen.insert(*s).second || aborted()) return stopped();
            const bool readable = read(*s, 1, buffer);
            const ByteReader d(buffer.data(), buffer.size());
            if (!readable || tagOf(d) != kTagAllocExtent) return stopped();
            // The descriptors follow a 24-byte header whose last four bytes give their length; it
            // is cut to what the block can hold.
            const std::uint32_t lad = std::min<std::uint32_t>(d.le32or(20), blockSize_ - 24);
            // Replaces the list being iterated, which ends the life of e, so the loop must be left
            // at once. Descriptors after the continuation are not used.
            list = ParseAllocationDescriptors(d.sub(24, lad), entry.AllocType, e.Partition);
            continued = true;
            break;
        }
        if (!continued) return out;
    }
}

// Joins the data of the extents up to the given length. Blocks without an address become zeros, so
// that the bytes after them keep their offsets. Returns false only when nothing was gathered.
bool UDFileSys::readExtentsData(const std::vector<UdfExtent>& extents, std::uint64_t length, std::vector<std::uint8_t>& out)
{
    out.clear();
    std::vector<std::uint8_t> chunk;
    for (const UdfExtent& e : extents) {
        if (out.size() >= length || aborted()) break;
        const std::uint64_t take = std::min<std::uint64_t>(e.Length, length - out.size());
        // Space that was allocated or left out without being recorded reads as zeros.
        if (e.Type == 1 || e.Type == 2) {
            out.resize(out.size() + std::size_t(take), 0);
            continue;
        }
        const std::uint32_t blocks = std::uint32_t((take + blockSize_ - 1) / blockSize_);
        for (std::uint32_t b = 0; b < blocks;) {
            const std::optional<std::uint32_t> s = MapBlock(e.Partition, e.Block + b);
            // Read runs of blocks that lie one after the other on the disc.
            std::uint32_t run = 1;
            // The run grows while the next block maps right behind the last one, up to 128 KiB. A
            // block without an address stays a run of one.
            while (s && b + run < blocks && run < kReadChunkBytes / blockSize_ &&
                   MapBlock(e.Partition, e.Block + b + run) == *s + run)
                ++run;
            if (s) read(*s, run, chunk);
            else chunk.assign(std::size_t(run) * blockSize_, 0);
            // Cuts the last block to the bytes wanted: for 5000 bytes three blocks of 2048 are
            // read and 904 bytes of the last one are kept.
            const std::uint64_t here =
                std::min<std::uint64_t>(std::uint64_t(run) * blockSize_, take - std::uint64_t(b) * blockSize_);
            out.insert(out.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(here));
            b += run;
        }
    }
    return !out.empty();
}

// ---- Sessions and the walk

void UDFileSys::ScanUdfVolume(DiscReaderHost& host)
{
    // Held for the length of the scan; the read methods refuse to work without it.
    host_ = &host;
    sessionIndex_ = -1;
    localOffset_ = localOffsetAtEpoch();
    TakeResultsWindow();
    // The search for earlier sessions depends on the newest one, whose anchor also settles the
    // block size. Without it the scan ends here.
    if (!FindAnchor(false)) return;
    addSessionRoot(false);
    ScanUdfRoot();

    const DiscTrackContext& track = host.Track();
    // Scans one earlier session whose base the drive scan supplied, provided sector 15 past that
    // base can be read and two bytes in it match.
    const auto missingSession = [&] {
        std::vector<std::uint8_t> buffer;
        if (track.EarlierSessionBase > UINT32_MAX - 15) return;
        if (readDisc(track.EarlierSessionBase + 15, 1, buffer) && buffer[3] == 0x4D && buffer[4] == 0x53) {
            missingSession_ = true;
            sessionBase_ = track.EarlierSessionBase;
            ScanUdfSession();
        }
    };
    if (track.SessionChain) {
        // Cleared because the newest session may have set it, and resetVolume does not.
        noVatFallback_ = false;
        missingSession_ = false;
        ReadSessionChain(track.ChainStart);
        missingSession();
    } else if (track.SingleEarlierSession) {
        noVatFallback_ = false;
        missingSession_ = false;
        missingSession();
    }
}

// Walks records that lie end to end and may cross sector borders, and scans the session each one
// points to. It ends at a zero length, at a record marked "CES", at the record limit or on abort.
void UDFileSys::ReadSessionChain(std::uint32_t sector)
{
    std::vector<std::uint8_t> current, next;
    readDisc(sector, 1, current);
    std::size_t position = 0;
    std::uint32_t nextSector = addSat(sector, 1);
    for (std::uint32_t n = 0; n < kMaxChainRecords && !aborted(); ++n) {
        std::array<std::uint8_t, 88> record{};
        const ByteReader d(current.data(), current.size());
        const std::uint32_t length = d.le32or(position + 8) & 0xFFFF;
        if (length == 0) return;
        if (position + length > kSector) {
            // The record continues in the next sector.
            const std::size_t tail = kSector - position;
            const std::size_t fromTail = std::min<std::size_t>(tail, record.size());
            std::memcpy(record.data(), current.data() + position, fromTail);
            readDisc(nextSector, 1, next);
            nextSector = addSat(nextSector, 1);
            if (fromTail < record.size()) std::memcpy(record.data() + fromTail, next.data(), record.size() - fromTail);
            current.swap(next);
            position = length - tail;
            // The record would reach past the end of the next sector too, so the chain is not
            // followed further.
            if (position >= kSector) return;
        } else {
            std::memcpy(record.data(), current.data() + position, std::min<std::size_t>(record.size(), kSector - position));
            position += length;
        }
        const ByteReader r(record.data(), record.size());
        if (r.equals(5, "CES", 3)) return;
        const std::uint32_t first = r.le32or(16);
        // A smaller value would make the subtraction below wrap around.
        if (first < 257) continue;
        // The recorded sector lies 257 past the session base. A value of 1257 gives base 1000, and
        // with 2048-byte blocks FindAnchor first looks at 1256.
        sessionBase_ = first - 257;
        ScanUdfSession();
        // The record ended exactly at the end of its sector, so the next one begins in a new
        // sector.
        if (position >= kSector) {
            readDisc(nextSector, 1, current);
            nextSector = addSat(nextSector, 1);
            position = 0;
        }
    }
}

// Expects sessionBase_, and missingSession_ for the label, to be set already. A session without a
// usable anchor adds nothing to the results.
void UDFileSys::ScanUdfSession()
{
    TakeResultsWindow();
    if (!FindAnchor(true)) return;
    addSessionRoot(true);
    ScanUdfRoot();
}

// Adds the top folder for a session and keeps its id, under which ScanUdfRoot places the contents.
// It must run after FindAnchor, which supplies the volume name and the descriptor position.
void UDFileSys::addSessionRoot(bool additional)
{
    GlobalApp& g = App();
    const DiscTrackContext& track = host_->Track();
    FoundItemRecord r;
    r.Attributes = kAttrFolder;
    r.Size = kSector;
    r.Start = sectorOfBlock(descriptorSequenceSector_);
    r.DiscMode = 3;
    r.TrackOrVariant = track.DataMode;
    r.OpticalSpare = track.SessionNumber;
    QString name = volumeId_;
    if (!additional) {
        if (name.isEmpty()) name = QStringLiteral("UDF Volume");
    } else {
        // The suffix tells an earlier session from the newest one, which often has the same volume
        // name.
        name += missingSession_ ? QStringLiteral(" [Missing]") : QStringLiteral(" [Old]");
    }
    ++g.EntriesFoundCount;
    ++g.ScannedEntryCount;
    rootId_ = host_->AddRootItem(r, name, QStringLiteral("UDF"));
    emit SetStatusMsg(false);
}

// Follows the path from the file set descriptor to the root's entry and on to its directory data.
// If a step fails the session's top folder stays in the results without contents.
void UDFileSys::ScanUdfRoot()
{
    std::vector<std::uint8_t> buffer;
    read(fileSetSector_, 1, buffer);
    if (tagOf(ByteReader(buffer.data(), buffer.size())) != kTagFileSet) {
        for (std::uint32_t i = 1; i <= kMaxFileSetTries && !aborted(); ++i) {
            read(addSat(fileSetSector_, i), 1, buffer);
            if (tagOf(ByteReader(buffer.data(), buffer.size())) == kTagFileSet) {
                // The position found is kept, so the member tells where the descriptor really
                // lies.
                fileSetSector_ = addSat(fileSetSector_, i);
                break;
            }
        }
    }
    const ByteReader fsd(buffer.data(), buffer.size());
    if (tagOf(fsd) != kTagFileSet) return;
    // The file set descriptor holds the address of the root's entry here, followed by its
    // partition reference.
    const std::uint32_t rootBlock = fsd.le32or(404);
    const std::uint16_t rootPartition = fsd.le16or(408);
    if (aborted()) return;
    if (!LocateIcb(buffer, rootPartition, rootBlock, rootEntrySector_)) return;
    const FileEntryInfo root = parseEntry(buffer);
    if (!root.Valid || root.Descriptors.size() == 0) return;
    std::vector<std::uint8_t> data;
    if (root.AllocType == 3) {
        rootDirectorySector_ = rootEntrySector_;
        data.assign(root.Descriptors.data(), root.Descriptors.data() + root.Descriptors.size());
    } else {
        const std::vector<UdfExtent> extents = collectExtents(root, rootPartition);
        if (extents.empty()) return;
        rootDirectorySector_ = MapBlock(extents[0].Partition, extents[0].Block).value_or(0);
        readExtentsData(extents, std::min<std::uint64_t>(root.InfoLength, kMaxDirectoryBytes), data);
    }
    // The session takes the upper half of the key, so a directory shared by two sessions is walked
    // once in each. Entering the root stops a subfolder that points back to it.
    walkedDirectories_.insert((std::uint64_t(sessionIndex_ + 1) << 32) | rootEntrySector_);
    ScanUdfDirectory(data, rootId_, 0);
}

// Lists the entries of one directory and calls itself for its folders. The data belongs to the
// caller and must stay in place until the call returns. An entry that cannot be located is
// skipped, while a directory record that does not parse ends this directory.
void UDFileSys::ScanUdfDirectory(std::vector<std::uint8_t>& data, std::uint32_t parent, std::uint32_t depth)
{
    GlobalApp& g = App();
    TakeResultsWindow();
    const ByteReader dir(data.data(), data.size());
    std::vector<std::uint8_t> entry;
    std::size_t position = 0;
    while (position + 38 <= data.size()) {
        if (aborted()) return;
        const ByteReader fid = dir.sub(position, data.size() - position);
        if (tagOf(fid) != kTagFileId) break;
        const std::uint8_t characteristics = fid.u8or(18);
        const std::uint8_t nameLength = fid.u8or(19);
        const std::uint16_t useLength = fid.le16or(36);
        // Records are padded to a multiple of four: with a name of 9 bytes and no extra use area,
        // 47 bytes become 48.
        const std::size_t total = (38 + std::size_t(useLength) + nameLength + 3) & ~std::size_t(3);
        // Tests the length without padding, so a last record whose padding is cut off is still
        // accepted.
        if (!fid.has(0, 38 + std::size_t(useLength) + nameLength)) break;
        const QString name = DecodeUdfString(fid.sub(38 + useLength, nameLength));
        const std::uint32_t icbBlock = fid.le32or(24);
        const std::uint16_t icbPartition = fid.le16or(28);
        // Advanced before the first continue, or a skipped record would be read again without end.
        position += total;
        if (nameLength == 0 || (characteristics & 0x08)) continue;  // the parent entry

        const bool folder = characteristics & 0x02;
        // Counted before the checks that follow, so deleted entries and those that cannot be
        // located are in these totals but not in the list.
        if (folder) ++g.ScannedEntryCount;
        else ++g.FoundFileCount;
        if (characteristics & 0x04) continue;  // deleted

        // The entry of the file or folder.
        FoundItemRecord r;
        r.Attributes = folder ? kAttrFolder : kAttrFile;
        r.DiscMode = 3;
        r.TrackOrVariant = host_->Track().DataMode;
        r.OpticalSpare = host_->Track().SessionNumber;
        std::uint32_t entrySector = 0;
        if (!LocateIcb(entry, icbPartition, icbBlock, entrySector)) continue;

        const FileEntryInfo info = parseEntry(entry);
        std::vector<std::uint8_t> childData;
        bool walkable = false;
        if (info.Valid && info.Descriptors.size() > 0) {
            if (info.AllocType == 3) {
                // Marks an item whose data lies inside its file entry.
                r.DiscMode |= 0x10;
                r.Start = sectorOfBlock(entrySector);
                r.Size = info.Descriptors.size();
                if (folder) {
                    childData.assign(info.Descriptors.data(), info.Descriptors.data() + info.Descriptors.size());
                    walkable = true;
                } else if (blockSize_ != kSector) {
                    // The entry is not one disc sector of its own: its
                    // data is read by where its bytes lie.
                    const std::uint64_t at = byteOfBlock(entrySector) + std::uint64_t(info.Descriptors.data() - entry.data());
                    // The extents are registered under the id this item is about to receive.
                    // TakeEntryId further down must give the same one, so no other id may be taken
                    // in between.
                    r.Id = host_->NextEntryId();
                    host_->RegisterExtents(r.Id, std::uint32_t(r.Start), {{at, r.Size, false}});
                }
            } else {
                bool cut = false;
                const std::vector<UdfExtent> extents = collectExtents(info, icbPartition, &cut);
                if (!extents.empty()) {
                    std::vector<DiscByteExtent> bytes;
                    std::uint64_t total = 0;
                    for (const UdfExtent& x : extents) {
                        total += x.Length;
                        if (x.Type == 1 || x.Type == 2) {
                            // Takes up length in the file but has no place on the disc, so it is
                            // registered as zeros.
                            bytes.push_back({0, x.Length, true});
                            continue;
                        }
                        const std::uint32_t blocks = (x.Length + blockSize_ - 1) / blockSize_;
                        std::uint64_t left = x.Length;
                        // Goes block by block, since an allocation table, sparing or metadata
                        // extents can scatter neighbouring blocks.
                        for (std::uint32_t b = 0; b < blocks; ++b) {
                            const std::optional<std::uint32_t> s = MapBlock(x.Partition, x.Block + b);
                            const std::uint64_t here = std::min<std::uint64_t>(left, blockSize_);
                            left -= here;
                            if (!s) {
                                // A recorded block that maps nowhere: no data.
                                bytes.push_back({0, here, false, true});
                            } else if (!bytes.empty() && !bytes.back().Zero && !bytes.back().Missing &&
                                       bytes.back().Offset + bytes.back().Length == byteOfBlock(*s) &&
                                       bytes.back().Length % blockSize_ == 0) {
                                // Reached when the block follows directly on the previous range
                                // and that range ends on a block border; otherwise a new range
                                // starts.
                                bytes.back().Length += here;
                            } else {
                                bytes.push_back({byteOfBlock(*s), here, false});
                            }
                            // A physical partition maps a whole extent in one run.
                            if (b == 0 && sparing_.empty() && maps_.size() > x.Partition &&
                                maps_[x.Partition].Kind == 1 && blocks > 1) {
                                // The rest of the extent is added at once. For 10000 bytes in
                                // 2048-byte blocks, the first block brings 2048 and this adds
                                // 7952, which spares the loop a step for each block of a large
                                // file.
                                bytes.back().Length += left;
                                left = 0;
                                break;
                            }
                        }
                    }
                    // Descriptors that could not be followed to the end: what
                    // the entry's length holds past the extents found has no
                    // data (the file is partial, never cut short unsaid).
                    if (cut && !folder && info.InfoLength > total) {
                        bytes.push_back({0, info.InfoLength - total, false, true});
                        total = info.InfoLength;
                    }
                    const auto firstRecorded = std::find_if(bytes.begin(), bytes.end(),
                                                            [](const DiscByteExtent& b) { return !b.Zero && !b.Missing; });
                    // The item starts at the first bytes really on the disc; a file made up of
                    // zeros or unmapped blocks gets 0.
                    r.Start = firstRecorded != bytes.end() ? firstRecorded->Offset / kSector : 0;
                    if (folder) {
                        r.Size = extents[0].Length;
                        // The folders of the path being walked hold their
                        // data; together they stay within a bound.
                        const std::uint64_t want = std::min<std::uint64_t>({info.InfoLength, total, kMaxDirectoryBytes});
                        // A folder that would exceed the bound is still listed, but its contents
                        // are not walked.
                        if (heldDirectoryBytes_ + want <= kMaxHeldDirectoryBytes) {
                            readExtentsData(extents, want, childData);
                            walkable = true;
                        }
                    } else {
                        // The entry's length is used when the extents can cover it. With extents
                        // of 6144 bytes a length of 5000 is kept, while 0 or 9000 gives 6144.
                        r.Size = info.InfoLength > 0 && info.InfoLength <= total ? info.InfoLength : total;
                        // Data that is not one run from the start of a disc
                        // sector is read by its byte ranges.
                        if (bytes.size() > 1 ||
                            (bytes.size() == 1 && (bytes[0].Zero || bytes[0].Missing || bytes[0].Offset % kSector)))
                            r.DiscMode |= 0x40;
                        if (r.DiscMode & 0x40) {
                            r.Id = host_->NextEntryId();
                            // Gives away the ranges, so the start and the tests above must be
                            // worked out before this.
                            host_->RegisterExtents(r.Id, std::uint32_t(r.Start), std::move(bytes));
                        }
                    }
                }
            }
        }
        // An empty file has no allocation descriptors, yet its entry holds its time.
        if (info.Valid) {
            const UdfDiscTime t = ConvertTime(info.Time, localOffset_);
            r.ModifiedTime = std::uint64_t(t.High) << 32 | t.Low;
        }

        ++g.EntriesFoundCount;
        r.ParentId = parent;
        // Replaces the id set while registering extents. It is kept in ownId as the parent id for
        // the folder's contents.
        r.Id = host_->TakeEntryId();
        const std::uint32_t ownId = r.Id;
        const std::uint64_t size = r.Size;
        host_->AddEntry(r, name);
        emit SetStatusMsg(false);
        emit SetProgressValue(++g.ProgressValue);
        emit ProcessInfo(EntriesFoundText(g.EntriesFoundCount));
        if (!folder) {
            // Counts files only; the size of a folder is that of its directory data.
            g.FoundBytesTotal += size;
        } else if (walkable && depth + 1 < kMaxDepth) {
            // A folder met again (a directory loop) is listed, not walked.
            const std::uint64_t key = (std::uint64_t(sessionIndex_ + 1) << 32) | entrySector;
            // The key is entered before the folder is walked, so a folder that contains itself or
            // a parent is caught on the way down.
            if (walkedDirectories_.insert(key).second) {
                // Added for the time of the nested walk and taken off after it, so the total
                // covers the folders from the root's children down to this one. An abort returns
                // through here too and keeps the sum balanced.
                heldDirectoryBytes_ += childData.size();
                ScanUdfDirectory(childData, ownId, depth + 1);
                heldDirectoryBytes_ -= childData.size();
            }
        }
    }
}
