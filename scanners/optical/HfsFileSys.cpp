// The HFS, HFS+ and HFSX reader: volume header, catalog walk and the
// search of a damaged catalog.
#include "scanners/optical/HfsFileSys.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <deque>

#include "devices/GlobalApp.h"

namespace {

// Four of the 512-byte units in which volume positions are given, hence the factors of 4 below.
constexpr std::uint32_t kSector = 2048;
constexpr std::uint32_t kRootParent = 2;   // the root folder's CNID
constexpr std::uint32_t kRootThread = 1;   // the parent in the root folder's own record
constexpr std::uint32_t kMaxProbeTries = 4096;
constexpr std::uint32_t kReadTries = 6;
constexpr std::uint32_t kWindowSectors = 64;
constexpr std::uint32_t kMaxLeafSightings = 20;
// Bounds the catalog search at 64 GiB worth of sectors when the session's end is not known.
constexpr std::uint32_t kMaxSearchSectors = 1u << 25;
// Records of the extents overflow file kept, and the records one fork may
// follow: far more than any volume holds.
constexpr std::size_t kMaxOverflowRecords = 1u << 20;
constexpr int kMaxOverflowHops = 1 << 16;

bool aborted()
{
    return App().AbortFlag();
}

// A power of two has a single bit set, so s & (s - 1) is zero: 4096 passes, 3072 does not.
bool validNodeSize(std::uint32_t s)
{
    return s >= 512 && s <= 32768 && (s & (s - 1)) == 0;
}

// Tests a B-tree node descriptor: kind 0xFF (leaf), height 1 and at least one record. Bytes 0 and
// 4 of the same descriptor hold the links to the next and the previous node.
bool isLeaf(const ByteReader& d, std::size_t at)
{
    return d.u8or(at + 8) == 0xFF && d.u8or(at + 9) == 1 && d.be16or(at + 10) != 0;
}

// Unicode values of the Mac Roman bytes from 0x80 up, indexed by the byte minus 0x80; lower bytes
// are plain ASCII.
constexpr std::array<char16_t, 128> kMacRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7,
    0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5,
    0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9,
    0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248,
    0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7,
    0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD,
    0x02DB, 0x02C7};

}  // namespace

QString MacRomanToString(std::span<const std::uint8_t> bytes)
{
    QString out;
    out.reserve(qsizetype(bytes.size()));
    for (std::uint8_t c : bytes) out.append(QChar(c < 0x80 ? char16_t(c) : kMacRoman[c - 0x80]));
    return out;
}

// Ties the reader to the disc scanner. The cast in scan relies on the reader having come from
// make. The host lives on the stack of that call, so host_ must not be used after ScanHfsVolume
// returns.
DiscVolumeReaderKind HfsReaderKind()
{
    DiscVolumeReaderKind kind;
    kind.make = [] { return std::make_unique<HFSFileSys>(); };
    kind.scan = [](ScannerBase& reader, CDFilesys& owner) {
        CdReaderHost host(owner);
        static_cast<HFSFileSys&>(reader).ScanHfsVolume(host);
    };
    return kind;
}

HFSFileSys::HFSFileSys() : ScannerBase(0)
{
    App().ProgressValue = 0;
}

HFSFileSys::~HFSFileSys() = default;

bool HFSFileSys::ReadItemStream(const FoundItemRecord&, ItemStream&, QString* error)
{
    if (error) *error = QStringLiteral("HFS items are read through the disc scanner");
    return false;
}

// Empties what a scan has gathered. ScanHfsVolume itself resets only the overflow records among
// these lists, so a reader used for a second volume needs this call in between; otherwise CNIDs of
// the first would count as seen.
void HFSFileSys::FreeScanLists()
{
    candidates_.clear();
    sorted_.clear();
    walkedNodes_.clear();
    seenCnids_.clear();
    addedFolders_.clear();
    waiting_.clear();
    window_.clear();
    windowCount_ = 0;
    overflow_.clear();
    overflowLoaded_ = false;
}

// Makes one attempt, unlike readBytes. out gets its full size even on failure, so the catalog
// search can examine it without checking the result.
bool HFSFileSys::read(std::uint32_t sector, std::uint32_t count, std::vector<std::uint8_t>& out)
{
    out.assign(std::size_t(count) * kSector, 0);
    if (!host_ || count == 0) return false;
    return host_->ReadSectors(sector, count, out.data());
}

bool HFSFileSys::readBytes(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out)
{
    out.assign(length, 0);
    // Refuses a range whose end lies beyond what a 32-bit sector number can reach.
    if (!host_ || length == 0 || (offset + length + kSector - 1) / kSector > UINT32_MAX) return false;
    // By the bytes asked for, not the sectors around them: a header or node
    // is lost only to a failure inside it.
    bool ok = false;
    for (std::uint32_t t = 0; t < kReadTries && !ok && !aborted(); ++t) ok = host_->ReadBytes(offset, length, out.data());
    return ok;
}

std::uint64_t HFSFileSys::volumeByte(std::uint64_t block) const
{
    // Sums three parts in bytes: the volume's start, the start of its block area and the block
    // itself. With the volume at unit 16, the area at unit 10 and 4096-byte blocks, block 3 lies
    // at 8192 + 5120 + 12288 = 25600.
    return volumeStart_ * 512 + std::uint64_t(firstBlockUnit_) * 512 + block * blockSize_;
}

