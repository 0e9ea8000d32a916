/*
 * Turns the raw bytes of an NTFS FILE record into checked values. ApplyFixup first repairs the
 * block in place; the record queries then read it through a FileRecord, which keeps no parsed
 * state, so a query starts again from the first attribute. The searches hand Walk a lambda that
 * returns true to go on and false to stop. ClassifyRecord finds where the data or index begins,
 * and CountRunClusters decodes the run list at that offset and moves it, so both must be given the
 * same record. Input that does not fit comes back as an empty, zero or false result.
 */
#include "scanners/ntfs/NtfsRecord.h"

#include <cstring>

namespace ntfs {

// Meant to run once per block read: afterwards the stride ends hold real data instead of the
// update-sequence number, so a second call would normally report Torn.
FixupStatus ApplyFixup(std::uint8_t* block, std::size_t size, const char* signature4)
{
    if (!block || size < FixupStride || size % FixupStride != 0) return FixupStatus::BadArray;
    if (std::memcmp(block, signature4, 4) != 0) return FixupStatus::BadSignature;
    const ByteReader r(block, size);
    const std::size_t usaOffset = r.le16or(4);
    const std::size_t usaCount = r.le16or(6);
    const std::size_t strides = size / FixupStride;
    if (std::memcmp(signature4, "FILE", 4) == 0 && usaOffset != 0x2A && usaOffset != 0x30)
        return FixupStatus::BadSignature;
    // The array holds the number itself plus one saved pair per stride, so a 1024-byte record
    // needs a count of 3. It must also end before the last two bytes of the first stride, which
    // the restore loop overwrites.
    if (usaOffset < 8 || usaCount != strides + 1 || usaOffset + 2 * usaCount > FixupStride - 2)
        return FixupStatus::BadArray;
    const std::uint8_t* usa = block + usaOffset;
    // All strides are checked before any byte is written, so a Torn block is left exactly as it
    // was read.
    for (std::size_t k = 0; k < strides; ++k) {
        const std::uint8_t* end = block + (k + 1) * FixupStride - 2;
        if (end[0] != usa[0] || end[1] != usa[1]) return FixupStatus::Torn;
    }
    for (std::size_t k = 0; k < strides; ++k) {
        std::uint8_t* end = block + (k + 1) * FixupStride - 2;
        // Entry 0 of the array is the number, hence k + 1: stride 0 takes array bytes 2 and 3,
        // stride 1 takes bytes 4 and 5.
        end[0] = usa[2 * (k + 1)];
        end[1] = usa[2 * (k + 1) + 1];
    }
    return FixupStatus::Ok;
}

ByteReader AttrInfo::Value() const
{
    if (nonResident) return {};
    return bytes.sub(valueOffset, valueLength);
}

// Compares UTF-16 units exactly, without case folding. An empty name matches unnamed attributes,
// which FindDataAttribute relies on.
bool AttrInfo::NameIs(std::u16string_view name) const
{
    if (nameLength != name.size()) return false;
    if (!bytes.has(nameOffset, std::size_t(nameLength) * 2)) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (bytes.le16or(nameOffset + 2 * i) != name[i]) return false;
    return true;
}

bool FileRecord::Valid() const
{
    if (!r_.equals(0, "FILE", 4) || r_.size() < 0x30) return false;
    const std::size_t first = r_.le16or(0x14);
    // Four bytes at the first attribute are enough, because a record may hold nothing but the end
    // marker there.
    return first >= 0x18 && r_.has(first, 4);
}

std::optional<std::uint32_t> FileRecord::OwnNumber() const
{
    // With the array at 0x2A, offset 0x2C falls inside it and holds saved stride bytes, not a
    // record number.
    if (r_.le16or(4) < 0x30) return std::nullopt;
    return r_.le32(0x2C);
}

std::optional<AttrInfo> FileRecord::AttributeAt(std::size_t offset) const
{
    const auto type = r_.le32(offset);
    if (!type) return std::nullopt;
    AttrInfo a;
    a.offset = std::uint32_t(offset);
    a.type = *type;
    // Returned before the length is looked at: the end marker needs no more than its type, so
    // length stays 0 and must not be used to step on.
    if (a.type == AttrEnd) return a;
    a.length = r_.le32or(offset + 4);
    // The minimum of 0x18, the size of a resident header, also guarantees that a walk adding
    // length moves forward and cannot loop on a zero length.
    if (a.length < 0x18 || !r_.has(offset, a.length)) return std::nullopt;
    a.bytes = r_.sub(offset, a.length);
    const ByteReader& b = a.bytes;
    a.nonResident = b.u8or(8) != 0;
    a.nameLength = b.u8or(9);
    a.nameOffset = b.le16or(0x0A);
    a.flags = b.le16or(0x0C);
    // The two forms share the bytes from 0x10 on, so just the fields of the matching form are
    // filled. The resident value's range is not checked here; Value() does that on use.
    if (!a.nonResident) {
        a.valueLength = b.le32or(0x10);
        a.valueOffset = b.le16or(0x14);
        a.indexed = b.u8or(0x16);
    } else {
        if (a.length < 0x40) return std::nullopt;
        a.lowestVcn = b.le64or(0x10);
        a.highestVcn = b.le64or(0x18);
        a.runsOffset = b.le16or(0x20);
        a.compressionUnit = b.le16or(0x22);
        a.allocatedSize = b.le64or(0x28);
        a.realSize = b.le64or(0x30);
        a.initializedSize = b.le64or(0x38);
    }
    return a;
}

// An empty result means not met: a missing attribute, a damaged header before it and an exhausted
// limit look the same to the caller.
std::optional<AttrInfo> FileRecord::Find(std::uint32_t type, int maxAttributes) const
{
    std::optional<AttrInfo> found;
    Walk([&](const AttrInfo& a) {
        if (a.type != type) return true;
        found = a;
        return false;
    }, maxAttributes);
    return found;
}

std::optional<AttrInfo> FileRecord::FindNamed(std::uint32_t type, std::u16string_view name, int maxAttributes) const
{
    std::optional<AttrInfo> found;
    Walk([&](const AttrInfo& a) {
        if (a.type != type || !a.NameIs(name)) return true;
        found = a;
        return false;
    }, maxAttributes);
    return found;
}

namespace {

// Second byte of the file attributes in $STANDARD_INFORMATION: exactly 0x08
// (compressed, nothing else of the high byte) marks a compressed file.
std::uint8_t protectionOfStandardInformation(const AttrInfo& si, std::uint8_t current)
{
    const ByteReader v = si.Value();
    const auto b = v.u8(0x21);
    // A value too short to hold the byte leaves the earlier verdict standing.
    if (!b) return current;
    return *b == 0x08 ? ProtectionCompressed : ProtectionPlain;
}

// Offset (in the record) of the first entry of an $INDEX_ROOT and whether
// the root holds an entry before its end entry.
struct RootEntries {
    std::size_t first = 0;
    bool hasEntry = false;
};
// The entries offset counts from the node header, 0x10 into the value. With the root at 0x98, its
// value at 0x20 and an entries offset of 0x10, the node is at 0xC8 and the first entry at 0xD8.
std::optional<RootEntries> rootEntries(const AttrInfo& root)
{
    const ByteReader v = root.Value();
    if (v.size() < 0x20) return std::nullopt;
    const std::size_t node = std::size_t(root.offset) + root.valueOffset + 0x10;
    const std::size_t entries = v.le32or(0x10);
    if (!v.has(0x10 + entries, 16)) return std::nullopt;
    RootEntries r;
    r.first = node + entries;
    // Bit 0x02 in an entry's flags, 12 bytes into its header, marks the end entry; if the first
    // entry has it, the root is empty.
    r.hasEntry = (v.le16or(0x10 + entries + 12) & 0x02) == 0;
    return r;
}

}  // namespace

std::optional<MftClassification> ClassifyRecord(const FileRecord& record, bool directoryOnly)
{
    if (!record.Valid()) return std::nullopt;
    MftClassification c;
    std::optional<AttrInfo> stop;
    // NTFS stores attributes in ascending type order, so the standard information and the
    // attribute list have been seen by the time the walk stops at data or index.
    const auto end = record.Walk([&](const AttrInfo& a) {
        switch (a.type) {
        case AttrStandardInformation:
            c.protection = protectionOfStandardInformation(a, c.protection);
            return true;
        case AttrAttributeList:
            c.attributeListSeen = true;
            return true;
        case AttrData:
            // Named $DATA attributes are alternate streams and do not decide the classification.
            if (directoryOnly || a.nameLength != 0) return true;
            stop = a;
            return false;
        case AttrIndexRoot:
        case AttrIndexAllocation:
            stop = a;
            return false;
        default:
            return true;
        }
    });
    const std::size_t size = record.Size();
    if (!stop) {
        // The attribute list says that attributes live in other records, so their absence here is
        // acceptable, but only when the walk got as far as the end marker. Damage or the attribute
        // limit refuses the record.
        if (end == FileRecord::WalkEnd::EndMarker && c.attributeListSeen) {
            c.kind = KindIndex;
            return c;
        }
        return std::nullopt;
    }
    const AttrInfo& a = *stop;
    c.attributeOffset = std::uint16_t(a.offset);
    if (a.type == AttrData) {
        c.kind = KindData;
        // The attribute's own header can only add protection: a compressed verdict from the
        // standard information is kept.
        if (c.protection == ProtectionPlain) {
            if (a.nonResident && a.compressionUnit != 0)
                c.protection = ProtectionCompressed;
            else if (a.flags == 0x4000)
                c.protection = ProtectionEncrypted;
        }
        if (!a.nonResident) {
            // For resident data the offset is that of the attribute header, not of the value; for
            // non-resident data it is that of the run list.
            c.offset = std::uint16_t(a.offset);
            c.resident = 1;
            return c;
        }
        if (a.runsOffset >= a.length) return std::nullopt;
        const std::size_t runs = std::size_t(a.offset) + a.runsOffset;
        if (runs >= size) return std::nullopt;
        c.offset = std::uint16_t(runs);
        return c;
    }
    c.kind = KindIndex;
    if (a.type == AttrIndexAllocation) {
        if (!a.nonResident || a.runsOffset >= a.length) return std::nullopt;
        c.offset = std::uint16_t(a.offset + a.runsOffset);
        return c;
    }
    // $INDEX_ROOT, and maybe an $INDEX_ALLOCATION behind it.
    c.rootOffset = std::uint16_t(a.offset);
    // An unreadable root is not refused yet: it matters only if neither an index allocation nor an
    // attribute list turns up below.
    const auto entries = rootEntries(a);
    std::optional<AttrInfo> alloc;
    // $INDEX_ALLOCATION has the higher type and so sorts behind the root; the search continues
    // from there with a fresh attribute limit.
    std::size_t next = std::size_t(a.offset) + a.length;
    for (int n = 0; n < MaxAttributesSearched; ++n) {
        const auto b = record.AttributeAt(next);
        if (!b || b->type == AttrEnd) break;
        if (b->type == AttrIndexAllocation) {
            alloc = b;
            break;
        }
        next += b->length;
    }
    if (alloc) {
        if (!alloc->nonResident || alloc->runsOffset >= alloc->length) return std::nullopt;
        c.offset = std::uint16_t(alloc->offset + alloc->runsOffset);
        c.attributeOffset = std::uint16_t(alloc->offset);
        // 0 tells the caller that the root adds no entry of its own to those in the allocation.
        c.rootEntry = entries && entries->hasEntry ? std::uint16_t(entries->first) : 0;
        return c;
    }
    // The allocation may be in another record named by the list; offset 0 reports that while
    // rootOffset still points at the root.
    if (c.attributeListSeen) {
        c.offset = 0;
        return c;
    }
    // A small directory fits wholly in its root, so the entries themselves are the resident data.
    if (!entries) return std::nullopt;
    c.offset = std::uint16_t(entries->first);
    c.resident = 1;
    return c;
}

namespace {

struct NameAttr {
    std::uint32_t parent = 0;
    std::uint8_t nameSpace = 0;
    std::u16string name;
    bool ok = false;
};

// Reads the fixed part of a $FILE_NAME value and then its text at 0x42. If the text does not fit,
// parent and nameSpace are already filled but ok stays false; a length of 0 can still be ok, so
// callers that need text test for an empty name.
NameAttr readName(const AttrInfo& a)
{
    NameAttr n;
    const ByteReader v = a.Value();
    const auto length = v.u8(0x40);
    const auto ns = v.u8(0x41);
    if (!length || !ns) return n;
    n.parent = v.le32or(0);
    n.nameSpace = *ns;
    if (!v.has(0x42, std::size_t(*length) * 2)) return n;
    n.name.resize(*length);
    for (std::size_t i = 0; i < *length; ++i) n.name[i] = char16_t(v.le16or(0x42 + 2 * i));
    n.ok = true;
    return n;
}

}  // namespace

std::u16string RecordFileName(const FileRecord& record)
{
    std::u16string result;
    bool takeNext = false;
    record.Walk([&](const AttrInfo& a) {
        if (takeNext) {
            // The DOS partner of a Win32 name, when it follows; otherwise
            // the Win32 name stands.
            if (a.type == AttrFileName) {
                const NameAttr n = readName(a);
                if (n.ok && !n.name.empty()) result = n.name;
            }
            return false;
        }
        if (a.type != AttrFileName) return true;
        const NameAttr n = readName(a);
        // An unreadable first name ends the search with an empty result, whereas
        // RecordLongFileName skips it and tries the next.
        if (!n.ok) return false;
        result = n.name;
        if (n.nameSpace != NamespaceWin32) return false;
        takeNext = true;
        return true;
    });
    return result;
}

std::u16string RecordLongFileName(const FileRecord& record)
{
    std::u16string result;
    std::u16string lastDos;
    bool found = false;
    record.Walk([&](const AttrInfo& a) {
        if (a.type != AttrFileName) return true;
        const NameAttr n = readName(a);
        // Unreadable names are passed over, so a later good one can still be used.
        if (!n.ok) return true;
        if (n.nameSpace == NamespaceDos) {
            lastDos = n.name;
            return true;
        }
        result = n.name;
        found = true;
        return false;
    });
    return found ? result : lastDos;
}

// Needs just the start of the value, so it can give a parent even where readName would reject the
// name text.
std::uint32_t ParentRecordNumber(const FileRecord& record)
{
    const auto a = record.Find(AttrFileName);
    if (!a) return 0;
    return a->Value().le32or(0);
}

// Appends without clearing out, and sees no names beyond Walk's default attribute limit.
void RecordFileNames(const FileRecord& record, std::vector<FileNameAttr>& out)
{
    record.Walk([&](const AttrInfo& a) {
        if (a.type != AttrFileName || a.nonResident) return true;
        const NameAttr n = readName(a);
        if (n.ok && !n.name.empty()) out.push_back({n.parent, n.nameSpace, n.name});
        return true;
    });
}

// Walk would stop at the end marker, so the old attribute header is read by raw offsets. Nothing
// is appended until every check has passed.
void RemovedFileName(const FileRecord& record, std::vector<FileNameAttr>& out)
{
    const ByteReader& r = record.Bytes();
    if (!record.Valid() || record.InUse()) return;
    const std::size_t first = r.le16or(0x14);
    if (r.le32or(first) != AttrEnd) return;
    const std::uint32_t length = r.le32or(first + 0x10);
    const std::uint16_t at = r.le16or(first + 0x14);
    // 0x44 is the 0x42-byte fixed part plus one character, and 255 characters is the longest name.
    // The length must later match the name exactly: 5 characters need 0x42 + 10 = 0x4C.
    if (at < 0x18 || at % 8 != 0 || length < 0x44 || length > 0x42 + 2 * 255) return;
    if (!r.has(first + at, length)) return;
    const ByteReader v = r.sub(first + at, length);
    const std::uint8_t n = v.u8or(0x40);
    const std::uint8_t ns = v.u8or(0x41);
    if (n == 0 || ns > NamespaceWin32AndDos || 0x42 + 2 * std::size_t(n) != length) return;
    FileNameAttr a;
    a.parent = v.le32or(0);
    a.nameSpace = ns;
    // Record 0 is the $MFT itself, which cannot be a parent folder.
    if (a.parent == 0) return;
    a.name.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = char16_t(v.le16or(0x42 + 2 * i));
        if (c == 0 || c == u'/') return;
        a.name[i] = c;
    }
    out.push_back(std::move(a));
}

