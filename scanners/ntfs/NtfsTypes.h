#pragma once
// Types of the NTFS scanner that other subsystems read or that reach files.
//
// DataRunEntry, CompressedRunEntry and MftRecordRef are packed because scan
// states store them as they are; they are filled from RunExtent (the
// scanner's own 64-bit description of a run) and never cast onto media.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ntfs {

// Attribute types.
constexpr std::uint32_t AttrStandardInformation = 0x10;
constexpr std::uint32_t AttrAttributeList = 0x20;
constexpr std::uint32_t AttrFileName = 0x30;
constexpr std::uint32_t AttrData = 0x80;
constexpr std::uint32_t AttrIndexRoot = 0x90;
constexpr std::uint32_t AttrIndexAllocation = 0xA0;
constexpr std::uint32_t AttrBitmap = 0xB0;
constexpr std::uint32_t AttrEnd = 0xFFFFFFFF;

// $FILE_NAME namespaces.
constexpr std::uint8_t NamespacePosix = 0;
constexpr std::uint8_t NamespaceWin32 = 1;
constexpr std::uint8_t NamespaceDos = 2;
constexpr std::uint8_t NamespaceWin32AndDos = 3;

// Fixed record numbers.
constexpr std::uint32_t RecordMft = 0;
constexpr std::uint32_t RecordMftMirr = 1;
constexpr std::uint32_t RecordRoot = 5;
constexpr std::uint32_t FirstUserRecord = 16;

// Ids of the synthetic folders of the quick scan.
constexpr std::uint32_t LostFolderId = 0xFFFFFF;

// The update-sequence stride: every 512 bytes of a FILE record or an INDX
// block end with the update-sequence number, whatever the sector size.
constexpr std::size_t FixupStride = 512;

// One run of a run list as the scanner uses it: where it lies in the
// attribute (vcn), its length, its first cluster (-1 for a hole), and the
// stored fields it was decoded from.
struct RunExtent {
    std::uint64_t vcn = 0;
    std::uint64_t length = 0;
    std::int64_t lcn = -1;          // absolute first cluster; -1: a hole
    std::uint64_t storedField = 0;  // the cluster field as stored, zero-extended
    std::uint8_t fieldBytes = 0;    // bytes of the cluster field (0: a hole)
    std::uint8_t lengthBytes = 0;
    bool first = false;             // first run of its run list

    bool hole() const { return lcn < 0; }
};

#pragma pack(push, 1)
// One run as saving, preview and scan states know it (14 bytes).
struct DataRunEntry {
    std::uint32_t link = 0;       // unused in arrays
    std::uint32_t length = 0;     // clusters
    std::uint32_t lcnField = 0;   // cluster field as stored, zero-extended; 0 for a hole
    std::uint8_t lcnSize = 0;     // bytes of the cluster field, 0 to 4
    std::uint8_t marker = 0;      // 'S' first run of a list, 'M' the rest
};
// A run of a compressed file (12 bytes).
struct CompressedRunEntry {
    std::uint32_t length = 0;
    std::uint32_t lcnField = 0;
    std::uint8_t lcnSize = 0;
    std::uint8_t marker = 0;
    std::uint8_t unitFlag = 0;  // part of a compression unit whose data is compressed
    std::uint8_t holeFlag = 0;  // a true hole, read as zeros
};
// One row of the found-record store of a deep scan (28 bytes).
struct MftRecordRef {
    std::uint64_t sector = 0;  // of the FILE record, volume-relative
    std::uint32_t itemId = 0;
    std::uint32_t parentRecord = 0;
    std::uint32_t record = 0;
    std::uint32_t isFile = 0;
    std::uint32_t placed = 0;
};
#pragma pack(pop)
static_assert(sizeof(DataRunEntry) == 14);
static_assert(sizeof(CompressedRunEntry) == 12);
static_assert(sizeof(MftRecordRef) == 28);

constexpr std::uint8_t MarkerFirst = 'S';
constexpr std::uint8_t MarkerMore = 'M';

// Where a FILE record keeps its data or its index.
struct MftClassification {
    std::uint16_t offset = 0;     // resident $DATA: the attribute; else the run list; resident index: first entry
    std::uint8_t resident = 0;
    std::uint8_t kind = 0;        // 0x20 data, 0x10 index
    std::uint16_t rootEntry = 0;  // first $INDEX_ROOT entry in front of an $INDEX_ALLOCATION, or 0
    std::uint8_t protection = 0;  // 0 plain, 1 compressed, 2 encrypted
    bool attributeListSeen = false;
    std::uint16_t attributeOffset = 0;  // the $DATA, $INDEX_ROOT or $INDEX_ALLOCATION met
    std::uint16_t rootOffset = 0;       // the $INDEX_ROOT, when one was met
};
constexpr std::uint8_t KindData = 0x20;
constexpr std::uint8_t KindIndex = 0x10;
constexpr std::uint8_t ProtectionPlain = 0;
constexpr std::uint8_t ProtectionCompressed = 1;
constexpr std::uint8_t ProtectionEncrypted = 2;

// A deleted file whose size reads 0, kept so that saving can still find
// its data: the record's place and its run entries (the payload:
// DataRunEntry items, or CompressedRunEntry items when protection is 1).
struct NtfsFileNode {
    std::uint32_t record = 0;
    std::uint32_t recordCluster = 0;  // the record's volume-relative sector / sectors per cluster
    std::uint32_t mftCluster = 0;     // the record's cluster counted from the start of $MFT
    std::uint16_t sectorInCluster = 0;
    std::uint16_t dataAttrOffset = 0;
    std::uint16_t runListOffset = 0;
    std::uint8_t protection = 0;
    std::vector<std::uint8_t> payload;
};

// A record that the directory walk did not reach.
struct OrphanNode {
    std::uint32_t record = 0;
    std::uint32_t parent = 0;
    bool done = false;
};

}  // namespace ntfs