void HFSFileSys::catalogHeaderPosition(std::uint64_t& sector, std::uint32_t& offset) const
{
    // A catalog need not start on a sector boundary: byte 25600 becomes sector 12, offset 1024.
    // Without a catalog extent both results are 0.
    const std::uint64_t at = catalogExtents_.empty() ? 0 : volumeByte(catalogExtents_[0].Start);
    sector = at / kSector;
    offset = std::uint32_t(at % kSector);
}

bool HFSFileSys::readNode(std::uint32_t n, std::vector<std::uint8_t>& out)
{
    return readForkNode(catalogExtents_, nodeSize_, n, out);
}

bool HFSFileSys::readForkNode(const std::vector<Extent>& fork, std::uint16_t nodeSize, std::uint32_t n,
                              std::vector<std::uint8_t>& out)
{
    // Node N lies N * nodeSize bytes into the file, whose extents are
    // followed in order.
    std::uint64_t at = std::uint64_t(n) * nodeSize;
    for (const Extent& e : fork) {
        const std::uint64_t bytes = std::uint64_t(e.Count) * blockSize_;
        if (at < bytes) return readBytes(volumeByte(e.Start) + at, nodeSize, out);
        // What this extent holds is taken off before the next is tried: node 5 of 4096 bytes lies
        // at 20480, so after a first extent of 16384 bytes it is 4096 bytes into the second.
        at -= bytes;
    }
    out.assign(nodeSize, 0);
    return false;
}

// Gathers the data fork extents that did not fit into catalog records, grouped by CNID. It is
// called when the first such file turns up, so a volume without one never pays for the walk.
void HFSFileSys::loadExtentsOverflow()
{
    if (overflowLoaded_) return;
    // Set before the work, so that a file that cannot be read is not tried again for every
    // fragmented file.
    overflowLoaded_ = true;
    if (extentsFileExtents_.empty() || !blockSize_) return;
    std::vector<std::uint8_t> header;
    if (!readBytes(volumeByte(extentsFileExtents_[0].Start), 512, header)) return;
    const ByteReader h(header.data(), header.size());
    // A header node: kind 1.
    if (h.u8or(8) != 1) return;
    const std::uint16_t nodeSize = h.be16or(32);
    if (!validNodeSize(nodeSize)) return;
    const std::uint32_t total = h.be32or(36);
    const bool hfs = kind_ == 2;
    std::unordered_set<std::uint32_t> visited;
    std::vector<std::uint8_t> node;
    std::size_t kept = 0;
    // The leaves in the order of their links; a node that cannot be read
    // ends the walk, and the forks whose records it held end where their
    // known extents end.
    for (std::uint32_t n = h.be32or(24); n != 0 && !aborted();) {
        // A total of 0 counts as unknown and sets no limit. The visited set ends a chain of links
        // that loops.
        if ((total && n >= total) || !visited.insert(n).second) break;
        if (!readForkNode(extentsFileExtents_, nodeSize, n, node)) break;
        const ByteReader d(node.data(), node.size());
        if (d.u8or(8) != 0xFF) break;
        // Keeps a damaged count inside the node: 4096 bytes leave room for at most (4096 - 14) / 2
        // = 2041 offsets.
        const std::uint32_t records = std::min<std::uint32_t>(d.be16or(10), (nodeSize - 14u) / 2);
        for (std::uint32_t i = 0; i < records && kept < kMaxOverflowRecords; ++i) {
            // Record offsets are stored backwards from the node's end: in a 4096-byte node, record
            // 0 has its offset at 4094, record 1 at 4092.
            const std::size_t offset = d.be16or(nodeSize - 2 - 2 * i);
            if (offset < 14 || offset >= nodeSize) continue;
            const ByteReader rec = d.sub(offset, nodeSize - offset);
            // HFS: key length 7, fork type, CNID, first block (16 bits),
            // then three extents of a 16-bit start and count. HFS+: key
            // length 10, fork type, a pad byte, CNID, first block (32 bits),
            // then eight extents of a 32-bit start and count.
            const std::size_t keyLength = hfs ? rec.u8or(0) : rec.be16or(0);
            if (keyLength != (hfs ? 7u : 10u)) continue;
            if ((hfs ? rec.u8or(1) : rec.u8or(2)) != 0) continue;  // a resource fork
            const std::uint32_t cnid = hfs ? rec.be32or(2) : rec.be32or(4);
            const std::size_t data = hfs ? 8 : 12;
            const int count = hfs ? 3 : 8;
            if (!rec.has(data, std::size_t(count) * (hfs ? 4 : 8))) continue;
            OverflowRecord o;
            o.FirstBlock = hfs ? rec.be16or(6) : rec.be32or(8);
            for (int k = 0; k < count; ++k) {
                const Extent e = hfs ? Extent{rec.be16or(data + 4 * k), rec.be16or(data + 4 * k + 2)}
                                     : Extent{rec.be32or(data + 8 * k), rec.be32or(data + 8 * k + 4)};
                // An extent of no blocks marks the unused rest of the record.
                if (e.Count == 0) break;
                o.Extents.push_back(e);
            }
            if (o.Extents.empty()) continue;
            overflow_[cnid].push_back(std::move(o));
            ++kept;
        }
        n = d.be32or(0);
    }
}

