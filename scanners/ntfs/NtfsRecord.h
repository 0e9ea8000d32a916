#pragma once
// FILE records: the update-sequence fix-up, the attribute walk and what the
// scanner reads from a record (names, parent, times, data, index, the
// classification of where a record keeps its data).
//
// Everything here works on bytes in memory and never reads past them: a
// record is the caller's buffer, fixed up once (ApplyFixup) and then read
// through FileRecord, whose every field access is bounds-checked.
//
// Layout used (offsets from the record's start): 0x00 "FILE"; 0x04 offset
// and 0x06 count of the update-sequence array; 0x14 offset of the first
// attribute; 0x16 flags (bit 0 in use, bit 1 directory); 0x20 base record
// reference (0 for a base record); 0x2C own record number (records whose
// update-sequence array starts at 0x30 or later only). Attribute header:
// 0x00 type, 0x04 length, 0x08 non-resident, 0x09 name length, 0x0A name
// offset, 0x0C flags; resident: 0x10 value length, 0x14 value offset, 0x16
// indexed flag; non-resident: 0x10 lowest VCN, 0x18 highest VCN, 0x20 run
// list offset, 0x22 compression unit (log2 of clusters), 0x28 allocated,
// 0x30 real and 0x38 initialized size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/ByteReader.h"
#include "scanners/ntfs/NtfsTypes.h"

namespace ntfs {

enum class FixupStatus { Ok, BadSignature, BadArray, Torn };

// Checks the signature (4 bytes) and restores the last two bytes of every
// 512-byte stride from the update-sequence array, after checking that each
// stride ends with the update-sequence number (a stride that does not was
// torn by an interrupted write and the block is refused). The array must
// cover every stride of size bytes. For FILE records the array must start
// at 0x2A or 0x30 as NTFS writes it.
FixupStatus ApplyFixup(std::uint8_t* block, std::size_t size, const char* signature4);

// Whether a sector begins a FILE record: "FILE", then the low byte of an
// update-sequence offset NTFS writes ('*' for 0x2A, '0' for 0x30).
inline bool IsFileRecordStart(const std::uint8_t* p)
{
    return p[0] == 'F' && p[1] == 'I' && p[2] == 'L' && p[3] == 'E' && (p[4] == '*' || p[4] == '0');
}

// One attribute header, checked to lie inside its record.
struct AttrInfo {
    std::uint32_t offset = 0;
    std::uint32_t type = 0;
    std::uint32_t length = 0;
    bool nonResident = false;
    std::uint8_t nameLength = 0;
    std::uint16_t nameOffset = 0;
    std::uint16_t flags = 0;
    ByteReader bytes;  // the whole attribute

    // Resident form.
    std::uint32_t valueLength = 0;
    std::uint16_t valueOffset = 0;
    std::uint8_t indexed = 0;
    // Non-resident form.
    std::uint64_t lowestVcn = 0;
    std::uint64_t highestVcn = 0;
    std::uint16_t runsOffset = 0;
    std::uint16_t compressionUnit = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t realSize = 0;
    std::uint64_t initializedSize = 0;

    // The resident value, or an empty reader when it does not lie inside
    // the attribute.
    ByteReader Value() const;
    // True when the attribute's name equals name (UTF-16 units).
    bool NameIs(std::u16string_view name) const;
};

// Attributes examined before a search gives up (the 30th counts as not met).
constexpr int MaxAttributesSearched = 29;
// $STANDARD_INFORMATION is looked for among the first 9 only.
constexpr int MaxAttributesForTimes = 9;

// A fixed-up FILE record.
class FileRecord {
public:
    FileRecord() = default;
    FileRecord(const std::uint8_t* data, std::size_t size) : r_(data, size) {}
    explicit FileRecord(ByteReader r) : r_(r) {}

    const ByteReader& Bytes() const { return r_; }
    std::size_t Size() const { return r_.size(); }
    // "FILE" and a first-attribute offset inside the record.
    bool Valid() const;
    std::uint16_t Flags() const { return r_.le16or(0x16); }
    // The low byte of the flags: 0 deleted file, 1 file, 2 deleted folder, 3 folder.
    std::uint8_t FlagsByte() const { return r_.u8or(0x16); }
    bool IsDirectory() const { return FlagsByte() == 2 || FlagsByte() == 3; }
    std::uint64_t BaseReference() const { return r_.le64or(0x20) & 0x0000FFFFFFFFFFFFull; }
    // The sequence number of the base record reference (0x26).
    std::uint16_t BaseSequence() const { return r_.le16or(0x26); }
    // The record's own sequence number (0x10).
    std::uint16_t Sequence() const { return r_.le16or(0x10); }
    bool InUse() const { return (r_.u8or(0x16) & 1) != 0; }
    // The record's own number as it stores it; none for records whose
    // update-sequence array starts before 0x30 (the field is not there).
    std::optional<std::uint32_t> OwnNumber() const;

