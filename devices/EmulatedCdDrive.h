#pragma once
// An optical drive played from a description of its disc: the MMC commands
// that describe a disc (INQUIRY, MODE SENSE page 2A, GET CONFIGURATION,
// READ CAPACITY, READ TOC formats 0 and 1, READ DISC INFORMATION, READ
// TRACK INFORMATION) are answered from the layout, and READ CD / READ(10)
// from a sector provider. A disc image is described through one of these
// (OpticalImage.h), so an image file gives the same CdDriveInfo a drive
// with that disc gives.

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "devices/ScsiTransport.h"

struct EmulatedTrack {
    std::uint8_t Session = 1;
    std::uint32_t Start = 0;
    std::uint32_t Size = 0;
    bool Audio = false;
    std::uint8_t DataModeNibble = 1;  // READ TRACK INFORMATION byte 6, bits 3-0
    bool NextWritableValid = false;
    bool LastRecordedValid = false;
    std::uint32_t NextWritable = 0;
    std::uint32_t LastRecorded = 0;
};

struct EmulatedDisc {
    bool Present = true;
    std::uint16_t Profile = 0x08;        // current profile; 0 makes GET CONFIGURATION fail
    std::vector<std::uint16_t> Profiles; // the Profile List (empty: the current one)
    std::uint8_t DiscStatus = 2;         // complete
    std::uint8_t LastSessionState = 3;   // complete
    bool Erasable = false;
    std::uint32_t CapacitySectors = 0;   // READ CAPACITY; 0 makes it fail
    bool TocFails = false;
    std::vector<EmulatedTrack> Tracks;   // numbered 1, 2, ... in order
    // Fills the 2352 bytes of one sector as READ CD returns it (sync,
    // header, user data, EDC/ECC); false when it cannot be read.
    std::function<bool(std::uint32_t lba, std::span<std::uint8_t, 2352> raw)> RawSector;

    QByteArray Vendor = "BKVIRT";
    QByteArray Product = "Disc image";
    QByteArray Revision = "1.0";
    std::uint8_t ReadCapabilityByte = 0x3B;   // mode page 2A byte 2
    std::uint8_t WriteCapabilityByte = 0x00;  // mode page 2A byte 3
};

class EmulatedCdDrive final : public ScsiTransport {
public:
    explicit EmulatedCdDrive(EmulatedDisc disc) : disc_(std::move(disc)) {}
    ScsiReply Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                      std::uint32_t timeoutMs = kDeviceCommandTimeoutMs) override;
    const EmulatedDisc& Disc() const { return disc_; }

    // A Mode 1 sector around 2048 bytes of user data (sync and header for
    // lba; EDC/ECC left zero).
    static void MakeMode1Sector(std::uint32_t lba, std::span<const std::uint8_t> user, std::span<std::uint8_t, 2352> raw);

private:
    ScsiReply reply(const std::vector<std::uint8_t>& answer, std::span<std::uint8_t> dataIn) const;
    const EmulatedTrack* trackAt(std::uint32_t lba) const;

    EmulatedDisc disc_;
};