// The match must be exact: a fork whose known extents cover 40 blocks goes on only in a record
// whose first block is 40. Null tells the caller that the fork cannot be followed further.
const HFSFileSys::OverflowRecord* HFSFileSys::overflowRecord(std::uint32_t cnid, std::uint32_t firstBlock) const
{
    const auto it = overflow_.find(cnid);
    if (it == overflow_.end()) return nullptr;
    for (const OverflowRecord& o : it->second)
        if (o.FirstBlock == firstBlock) return &o;
    return nullptr;
}

// ---- Volume header

int HFSFileSys::LocateVolumeHeader()
{
    const DiscTrackContext& track = host_->Track();
    // Both terms are in 512-byte units, while the session's first sector counts 2048-byte sectors.
    volumeStart_ = std::uint64_t(track.HfsPartitionStart) + std::uint64_t(track.SessionFirst) * 4;
    volumeLength_ = track.HfsBlockCount;
    // Without a partition length the volume runs to the session's end: 1000 sectors are 4000
    // units, less a partition start of 64 makes 3936. The min keeps the unsigned difference from
    // wrapping when the partition starts beyond that end.
    if (volumeLength_ == 0 && track.SessionEnd > track.SessionFirst)
        volumeLength_ = std::uint64_t(track.SessionEnd - track.SessionFirst) * 4 - std::min<std::uint64_t>(track.HfsPartitionStart, std::uint64_t(track.SessionEnd - track.SessionFirst) * 4);
    // The header 1024 bytes into the volume, else the alternate one 1024
    // bytes before its end.
    for (const std::uint64_t unit : {volumeStart_ + 2, volumeStart_ + volumeLength_ - 2}) {
        // With a length under 4 units the alternate position falls before the primary one or wraps
        // to a huge value; the two tests drop both cases.
        if (unit < volumeStart_ + 2 || unit / 4 > UINT32_MAX) continue;
        std::vector<std::uint8_t> buffer;
        if (!readBytes(unit * 512, 512, buffer)) continue;
        headerSector_ = std::uint32_t(unit / 4);
        // The check also parses the header and reads the catalog's header node, so volumeStart_
        // has to be final before this call.
        if (CheckVolumeSignature(ByteReader(buffer.data(), buffer.size()))) return 1;
        if (aborted()) return 0;
    }
    return 0;
}

// Sets kind_ to 0 for HFS+, 1 for HFSX, 2 for HFS and 5 for none. A known signature with an
// unusable block size still returns 0, which lets the caller go on to the alternate header.
int HFSFileSys::CheckVolumeSignature(ByteReader b)
{
    if (b.equals(0, "H+", 2) || b.equals(0, "HX", 2)) {
        kind_ = b.equals(0, "H+", 2) ? 0 : 1;
        parseVolumeHeader(b);
        return blockSize_ ? 1 : 0;
    }
    if (b.equals(0, "BD", 2)) {
        kind_ = 2;
        parseMasterDirectoryBlock(b);
        return blockSize_ ? 1 : 0;
    }
    kind_ = 5;
    return 0;
}

void HFSFileSys::parseMasterDirectoryBlock(ByteReader mdb)
{
    const std::uint32_t size = mdb.be32or(20);
    // A size that is zero or no multiple of 512 becomes 0, which CheckVolumeSignature takes as a
    // failed header.
    blockSize_ = size >= 512 && size % 512 == 0 ? size : 0;
    totalBlocks_ = mdb.be16or(18);
    firstBlockUnit_ = mdb.be16or(28);
    // The name is a length byte followed by at most 27 characters; the cap keeps a damaged length
    // from running into the fields behind it.
    const std::size_t nameLength = std::min<std::size_t>(mdb.u8or(36), 27);
    std::vector<std::uint8_t> name(nameLength);
    mdb.copy(37, name.data(), nameLength);
    volumeName_ = MacRomanToString(name);
    catalogExtents_.clear();
    extentsFileExtents_.clear();
    for (int i = 0; i < 3; ++i) {
        const Extent e{mdb.be16or(150 + 4 * i), mdb.be16or(152 + 4 * i)};
        if (e.Count == 0) break;
        catalogExtents_.push_back(e);
    }
    for (int i = 0; i < 3; ++i) {
        const Extent e{mdb.be16or(134 + 4 * i), mdb.be16or(136 + 4 * i)};
        if (e.Count == 0) break;
        extentsFileExtents_.push_back(e);
    }
    // Must come last: finding the header node needs the block size, the start of the block area
    // and the catalog extents set above.
    ReadCatalogTreeHeader();
}