std::vector<FileNameAttr> FileLinks(const std::vector<FileNameAttr>& names)
{
    std::vector<FileNameAttr> links;
    for (const FileNameAttr& n : names) {
        if (n.nameSpace != NamespaceDos) {
            links.push_back(n);
            continue;
        }
        // The partner is sought in the whole input, so it may come before or after the DOS name.
        // Given a Win32 and a DOS name in parent 5 and a DOS name in parent 9, the first and last
        // are kept.
        bool partner = false;
        for (const FileNameAttr& m : names)
            if (m.nameSpace != NamespaceDos && m.parent == n.parent) partner = true;
        // Of several DOS names in one parent without a partner, the first alone stands for the
        // link.
        bool seen = false;
        for (const FileNameAttr& m : links)
            if (m.parent == n.parent) seen = true;
        if (!partner && !seen) links.push_back(n);
    }
    return links;
}

bool GetMftRecordTimes(const FileRecord& record, std::uint64_t& created, std::uint64_t& modified)
{
    // Cleared first so that both failure returns leave zeros.
    created = modified = 0;
    const auto a = record.Find(AttrStandardInformation, MaxAttributesForTimes);
    if (!a) return false;
    const ByteReader v = a->Value();
    if (v.size() < 0x10) return false;
    created = v.le64or(0);
    modified = v.le64or(8);
    return true;
}

