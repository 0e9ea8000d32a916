#pragma once
// The scanner tables of a scan-state file, field by field.
//
//   MftRecordRef (28 bytes): 0 u64 sector of the FILE record (volume-
//     relative), 8 u32 found-item id, 12 u32 parent record, 16 u32 record,
//     20 u32 1 for a file, 24 u32 placement flag. The rows of the found-
//     record store of every scanner (NTFS deep scan; FILE records of an
//     earlier NTFS found by the FAT and exFAT deep scans).
//   DataRunEntry (14 bytes): 0 link slot (0), 4 u32 length in clusters,
//     8 u32 cluster field as stored, 12 u8 its bytes, 13 u8 'S' or 'M'.
//   NtfsFileNode (47 bytes, then its payload): 0 link slot (0), 4 u32
//     record, 8 u32 record cluster, 12 u32 cluster in $MFT, 16 u32 (0),
//     20 u32 payload bytes, 24 u16 sector in cluster, 26 u16 $DATA offset,
//     28 u16 run-list offset, 30 payload slot (0), 34 u8 protection, the
//     rest 0.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/ByteReader.h"
#include "scanners/ntfs/NtfsTypes.h"

constexpr std::size_t kMftRecordRefSize = 28;
constexpr std::size_t kDataRunEntrySize = 14;
constexpr std::size_t kNtfsFileNodeSize = 47;
// Payloads are run lists of one file; more than this is no run list.
constexpr std::uint32_t kMaxFileNodePayload = 16u << 20;

void AppendMftRecordRef(std::vector<std::uint8_t>& out, const ntfs::MftRecordRef& row);
ntfs::MftRecordRef ParseMftRecordRef(const ByteReader& in, std::size_t offset);

void AppendDataRunEntry(std::vector<std::uint8_t>& out, const ntfs::DataRunEntry& entry);
ntfs::DataRunEntry ParseDataRunEntry(const ByteReader& in, std::size_t offset);

// The 47 bytes and the payload.
void AppendNtfsFileNode(std::vector<std::uint8_t>& out, const ntfs::NtfsFileNode& node);
// The 47 bytes; payloadBytes receives the stored payload length (the
// caller reads that many bytes into node.payload).
ntfs::NtfsFileNode ParseNtfsFileNode(const ByteReader& in, std::size_t offset, std::uint32_t& payloadBytes);