void HFSFileSys::parseVolumeHeader(ByteReader vh)
{
    const std::uint32_t size = vh.be32or(40);
    blockSize_ = validNodeSize(size) || (size >= 512 && size % 512 == 0 && size <= (1u << 24)) ? size : 0;
    totalBlocks_ = vh.be32or(44);
    // HFS+ counts its blocks from the start of the volume, so no separate start of the block area
    // is added. It is reset because volumeByte adds it for every kind.
    firstBlockUnit_ = 0;
    catalogExtents_.clear();
    extentsFileExtents_.clear();
    for (int i = 0; i < 8; ++i) {
        const Extent e{vh.be32or(288 + 8 * i), vh.be32or(292 + 8 * i)};
        if (e.Count == 0) break;
        catalogExtents_.push_back(e);
    }
    for (int i = 0; i < 8; ++i) {
        const Extent e{vh.be32or(208 + 8 * i), vh.be32or(212 + 8 * i)};
        if (e.Count == 0) break;
        extentsFileExtents_.push_back(e);
    }
    // The volume's name is not in this header; it comes later from the root folder's catalog
    // record.
    ReadCatalogTreeHeader();
}

// Gets the first leaf, node size and node count that the walk depends on. If the node cannot be
// used, firstLeaf_ keeps the 0 set by ScanHfsVolume, and the scan turns to the search of a damaged
// catalog.
void HFSFileSys::ReadCatalogTreeHeader()
{
    std::uint64_t sector = 0;
    catalogHeaderPosition(sector, catalogOffset_);
    // Stored before the early returns, because ProbeNodeSize starts from this sector when the
    // header node is lost.
    catalogSector_ = std::uint32_t(std::min<std::uint64_t>(sector, UINT32_MAX));
    if (catalogExtents_.empty() || !blockSize_) return;
    std::vector<std::uint8_t> header;
    if (!readBytes(volumeByte(catalogExtents_[0].Start), 512, header)) return;
    const ByteReader h(header.data(), header.size());
    // A header node: kind 1 (header), height 0.
    if (h.u8or(8) != 1) return;
    firstLeaf_ = h.be32or(24);
    const std::uint16_t size = h.be16or(32);
    nodeSize_ = validNodeSize(size) ? size : 0;
    totalNodes_ = h.be32or(36);
}

// ---- Items

void HFSFileSys::addRootItem()
{
    GlobalApp& g = App();
    const DiscTrackContext& track = host_->Track();
    FoundItemRecord r;
    r.Attributes = kAttrFolder;
    r.Size = kSector;
    // The root has no directory sector of its own, so it points at the sector where the volume
    // header was found.
    r.Start = headerSector_;
    r.DiscMode = 5;
    r.TrackOrVariant = track.DataMode;
    r.OpticalSpare = track.SessionNumber;
    const QString name = volumeName_.isEmpty() ? QStringLiteral("HFS Volume") : volumeName_;
    ++g.EntriesFoundCount;
    ++g.ScannedEntryCount;
    const QString nameSpace = kind_ == 0   ? QStringLiteral("HFS+")
                              : kind_ == 1 ? QStringLiteral("HFSX")
                                           : QStringLiteral("HFS");
    rootId_ = host_->AddRootItem(r, name, nameSpace);
    // Has to be set before release, since addOrDefer would otherwise see no root and put the same
    // entries back to wait.
    rootAdded_ = true;
    emit SetStatusMsg(false);
    release(kRootParent);
}

void HFSFileSys::addOrDefer(Pending p)
{
    // A folder goes to the store after its parent, so that it hangs in
    // the tree; an entry whose parent is not known yet waits for it.
    const bool parentKnown = p.ParentCnid == kRootParent ? rootAdded_ : addedFolders_.count(p.ParentCnid) != 0;
    if (!parentKnown) {
        waiting_[p.ParentCnid].push_back(std::move(p));
        return;
    }
    // Adding a folder can free its waiting children, and those can free theirs. A queue handles
    // the whole chain without recursion, so a deep tree does not deepen the call stack.
    std::deque<Pending> queue;
    queue.push_back(std::move(p));
    while (!queue.empty()) {
        Pending item = std::move(queue.front());
        queue.pop_front();
        // Store ids are the CNID plus base_: with base_ at 1000, folder 20 has id 1020, and its
        // children get that parent id before the store has to be asked.
        item.Record.ParentId = item.ParentCnid == kRootParent ? rootId_ : item.ParentCnid + base_;
        const bool folder = item.Record.Attributes & kAttrFolder;
        const std::uint32_t cnid = item.Record.Id - base_;
        host_->AddEntry(item.Record, item.Name);
        // insert reports whether the folder is new, so its waiting entries are released once.
        if (folder && addedFolders_.insert(cnid).second) {
            if (auto it = waiting_.find(cnid); it != waiting_.end()) {
                for (Pending& w : it->second) queue.push_back(std::move(w));
                waiting_.erase(it);
            }
        }
    }
}

void HFSFileSys::release(std::uint32_t cnid)
{
    auto it = waiting_.find(cnid);
    if (it == waiting_.end()) return;
    // The list is moved out and its key erased first, because addOrDefer may insert into waiting_
    // and disturb the iterator.
    std::vector<Pending> list = std::move(it->second);
    waiting_.erase(it);
    for (Pending& p : list) addOrDefer(std::move(p));
}

