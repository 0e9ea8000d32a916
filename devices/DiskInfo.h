#pragma once
// The identification of a fixed disk: model, serial number, firmware,
// geometry, sector count and SMART state (DiskInfoBlock), and one record
// per SMART attribute (SmartAttributeEntry).
//
// Both are file formats: scan-state files hold the 94-byte block followed
// by its 98-byte entries, disk image files the block alone. DiskInfoIo.h
// writes and reads them byte for byte; DiskIdentity.h fills them.

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

struct SmartAttributeEntry {
    static constexpr std::size_t kSize = 98;
    static constexpr std::size_t kNameUnits = 40;

    std::uint8_t AttributeId = 0;             // never 0
    std::array<char16_t, kNameUnits> Name{};  // decimal text of the name number, zero-filled
    std::uint32_t CurrentValue = 0;
    std::uint32_t Threshold = 0;
    std::uint32_t WorstValue = 0;
    // 1 threshold below the current value, 2 equal, 3 above.
    std::uint8_t State = 0;

    QString NameText() const;
    bool operator==(const SmartAttributeEntry&) const = default;
};

struct DiskInfoBlock {
    static constexpr std::size_t kSize = 94;
    static constexpr std::size_t kMaxAttributes = 30;

    // The attribute records in slot order (the list the block points to).
    std::vector<SmartAttributeEntry> AttributeList;
    // NUL-terminated 8-bit texts: the field's last byte always stays 0.
    std::array<char, 41> ModelNumber{};
    std::array<char, 21> SerialNumber{};
    std::array<char, 9> FirmwareRevision{};
    std::uint32_t Temperature = 0;           // raw byte of the first attribute 194 of the data sector
    std::uint16_t AttributeTemperature = 0;  // the same, as the list builder last saw it
    std::uint8_t SmartEnabled = 0;
    std::uint8_t HealthState = 0;  // highest State among the entries, 0 without entries
    std::uint16_t Cylinders = 0;
    std::uint16_t Heads = 0;
    std::uint16_t SectorsPerTrack = 0;
    std::uint32_t TotalSectors = 0;  // user-addressable sectors, 0xFFFFFFFF when more
    // Entries in AttributeList; a block read alone (from an image file)
    // keeps the stored count with an empty list.
    std::uint8_t AttributeCount = 0;

    QString Model() const { return text(ModelNumber.data(), ModelNumber.size()); }
    QString Serial() const { return text(SerialNumber.data(), SerialNumber.size()); }
    QString Firmware() const { return text(FirmwareRevision.data(), FirmwareRevision.size()); }

    bool operator==(const DiskInfoBlock&) const = default;

private:
    static QString text(const char* field, std::size_t width);
};