DataAttrSize FindDataAttribute(const FileRecord& record, bool allocated, std::uint64_t volumeBytes)
{
    DataAttrSize d;
    const auto a = record.FindNamed(AttrData, u"");
    if (!a) return d;
    d.attrOffset = std::uint16_t(a->offset);
    d.resident = !a->nonResident;
    std::uint64_t size = 0;
    if (a->nonResident) {
        d.runsOffset = a->runsOffset;
        size = allocated ? a->allocatedSize : a->realSize;
    } else {
        size = a->valueLength;
    }
    // Only the size is dropped; attrOffset stays set, which lets a caller tell an implausible size
    // from a missing attribute.
    if (std::int64_t(size) < 0 || (volumeBytes != 0 && size > volumeBytes)) size = 0;
    d.size = size;
    return d;
}

// On a bad list the return is 0, but firstCluster and c.offset keep what the runs before the fault
// gave them. On success c.offset rests on the terminating zero byte.
std::uint64_t CountRunClusters(const FileRecord& record, MftClassification& c, std::uint32_t& firstCluster)
{
    firstCluster = 0;
    if (!record.Valid() || c.protection != ProtectionPlain) return 0;
    const ByteReader& r = record.Bytes();
    std::size_t pos = c.offset;
    if (pos == 0 || pos >= r.size() || r.u8or(pos) == 0) return 0;
    std::uint64_t total = 0;
    while (true) {
        const auto h = r.u8(pos);
        if (!h) return 0;
        if (*h == 0) return total;
        // The header's low half counts length bytes, the high half cluster bytes. 21 18 34 56
        // (hex) means 1 and 2: length 0x18 = 24 clusters, field 0x5634, and pos moves on by 4.
        const unsigned lengthBytes = *h & 0x0F;
        const unsigned fieldBytes = *h >> 4;
        // A run with no cluster bytes is a hole, which makes the whole count 0. At most 4 bytes
        // each keeps the values within 32 bits.
        if (lengthBytes < 1 || lengthBytes > 4 || fieldBytes < 1 || fieldBytes > 4) return 0;
        if (!r.has(pos + 1, lengthBytes + fieldBytes)) return 0;
        std::uint32_t length = 0, field = 0;
        for (unsigned i = 0; i < lengthBytes; ++i) length |= std::uint32_t(r.u8or(pos + 1 + i)) << (8 * i);
        for (unsigned i = 0; i < fieldBytes; ++i)
            field |= std::uint32_t(r.u8or(pos + 1 + lengthBytes + i)) << (8 * i);
        pos += 1 + lengthBytes + fieldBytes;
        // The list has to end with its zero byte inside the record; running off the end discards
        // the total.
        if (pos >= r.size()) return 0;
        c.offset = std::uint16_t(pos);
        // Later fields are offsets relative to the previous run, so they are checked for size but
        // not turned into clusters.
        if (firstCluster == 0 && field != 0) firstCluster = field;
        total += length;
    }
}