// Needs the root to have been added when anything waits; otherwise each entry would go back to
// wait for the root and the loop would not end. ScanHfsVolume makes sure of that just before the
// call.
void HFSFileSys::flushPending()
{
    // Entries whose folder was never met go under the volume's root.
    while (!waiting_.empty()) {
        auto it = waiting_.begin();
        std::vector<Pending> list = std::move(it->second);
        waiting_.erase(it);
        for (Pending& p : list) {
            p.ParentCnid = kRootParent;
            addOrDefer(std::move(p));
        }
    }
}

// Lists the files and folders of one leaf node. Records that fail a check are skipped one by one,
// so a damaged record does not cost the rest of the node. The return value counts the slots in
// use, including skipped ones; 0 tells the walk that the node was empty.
std::uint32_t HFSFileSys::ProcessLeafRecords(ByteReader node, std::uint32_t sector, std::uint16_t count)
{
    GlobalApp& g = App();
    const bool hfs = kind_ == 2;
    const std::size_t size = node.size();
    // The offsets table at the node's end must leave room for the descriptor.
    const std::uint32_t records = std::min<std::uint32_t>(count, size > 16 ? std::uint32_t((size - 14) / 2) : 0);
    std::uint32_t nonEmpty = 0;
    for (std::uint32_t i = 0; i < records && !aborted(); ++i) {
        const std::size_t offset = node.be16or(size - 2 - 2 * i);
        const std::size_t keyLength = hfs ? node.u8or(offset) : node.be16or(offset);
        if (offset == 0 && keyLength == 0) continue;
        ++nonEmpty;
        if (offset < 14 || offset >= size) continue;
        const ByteReader record = node.sub(offset, size - offset);
        // Record data begins at an even offset after the key and its length field: an HFS key of
        // 11 bytes puts it at 12, one of 12 bytes at 14. HFS+ keys have even lengths, so the same
        // sum covers their two-byte length field: 16 gives 18.
        const std::size_t data = keyLength + 1 + (keyLength % 2 == 0 ? 1 : 0);
        if (!record.has(0, data) || keyLength < 6) continue;
        const std::uint32_t parent = record.be32or(2);
        QString name;
        if (hfs) {
            const std::size_t length = record.u8or(6);
            // The name must end inside the key, or bytes of the record's data would be read as
            // letters.
            if (length == 0 || 7 + length > keyLength + 1) continue;
            std::vector<std::uint8_t> raw(length);
            record.copy(7, raw.data(), length);
            name = MacRomanToString(raw);
        } else {
            const std::size_t length = record.be16or(6);
            if (length == 0 || length > 255 || 8 + 2 * length > keyLength + 2) continue;
            for (std::size_t c = 0; c < length; ++c) name.append(QChar(char16_t(record.be16or(8 + 2 * c))));
        }
        for (QChar& c : name)
            if (c.unicode() < 32) c = QChar(u' ');
        const ByteReader body = record.sub(data, record.size() - data);
        const std::uint16_t type = hfs ? body.u8or(0) : body.be16or(0);
        // Folders are 1 and files 2; thread records, which only lead from a CNID back to its name,
        // are passed over.
        if (type != 1 && type != 2) continue;
        const bool folder = type == 1;
        // Requires each field read below to lie inside the node, up to the last extent of a file's
        // data fork.
        if (!body.has(0, folder ? (hfs ? 18 : 20) : (hfs ? 86 : 168))) continue;

        if (parent == kRootThread) {
            // The root folder's own record names the volume.
            if (folder && !rootAdded_) {
                // If a lost-disc root has already been listed, this record is ignored and the
                // substitute name stays.
                volumeName_ = name.left(64);
                host_->SetVolumeName(volumeName_);
                addRootItem();
            }
            continue;
        }

        FoundItemRecord r;
        std::uint32_t cnid;
        std::uint32_t modified, created;
        std::vector<DiscByteExtent> extents;
        if (folder) {
            cnid = hfs ? body.be32or(6) : body.be32or(8);
            created = hfs ? body.be32or(10) : body.be32or(12);
            modified = hfs ? body.be32or(14) : body.be32or(16);
            r.Attributes = kAttrFolder;
            r.Start = sector;
        } else {
            cnid = hfs ? body.be32or(20) : body.be32or(8);
            created = hfs ? body.be32or(44) : body.be32or(12);
            modified = hfs ? body.be32or(48) : body.be32or(16);
            r.Attributes = kAttrFile;
            const std::uint64_t length = hfs ? body.be32or(26) : body.be64or(88);
            r.Size = length;
            // The data fork's extents in order, in allocation blocks.
            std::uint64_t left = length;
            std::uint64_t blocksSeen = 0;
            const int n = hfs ? 3 : 8;
            for (int k = 0; k < n && left > 0; ++k) {
                const std::uint32_t start = hfs ? body.be16or(74 + 4 * k) : body.be32or(104 + 8 * k);
                const std::uint32_t blocks = hfs ? body.be16or(76 + 4 * k) : body.be32or(108 + 8 * k);
                if (blocks == 0) break;
                // The last extent is cut to the file's length: 10000 bytes in three blocks of 4096
                // give one extent of 10000, not 12288.
                const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t(blocks) * blockSize_, left);
                extents.push_back({volumeByte(start), bytes, false});
                left -= bytes;
                // Counts whole blocks, not bytes, because the overflow records are looked up by
                // block number.
                blocksSeen += blocks;
            }
            // A fork longer than the record's extents goes on in the
            // extents overflow file, a record at a time from the block the
            // extents before it end at.
            for (int hop = 0; left > 0 && !extents.empty() && hop < kMaxOverflowHops && blocksSeen <= UINT32_MAX;
                 ++hop) {
                loadExtentsOverflow();
                const OverflowRecord* o = overflowRecord(cnid, std::uint32_t(blocksSeen));
                if (!o) break;
                for (const Extent& e : o->Extents) {
                    if (left == 0) break;
                    const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t(e.Count) * blockSize_, left);
                    extents.push_back({volumeByte(e.Start), bytes, false});
                    left -= bytes;
                    blocksSeen += e.Count;
                }
            }
            // What no extent that could be read covers has no data: the
            // file is partial from there.
            if (left > 0 && !extents.empty()) extents.push_back({0, left, false, true});
            if (!extents.empty()) {
                r.Start = extents[0].Offset / kSector;
                r.DataOffset = std::uint16_t(extents[0].Offset % kSector);
            }
        }
        if (cnid == 0) continue;
        // The search of a damaged catalog can meet a record the leaf walk has already listed, or
        // an old copy of it; the first one met is kept.
        if (!seenCnids_.insert(cnid).second) continue;
        r.ModifiedTime = modified ? modified : created;
        r.DataOffset = folder ? 0 : r.DataOffset;
        r.DiscMode = 5;
        r.TrackOrVariant = host_->Track().DataMode;
        r.OpticalSpare = host_->Track().SessionNumber;
        const std::uint64_t own = std::uint64_t(cnid) + base_;
        // The sum is made in 64 bits, so a CNID too large for the id range is dropped instead of
        // wrapping onto another entry's id.
        if (own > UINT32_MAX) continue;
        // Fields of the packed record are copied, never bound to references.
        const std::uint32_t id = std::uint32_t(own);
        const std::uint64_t start = r.Start;
        r.Id = id;
        highest_ = std::max(highest_, id);
        if (folder) ++g.ScannedEntryCount;
        else ++g.FoundFileCount;
        // A start sector and a size describe a file that is in one piece and begins on a sector
        // boundary; any other layout is registered separately. The extents are moved away here, so
        // nothing below may read them.
        if (!folder && (extents.size() > 1 || (extents.size() == 1 && extents[0].Offset % kSector != 0)))
            host_->RegisterExtents(id, std::uint32_t(std::min<std::uint64_t>(start, UINT32_MAX)), std::move(extents));
        const std::uint64_t bytes = r.Size;
        addOrDefer(Pending{r, name, parent});
        ++g.EntriesFoundCount;
        emit SetProgressValue(++g.ProgressValue);
        emit SetStatusMsg(false);
        emit ProcessInfo(EntriesFoundText(g.EntriesFoundCount));
        g.FoundBytesTotal += bytes;
    }
    return nonEmpty;
}

