#pragma once
// DriveNode and DriveRecord as they are stored in scan-state, lost-volume
// and image files: packed, little-endian, at fixed offsets. Pointer slots
// are written as 4-byte zeros and read back as null; texts are UTF-16 (the
// size text of a node: 8-bit), zero-padded, cut to leave a terminator.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/DriveList.h"

constexpr std::size_t kDriveNodeSize = 960;
constexpr std::size_t kDiskRecordSize = 291;
constexpr std::size_t kVolumeRecordSize = 427;

std::size_t DriveRecordSize(RecordForm form);

// The 960 bytes of a node (its record is stored separately).
std::vector<std::uint8_t> SerializeDriveNode(const DriveNode& node);
// Fills node from 960 bytes; false when fewer are given. NextNode and
// NodeRecord are left null.
bool ParseDriveNode(const std::uint8_t* data, std::size_t size, DriveNode& node);

// The 291 (disk form) or 427 (volume form) bytes of a record.
std::vector<std::uint8_t> SerializeDriveRecord(const DriveRecord& record);
// A record of the given form from its bytes; null when too few are given.
std::unique_ptr<DriveRecord> ParseDriveRecord(const std::uint8_t* data, std::size_t size, RecordForm form);
