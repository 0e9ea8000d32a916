#pragma once
// DiskInfoBlock and SmartAttributeEntry as files hold them: packed,
// little-endian, at fixed offsets. Pointer slots (the block's list, an
// entry's next link) are written as 4-byte zeros and mean nothing when read
// back; a reader rebuilds the list from the AttributeCount entries that
// follow the block.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/DiskInfo.h"

// The 94 bytes of the block.
std::vector<std::uint8_t> SerializeDiskInfoBlock(const DiskInfoBlock& block);
// The 98 bytes of one entry.
std::vector<std::uint8_t> SerializeSmartAttributeEntry(const SmartAttributeEntry& entry);
// The block followed by every entry of its list (the scan-state form).
std::vector<std::uint8_t> SerializeDiskInfo(const DiskInfoBlock& block);

// The block alone from its 94 bytes (the image-file form): the list stays
// empty. Null when fewer bytes are given.
std::optional<DiskInfoBlock> ParseDiskInfoBlock(const std::uint8_t* data, std::size_t size);
// The block and the AttributeCount entries that follow it; consumed gets
// the bytes used. Null when bytes are missing or the count exceeds 30.
std::optional<DiskInfoBlock> ParseDiskInfo(const std::uint8_t* data, std::size_t size, std::size_t* consumed = nullptr);