// ---- The walk

void HFSFileSys::ScanHfsVolume(DiscReaderHost& host)
{
    // Runs the scan: find the header, follow the leaf links, and after trouble search the catalog
    // area for leaves the links no longer reach. Then a root is supplied if none was found and the
    // entries still waiting are placed under it. host_ comes first because every read and every
    // new item goes through it.
    host_ = &host;
    highest_ = 0;
    mediaError_ = lostDisc_ = emptyNode_ = rootAdded_ = false;
    firstLeaf_ = 0;
    overflow_.clear();
    overflowLoaded_ = false;
    // Fixed before the walk, since all ids of this volume are offsets from it.
    base_ = host.NextEntryId();
    TakeResultsWindow();
    if (!LocateVolumeHeader()) return;
    if (firstLeaf_ != 0 && nodeSize_ != 0) WalkCatalogLeaves(firstLeaf_);
    else mediaError_ = true;
    emit ProcessInfo(QString());

    if (mediaError_) {
        // A size from an intact header node is kept; probing is for when the header gave no usable
        // start.
        if (firstLeaf_ == 0 || nodeSize_ == 0) ProbeNodeSize();
        if (nodeSize_ != 0) {
            std::uint64_t sector = 0;
            std::uint32_t offset = 0;
            catalogHeaderPosition(sector, offset);
            SearchBrokenDirectories(std::uint32_t(std::min<std::uint64_t>(sector, UINT32_MAX)));
            WalkCollectedLeaves();
        }
    }
    // Entries without a root still need a parent in the tree, so a substitute root is made. It
    // also covers the case where everything found is waiting.
    if ((mediaError_ || emptyNode_ || !waiting_.empty()) && !rootAdded_ && (highest_ != 0 || !waiting_.empty())) {
        lostDisc_ = true;
        volumeName_ = QStringLiteral("Lost HFS Disc");
        host.SetVolumeName(volumeName_);
        addRootItem();
    }
    flushPending();
    // Ids follow the CNIDs and may have gaps, so the next free id is taken from the highest one
    // used, not from a count.
    if (highest_ >= host.NextEntryId()) host.SetNextEntryId(highest_ + 1);
}