    // Calls f(const AttrInfo&) for the attributes in record order until f
    // returns false, the end marker, a damaged header or maxAttributes, and
    // tells which of them ended the walk.
    enum class WalkEnd { Stopped, EndMarker, Damaged, Limit };
    template <typename F>
    WalkEnd Walk(F&& f, int maxAttributes = MaxAttributesSearched) const;

    // The first attribute of a type among the first maxAttributes.
    std::optional<AttrInfo> Find(std::uint32_t type, int maxAttributes = MaxAttributesSearched) const;
    // The first attribute of a type and name (unnamed: an empty name).
    std::optional<AttrInfo> FindNamed(std::uint32_t type, std::u16string_view name,
                                      int maxAttributes = MaxAttributesSearched) const;

    // The attribute header at an offset: type AttrEnd for the end marker,
    // empty when the header is damaged or leaves the record.
    std::optional<AttrInfo> AttributeAt(std::size_t offset) const;

private:
    ByteReader r_;
};

// Classifies where a record keeps its data or index. directoryOnly walks
// past $DATA (the directory form). Empty when the record is refused.
std::optional<MftClassification> ClassifyRecord(const FileRecord& record, bool directoryOnly);

// Names. RecordFileName: the first $FILE_NAME, or the DOS name right after
// a Win32 name when the next attribute is that $FILE_NAME. RecordLongFileName:
// the first name that is not a DOS name, else the last DOS name. Empty when
// there is none or its text would leave the record.
std::u16string RecordFileName(const FileRecord& record);
std::u16string RecordLongFileName(const FileRecord& record);
// The parent record number of the first $FILE_NAME (low 32 bits), 0 when none.
std::uint32_t ParentRecordNumber(const FileRecord& record);

// One $FILE_NAME of a record: its parent (low 32 bits), namespace and name.
struct FileNameAttr {
    std::uint32_t parent = 0;
    std::uint8_t nameSpace = 0;
    std::u16string name;
};
// Every readable, non-empty $FILE_NAME of the record, in record order.
void RecordFileNames(const FileRecord& record, std::vector<FileNameAttr>& out);
// The $FILE_NAME of a freed record whose only attribute was removed in
// place: the end marker lies over the attribute's first 8 bytes, and its
// value length, value offset and value are still behind it. Appended to
// out when every field is consistent with a $FILE_NAME value.
void RemovedFileName(const FileRecord& record, std::vector<FileNameAttr>& out);
// The names under which a file is linked, one per link: a DOS name is its
// Win32 partner's short form and is left out, unless its parent holds no
// other name of the file. Order of the input is kept.
std::vector<FileNameAttr> FileLinks(const std::vector<FileNameAttr>& names);
// Creation and modification time of $STANDARD_INFORMATION; false (both 0)
// when it is not among the first 9 attributes or too short.
bool GetMftRecordTimes(const FileRecord& record, std::uint64_t& created, std::uint64_t& modified);

// The unnamed $DATA of a record.
struct DataAttrSize {
    std::uint64_t size = 0;        // 0 when absent or implausible
    std::uint16_t attrOffset = 0;  // 0 when absent
    std::uint16_t runsOffset = 0;
    bool resident = false;
};
// Non-resident: the real size (allocated when asked); resident: the value
// length. A size above volumeBytes (when not 0) reads 0.
DataAttrSize FindDataAttribute(const FileRecord& record, bool allocated, std::uint64_t volumeBytes);

// Total clusters of a plain run list at the classification's offset; 0 for
// a compressed or encrypted record, a hole or a bad list. firstCluster
// receives the first non-zero cluster field; the classification's offset
// moves past the last run read.
std::uint64_t CountRunClusters(const FileRecord& record, MftClassification& c, std::uint32_t& firstCluster);

// One entry of an $ATTRIBUTE_LIST value: 0x00 type, 0x04 entry length,
// 0x06 name length, 0x07 name offset, 0x08 lowest VCN, 0x10 record
// reference (its low 32 bits: the record number), 0x18 attribute id.
struct AttributeListEntry {
    std::uint32_t type = 0;
    std::uint64_t lowestVcn = 0;
    std::uint32_t record = 0;
    std::uint16_t sequence = 0;  // of the record reference (0x16)
    bool wideRecord = false;     // bits 32-47 of the record number are not 0
    std::u16string name;
};
// The entries of an attribute list's value, in order, up to the end of the
// bytes, a zero or end type, or the first entry that does not fit.
void ParseAttributeList(const ByteReader& value, std::vector<AttributeListEntry>& out);

}  // namespace ntfs

// ---- template

template <typename F>
ntfs::FileRecord::WalkEnd ntfs::FileRecord::Walk(F&& f, int maxAttributes) const
{
    if (!Valid()) return WalkEnd::Damaged;
    std::size_t offset = r_.le16or(0x14);
    for (int n = 0; n < maxAttributes; ++n) {
        const auto attr = AttributeAt(offset);
        if (!attr) return WalkEnd::Damaged;
        if (attr->type == AttrEnd) return WalkEnd::EndMarker;
        if (!f(*attr)) return WalkEnd::Stopped;
        offset += attr->length;
    }
    return WalkEnd::Limit;
}
