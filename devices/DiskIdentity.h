#pragma once
// Identification of a fixed disk: IDENTIFY (DEVICE or PACKET DEVICE) for
// model, serial number, firmware, geometry and sector count, then SMART
// ENABLE OPERATIONS, READ ATTRIBUTE THRESHOLDS and READ DATA for the
// attribute list, temperature and overall health.
//
// Texts come out with their byte pairs put in reading order and the spaces
// that pad them trimmed from both ends, whole: a model of several words
// keeps all of them. The sector count is the 48-bit one where the disk has
// it (a disk beyond 2^32 sectors shows 0xFFFFFFFF), else words 60-61.

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "devices/AtaTransport.h"
#include "devices/DiskInfo.h"
#include "devices/Types.h"

// Fills block for the physical disk id (0x80 + n). Returns 1 when the disk
// (or, where commands are refused, the system) identified it, 0 when the
// device cannot be opened or nothing answered. The block is replaced as a
// whole: all zero when the device cannot be opened.
int GetDriveIdentity(DriveId id, DiskInfoBlock& block);

// The command sequence over one transport into a zeroed block; 1 when an
// identification succeeded.
int ReadSmartData(AtaTransport& ata, DiskInfoBlock& block);

struct SmartAttributeList {
    std::vector<SmartAttributeEntry> Entries;  // one per slot with a non-zero id, in slot order
    std::uint8_t Health = 0;                   // highest State, 0 without entries
    std::uint16_t Temperature = 0;             // raw byte of the last attribute 194 seen
};
// The list from the SMART data sector and the threshold sector (slot k of
// one belongs to slot k of the other). Short sectors read as zero.
SmartAttributeList BuildSmartAttributeList(std::span<const std::uint8_t> data, std::span<const std::uint8_t> thresholds);

// The number whose decimal text names an attribute: id + 155 for 1 to 12,
// id - 23 for 191 to 209, else 187.
std::uint16_t AttributeNameNumber(std::uint8_t id);

// Exchanges the two bytes of each 16-bit word of text (length even).
void SwapBytePairs(std::uint8_t* text, std::size_t length);

// A text of IDENTIFY data at a byte offset: pairs swapped, cut at a NUL,
// padding spaces trimmed from both ends.
QByteArray IdentifyText(std::span<const std::uint8_t> identify, std::size_t offset, std::size_t length);

// Stores what IDENTIFY data says into block: the three texts, the sector
// count and, for IDENTIFY DEVICE (packet false), the geometry.
void ApplyIdentifyData(std::span<const std::uint8_t> identify, bool packet, DiskInfoBlock& block);

// How GetDriveIdentity reaches a disk. The default opens the Linux device
// of a real disk read-only and gives none for image files named by
// BK_DEVICE_MAP; tests install their own. An empty function restores the
// default.
using AtaTransportFactory = std::function<std::unique_ptr<AtaTransport>(DriveId)>;
void SetAtaTransportFactory(AtaTransportFactory factory);