// Follows the forward links from leaf n. A node that cannot be read, has no records or is no leaf
// sets mediaError_ and ends the walk, which makes ScanHfsVolume go on to the search.
void HFSFileSys::WalkCatalogLeaves(std::uint32_t n)
{
    TakeResultsWindow();
    const std::uint32_t first = n;
    std::unordered_set<std::uint32_t> visited;
    while (n != 0 && !aborted() && nodeSize_ != 0) {
        // A chain that comes back to a node it passed ends there.
        if ((totalNodes_ && n >= totalNodes_) || !visited.insert(n).second) break;
        const bool ok = readNode(n, node_);
        const ByteReader d(node_.data(), node_.size());
        const std::uint16_t records = d.be16or(10);
        const std::uint32_t next = d.be32or(0);
        if (!ok || records == 0 || d.u8or(8) != 0xFF) {
            mediaError_ = true;
            // With the very first leaf lost, the root folder's record is not expected to turn up,
            // so a substitute root is listed at once for the search to hang its finds on.
            if (n == first) {
                lostDisc_ = true;
                volumeName_ = QStringLiteral("Lost HFS Disc");
                host_->SetVolumeName(volumeName_);
                addRootItem();
            }
            emit ProcessInfo(QStringLiteral("Leaf node ") +
                             QCoreApplication::translate("HFSFileSys", "Disk Read Error on sector no ") +
                             QString::number(catalogSector_));
            break;
        }
        // Finds the node's place on the disc by the same steps as readForkNode, because the key
        // below and the folders' start sector need it.
        std::uint64_t at = 0;
        {
            std::uint64_t pos = std::uint64_t(n) * nodeSize_;
            for (const Extent& e : catalogExtents_) {
                const std::uint64_t bytes = std::uint64_t(e.Count) * blockSize_;
                if (pos < bytes) {
                    at = volumeByte(e.Start) + pos;
                    break;
                }
                pos -= bytes;
            }
        }
        // Packs sector and offset into one key: sector 12, offset 1024 gives 0xC0400.
        // WalkCollectedLeaves builds its keys the same way, and the two must agree or nodes would
        // be processed twice.
        walkedNodes_.insert((at / kSector) << 16 | (at % kSector));
        const std::uint32_t nonEmpty = ProcessLeafRecords(d, std::uint32_t(std::min<std::uint64_t>(at / kSector, UINT32_MAX)), records);
        if (nonEmpty == 0) {
            emptyNode_ = true;
            if (n == first && !rootAdded_) {
                lostDisc_ = true;
                volumeName_ = QStringLiteral("Lost HFS Disc");
                addRootItem();
            }
        }
        n = next;
    }
}

// ---- The damaged catalog

void HFSFileSys::ProbeNodeSize()
{
    // Derives the node size from the leaves themselves, sliding over the disc one sector at a time
    // from the catalog's start. It can settle on 512, 2048 or 4096; if nothing fits, nodeSize_
    // becomes 0 and the search is left out.
    const DiscTrackContext& track = host_->Track();
    emit ProcessInfo(QCoreApplication::translate("HFSFileSys", "Reading nodes..."));
    std::uint32_t sector = catalogSector_;
    std::uint16_t found = 0;
    if (track.SessionEnd == 1) {
        nodeSize_ = 0;
        return;
    }
    std::vector<std::uint8_t> pair;
    GlobalApp& g = App();
    for (std::uint32_t tries = 1; tries <= kMaxProbeTries && !aborted() && found == 0; ++tries) {
        emit SetProgressValue(++g.ProgressValue);
        // Two sectors are read so that a 4096-byte node can be seen whole. A failed read is not
        // singled out, and the next step moves on by one sector.
        read(sector, 2, pair);
        const ByteReader d(pair.data(), pair.size());
        // The last two bytes of a node hold the offset of its first record, which is 14, right
        // after the descriptor. Finding 14 where a node of a given size would end supports that
        // size.
        const auto end = [&](std::size_t o) { return d.be16or(o) == 14; };
        if (isLeaf(d, 0)) {
            // Small sizes are tried first and must be backed by further leaves at the matching
            // distance, since a 14 at 4094 alone would also fit several smaller nodes.
            if (end(510) && isLeaf(d, 512) && end(1022) && isLeaf(d, 1024) && end(1534)) found = 512;
            else if (end(2046) && isLeaf(d, 2048) && end(4094)) found = 2048;
            else if (end(4094)) found = 4096;
        } else if ((isLeaf(d, 512) && end(1022)) || (isLeaf(d, 1024) && end(1534)) || (isLeaf(d, 1536) && end(2046))) {
            found = 512;
        }
        if (found) break;
        if (track.SessionEnd != 0 && tries >= track.SessionEnd - 1) break;
        if (sector == UINT32_MAX) break;
        ++sector;
    }
    nodeSize_ = found;
}

