#pragma once
// SCSI commands to a device, behind a small interface so that whatever
// talks to optical drives (and to disks through ATA PASS-THROUGH) can be run
// against recorded or generated answers.
//
// Only data-in and non-data commands exist here: nothing is ever sent that
// carries data to a device.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class CommandDevice;

// How long one command may take on a real device before it is given up.
constexpr std::uint32_t kDeviceCommandTimeoutMs = 30000;

struct ScsiReply {
    enum class Outcome : std::uint8_t {
        Good,            // status GOOD
        CheckCondition,  // status CHECK CONDITION; Sense holds the sense data
        OtherStatus,     // BUSY, RESERVATION CONFLICT, ...
        TimedOut,        // the device did not answer in time
        TransportError,  // the host adapter or driver failed the command
        Refused,         // the system would not pass the command on (rights, no SG_IO)
    };
    Outcome Result = Outcome::TransportError;
    std::uint8_t Status = 0;      // SCSI status byte
    std::size_t Transferred = 0;  // bytes the device delivered
    std::array<std::uint8_t, 32> Sense{};
    std::uint8_t SenseLength = 0;

    bool Ok() const { return Result == Outcome::Good; }
    // Sense key, additional sense code and qualifier, from fixed or
    // descriptor-format sense data (0 when there is none).
    std::uint8_t SenseKey() const;
    std::uint8_t Asc() const;
    std::uint8_t Ascq() const;

    static ScsiReply Good(std::size_t transferred)
    {
        ScsiReply r;
        r.Result = Outcome::Good;
        r.Transferred = transferred;
        return r;
    }
    // CHECK CONDITION with fixed-format sense data.
    static ScsiReply Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0);
    static ScsiReply Of(Outcome o)
    {
        ScsiReply r;
        r.Result = o;
        return r;
    }
};

class ScsiTransport {
public:
    virtual ~ScsiTransport() = default;
    // Sends cdb; the device's data lands in dataIn (empty: a non-data
    // command). Bytes of dataIn the device did not deliver are zero.
    virtual ScsiReply Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                              std::uint32_t timeoutMs = kDeviceCommandTimeoutMs) = 0;
};

// Passes commands to another transport until one times out. From then on
// the device counts as not answering and every command fails at once, so a
// drive that hangs costs one time-out rather than one per command.
class BoundedScsiTransport final : public ScsiTransport {
public:
    explicit BoundedScsiTransport(ScsiTransport& inner) : inner_(inner) {}
    ScsiReply Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                      std::uint32_t timeoutMs = kDeviceCommandTimeoutMs) override;
    bool GaveUp() const { return gaveUp_; }

private:
    ScsiTransport& inner_;
    bool gaveUp_ = false;
};

// The Linux SG_IO road to a device opened read-only (CommandDevice).
class SgScsiTransport final : public ScsiTransport {
public:
    static std::unique_ptr<SgScsiTransport> Open(const QString& devicePath, QString* error = nullptr);
    explicit SgScsiTransport(std::unique_ptr<CommandDevice> device);
    ~SgScsiTransport() override;
    ScsiReply Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                      std::uint32_t timeoutMs = kDeviceCommandTimeoutMs) override;
    int Descriptor() const;

private:
    std::unique_ptr<CommandDevice> device_;
};
