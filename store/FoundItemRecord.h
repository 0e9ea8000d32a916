#pragma once
// The record of one found file or folder.
//
// Scanners fill one FoundItemRecord per entry and hand it to the store's
// adders. The same 106 bytes are the body of every entry of the record
// section of a scan-state file, so the layout below is a file format:
// packed, little-endian, no padding. The four link slots (next, spare, tree
// item, name) are 4-byte values; in files they are always 0, and in memory
// the store keeps the real links beside the record (the tree-item slot of a
// handle's copy holds the number of its folder-tree node plus one).

#include <array>
#include <cstddef>
#include <cstdint>

#include "devices/ByteReader.h"
#include "devices/Types.h"

#pragma pack(push, 1)
struct FoundItemRecord {
    std::uint32_t NextLink = 0;       // 0
    std::uint32_t SpareLink = 0;      // 4
    std::uint32_t TreeItem = 0;       // 8
    std::uint64_t Size = 0;           // 12  bytes; 0 for a folder
    std::uint64_t Start = 0;          // 20  first cluster or sector, by source
    std::uint32_t Preview1Offset = 0; // 28  embedded preview pictures of carved files
    std::uint32_t Preview1Length = 0; // 32
    std::uint32_t Preview2Offset = 0; // 36
    std::uint32_t Preview2Length = 0; // 40
    std::uint32_t ParentId = 0;       // 44
    std::uint32_t Id = 0;             // 48
    std::uint8_t Reserved[8] = {};    // 52
    std::uint32_t NameSlot = 0;       // 60
    std::uint8_t Attributes = 0;      // 64  0x10 folder, 0x20 file, 0x40/0x80 audio track
    std::uint64_t ModifiedTime = 0;   // 65  encoding by source, see EntryTimeToSystemTime
    std::uint64_t CreatedTime = 0;    // 73
    std::uint64_t Origin = 0;         // 81  0, kOriginNtfsRecord or the sector of cluster 0
    std::uint8_t ClusterSectors = 0;  // 89
    std::uint8_t Flags = 0;           // 90  see kFlag*
    std::uint8_t CheckTree = 0;       // 91  check code of the folder-tree view
    std::int32_t FileType = 0;        // 92  FileTypeId of a typed file
    std::uint8_t CheckTypes = 0;      // 96  check code of the file-type view
    std::uint8_t CountedIn = 0;       // 97  view whose selection totals hold the file
    std::uint8_t Kind = 0;            // 98  kKindTyped for a typed file
    std::uint8_t CheckDeleted = 0;    // 99  check code of the deleted-files view
    std::uint8_t DeletedListMember = 0;  // 100
    std::uint16_t DataOffset = 0;     // 101 optical: bytes before the data in the first sector
    std::uint8_t TrackOrVariant = 0;  // 103
    std::uint8_t OpticalSpare = 0;    // 104
    std::uint8_t DiscMode = 0;        // 105 low nibble: disc file system (5: HFS times)
};
#pragma pack(pop)

static_assert(sizeof(FoundItemRecord) == 106, "FoundItemRecord is a 106-byte file record");
static_assert(offsetof(FoundItemRecord, Size) == 12);
static_assert(offsetof(FoundItemRecord, ParentId) == 44);
static_assert(offsetof(FoundItemRecord, NameSlot) == 60);
static_assert(offsetof(FoundItemRecord, Attributes) == 64);
static_assert(offsetof(FoundItemRecord, CheckTree) == 91);
static_assert(offsetof(FoundItemRecord, FileType) == 92);
static_assert(offsetof(FoundItemRecord, DeletedListMember) == 100);
static_assert(offsetof(FoundItemRecord, DiscMode) == 105);

constexpr std::size_t kFoundItemRecordSize = 106;

constexpr std::uint8_t kAttrFolder = 0x10;
constexpr std::uint8_t kAttrFile = 0x20;
constexpr std::uint8_t kAttrAudioTrack = 0x40;
constexpr std::uint8_t kAttrAudioTrack2 = 0x80;

constexpr std::uint8_t kFlagDeleted = 0x01;
constexpr std::uint8_t kFlagCompressedOrChained = 0x02;
constexpr std::uint8_t kFlagContiguous = 0x04;
constexpr std::uint8_t kFlagEncrypted = 0x08;
// FAT: a file listed deleted for its folder (walked as deleted, its
// clusters free) whose own entry is not marked deleted: a live file whose
// bytes, read as a run, are a guess.
constexpr std::uint8_t kFlagLiveEntry = 0x10;

constexpr std::uint8_t kKindTyped = 3;
constexpr std::uint64_t kOriginNtfsRecord = 16777214;  // 0xFFFFFE

// ItemCheckCode
constexpr std::uint8_t kChecked = 1;
constexpr std::uint8_t kPartlyChecked = 2;
constexpr std::uint8_t kUnchecked = 3;

// Ids of roots and the first id of carved entries.
constexpr std::uint32_t kFatRootId = 1;
constexpr std::uint32_t kNtfsRootId = 5;
constexpr std::uint32_t kDiscRootId = 1;
constexpr std::uint32_t kFirstCarvedId = 4294967280u;  // counts down

// The record written field by field at its offsets; the link slots are
// written as 0.
std::array<std::uint8_t, kFoundItemRecordSize> SerializeFoundItemRecord(const FoundItemRecord& record);
void SerializeFoundItemRecord(const FoundItemRecord& record, std::uint8_t* out);

// The record read back from the first 106 bytes of the reader; the link
// slots come back as 0. False (record untouched) when fewer bytes are there.
bool ParseFoundItemRecord(const ByteReader& in, FoundItemRecord& record);

// Source of a scan, which decides how the time fields are decoded.
enum class EntrySource : std::uint8_t { Fat = 2, ExFat = 3, Ntfs = 4, Optical = 5 };
enum class EntryTimeField : std::uint8_t { Modified, Created };

// Decodes one time field of an entry by the rules of its source, its flags
// and its origin. False when the field shows no date (all zero, or not a
// valid time stamp).
bool EntryTimeToSystemTime(const FoundItemRecord& record, EntrySource source, EntryTimeField field,
                           SystemTime& out);
