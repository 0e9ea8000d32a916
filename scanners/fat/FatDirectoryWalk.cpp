// Directory entries and the walks of the folder tree.
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "devices/GlobalApp.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/fat/FatTable.h"
#include "store/FileTypes.h"

namespace {

// Start patterns of deleted files: a row is chosen by the file's extension;
// a candidate start cluster matches when its first sector shows one of the
// row's patterns at its offset.
struct StartPattern {
    std::uint16_t offset;
    const char* bytes;
    std::uint8_t length;
};
#define P(off, lit) StartPattern{off, lit, sizeof(lit) - 1}
struct StartRow {
    const char* extensions;  // blank separated, lower case
    std::vector<StartPattern> patterns;
};

const std::vector<StartRow>& startRows()
{
    static const std::vector<StartPattern> mp4 = {
        P(4, "moov"), P(4, "pdin"), P(4, "moof"), P(4, "mfra"), P(4, "free"), P(4, "skip"), P(4, "junk"), P(4, "wide"),
        P(4, "pnot"), P(4, "pict"), P(4, "meta"), P(4, "meco"), P(4, "uuid"), P(4, "mdat"), P(4, "ftyp")};
    static const std::vector<StartPattern> asf = {P(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")};
    static const std::vector<StartPattern> ole = {P(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")};
    static const std::vector<StartPattern> tiffBoth = {P(0, "II*\0"), P(0, "MM\0*")};
    static const std::vector<StartPattern> tiffII = {P(0, "II*\0")};
    static const std::vector<StartPattern> tiffMM = {P(0, "MM\0*")};
    static const std::vector<StartRow> rows = {
        {"doc xls ppt", {P(0, "\xD0\xCF\x11\xE0")}},
        {"docx xlsx pptx", {P(0, "PK\x03\x04")}},
        {"pdf", {P(0, "%PDF")}},
        {"mp4", mp4},
        {"mpg mpeg", {P(12, "\0\0\x01\xBB"), P(0, "\0\0\x01\xB3")}},
        {"mov", mp4},
        {"avi", {P(0, "RIFF"), P(8, "AVI ")}},
        {"jpg jpeg", {P(0, "\xFF\xD8")}},
        {"zip", {P(0, "PK")}},
        {"mp3", {P(0, "\xFF\xFA"), P(0, "\xFF\xFB"), P(0, "\xFF\xE3"), P(0, "\xFF\xF2\0"), P(0, "\0\0\x01\xBA")}},
        {"crw", {P(6, "HEAPCCDR")}},
        {"orf", {P(0, "IIRO")}},
        {"raf", {P(0, "FUJIFILM")}},
        {"mrw", {P(0, "\0MRM")}},
        {"x3f", {P(0, "FOVb")}},
        {"bmp", {P(0, "BM")}},
        {"gif", {P(0, "GIF8")}},
        {"png", {P(0, "\x89PNG")}},
        {"xcf", {P(0, "gimp xcf")}},
        {"pat", {P(0, "GPAT")}},
        {"psp", {P(0, "Pain")}},
        {"raw", {P(0, "IIU\0")}},
        {"wav", {P(8, "WAVE")}},
        {"aiff aif", {P(8, "AIFF"), P(8, "AIFC")}},
        {"rps", {P(0, "FORM")}},
        {"midi mid", {P(0, "MThd")}},
        {"m4a", {P(4, "ftyp")}},
        {"au", {P(0, ".snd")}},
        {"ogg", {P(0, "OggS")}},
        {"wma", asf},
        {"aac", {P(0, "ID3\x03"), P(0, "\xFF\xF9\x5C\x40")}},
        {"rfl", {P(0, "Propelle")}},
        {"rns", {P(0, "Reason S")}},
        {"ra", {P(0, ".ra\xFD")}},
        {"rm", {P(0, ".RMF")}},
        {"wmv", asf},
        {"m4v", {P(4, "ftyp")}},
        {"3gp", {P(4, "ftyp")}},
        {"mxf", {P(0, "\x06\x0E\x2B\x34\x02\x05\x01\x01")}},
        {"mkv", {P(0, "\x1A\x45\xDF\xA3")}},
        {"mts", {P(215, "HDMV")}},
        {"divx", {P(0, "RIFF")}},
        {"ogm", {P(0, "OggS")}},
        {"moi", {P(0, "V6\0\0")}},
        {"vob", {P(12, "\xC3\xF8\0\0")}},
        {"rtf", {P(0, "{\\rtf1\0\0")}},
        {"fla", ole},
        {"psd", {P(0, "8BPS\0\x01\0\0")}},
        {"ai", {P(0, "%!PS-Ado"), P(0, "%PDF")}},
        {"eps", {P(0, "%!PS-Ado"), P(0, "\xC5\xD0\xD3\xC6")}},
        {"indd", {P(0, "\x06\x06\xED\xF5\xD8\x1D\x46\xE5")}},
        {"swf", {P(0, "FWS\0"), P(0, "CWS\0"), P(0, "FLV\0")}},
        {"rar", {P(0, "Rar!\x1A\x07\0\0")}},
        {"html", {P(0, "<!DOCTYP"), P(0, "<!doctyp"), P(0, "<html\0\0\0"), P(0, "nHTML\0\0\0")}},
        {"dng", tiffBoth},
        {"ps", {P(0, "%!Po"), P(0, "%!PS")}},
        {"mus", {P(0, "ENIGMA B")}},
        {"nsf", {P(0, "\x1A\0\0\x04\0\0\x2B\0")}},
        {"pmd", ole},
        {"ptf", {P(0, "\x03" "001")}},
        {"mos", tiffBoth},
        {"mef", tiffMM},
        {"nef", tiffBoth},
        {"cr2", tiffII},
        {"sr2", tiffII},
        {"srf", tiffII},
        {"k25", tiffBoth},
        {"kdc", tiffMM},
        {"dcr", tiffMM},
        {"pef", tiffMM},
        {"tiff tif", tiffBoth},
        {"arw", tiffII},
    };
    return rows;
}
#undef P

int startRowOf(const std::u16string& extension)
{
    if (extension.empty() || extension.size() > 8) return -1;
    std::string lower;
    for (char16_t c : extension) {
        if (c > 0x7F) return -1;
        lower.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    const auto& rows = startRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const char* p = rows[i].extensions;
        while (*p) {
            const char* e = std::strchr(p, ' ');
            const std::size_t n = e ? std::size_t(e - p) : std::strlen(p);
            if (n == lower.size() && lower.compare(0, n, p, n) == 0) return int(i);
            p += n + (e ? 1 : 0);
        }
    }
    return -1;
}

bool rowMatches(int row, const std::uint8_t* sector)
{
    for (const StartPattern& pt : startRows()[std::size_t(row)].patterns)
        if (pt.offset + pt.length <= 512 && std::memcmp(sector + pt.offset, pt.bytes, pt.length) == 0) return true;
    return false;
}

constexpr int kMaxWalkDepth = 200;
thread_local int walkDepth = 0;

}  // namespace

bool CDosPartition::allData() const
{
    return App().RecoveryCategoryFlags[0] != 0;
}

bool CDosPartition::anyFileCategory() const
{
    const auto& f = App().RecoveryCategoryFlags;
    return f[1] || f[4] || f[5] || f[6] || f[7];
}

std::uint32_t CDosPartition::clusterLimitForEntries() const
{
    return std::uint32_t(std::min<std::uint64_t>(ClusterBound(), UINT32_MAX));
}

bool CDosPartition::readFirstSector(std::uint32_t cluster, std::uint8_t* sector512)
{
    std::memset(sector512, 0, 512);
    if (ReadCluster(cluster, 0, sector512, 1)) return true;
    std::memset(sector512, 0, 512);
    return false;
}

// ---------------------------------------------------------------- validation

fat::EntryCheck CDosPartition::CheckDirEntry(const fat::ShortEntry& e, std::uint32_t limit, std::uint32_t* corrected)
{
    if (corrected) *corrected = 0;
    const fat::EntryCheck basic = fat::CheckEntryBytes(e, limit, dataSectors());
    if (basic == fat::EntryCheck::Invalid || e.LongNamePart()) return basic;
    if (e.Folder() && basic == fat::EntryCheck::Valid) {
        std::uint8_t s[512];
        readFirstSector(e.StartCluster(), s);
        if (!fat::BeginsWithDotEntries(ByteReader(s, 512))) {
            if (!(FatType == 2 && e.Deleted())) return fat::EntryCheck::Invalid;
            std::uint32_t c = e.StartCluster();
            for (int i = 0; i < 15; ++i) {
                const std::uint32_t mid = ((c >> 16) + 1) & 0xFF;
                c = (c & 0xFF00FFFFu) | (mid << 16);
                if (c >= limit) break;
                readFirstSector(c, s);
                if (fat::BeginsWithDotEntries(ByteReader(s, 512))) {
                    if (corrected) *corrected = c;
                    break;
                }
            }
        }
    }
    return basic;
}

fat::EntryCheck CDosPartition::CheckDirEntrySimple(const fat::ShortEntry& e, std::uint32_t limit)
{
    const fat::EntryCheck basic = fat::CheckEntryBytes(e, limit, dataSectors());
    if (basic == fat::EntryCheck::Valid && e.Folder()) {
        std::uint8_t s[512];
        readFirstSector(e.StartCluster(), s);
        if (!fat::BeginsWithDotEntries(ByteReader(s, 512))) return fat::EntryCheck::Invalid;
    }
    return basic;
}

// ---------------------------------------------------------------- parsing

bool CDosPartition::readEarlierTail(std::int64_t previousCluster, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (previousCluster < 2 || previousCluster > UINT32_MAX || SectorsPerCluster == 0) return false;
    const std::uint16_t n = SectorsPerCluster >= 2 ? 2 : 1;
    out.assign(std::size_t(n) * 512, 0);
    if (!ReadCluster(std::uint64_t(previousCluster), std::uint16_t(SectorsPerCluster - n), out.data(), n)) {
        out.clear();
        return false;
    }
    return true;
}

namespace {

// Whether an 8.3 alias can have been made from a long name: its base up to
// a "~" is the name's first letters upper-cased (blanks and dots left out,
// other characters as "_"), its extension the first letters of the name's.
bool aliasOf(const std::uint8_t alias[11], const std::u16string& name)
{
    const std::size_t dot = name.rfind(u'.');
    const auto letters = [](std::u16string_view part) {
        std::string out;
        for (const char16_t ch : part) {
            if (ch == u' ' || ch == u'.') continue;
            out += ch < 0x80 && std::isalnum(int(ch)) ? char(std::toupper(int(ch))) : ch < 0x80 ? char(ch) : '_';
        }
        return out;
    };
    const std::string base = letters(std::u16string_view(name).substr(0, dot == std::u16string::npos ? name.size() : dot));
    const std::string ext = dot == std::u16string::npos ? std::string() : letters(std::u16string_view(name).substr(dot + 1));
    for (std::size_t i = 0; i < 8 && alias[i] != '~' && alias[i] != ' '; ++i)
        if (i >= base.size() || (alias[i] != std::uint8_t(base[i]) && alias[i] != '_')) return false;
    for (std::size_t i = 0; i < 3 && alias[8 + i] != ' '; ++i)
        if (i >= ext.size() || (alias[8 + i] != std::uint8_t(ext[i]) && alias[8 + i] != '_')) return false;
    return true;
}

}  // namespace

void CDosPartition::noteLongNameTail(std::uint32_t cluster, const std::uint8_t* dir, std::size_t dirBytes)
{
    if (cluster < 2 || dirBytes != ClusterBytes() || dirBytes < fat::kEntryBytes) return;
    const std::uint8_t* last = dir + dirBytes - fat::kEntryBytes;
    if (last[0] == 0 || last[11] != fat::AttrLongName) return;
    if (!longNameTails_.contains(last[13], cluster)) longNameTails_.insert(last[13], cluster);
}

std::int64_t CDosPartition::earlierClusterOfName(std::uint32_t cluster, const std::uint8_t* dir, std::size_t dirBytes,
                                                 std::size_t offset)
{
    if (offset >= fat::kEntryBytes * fat::kMaxLongNameEntries || longNameTails_.isEmpty()) return -1;
    const ByteReader reader(dir, dirBytes);
    fat::ShortEntry e;
    if (!fat::DecodeShortEntry(reader, offset, e) || e.LongNamePart()) return -1;
    std::u16string name;
    const fat::LongName here = fat::AssembleLongName(reader, offset, ByteReader(), e, name);
    // The checksums the name's parts may carry: those of the parts met at
    // the start of dir; with none met (the short entry opens dir), the
    // short name's, or for a deleted one (its first byte lost) the short
    // name's with each first character an alias can begin with.
    std::vector<std::uint8_t> sums;
    if (here == fat::LongName::NeedsEarlierData) {
        sums.push_back(dir[13]);
    } else if (here == fat::LongName::None && offset == 0) {
        std::uint8_t alias[11];
        std::memcpy(alias, e.name, 11);
        if (!e.Deleted()) {
            sums.push_back(fat::ShortNameChecksum(alias));
        } else {
            for (const char ch : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_!#$%&'()-@^`{}~")) {
                alias[0] = std::uint8_t(ch);
                sums.push_back(fat::ShortNameChecksum(alias));
            }
        }
    } else {
        return -1;
    }
    // A damaged volume may note many tails of one checksum: past a few
    // candidates the name is left short rather than read tail after tail.
    constexpr std::size_t kMaxCandidates = 16;
    std::size_t candidateCount = 0;
    for (const std::uint8_t sum : sums) candidateCount += std::size_t(longNameTails_.count(sum));
    if (candidateCount == 0 || candidateCount > kMaxCandidates) return -1;
    std::int64_t found = -1;
    std::vector<std::uint8_t> tail;
    for (const std::uint8_t sum : sums) {
        const auto candidates = longNameTails_.values(sum);
        for (const std::uint32_t c : candidates) {
            if (c == cluster || c == found || !readEarlierTail(c, tail)) continue;
            if (fat::AssembleLongName(reader, offset, ByteReader(tail.data(), tail.size()), e, name) !=
                fat::LongName::Found)
                continue;
            // A deleted short entry has lost its first byte: the alias
            // begins with the long name's first letter, upper-cased; with it
            // the short name must give the parts' checksum, and the alias
            // must be one made from that name.
            std::uint8_t alias[11];
            std::memcpy(alias, e.name, 11);
            if (e.Deleted()) {
                if (name.empty() || name[0] >= 0x80) continue;
                alias[0] = std::uint8_t(std::toupper(int(name[0])));
            }
            if (fat::ShortNameChecksum(alias) != sum || !aliasOf(alias, name)) continue;
            if (found >= 0) return -1;  // two tails complete it: neither is taken
            found = c;
        }
    }
    return found;
}

std::uint32_t CDosPartition::findStartCandidate(const fat::ShortEntry& e, std::uint32_t holdingCluster, bool folder,
                                                int row)
{
    std::uint8_t s[512];
    const std::uint32_t stored = e.StartCluster();
    const std::uint32_t low = e.clusterLow;
    const std::uint32_t top = std::uint32_t(e.clusterHigh >> 8) << 24;
    for (int i = 0; i < 255; ++i) {
        std::uint32_t c;
        if (i == 0) c = stored;
        else if (i == 1) c = holdingCluster ? ((holdingCluster & 0xFFFF0000u) | low) : stored;
        else c = low | (std::uint32_t(i - 1) << 16) | top;
        const std::uint32_t limit = std::min<std::uint64_t>(MaxCluster ? MaxCluster : ClusterBound(), ClusterBound());
        if (c >= limit || c < 2) {
            if (i >= 2) break;
            continue;
        }
        readFirstSector(c, s);
        const bool hit = folder ? fat::BeginsWithDotEntries(ByteReader(s, 512)) : rowMatches(row, s);
        if (hit) return c;
    }
    return 0;
}

bool CDosPartition::wholeChainOfLiveFile(std::uint32_t start, std::uint64_t size)
{
    if (FatChoice == 2 || FatBuffer.empty() || SectorsPerCluster == 0 || size == 0) return false;
    const std::uint64_t needed = (size - 1) / ClusterBytes() + 1;
    bool whole = false;
    ownChainFront(ClusterChain(start), needed, false, &whole);
    return whole;
}

std::size_t CDosPartition::ownChainFront(const std::vector<std::uint32_t>& chain, std::uint64_t needed,
                                         bool listedSelf, bool* whole)
{
    if (whole) *whole = false;
    if (FatChoice == 2 || FatBuffer.empty() || chain.empty() || needed == 0) return 0;
    const std::uint32_t start = chain.front();
    // Another chain leads into the first cluster, or another live entry
    // names it: the cluster may be someone else's.
    const auto links = chainLinks();
    if (links->Count(start) != 0) return 0;
    if (listedSelf) {
        QMutexLocker lock(&knownMutex_);
        if (sharedFirsts_.contains(start)) return 0;
    } else if (listedFirst(start)) {
        return 0;
    }
    // Each cluster after it is led to by the one before it alone, and is no
    // live entry's first. Nor, where the chain jumps to it, is it the
    // cluster right after the end of a chain that lost its link (a cluster
    // the FAT leaves free that a chain or a live entry leads to): that
    // chain's rest may begin there, and the link into it may be a cross
    // link whose rival's own link was lost with it. Nor is the link into it
    // one the two FAT copies give each in its own way.
    const auto afterLostLink = [&](std::uint32_t c) {
        if (c < 3) return false;
        const auto before = FatEntry(c - 1);
        return before && *before == 0 && (links->Count(c - 1) != 0 || listedFirst(c - 1));
    };
    const auto ownStep = [&](std::size_t i) {
        const std::uint32_t c = chain[i], from = chain[i - 1];
        return links->Count(c) == 1 && !listedFirst(c) && (c == from + 1 || !afterLostLink(c)) &&
               !std::binary_search(copiesDisagree_.begin(), copiesDisagree_.end(), from);
    };
    const std::size_t upTo = std::size_t(std::min<std::uint64_t>(chain.size(), needed));
    std::size_t own = 1;
    while (own < upTo && ownStep(own)) ++own;
    // A chain as long as its size whose last cluster the FAT leaves free
    // (no end mark, no link on): the link into that cluster may be a cross
    // link into another chain's freed tail, which would match the size as
    // well. Only its entry's own first cluster stands without the FAT.
    // (Where the chain is shorter than the size, the file is said anyway.)
    if (own == needed && needed >= 2 && chain.size() == needed) {
        const auto last = FatEntry(chain.back());
        if (last && *last == 0) own = needed - 1;
    }
    if (whole && own == needed && chain.size() == needed) {
        const auto end = FatEntry(chain.back());
        *whole = end && *end >= fat::EndMark(FatType);
    }
    return own;
}

bool CDosPartition::ParseFatDirEntry(const std::uint8_t* dir, std::size_t dirBytes, std::size_t offset,
                                     FoundItemRecord& record, std::int64_t previousCluster, std::u16string& name,
                                     std::uint32_t holdingCluster, bool strict)
{
    const ByteReader reader(dir, dirBytes);
    fat::ShortEntry e;
    if (!fat::DecodeShortEntry(reader, offset, e)) return false;
    if (e.name[0] == '.' || e.name[0] == 0) return false;
    if (e.LongNamePart() || e.VolumeLabel()) return false;
    const std::uint32_t start = e.StartCluster();
    const std::uint64_t maxStart = MaxCluster ? std::min<std::uint64_t>(MaxCluster, ClusterBound()) : ClusterBound();
    if (start < 2 || start >= maxStart) return false;
    if (std::uint64_t(e.size) > dataSectors() * 512) return false;

    record.Flags &= std::uint8_t(~kFlagLiveEntry);
    const bool templateDeleted = (record.Flags & kFlagDeleted) != 0;
    record.Attributes = e.attributes;
    record.Start = start;
    record.Id = NextEntryId++;
    record.Size = e.Folder() ? 0 : e.size;
    record.ModifiedTime = std::uint64_t(e.writeTime) | std::uint64_t(e.writeDate) << 32;
    record.CreatedTime = FatType == 2 ? (std::uint64_t(e.createTime) | std::uint64_t(e.createDate) << 32)
                                      : record.ModifiedTime;

    name.clear();
    std::vector<std::uint8_t> tail;
    ByteReader earlier;
    if (offset < fat::kEntryBytes * fat::kMaxLongNameEntries && readEarlierTail(previousCluster, tail))
        earlier = ByteReader(tail.data(), tail.size());
    const fat::LongName ln = fat::AssembleLongName(reader, offset, earlier, e, name);
    std::u16string longName = ln == fat::LongName::Found ? name : std::u16string();
    if (longName.empty()) {
        name = fat::ShortEntryName(e);
        if (name.empty()) return false;
    }
    if (!e.Deleted() && !templateDeleted) return true;
    // A live entry of a folder walked as deleted (its own clusters left free
    // by the FAT, or found without its folder): a file whose chain the FAT
    // still holds whole, for it alone, is no deleted file. It is read by
    // that chain, not as a run from its first cluster.
    if (!e.Deleted() && !e.Folder() && wholeChainOfLiveFile(start, e.size)) {
        record.Flags &= std::uint8_t(~kFlagDeleted);
        return true;
    }

    record.Flags |= kFlagDeleted;
    if (!e.Deleted() && !e.Folder()) record.Flags |= kFlagLiveEntry;
    if (e.Folder()) {
        record.Attributes = kAttrFolder;
        const std::uint32_t found = findStartCandidate(e, holdingCluster, true, -1);
        if (found) record.Start = found;
        else if (strict) return false;
        return true;
    }
    const int row = startRowOf(fat::EntryExtension(longName, e));
    if (row >= 0) {
        record.Attributes = kAttrFile;
        const std::uint32_t found = findStartCandidate(e, holdingCluster, false, row);
        if (found) record.Start = found;
    }
    return true;
}

// ---------------------------------------------------------------- reporting

void CDosPartition::reportFolder(FoundItemRecord& record, const std::u16string& name)
{
    std::u16string n = name.substr(0, fat::kMaxLongNameUnits);
    ReportFoundEntry(record, n.c_str(), 100000);
}

void CDosPartition::reportFile(FoundItemRecord& record, const std::u16string& name)
{
    std::u16string n = name.substr(0, fat::kMaxLongNameUnits);
    if (!allData()) flushPendingFolders();
    ReportFoundEntry(record, n.c_str(), 100000);
}

void CDosPartition::flushPendingFolders()
{
    for (PendingFolder& p : pending_) {
        flushedFolders_.insert(p.record.Id);
        reportFolder(p.record, p.name);
        if (DeepScanMode) MarkCluster(std::uint32_t(p.record.Start));
    }
    pending_.clear();
}

bool CDosPartition::isQueued(std::uint32_t start) const
{
    auto it = queuedIndex_.constFind(start);
    return it != queuedIndex_.constEnd() && deletedQueue_[it.value()].live;
}

void CDosPartition::queueFolder(const QueuedFolder& q)
{
    queuedIndex_.insert(q.start, deletedQueue_.size());
    deletedQueue_.push_back(q);
}

void CDosPartition::unqueueFolder(std::uint32_t start)
{
    auto it = queuedIndex_.find(start);
    if (it == queuedIndex_.end()) return;
    deletedQueue_[it.value()].live = false;
    queuedIndex_.erase(it);
}

void CDosPartition::dropDirCluster(std::uint32_t cluster)
{
    auto it = foundDirIndex_.find(cluster);
    if (it == foundDirIndex_.end()) return;
    foundDirs_[it.value()].live = false;
    foundDirIndex_.erase(it);
}

void CDosPartition::handleFolder(FoundItemRecord& record, const std::u16string& name, std::uint32_t parentId,
                                 std::uint32_t entryOffset, std::uint32_t holdingCluster,
                                 std::int64_t previousCluster, bool noClaim, bool queueAlways, bool rootWalk,
                                 bool dropFound)
{
    const std::uint32_t start = std::uint32_t(record.Start);
    if (dropFound && !noClaim) dropDirCluster(start);
    const bool deleted = (record.Flags & kFlagDeleted) != 0;
    if (deleted && (queueAlways || !WalkDeletedNow)) {
        if (!VisitedFolders.contains(start) && !isQueued(start))
            queueFolder({start, parentId, entryOffset, holdingCluster, previousCluster, true});
        return;
    }
    if (VisitedFolders.contains(start)) return;
    VisitedFolders.insert(start, record.Id);
    unqueueFolder(start);
    if (walkDepth >= kMaxWalkDepth) {
        // Deeper than any real tree: listed, not entered.
        if (allData()) reportFolder(record, name);
        return;
    }
    ++walkDepth;
    if (allData()) {
        reportFolder(record, name);
        WalkDirectoryChain(record.Id, start, deleted, rootWalk ? true : noClaim, false);
    } else {
        pending_.push_back({record, name});
        WalkDirectoryChain(record.Id, start, deleted, false, false);
        if (!pending_.empty()) pending_.pop_back();
    }
    --walkDepth;
}

// ---------------------------------------------------------------- walks

bool CDosPartition::ScanDirectory(const std::uint8_t* dir, std::size_t dirBytes, FoundItemRecord& templ,
                                  std::int64_t previousCluster, std::uint32_t currentCluster, bool noClaim,
                                  bool skipFiles)
{
    const std::uint8_t templFlags = templ.Flags;
    std::u16string name;
    noteLongNameTail(currentCluster, dir, dirBytes);
    for (std::size_t off = 0; off + fat::kEntryBytes <= dirBytes; off += fat::kEntryBytes) {
        if (StopRequested()) break;
        if (dir[off] == 0) {
            templ.Flags = templFlags;
            return false;
        }
        FoundItemRecord rec = templ;
        rec.Flags = templFlags;
        if (!ParseFatDirEntry(dir, dirBytes, off, rec, previousCluster, name, currentCluster, false)) continue;
        if (!(rec.Attributes & (kAttrFolder | kAttrFile))) {
            // No type bit (attributes 0x00..0x07): a folder when its first
            // cluster begins with the dot entries.
            std::uint8_t s[512];
            readFirstSector(std::uint32_t(rec.Start), s);
            rec.Attributes |= fat::BeginsWithDotEntries(ByteReader(s, 512)) ? kAttrFolder : kAttrFile;
            if (rec.Attributes & kAttrFolder) rec.Size = 0;
        }
        noteEntry(dir + off, rec);
        if (!noClaim || DeepScanMode) MarkFileClusters(std::uint32_t(rec.Start), &rec, false);
        if (rec.Attributes & kAttrFolder) {
            handleFolder(rec, name, templ.ParentId, std::uint32_t(off), currentCluster, previousCluster, noClaim,
                         false, false, true);
            continue;
        }
        if (allData()) {
            reportFile(rec, name);
        } else if (!skipFiles) {
            if (!anyFileCategory() || IsSelectedFileType(name.substr(0, fat::kMaxLongNameUnits).c_str()))
                reportFile(rec, name);
        }
    }
    templ.Flags = templFlags;
    return true;
}

void CDosPartition::WalkDirectoryChain(std::uint32_t folderId, std::uint32_t start, bool deleted, bool noClaim,
                                       bool skipFilesInFirst)
{
    FoundItemRecord templ;
    templ.ParentId = folderId;
    if (deleted) templ.Flags |= kFlagDeleted;
    const std::vector<std::uint32_t> clusters =
        deleted ? std::vector<std::uint32_t>{start} : ClusterChain(start);
    std::vector<std::uint8_t> buffer(ClusterBytes(), 0);
    bool lastRead = false;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        if (StopRequested()) break;
        const std::uint32_t c = clusters[i];
        std::memset(buffer.data(), 0, 4);
        lastRead = false;
        if (!ReadCluster(c, 0, buffer.data(), SectorsPerCluster)) {
            // An unreadable cluster is skipped; without the first one the
            // folder cannot be told from other data.
            ++App().ReadErrorCount;
            if (i == 0) return;
            continue;
        }
        lastRead = true;
        if (i == 0 && buffer[0] != '.' && buffer[32] != '.') return;
        // A later cluster of the chain, or a first one that names itself.
        const ByteReader first(buffer.data(), buffer.size());
        if (i > 0 || (fat::BeginsWithStrictDotEntries(first) && fat::DotEntryCluster(first) == c))
            noteDirectoryCluster(c);
        if (DeepScanMode && FatChoice != 2) MarkCluster(c);
        const std::int64_t previous = i == 0 ? -1 : std::int64_t(clusters[i - 1]);
        if (!ScanDirectory(buffer.data(), buffer.size(), templ, previous, c, noClaim, i == 0 && skipFilesInFirst))
            return;
    }
    // Its entries ran to the end of its last cluster.
    if (lastRead && !StopRequested()) {
        folderFullAtEnd_ = folderFullAtEnd_ || !deleted;
        if (!deleted) noteOpenFolder(templ, clusters.back(), buffer.data(), noClaim);
        else if (folderEndsOpen(clusters.back(), buffer.data())) deletedOpenFolders_.push_back(clusters.back());
    }
}

bool CDosPartition::freedFolderGoesOnAt(std::uint32_t c, std::vector<std::uint8_t>& buffer)
{
    if (c >= ClusterBound()) return false;
    const auto entry = FatEntry(c);
    if (!entry || *entry != 0) return false;
    if (listedFirst(c)) return false;
    // Nor a cluster of entries a walk has read already (the last of a
    // chain that lost its links after it, a tail given to a folder).
    if (knownDirectoryCluster(c)) return false;
    if (!ReadCluster(c, 0, buffer.data(), SectorsPerCluster)) {
        ++App().ReadErrorCount;
        return false;
    }
    // A folder's own first cluster begins another folder.
    return buffer[0] != '.' && mayHoldDirEntries(buffer.data());
}

bool CDosPartition::listedFirst(std::uint32_t c)
{
    // One bit a cluster, brought up to date with the entries listed since
    // the last look: each look costs the entries listed meanwhile, not a
    // sort of them all.
    QMutexLocker lock(&knownMutex_);
    if (listedFirstBitsFrom_ > listedFirsts_.size()) {
        listedFirstBits_.clear();
        listedFirstBitsFrom_ = 0;
    }
    for (; listedFirstBitsFrom_ < listedFirsts_.size(); ++listedFirstBitsFrom_) {
        const std::uint32_t f = listedFirsts_[listedFirstBitsFrom_];
        if (f >= listedFirstBits_.size()) listedFirstBits_.resize(std::max<std::size_t>(std::size_t(f) + 1, 2 * listedFirstBits_.size()));
        listedFirstBits_[f] = true;
    }
    return c < listedFirstBits_.size() && listedFirstBits_[c];
}

bool CDosPartition::knownDirectoryCluster(std::uint32_t c)
{
    QMutexLocker lock(&knownMutex_);
    return knownClusters_.RunLength(c, 1, UINT32_MAX) == 0;
}

bool CDosPartition::folderEndsOpen(std::uint32_t last, const std::uint8_t* bytes)
{
    if (FatChoice == 2 || FatBuffer.empty() || SectorsPerCluster == 0) return false;
    const std::size_t size = ClusterBytes();
    for (std::size_t off = 0; off < size; off += fat::kEntryBytes)
        if (bytes[off] == 0) return false;  // its entries end inside it
    const auto entry = FatEntry(last);
    if (!entry) return false;
    if (*entry == 0) return true;  // the chain lost its link after it
    // A chain that ends at an end mark: lost links only where the entries
    // it holds show that the FAT lost theirs (a live entry whose first
    // cluster the FAT leaves free, which a sound volume never has).
    if (*entry < fat::EndMark(FatType)) return false;
    const ByteReader reader(bytes, size);
    const std::uint32_t bound = chainBound();
    fat::ShortEntry e;
    for (std::size_t off = 0; off < size; off += fat::kEntryBytes) {
        if (!fat::DecodeShortEntry(reader, off, e) || e.Deleted() || e.DotEntry() || e.LongNamePart() ||
            e.VolumeLabel())
            continue;
        // An empty file that names a cluster holds none.
        const std::uint32_t start = e.StartCluster();
        if (start < 2 || start >= bound || (!e.Folder() && e.size == 0)) continue;
        const auto first = FatEntry(start);
        if (first && *first == 0) return true;
    }
    return false;
}

void CDosPartition::noteOpenFolder(const FoundItemRecord& templ, std::uint32_t last, const std::uint8_t* lastBytes,
                                   bool noClaim)
{
    if (!folderEndsOpen(last, lastBytes)) return;
    OpenFolder f;
    f.id = templ.ParentId;
    f.flags = templ.Flags;
    f.last = last;
    f.noClaim = noClaim;
    if (!allData()) f.pending = pending_;
    openFolders_.push_back(std::move(f));
}

std::vector<std::uint32_t> CDosPartition::freedFolderRun(std::uint32_t last, bool& closes,
                                                         std::vector<std::uint8_t>& buffer)
{
    // The free clusters right after it that hold folder entries, as far
    // as a folder's 65,536 entries; closes: an end-of-folder entry is met
    // in them.
    closes = false;
    std::vector<std::uint32_t> run;
    const std::uint64_t bound = ClusterBound();
    const std::size_t bytes = ClusterBytes();
    const std::uint64_t most = std::max<std::uint64_t>(1, (std::uint64_t(65536) * fat::kEntryBytes) / bytes);
    buffer.assign(bytes, 0);
    for (std::uint64_t k = 1; k <= most && last + k < bound && !StopRequested(); ++k) {
        const auto c = std::uint32_t(last + k);
        if (takenTails_.contains(c) || !freedFolderGoesOnAt(c, buffer)) break;
        run.push_back(c);
        for (std::size_t off = 0; off < bytes && !closes; off += fat::kEntryBytes) closes = buffer[off] == 0;
        if (closes) break;
    }
    return run;
}

bool CDosPartition::resolveFolderTails()
{
    // Every folder has been walked: each open folder's next free clusters
    // that hold entries are its own only where no other folder can own
    // them, that is where every other open folder's entries end in the
    // clusters right after it. Where one goes on past those (its rest
    // lies elsewhere, or is the run after another folder), the runs are
    // not given to anyone: the clusters stay for the search for
    // directory clusters without their folder. Runs given may hold
    // folders whose chains lost their links too: they are looked at in
    // the next round.
    bool unresolved = false;
    std::vector<std::uint8_t> buffer;
    while (!openFolders_.empty() && !StopRequested()) {
        std::vector<OpenFolder> open;
        open.swap(openFolders_);
        std::vector<std::vector<std::uint32_t>> runs(open.size());
        std::vector<char> closes(open.size(), 0);
        // A deleted folder full in its first cluster whose rest is not
        // right after it goes on elsewhere: in the run after a live
        // folder as well as anywhere (its chain is freed, whatever
        // clusters it had are free now).
        for (const std::uint32_t last : deletedOpenFolders_) {
            if (StopRequested()) break;
            bool ends = false;
            freedFolderRun(last, ends, buffer);
            if (!ends) ++stillOpenFolders_;
        }
        deletedOpenFolders_.clear();
        std::size_t goingOn = stillOpenFolders_;
        for (std::size_t i = 0; i < open.size(); ++i) {
            bool ends = false;
            runs[i] = freedFolderRun(open[i].last, ends, buffer);
            closes[i] = ends;
            if (!ends) ++goingOn;
        }
        for (std::size_t i = 0; i < open.size() && !StopRequested(); ++i) {
            const std::size_t others = goingOn - (closes[i] ? 0 : 1);
            if (!closes[i]) {
                // Its rest is not (all) right after it.
                unresolved = true;
                ++stillOpenFolders_;
            }
            if (runs[i].empty() || others != 0) {
                if (!runs[i].empty()) unresolved = true;
                continue;
            }
            // Right after the run, more free clusters of entries that no
            // folder names: another folder's rest, which this folder's
            // could be as well (the run being that folder's). Neither is
            // given; the search for directory clusters without their
            // folder lists both.
            const std::uint64_t after = std::uint64_t(runs[i].back()) + 1;
            if (after < ClusterBound() && !takenTails_.contains(std::uint32_t(after)) &&
                freedFolderGoesOnAt(std::uint32_t(after), buffer)) {
                unresolved = true;
                continue;
            }
            walkFolderTail(open[i], runs[i]);
        }
    }
    return unresolved;
}

void CDosPartition::walkFolderTail(OpenFolder& folder, const std::vector<std::uint32_t>& run)
{
    FoundItemRecord templ;
    templ.ParentId = folder.id;
    templ.Flags = folder.flags;
    // In category mode the folders above it that no file has brought to
    // the list yet wait as they did while it was walked.
    if (!allData()) {
        pending_.clear();
        for (PendingFolder& p : folder.pending)
            if (!flushedFolders_.contains(p.record.Id)) pending_.push_back(std::move(p));
    }
    std::vector<std::uint8_t> buffer(ClusterBytes(), 0);
    std::int64_t previous = folder.last;
    for (const std::uint32_t c : run) {
        if (StopRequested()) break;
        takenTails_.insert(c);
        if (!ReadCluster(c, 0, buffer.data(), SectorsPerCluster)) {
            ++App().ReadErrorCount;
            break;
        }
        noteDirectoryCluster(c);
        if (DeepScanMode) MarkCluster(c);
        if (!ScanDirectory(buffer.data(), buffer.size(), templ, previous, c, folder.noClaim, false)) break;
        previous = c;
    }
    if (!allData()) pending_.clear();
}

void CDosPartition::ScanDirectoryTail(std::uint32_t folderId, std::uint32_t start, bool deleted, bool noClaim)
{
    FoundItemRecord templ;
    templ.ParentId = folderId;
    if (deleted) templ.Flags |= kFlagDeleted;
    std::vector<std::uint8_t> buffer(ClusterBytes(), 0);
    if (!ReadCluster(start, 0, buffer.data(), SectorsPerCluster)) {
        ++App().ReadErrorCount;
        return;
    }
    const std::uint32_t limit = clusterLimitForEntries();
    for (std::size_t s = 512; s < buffer.size(); s += 512) {
        for (std::size_t off = s; off < s + 512; off += fat::kEntryBytes) {
            fat::ShortEntry e;
            fat::DecodeShortEntry(ByteReader(buffer.data(), buffer.size()), off, e);
            const fat::EntryCheck r = CheckDirEntrySimple(e, limit);
            if (r == fat::EntryCheck::Valid) {
                ScanDirectory(buffer.data() + s, buffer.size() - s, templ, -1, start, noClaim, false);
                return;
            }
            if (r == fat::EntryCheck::Invalid) break;
        }
    }
}

bool CDosPartition::readFixedRoot(std::vector<std::uint8_t>& root, std::vector<std::uint8_t>& unreadable)
{
    root.assign(std::size_t(RootDirSectors) * 512, 0);
    unreadable.assign(RootDirSectors, 0);
    const std::uint64_t first = std::uint64_t(ReservedSectors) + std::uint64_t(FatCount) * FatSectors;
    if (ReadSectors(first, RootDirSectors, root.data())) return true;
    bool any = false;
    for (std::uint32_t s = 0; s < RootDirSectors; ++s) {
        if (ReadSectors(first + s, 1, root.data() + std::size_t(s) * 512)) {
            any = true;
        } else {
            unreadable[s] = 1;
            ++App().ReadErrorCount;
        }
    }
    return any;
}

void CDosPartition::ScanFixedRoot()
{
    TakeResultsWindow();
    if (RootDirSectors == 0) return;
    std::vector<std::uint8_t> root, unreadable;
    if (!readFixedRoot(root, unreadable)) return;
    const std::uint32_t limit = clusterLimitForEntries();
    std::u16string name;
    for (std::size_t off = 0; off + 32 <= root.size(); off += 32) {
        if (unreadable[off / 512]) continue;
        if (StopRequested() || root[off] == 0) break;
        fat::ShortEntry e;
        fat::DecodeShortEntry(ByteReader(root.data(), root.size()), off, e);
        if (CheckDirEntry(e, limit, nullptr) != fat::EntryCheck::Valid) continue;
        FoundItemRecord rec;
        if (!ParseFatDirEntry(root.data(), root.size(), off, rec, -1, name, 0, false)) continue;
        if (!(rec.Attributes & (kAttrFolder | kAttrFile))) rec.Attributes |= kAttrFile;
        noteEntry(root.data() + off, rec);
        if (DeepScanMode) MarkFileClusters(std::uint32_t(rec.Start), &rec, false);
        if (rec.Attributes & kAttrFolder) {
            handleFolder(rec, name, 0, std::uint32_t(off), 0, -1, !allData() ? false : true, true, true, false);
            continue;
        }
        if (allData() || (anyFileCategory() && IsSelectedFileType(name.substr(0, 255).c_str()))) {
            reportFile(rec, name);
            rootFilesReported_.insert(std::uint32_t(off));
        }
    }
}

void CDosPartition::ScanFat32Root(std::uint32_t rootCluster)
{
    TakeResultsWindow();
    const std::vector<std::uint32_t> chain = ClusterChain(rootCluster);
    std::vector<std::uint8_t> buffer(ClusterBytes(), 0);
    const std::uint32_t limit = clusterLimitForEntries();
    std::u16string name;
    bool lastRead = false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (StopRequested()) break;
        const std::uint32_t c = chain[i];
        lastRead = false;
        if (!ReadCluster(c, 0, buffer.data(), SectorsPerCluster)) {
            ++App().ReadErrorCount;
            continue;
        }
        if (buffer[0] == '.') return;
        if (DeepScanMode && FatChoice != 2) MarkCluster(c);
        bool end = false;
        for (std::size_t off = 0; off + 32 <= buffer.size(); off += 32) {
            if (StopRequested()) break;
            if (buffer[off] == 0) {
                end = true;
                break;
            }
            fat::ShortEntry e;
            fat::DecodeShortEntry(ByteReader(buffer.data(), buffer.size()), off, e);
            std::uint32_t corrected = 0;
            if (CheckDirEntry(e, limit, &corrected) == fat::EntryCheck::Invalid) continue;
            FoundItemRecord rec;
            const std::int64_t previous = i == 0 ? -1 : std::int64_t(chain[i - 1]);
            if (!ParseFatDirEntry(buffer.data(), buffer.size(), off, rec, previous, name, 0, false)) continue;
            if (!(rec.Attributes & (kAttrFolder | kAttrFile))) {
                std::uint8_t s[512];
                readFirstSector(std::uint32_t(rec.Start), s);
                rec.Attributes |= fat::BeginsWithDotEntries(ByteReader(s, 512)) ? kAttrFolder : kAttrFile;
                if (rec.Attributes & kAttrFolder) rec.Size = 0;
            }
            if (DeepScanMode) MarkFileClusters(std::uint32_t(rec.Start), &rec, false);
            if ((rec.Attributes & kAttrFolder) && corrected >= 3) rec.Start = corrected;
            noteEntry(buffer.data() + off, rec);
            if (rec.Attributes & kAttrFolder) {
                handleFolder(rec, name, 0, std::uint32_t(off), c, previous, true, true, true, false);
                continue;
            }
            if (allData() || (anyFileCategory() && IsSelectedFileType(name.substr(0, 255).c_str())))
                reportFile(rec, name);
        }
        AdvanceProgress();
        if (end) return;
        lastRead = true;
    }
    // The root's entries ran to the end of its last cluster.
    rootEndsOpen_ = lastRead && !chain.empty();
    folderFullAtEnd_ = folderFullAtEnd_ || rootEndsOpen_;
    if (lastRead && !chain.empty() && !StopRequested()) {
        FoundItemRecord templ;
        noteOpenFolder(templ, chain.back(), buffer.data(), true);
    }
}

void CDosPartition::WalkDeletedFolders(bool noClaim)
{
    WalkDeletedNow = 1;
    const std::size_t rootBytes = std::size_t(RootDirSectors) * 512;
    std::vector<std::uint8_t> buffer(std::max<std::size_t>({ClusterBytes(), rootBytes, 32 * 512}), 0);
    std::u16string name;
    for (std::size_t i = 0; i < deletedQueue_.size(); ++i) {
        if (StopRequested()) break;
        const QueuedFolder q = deletedQueue_[i];
        if (!q.live) continue;
        deletedQueue_[i].live = false;
        queuedIndex_.remove(q.start);
        std::size_t bytes = 0;
        std::fill(buffer.begin(), buffer.end(), 0);
        bool read = false;
        if (q.holdingCluster != 0 || FatType == 2) {
            read = ReadCluster(q.holdingCluster, 0, buffer.data(), SectorsPerCluster);
            bytes = ClusterBytes();
        } else {
            read = ReadSectors(std::uint64_t(ReservedSectors) + std::uint64_t(FatCount) * FatSectors, RootDirSectors,
                               buffer.data());
            bytes = rootBytes;
        }
        if (!read) {
            // The entry's own directory could not be read: nothing to parse.
            ++App().ReadErrorCount;
            continue;
        }
        FoundItemRecord rec;
        rec.ParentId = q.parentId;
        rec.Flags = kFlagDeleted;
        if (!ParseFatDirEntry(buffer.data(), bytes, q.entryOffset, rec, q.previousCluster, name, 0, false)) continue;
        const std::uint32_t start = std::uint32_t(rec.Start);
        if (VisitedFolders.contains(start)) continue;
        VisitedFolders.insert(start, rec.Id);
        rec.Attributes = kAttrFolder;
        if (allData()) reportFolder(rec, name);
        else pending_.push_back({rec, name});
        std::uint8_t s[512];
        readFirstSector(start, s);
        if (s[0] == '.' && s[32] == '.') WalkDirectoryChain(rec.Id, start, true, noClaim, false);
        else ScanDirectoryTail(rec.Id, start, true, noClaim);
        if (!allData() && !pending_.empty()) pending_.pop_back();
    }
}

void CDosPartition::RunDirectoryPhase()
{
    BeginPhase(tr("Phase 5 of 5"), PhaseLast);
    if (FatType == 2) {
        if (RootCluster < 2 || RootCluster > ClusterBound()) RootCluster = 2;
        ScanFat32Root(RootCluster);
    } else {
        ScanFixedRoot();
    }
    followWalkedFolders(SIZE_MAX);
    if (!StopRequested() && folderFullAtEnd_) findFolderRestsTheFatChains();
    // (Only where the walks found entries: a walk that found none goes on
    // as a deep scan, which works out where the root is.) A folder found by
    // its "." entry has lost its entry, and often its chain with it (it is
    // walked as freed): its rest is searched for as well.
    const std::size_t freedOpenBefore = deletedOpenFolders_.size();
    if (!StopRequested() && App().EntriesFoundCount != 0 && reportFoldersNamedNowhere())
        followWalkedFolders(freedOpenBefore);
}

void CDosPartition::followWalkedFolders(std::size_t freedOpenFrom)
{
    if (!StopRequested()) WalkDeletedFolders(true);
    deletedQueue_.clear();
    queuedIndex_.clear();
    const bool freedOpen = deletedOpenFolders_.size() > freedOpenFrom;
    if (!StopRequested() && (resolveFolderTails() || freedOpen) && !StopRequested()) findFolderTailsElsewhere();
}

void CDosPartition::findFolderRestsTheFatChains()
{
    if (FatChoice == 2 || FatBuffer.empty() || SectorsPerCluster == 0) return;
    const auto links = chainLinks();
    const std::uint32_t bound = chainBound();
    const std::uint32_t bad = fat::BadClusterMark(FatType);
    std::vector<std::uint8_t> buffer(ClusterBytes(), 0);
    for (std::uint32_t c = 2; c < bound && !StopRequested(); ++c) {
        const auto v = FatEntry(c);
        if (!v) break;
        // The first cluster of a chain that no FAT entry and no listed
        // entry leads to, which no walk has read.
        if (*v == 0 || *v == bad || links->Count(c) != 0 || listedFirst(c) || knownDirectoryCluster(c)) continue;
        if (!ReadCluster(c, 0, buffer.data(), SectorsPerCluster)) {
            ++App().ReadErrorCount;
            continue;
        }
        // A folder's first cluster is a lost folder, not a rest.
        if (buffer[0] == '.' || !mayHoldDirEntries(buffer.data())) continue;
        ReportContinuationCluster(c, false);
    }
}