// Appends to out; entries read before a bad one remain there.
void ParseAttributeList(const ByteReader& r, std::vector<AttributeListEntry>& out)
{
    std::size_t o = 0;
    while (r.has(o, 0x1A)) {
        AttributeListEntry e;
        e.type = r.le32or(o);
        if (e.type == 0 || e.type == AttrEnd) break;
        const std::uint16_t length = r.le16or(o + 4);
        // 0x1A is the fixed part up to and including the attribute id, and the minimum also keeps
        // the loop moving forward.
        if (length < 0x1A || !r.has(o, length)) break;
        const std::uint8_t nameLength = r.u8or(o + 6);
        const std::uint8_t nameOffset = r.u8or(o + 7);
        // The name offset counts from the entry's start and matters only if there is a name. Four
        // characters at 0x1A end at 0x22, so the entry must be at least that long.
        if (nameLength && (nameOffset < 0x1A || std::size_t(nameOffset) + 2 * nameLength > length)) break;
        e.lowestVcn = r.le64or(o + 8);
        e.record = r.le32or(o + 0x10);
        e.wideRecord = r.le16or(o + 0x14) != 0;
        e.sequence = r.le16or(o + 0x16);
        e.name.resize(nameLength);
        for (std::size_t i = 0; i < nameLength; ++i) e.name[i] = char16_t(r.le16or(o + nameOffset + 2 * i));
        out.push_back(std::move(e));
        o += length;
    }
}

}  // namespace ntfs