// Collects every node that looks like a leaf, going through the catalog area in disc order from
// sector a and ignoring the links. Nothing is listed yet; WalkCollectedLeaves does that. nodeSize_
// must not be 0, because it is used as a divisor before the loop.
void HFSFileSys::SearchBrokenDirectories(std::uint32_t a)
{
    const DiscTrackContext& track = host_->Track();
    GlobalApp& g = App();
    // Starts below zero by the number of 512-byte steps that lie before the catalog in its first
    // sector, which the search covers as well.
    std::int64_t e = -std::int64_t(catalogOffset_ / 512);
    const std::int64_t limit = firstLeaf_ == 0 || totalNodes_ == 0
                                   ? std::int64_t(track.SessionEnd) - std::int64_t(catalogSector_) - 1
                                   : std::int64_t(totalNodes_);
    std::uint32_t nodesPerSector = 1, sectorsPerNode = 1, lastLeaves = 0;
    const std::uint32_t sessionEnd = track.SessionEnd ? track.SessionEnd : kMaxSearchSectors;
    const std::uint32_t s = nodeSize_;
    // A node of 8192 bytes spans 4 sectors, while one of 512 shares its sector with three others;
    // the loop has a branch for each case.
    if (s >= kSector) sectorsPerNode = s / kSector;
    else nodesPerSector = kSector / s;
    std::vector<std::uint8_t> buffer;
    // The returned pointer is good until the next call, which may refill the window.
    const auto sectorData = [&](std::uint32_t sector) -> const std::uint8_t* {
        // Sequential reads of a window of sectors.
        if (window_.empty() || sector < windowFirst_ || sector >= windowFirst_ + windowCount_) {
            windowFirst_ = sector;
            windowCount_ = kWindowSectors;
            if (track.SessionEnd > sector) windowCount_ = std::min<std::uint32_t>(kWindowSectors, track.SessionEnd - sector);
            read(sector, windowCount_, window_);
        }
        return window_.data() + std::size_t(sector - windowFirst_) * kSector;
    };
    while (e < limit) {
        // Without a header the catalog's end is unknown. A candidate with no forward link but a
        // backward one is the last leaf of a chain; once it has stayed the newest find for more
        // than 20 rounds in total, the search stops.
        if (firstLeaf_ == 0 && !candidates_.empty() && candidates_.back().ForwardLink == 0 && candidates_.back().BackwardLink != 0)
            ++lastLeaves;
        if (s == 0 || aborted() || lastLeaves > kMaxLeafSightings) break;
        // A node count read from a damaged header never takes the search
        // past the end of the session.
        if (a >= sessionEnd) break;
        emit SetProgressValue(++g.ProgressValue);
        emit ProcessInfo(e % 2 == 0 ? QCoreApplication::translate("HFSFileSys", "Please wait for current process to complete") + QStringLiteral("..")
                                    : QCoreApplication::translate("HFSFileSys", "Searching broken directories..."));
        if (nodesPerSector == 1) {
            if (std::uint64_t(a) + sectorsPerNode > UINT32_MAX) break;
            // Steps before reading, which passes over the node at the starting sector: that is the
            // place of the header node, not of a leaf.
            a += sectorsPerNode;
            const ByteReader d(sectorData(a), kSector);
            if (isLeaf(d, 0) && candidates_.size() < (1u << 24))
                candidates_.push_back({d.be32or(0), d.be32or(4), 0xFF, 1, d.be16or(10), 0, a});
            e += 1;
        } else {
            const ByteReader d(sectorData(a), kSector);
            for (std::uint32_t i = 0; i < nodesPerSector; ++i)
                if (isLeaf(d, s * i) && candidates_.size() < (1u << 24))
                    candidates_.push_back({d.be32or(s * i), d.be32or(s * i + 4), 0xFF, 1, d.be16or(s * i + 10),
                                           std::uint16_t(s * i), a});
            e += nodesPerSector;
            if (a == UINT32_MAX) break;
            ++a;
        }
    }
}

// Lists the records of the collected leaves, leaving out nodes the link walk has already done.
// Parents may come after their children here, which addOrDefer evens out.
void HFSFileSys::WalkCollectedLeaves()
{
    if (candidates_.empty()) return;
    TakeResultsWindow();
    sorted_ = candidates_;
    // Sorting by forward link comes close to the order of the chain when leaves were laid down one
    // after another. The stable sort keeps leaves with equal links in disc order.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const HfsNodeEntry& x, const HfsNodeEntry& y) { return x.ForwardLink < y.ForwardLink; });
    // The last leaf has forward link 0 and so sorts first; it is moved to the end, turning links
    // 0, 3, 5 into 3, 5, 0. A leaf with neither link is a tree of its own and stays in front.
    if (sorted_.front().ForwardLink == 0 && sorted_.front().BackwardLink != 0)
        std::rotate(sorted_.begin(), sorted_.begin() + 1, sorted_.end());
    std::vector<std::uint8_t> buffer;
    for (const HfsNodeEntry& entry : sorted_) {
        if (nodeSize_ == 0 || aborted()) break;
        const std::uint64_t key = std::uint64_t(entry.Sector) << 16 | entry.Offset;
        if (!walkedNodes_.insert(key).second) continue;
        readBytes(std::uint64_t(entry.Sector) * kSector + entry.Offset, nodeSize_, buffer);
        ProcessLeafRecords(ByteReader(buffer.data(), buffer.size()), entry.Sector, entry.RecordCount);
    }
}
