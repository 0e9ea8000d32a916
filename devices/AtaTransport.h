#pragma once
// ATA commands to a disk, behind a small interface so that identification
// can be run against recorded or generated sectors.
//
// On Linux the commands travel as ATA PASS-THROUGH(16) over SG_IO
// (SatAtaTransport). Where that is refused (no CAP_SYS_RAWIO, a USB bridge
// that does not translate) the system's own knowledge of the disk stands
// in: the IDENTIFY data the kernel kept (HDIO_GET_IDENTITY), or udev's
// model, serial and revision properties.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "devices/ScsiTransport.h"

// The register values of one command (the 28-bit task file).
struct AtaCommand {
    std::uint8_t Feature = 0;
    std::uint8_t SectorCount = 0;
    std::uint8_t SectorNumber = 0;
    std::uint8_t CylinderLow = 0;
    std::uint8_t CylinderHigh = 0;
    std::uint8_t DriveHead = 0;
    std::uint8_t Command = 0;
};

enum class AtaStatus : std::uint8_t {
    Done,     // the device completed the command
    Failed,   // the device failed or aborted it, or did not answer
    Refused,  // the command could not be passed to the device at all
};

// What the system knows of a disk without asking it.
struct SystemDiskIdentity {
    std::optional<std::array<std::uint8_t, 512>> IdentifyData;  // as IDENTIFY DEVICE returned it
    QString Model, Serial, Firmware;                            // udev properties, already readable
    bool Empty() const { return !IdentifyData && Model.isEmpty() && Serial.isEmpty() && Firmware.isEmpty(); }
};

class AtaTransport {
public:
    virtual ~AtaTransport() = default;
    // A non-data command when dataIn is empty, else a PIO data-in command
    // of dataIn.size() bytes (512 for every command used here).
    virtual AtaStatus Execute(const AtaCommand& command, std::span<std::uint8_t> dataIn) = 0;
    // A packet (ATAPI) device: IDENTIFY PACKET DEVICE, no SMART.
    virtual bool IsPacketDevice() const = 0;
    // Asked only when commands are refused.
    virtual SystemDiskIdentity SystemIdentity() { return {}; }
};

// ATA commands wrapped in ATA PASS-THROUGH(16) for a SCSI transport.
class SatAtaTransport final : public AtaTransport {
public:
    SatAtaTransport(std::unique_ptr<ScsiTransport> scsi, bool packetDevice,
                    std::function<SystemDiskIdentity()> systemIdentity = {});
    AtaStatus Execute(const AtaCommand& command, std::span<std::uint8_t> dataIn) override;
    bool IsPacketDevice() const override { return packet_; }
    SystemDiskIdentity SystemIdentity() override { return system_ ? system_() : SystemDiskIdentity{}; }

    // The 16-byte CDB that carries command.
    static std::array<std::uint8_t, 16> PassThroughCdb(const AtaCommand& command, bool dataIn);

private:
    std::unique_ptr<ScsiTransport> scsi_;
    BoundedScsiTransport bounded_;
    bool packet_;
    std::function<SystemDiskIdentity()> system_;
};

// The transport to a Linux disk device ("/dev/sda"), opened read-only;
// null when it cannot be opened.
std::unique_ptr<AtaTransport> OpenAtaTransport(const QString& devicePath);

// udev's properties of a block device from the text of its database file
// ("E:KEY=VALUE" lines): ID_MODEL (ID_MODEL_ENC undone where present),
// ID_SERIAL_SHORT and ID_REVISION.
SystemDiskIdentity ParseUdevIdentity(const QByteArray& databaseText);
